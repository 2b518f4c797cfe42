/*
 * Feeds a FileReceiver the JSON messages of a file transfer and checks both its answers and what
 * ends up on disk. The fixture's helpers build one message each, and receive() runs them in the
 * needed order: an offer, a chunk from offset 0, then the completion. An accepted offer or chunk
 * gives no answer, while an error or a finished file gives a JSON answer. The scratch folder and
 * the receiver are fixture members, so each fixture test starts with its own pair and no transfers
 * from another test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/codec/Base64.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "host/server/FileReceiver.hpp"
#include "tests/host/server/HostServerHarness.hpp"

namespace varnox::test {
namespace {

std::string shaOf(std::string_view text) { return digestHex(platform::sha256(asBytes(text))); }

class FileReceiverTest : public ::testing::Test {
 protected:
  std::optional<nlohmann::json> offer(const std::string& tid, const std::string& name, std::int64_t size,
                                      const std::string& sha) {
    return files.offer(
        {{"type", "file_offer"}, {"transfer_id", tid}, {"filename", name}, {"total_bytes", size}, {"sha256_hex", sha}});
  }
  // The data is encoded here, so callers write plain text; sizes count decoded bytes, not base64
  // characters.
  std::optional<nlohmann::json> chunk(const std::string& tid, std::int64_t offset, std::string_view data) {
    return files.chunk(
        {{"type", "file_chunk"}, {"transfer_id", tid}, {"offset", offset}, {"data_b64", base64Encode(asBytes(data))}});
  }
  std::optional<nlohmann::json> complete(const std::string& tid) {
    return files.complete({{"type", "file_complete"}, {"transfer_id", tid}});
  }
  // Offers, sends in one chunk and completes; the final answer.
  nlohmann::json receive(const std::string& tid, const std::string& name, std::string_view content) {
    // EXPECT and not ASSERT, because gtest's ASSERT macros can't be used in a function that
    // returns a value. After a failed step the helper carries on and returns whatever the
    // completion gives.
    EXPECT_EQ(offer(tid, name, static_cast<std::int64_t>(content.size()), shaOf(content)), std::nullopt);
    // An empty file has nothing to send, so its offer of 0 bytes is followed directly by the
    // completion.
    if (!content.empty()) {
      EXPECT_EQ(chunk(tid, 0, content), std::nullopt);
    }
    // A missing answer becomes JSON null. Indexing that with a key gives null again, so a caller's
    // comparison fails instead of touching an empty optional.
    return complete(tid).value_or(nullptr);
  }
  std::string read(const std::string& name) {
    std::ifstream in(folder.path() / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Must stay above the receiver: members are built in declaration order, and the receiver is
  // constructed from this folder's path.
  ScratchFolder folder;
  FileReceiver files{folder.path()};
};

TEST_F(FileReceiverTest, AGoodFileIsSavedPrivateAndNamedAsOffered) {
  // The spaces around the identifier must come back unchanged in the answer.
  nlohmann::json answer = receive(" abc ", "notes.txt", "hello");
  EXPECT_EQ(answer, (nlohmann::json{{"type", "file_ack"},
                                    {"transfer_id", " abc "},
                                    {"ok", true},
                                    {"saved_path", (folder.path() / "notes.txt").string()}}));
  EXPECT_EQ(read("notes.txt"), "hello");
  struct stat info {};
  ASSERT_EQ(::stat((folder.path() / "notes.txt").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries; 0600 leaves reading and writing
  // to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / ".abc.part"));
  EXPECT_EQ(receive("empty", "empty.bin", "").value("ok", false), true);
}

TEST_F(FileReceiverTest, ExistingFilesLinksAndPartialNamesAreNeverTaken) {
  { std::ofstream(folder.path() / "report.pdf") << "old"; }
  { std::ofstream(folder.path() / "report (1).pdf") << "older"; }
  // The link's target does not exist, so a check that follows links would take the name for free.
  // The receiver must see the link itself and choose another name.
  std::filesystem::create_symlink("/nonexistent/target", folder.path() / "link.txt");
  // Both report.pdf and report (1).pdf are taken, so the first free number is 2.
  EXPECT_EQ(receive("t1", "report.pdf", "new")["saved_path"], (folder.path() / "report (2).pdf").string());
  EXPECT_EQ(read("report.pdf"), "old");
  EXPECT_EQ(receive("t2", "link.txt", "x")["saved_path"], (folder.path() / "link (1).txt").string());
  EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "link.txt"));
  // A name shaped like a partial file would be deleted by a later offer of that identifier.
  EXPECT_EQ(receive("t3", ".abc.part", "y")["saved_path"], (folder.path() / ".abc (1).part").string());
  // A leading dot does not start an extension, so the number goes at the very end of .bashrc. In
  // .abc.part the last dot does start one, and the number goes before it.
  EXPECT_EQ(receive("t4", ".bashrc", "z")["saved_path"], (folder.path() / ".bashrc").string());
  EXPECT_EQ(receive("t5", ".bashrc", "z")["saved_path"], (folder.path() / ".bashrc (1)").string());
}

TEST_F(FileReceiverTest, NamesNeverLeaveTheFolder) {
  struct Case {
    const char* offered;
    std::optional<std::string> name;
  };
  // Both slash and backslash separate parts, and a trailing slash is ignored, so "a/b/" gives "b".
  // Where the last part is "..", "." or nothing, there is no name at all.
  for (const Case& c : {Case{"../../etc/passwd", "passwd"}, Case{"..\\..\\win.ini", "win.ini"}, Case{"a/b/", "b"},
                        Case{"..", std::nullopt}, Case{"a/..", std::nullopt}, Case{"./", std::nullopt},
                        Case{"", std::nullopt}, Case{"///", std::nullopt}})
    EXPECT_EQ(FileReceiver::fileNameOf(c.offered), c.name) << c.offered;
  // The length is given because a string built from the literal alone would stop at the zero byte
  // and become the valid name "a".
  EXPECT_EQ(FileReceiver::fileNameOf(std::string("a\0b", 3)), std::nullopt);
  EXPECT_EQ(receive("p", "../../escape.txt", "x")["saved_path"], (folder.path() / "escape.txt").string());
  EXPECT_FALSE(std::filesystem::exists(folder.path().parent_path() / "escape.txt"));
  // Size and digest are in order here, so the name is what gets the offer refused.
  EXPECT_EQ(offer("q", "a/..", 1, shaOf("x")).value_or(nullptr)["error"],
            "Invalid filename, size, or transfer limit reached");
}

TEST_F(FileReceiverTest, BadChunksAbortTheirTransferOnly) {
  ASSERT_EQ(offer("bad", "f.bin", 10, shaOf("0123456789")), std::nullopt);
  // This transfer stays open through all the failures below and is finished at the end, which
  // shows that they did not touch it.
  ASSERT_EQ(offer("good", "g.bin", 3, shaOf("abc")), std::nullopt);
  EXPECT_EQ(chunk("bad", 0, "01234"), std::nullopt);
  // Five bytes have arrived, so the next offset has to be 5; sending 0 again aborts the transfer
  // even though the total would come to 10.
  EXPECT_EQ(chunk("bad", 0, "56789").value_or(nullptr)["error"], "Out-of-order file chunk offset");
  // The aborted transfer is no longer known, and completing an unknown identifier gets no answer.
  EXPECT_EQ(complete("bad"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / ".bad.part"));

  struct Case {
    nlohmann::json chunk;
    const char* error;
  };
  for (const Case& c : {
           // The long run of 'A' has a length divisible by four, so its size is at fault and not
           // its alphabet or padding. An offset that is absent or text counts as missing, while a
           // number such as 0.5 or 1e300 counts as out of order. The last case decodes to 4 bytes
           // against the 3 declared.
           Case{{{"transfer_id", "c"}, {"offset", 0}, {"data_b64", "not base64"}}, "Malformed or oversized file chunk"},
           Case{{{"transfer_id", "c"}, {"offset", 0}, {"data_b64", std::string(360'004, 'A')}},
                "Malformed or oversized file chunk"},
           Case{{{"transfer_id", "c"}, {"data_b64", "AAAA"}}, "Missing file chunk offset"},
           Case{{{"transfer_id", "c"}, {"offset", "0"}, {"data_b64", "AAAA"}}, "Missing file chunk offset"},
           Case{{{"transfer_id", "c"}, {"offset", 0.5}, {"data_b64", "AAAA"}}, "Out-of-order file chunk offset"},
           Case{{{"transfer_id", "c"}, {"offset", 1e300}, {"data_b64", "AAAA"}}, "Out-of-order file chunk offset"},
           Case{{{"transfer_id", "c"}, {"offset", 0}, {"data_b64", base64Encode(Bytes(4, 1))}},
                "Transfer exceeded declared byte count"},
       }) {
    // Offered anew for each case, because the case before it ended the transfer.
    ASSERT_EQ(offer("c", "c.bin", 3, shaOf("abc")), std::nullopt);
    // Cut to 80 characters, since one case carries 360,004 characters of data.
    EXPECT_EQ(files.chunk(c.chunk).value_or(nullptr)["error"], c.error) << c.chunk.dump().substr(0, 80);
  }
  EXPECT_EQ(chunk("good", 0, "abc"), std::nullopt);
  EXPECT_EQ(complete("good").value_or(nullptr)["ok"], true);
}

TEST_F(FileReceiverTest, TheDigestAndSizeAreCheckedAtTheEnd) {
  // The digest belongs to another text of the same length, so the byte count alone would pass.
  ASSERT_EQ(offer("d", "d.bin", 3, shaOf("xyz")), std::nullopt);
  ASSERT_EQ(chunk("d", 0, "abc"), std::nullopt);
  EXPECT_EQ(complete("d").value_or(nullptr)["error"], "SHA-256 verification failed");
  // Now the digest fits the data, but only 3 of the 4 declared bytes arrive; the error is the
  // same.
  ASSERT_EQ(offer("s", "s.bin", 4, shaOf("abc")), std::nullopt);
  ASSERT_EQ(chunk("s", 0, "abc"), std::nullopt);
  EXPECT_EQ(complete("s").value_or(nullptr)["error"], "SHA-256 verification failed");
  std::string upper = shaOf("abc");
  // The cast to unsigned char is needed because std::toupper is undefined for negative values. An
  // offered digest in capitals must still match.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(offer("u", "u.bin", 3, upper), std::nullopt);
  ASSERT_EQ(chunk("u", 0, "abc"), std::nullopt);
  EXPECT_EQ(complete("u").value_or(nullptr)["ok"], true);
  EXPECT_TRUE(std::filesystem::directory_iterator(folder.path()) != std::filesystem::directory_iterator());
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "d.bin"));
}

TEST_F(FileReceiverTest, LimitsOnIdentifiersSizesAndOpenTransfers) {
  // These identifiers are dropped without an answer, so nullopt does not mean acceptance here; the
  // count of open transfers tells the difference.
  EXPECT_EQ(offer("with.dot", "a", 1, ""), std::nullopt);
  EXPECT_EQ(offer(std::string(65, 'a'), "a", 1, ""), std::nullopt);
  EXPECT_EQ(files.openTransfers(), 0u);
  // The largest size is 268,435,456 bytes, or 256 MiB; one byte more is refused.
  EXPECT_EQ(offer("big", "a", 268'435'457, "").value_or(nullptr)["ok"], false);
  EXPECT_EQ(offer("max", "a", 268'435'456, ""), std::nullopt);
  // Together with "max" these seven make eight open transfers, the limit.
  for (int i = 1; i < 8; ++i) ASSERT_EQ(offer("t" + std::to_string(i), "a", 1, ""), std::nullopt);
  EXPECT_EQ(offer("ninth", "a", 1, "").value_or(nullptr)["error"], "Invalid filename, size, or transfer limit reached");
  // Offering an open identifier again replaces its transfer, so it passes at the limit and the
  // count stays at eight.
  EXPECT_EQ(offer("t3", "b", 1, ""), std::nullopt);
  EXPECT_EQ(files.openTransfers(), 8u);
  files.cleanup();
  EXPECT_EQ(files.openTransfers(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// A folder that cannot take the file says why, in the system's words.
TEST(FileReceiverFolderTest, AFolderThatCannotTakeTheFileSaysWhy) {
  ScratchFolder root;
  { std::ofstream(root.path() / "Downloads") << "a file where the folder should be"; }
  // The parent is a regular file, so nothing can be created below it. Unlike a missing permission,
  // this fails for the superuser too.
  FileReceiver files(root.path() / "Downloads" / "Varnox");
  std::optional<nlohmann::json> answer = files.offer(
      {{"type", "file_offer"}, {"transfer_id", "t1"}, {"filename", "a.txt"}, {"total_bytes", 1}, {"sha256_hex", ""}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["error"], "Cannot create temp file: Not a directory");
  EXPECT_EQ(files.openTransfers(), 0u);
}

// The folder is opened for each transfer: one replaced while the host runs
// (moved away and made again, or remounted) receives the next file.
TEST_F(FileReceiverTest, EachTransferOpensTheFolderAsItIsThen) {
  EXPECT_EQ(receive("t1", "first.txt", "one").value("ok", false), true);
  const std::filesystem::path moved = folder.path().string() + "-moved";
  // A rename keeps the directory itself, so a receiver still holding it open would write the
  // second file into the moved folder.
  std::filesystem::rename(folder.path(), moved);
  std::filesystem::create_directories(folder.path());
  EXPECT_EQ(receive("t2", "second.txt", "two").value("ok", false), true);
  EXPECT_EQ(read("second.txt"), "two");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "first.txt"));
  EXPECT_FALSE(std::filesystem::exists(moved / "second.txt"));
  // The moved folder is a sibling of the scratch folder, not inside it, so it is removed here.
  std::filesystem::remove_all(moved);
}

}  // namespace
}  // namespace varnox::test
