/*
 * Sends real files from a temporary folder through a connected viewer and reads them on the
 * scripted host as an offer, chunks and a completion. A transfer that can't deliver the whole file
 * reports one fixed error text and never sends file_complete. sendFile works in the background, so
 * the tests wait for an error report, a message or the file's disappearance before they judge. To
 * show that a message was not sent, they request the display list afterwards and look through what
 * the host passed over while waiting for it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "core/codec/Base64.hpp"
#include "core/codec/Uuid.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "platform/crypto/Sha256.hpp"
#include "tests/viewer/client/ClientHarness.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;

// One text stands for every reason: an empty, oversized, missing or shrinking file and a folder
// all report it.
const std::string failureText = "Could not read file (or exceeds 64 MiB quick transfer limit)";

// A folder of its own under the system's temporary folder, removed afterwards.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the folder's final name over the X characters in place, so the pattern has to
    // be a string of our own that can be changed.
    std::string pattern = (std::filesystem::temp_directory_path() / "viewer-files-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    // The overload with an error code doesn't throw. An exception leaving a destructor would end
    // the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // The name may contain folders, such as "send/file-32768.bin", and they are created on the way.
  std::filesystem::path file(const std::string& name, const Bytes& content) {
    std::filesystem::path path = root_ / name;
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the content is
    // written out before the path is handed back.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return path;
  }
  // A file of that size made of a hole, without writing its bytes.
  std::filesystem::path sparse(const std::string& name, std::uintmax_t size) {
    std::filesystem::path path = file(name, {});
    // Growing a file this way fills it with zeros as far as a reader can tell, which makes a 64
    // MiB file cheap to create.
    std::filesystem::resize_file(path, size);
    return path;
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// The same size and seed give the same bytes on every run. Different seeds keep the files of one
// test apart.
Bytes content(std::size_t size, std::uint32_t seed = 1) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// One transfer as the host receives it.
struct Received {
  nlohmann::json offer;
  std::vector<std::int64_t> offsets;
  // The chunks joined in the order they arrived, whatever offsets they claim. A match with the
  // file therefore shows that the order was right as well.
  Bytes bytes;
  bool complete = false;
};

// Reads the transfer's messages until file_complete.
Received receiveFile(HostSession& session) {
  // Suits one transfer at a time: a chunk with another transfer's id fails the check. Messages of
  // other types, such as pings, are passed over.
  Received received;
  received.offer = session.expect("file_offer");
  for (;;) {
    nlohmann::json message = session.readMessage();
    if (message["type"] == "file_chunk") {
      EXPECT_EQ(message["transfer_id"], received.offer["transfer_id"]);
      received.offsets.push_back(message["offset"]);
      append(received.bytes, *base64Decode(message["data_b64"].get<std::string>()));
    } else if (message["type"] == "file_complete") {
      EXPECT_EQ(message["transfer_id"], received.offer["transfer_id"]);
      received.complete = true;
      return received;
    }
  }
}

TEST(FileSend, ChunksCoverTheFileAtTheirOffsets) {
  struct Row {
    std::size_t size;
    std::vector<std::int64_t> offsets;
  };
  ConnectedRig connected;
  Scratch scratch;
  // A chunk carries up to 32,768 bytes. One byte more needs a second chunk with just that byte,
  // and 100,000 bytes make three full chunks, 3 * 32,768 = 98,304, and a last one of 1,696.
  for (const Row& row : {Row{32768, {0}}, Row{32769, {0, 32768}}, Row{100000, {0, 32768, 65536, 98304}}}) {
    const Bytes bytes = content(row.size, static_cast<std::uint32_t>(row.size));
    connected.rig.client->sendFile(scratch.file("send/file-" + std::to_string(row.size) + ".bin", bytes), false);
    Received received = receiveFile(*connected.session);
    // Only the last part of the path is offered, without the "send" folder.
    EXPECT_EQ(received.offer["filename"], "file-" + std::to_string(row.size) + ".bin");
    EXPECT_EQ(received.offer["total_bytes"], row.size);
    EXPECT_EQ(received.offer["sha256_hex"], digestHex(platform::sha256(bytes)));
    const std::string id = received.offer["transfer_id"];
    // Parsing the id and writing it out again must change nothing, which proves that it is a UUID
    // in lower case.
    EXPECT_EQ(id, Uuid::parse(id)->lowerText());
    EXPECT_EQ(received.offsets, row.offsets);
    EXPECT_EQ(received.bytes, bytes);
  }
}

TEST(FileSend, FilesThatCannotBeSentWholeFailWithTheTextAndSendNothing) {
  ConnectedRig connected;
  Scratch scratch;
  // Nothing to send, one byte over the limit, no such file, and a folder instead of a file.
  const std::vector<std::filesystem::path> files = {
      scratch.file("empty", {}),
      scratch.sparse("too-large", 64ull * 1024 * 1024 + 1),
      scratch.root() / "missing",
      scratch.root(),
  };
  for (const std::filesystem::path& file : files) connected.rig.client->sendFile(file, false);
  auto& reports = *connected.rig.reports;
  ASSERT_TRUE(reports.waitFor([&] { return reports.errors.size() == files.size(); }));
  EXPECT_EQ(reports.read([&] { return reports.errors; }), std::vector<std::string>(files.size(), failureText));
  // The host reads up to this request, so a file_offer sent before it would be among the skipped
  // messages.
  connected.rig.client->listDisplays();
  connected.session->expect("list_displays");
  for (const nlohmann::json& message : connected.session->skipped()) EXPECT_NE(message["type"], "file_offer");
}

TEST(FileSend, TheLargestFileIsOffered) {
  ConnectedRig connected;
  Scratch scratch;
  // Exactly 64 * 1024 * 1024 = 67,108,864 bytes, the largest size allowed; the test above refuses
  // one byte more.
  connected.rig.client->sendFile(scratch.sparse("largest", 64ull * 1024 * 1024), false);
  EXPECT_EQ(connected.session->expect("file_offer")["total_bytes"], 67'108'864);
  EXPECT_EQ(connected.session->expect("file_chunk")["offset"], 0);
  // The whole file would take 2,048 chunks. The offer and the first chunk are enough, so the test
  // breaks off here.
  connected.rig.client->disconnect(false);
}

TEST(FileSend, AFileThatShrinksWhileSentFailsWithoutCompleting) {
  ClientTunables tunables;
  // No pause between chunks, so the transfer is held up by the transport and not by its own
  // pacing.
  tunables.fileChunkPause = 0ms;
  ConnectedRig connected(tunables);
  Scratch scratch;
  // More than the transport buffers hold, so the transfer is still reading
  // the file when the host gets to look at it.
  const std::filesystem::path file = scratch.file("shrinking.bin", content(16 * 1024 * 1024));
  connected.rig.client->sendFile(file, false);
  connected.session->expect("file_offer");
  // The offer has already promised 16 MiB, so the transfer finds the shortage only when it reads a
  // later chunk.
  std::filesystem::resize_file(file, 1);
  auto& reports = *connected.rig.reports;
  ASSERT_TRUE(reports.waitFor([&] { return !reports.errors.empty(); }, 60s));
  EXPECT_EQ(reports.read([&] { return reports.errors.front(); }), failureText);
  connected.rig.client->listDisplays();
  // The chunks sent before the failure are still queued ahead of this answer and have to be read
  // first, hence the long limit.
  connected.session->expect("list_displays", 60s);
  for (const nlohmann::json& message : connected.session->skipped()) EXPECT_NE(message["type"], "file_complete");
}

TEST(FileSend, ANewSessionEndsATransferWithoutCompleting) {
  ClientTunables tunables;
  tunables.fileChunkPause = 0ms;
  ConnectedRig connected(tunables);
  Scratch scratch;
  connected.rig.client->sendFile(scratch.file("long.bin", content(16 * 1024 * 1024)), false);
  connected.session->expect("file_offer");
  // The host reads nothing more: the transfer waits on the transport.
  connected.rig.client->disconnect(false);
  // Reads what was still under way up to the close. Chunks may be among it, but no completion.
  for (const nlohmann::json& message : connected.session->readUntilClosed(60s))
    EXPECT_NE(message["type"], "file_complete");
}

TEST(FileSend, TwoTransfersInterleaveUnderTheirOwnIdentifiers) {
  ConnectedRig connected;
  Scratch scratch;
  connected.rig.client->sendFile(scratch.file("a.bin", content(200'000, 1)), false);
  connected.rig.client->sendFile(scratch.file("b.bin", content(200'000, 2)), false);
  std::map<std::string, std::vector<std::int64_t>> offsets;
  std::set<std::string> completed;
  while (completed.size() < 2) {
    nlohmann::json message = connected.session->readMessage();
    // Offsets are gathered per transfer id, because chunks of the two files may arrive in any
    // mixture.
    if (message["type"] == "file_chunk") offsets[message["transfer_id"]].push_back(message["offset"]);
    if (message["type"] == "file_complete") completed.insert(message["transfer_id"]);
  }
  ASSERT_EQ(offsets.size(), 2u);
  for (const auto& [id, list] : offsets) {
    EXPECT_TRUE(completed.contains(id));
    // Within one transfer the order must hold: 200,000 bytes are six full chunks, 196,608 bytes,
    // and a seventh of 3,392.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    EXPECT_EQ(list.size(), 7u);
  }
}

TEST(FileSend, DeletingAfterSendingTakesOnlyAnEmptyFolderOfItsOwn) {
  ConnectedRig connected;
  Scratch scratch;
  auto gone = [](const std::filesystem::path& path) {
    // The file is deleted some time after the host has read file_complete, so this polls for at
    // least 20 seconds before giving up.
    for (int i = 0; i < 20000 && std::filesystem::exists(path); ++i) std::this_thread::sleep_for(1ms);
    return !std::filesystem::exists(path);
  };
  const std::filesystem::path own = scratch.file("varnox-send-1/photo.png", content(1000));
  connected.rig.client->sendFile(own, true);
  EXPECT_TRUE(receiveFile(*connected.session).complete);
  // The folder goes along with the file: its name begins with varnox-send- and nothing else is in
  // it.
  EXPECT_TRUE(gone(own.parent_path()));

  const std::filesystem::path other = scratch.file("Pictures/photo.png", content(1000));
  connected.rig.client->sendFile(other, true);
  receiveFile(*connected.session);
  EXPECT_TRUE(gone(other));
  // The file was asked to be deleted, but the folder around it belongs to the user and stays
  // although it is now empty.
  EXPECT_TRUE(std::filesystem::exists(other.parent_path()));

  // A failed file goes too; a folder with other files in it stays.
  const std::filesystem::path empty = scratch.file("varnox-send-2/empty", {});
  // This second file keeps the folder from being empty, so only the failed file may go.
  scratch.file("varnox-send-2/other", content(10));
  connected.rig.client->sendFile(empty, true);
  EXPECT_TRUE(gone(empty));
  EXPECT_TRUE(std::filesystem::exists(empty.parent_path()));
}

}  // namespace
}  // namespace varnox::test
