/*
 * Exercises a secret store on a real file system, in a fresh temporary folder for each test. Most
 * tests save through replace, then alter the files behind the store's back (modes, links, owner,
 * leftovers of a killed writer) and check both what the store reports and what remains on disk.
 * The helpers look at the disk without going through the store, so a wrong answer from the store
 * cannot hide a wrong state of its files.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/store/FileSecretStore.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"

namespace varnox::platform {
namespace {

using Outcome = FileRead::Outcome;
using test::modeOf;
using test::namesIn;

// The service name is also the name of its folder below the root, so tests that build paths by
// hand spell the same text again.
constexpr std::string_view service = "app.varnox.identity";

// Reads with a plain stream instead of the store. A file that cannot be opened gives an empty
// string, so a deleted file fails the comparison as a changed one does.
std::string contentOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every path below the folder with the mode of each.
std::map<std::string, unsigned> treeOf(const std::filesystem::path& folder) {
  // The iterator yields only what lies below the folder, so the folder itself goes in as ".";
  // otherwise a change of its own mode would go unnoticed.
  std::map<std::string, unsigned> tree{{".", modeOf(folder)}};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    tree.emplace(entry.path().lexically_relative(folder).string(), modeOf(entry.path()));
  return tree;
}

// Stands for a writer that dies between creating its new file and renaming
// it into place: the file size limit stops the process with SIGXFSZ in the
// middle of writing the value.
[[noreturn]] void replaceUntilKilled(FileSecretStore& store, std::string_view account) {
  // SIGXFSZ dumps core by default; a limit of zero keeps this deliberate death from leaving a core
  // file.
  rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // The value below is 65536 bytes, sixteen times this limit, so the file can take 4096 bytes
  // before a further write raises the signal. The limit binds the whole process, which is why the
  // caller runs this in a death test's child.
  rlimit small{4096, 4096};
  ::setrlimit(RLIMIT_FSIZE, &small);
  store.replace(service, account, Bytes(65536, 0x5A));
  // Reached only when no signal came. A normal exit does not satisfy the caller's check for death
  // by SIGXFSZ, so the test then fails.
  std::_Exit(0);
}

class FileSecretStoreTest : public ::testing::Test {
 protected:
  // Declared first because root is computed from it and store from root. Members are destroyed in
  // reverse order, so the folder is deleted after the store is gone.
  test::TemporaryFolder temp;
  // The fixture makes none of these levels itself, so a first save has to work without them.
  std::filesystem::path root = temp.path() / "data" / "varnox" / "secrets";
  FileSecretStore store{root};
};

TEST_F(FileSecretStoreTest, StoresItemsPrivately) {
  Bytes seed(32, 0xA5);
  ASSERT_TRUE(store.replace(service, "client_ed25519_private_key", seed));
  SecretStore::Read read = store.read(service, "client_ed25519_private_key");
  EXPECT_EQ(read.outcome, Outcome::found);
  EXPECT_EQ(read.content, seed);

  std::filesystem::path item = store.itemPath(service, "client_ed25519_private_key");
  EXPECT_EQ(item, root / "app.varnox.identity" / "client_ed25519_private_key");
  EXPECT_EQ(modeOf(item), 0600u);
  EXPECT_EQ(modeOf(item.parent_path()), 0700u);
  EXPECT_EQ(modeOf(root), 0700u);
  // The check goes one level above the root: a folder made on the way down to it must be private
  // too.
  EXPECT_EQ(modeOf(root.parent_path()), 0700u);
}

TEST_F(FileSecretStoreTest, TightensAFolderThatIsTooOpen) {
  // These folders exist before the save, so the 0700 at the end can only come from changing them,
  // not from the mode given at creation.
  std::filesystem::create_directories(root / "app.varnox.identity");
  std::filesystem::permissions(root, std::filesystem::perms::all);
  std::filesystem::permissions(root / "app.varnox.identity", std::filesystem::perms::all);
  ASSERT_TRUE(store.replace(service, "client_uuid", asBytes("x")));
  EXPECT_EQ(modeOf(root), 0700u);
  EXPECT_EQ(modeOf(root / "app.varnox.identity"), 0700u);
}

TEST_F(FileSecretStoreTest, ReadsTellMissingFromUnreadable) {
  // Three absences must look alike: no save made yet, a service folder without this item, and a
  // service that has no folder.
  EXPECT_EQ(store.read(service, "client_uuid").outcome, Outcome::notFound);
  ASSERT_TRUE(store.replace(service, "other", asBytes("v")));
  EXPECT_EQ(store.read(service, "client_uuid").outcome, Outcome::notFound);
  EXPECT_EQ(store.read("another.service", "client_uuid").outcome, Outcome::notFound);

  std::filesystem::path item = store.itemPath(service, "client_uuid");
  // Something does exist under the item's name here, so the answer must be failed with the
  // system's error, not notFound.
  std::filesystem::create_directory(item);
  SecretStore::Read read = store.read(service, "client_uuid");
  EXPECT_EQ(read.outcome, Outcome::failed);
  EXPECT_EQ(read.error, EISDIR);
  std::filesystem::remove(item);

  // The link points to a valid item of the same service, so the refusal is due to the link itself
  // and not to what it leads to.
  std::filesystem::create_symlink(store.itemPath(service, "other"), item);
  EXPECT_EQ(store.read(service, "client_uuid").outcome, Outcome::failed);
  std::filesystem::remove(item);

  // A file where the service folder should be is in the way, not an absence.
  std::ofstream(root / "blocked") << "x";
  EXPECT_EQ(store.read("blocked", "client_uuid").outcome, Outcome::failed);
  EXPECT_FALSE(store.replace("blocked", "client_uuid", asBytes("v")));

  // A relative root would depend on the working directory; the store refuses to read or write
  // there, and the read says failed rather than notFound.
  FileSecretStore relative("relative/root");
  EXPECT_EQ(relative.read(service, "client_uuid").outcome, Outcome::failed);
  EXPECT_FALSE(relative.replace(service, "client_uuid", asBytes("v")));
}

TEST_F(FileSecretStoreTest, ReplaceKeepsOneItemAndLeavesNoPartialFiles) {
  // The longer value goes first on purpose: writing "second" over it in place without cutting the
  // file would leave "secondvalue, longer".
  ASSERT_TRUE(store.replace(service, "client_uuid", asBytes("first value, longer")));
  ASSERT_TRUE(store.replace(service, "client_uuid", asBytes("second")));
  EXPECT_EQ(store.read(service, "client_uuid").content, Bytes(asBytes("second").begin(), asBytes("second").end()));
  // An empty value is still an item: the read must say found with no content, which callers can
  // tell from notFound.
  ASSERT_TRUE(store.replace(service, "client_uuid", {}));
  SecretStore::Read empty = store.read(service, "client_uuid");
  EXPECT_EQ(empty.outcome, Outcome::found);
  EXPECT_TRUE(empty.content.empty());

  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root / "app.varnox.identity")) {
    EXPECT_EQ(entry.path().filename(), "client_uuid");
    ++files;
  }
  // Exactly one, because an empty folder would pass the loop above without checking a single name.
  EXPECT_EQ(files, 1u);
}

TEST_F(FileSecretStoreTest, RemoveIsIdempotent) {
  // Nothing has been saved yet, while the last call below finds the folder without the item. Both
  // count as success, since the item is gone either way.
  EXPECT_TRUE(store.remove(service, "client_uuid"));
  ASSERT_TRUE(store.replace(service, "client_uuid", asBytes("v")));
  EXPECT_TRUE(store.remove(service, "client_uuid"));
  EXPECT_EQ(store.read(service, "client_uuid").outcome, Outcome::notFound);
  EXPECT_TRUE(store.remove(service, "client_uuid"));
}

TEST_F(FileSecretStoreTest, NoAccountEscapesItsFolder) {
  // The entry with a NUL byte gives its length of 5, as a view made from the bare literal would
  // end at "nul". The entries with a percent sign are there because the escapes use that sign too
  // and must not meet a literal one.
  const std::string_view hostile[] = {"",
                                      ".",
                                      "..",
                                      "../../etc/passwd",
                                      "/abs",
                                      "a/b",
                                      "%2E",
                                      "%",
                                      ".hidden",
                                      "with space",
                                      std::string_view("nul\0x", 5),
                                      "\xC3\xA9",
                                      "a.b"};
  std::set<std::string> names;
  for (std::string_view account : hostile) {
    std::string name = FileSecretStore::fileNameFor(account);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_NE(name.front(), '.') << name;
    names.insert(name);
    std::filesystem::path item = store.itemPath(service, account);
    EXPECT_EQ(item.parent_path(), root / "app.varnox.identity") << name;
    // Each item holds its own file name, so two accounts sharing one file would show up in the
    // second loop, which reads only after everything is saved.
    ASSERT_TRUE(store.replace(service, account, asBytes(name)));
  }
  // A set drops duplicates, so equal sizes mean that no two accounts map to the same name.
  EXPECT_EQ(names.size(), std::size(hostile));
  for (std::string_view account : hostile) {
    std::string name = FileSecretStore::fileNameFor(account);
    EXPECT_EQ(store.read(service, account).content, Bytes(name.begin(), name.end()));
  }
  EXPECT_EQ(FileSecretStore::fileNameFor("varnox.cloud.access_token"), "varnox.cloud.access_token");
  // Escaping the leading dot is enough: "%2E." is neither the parent folder nor a hidden name, and
  // dots further on stay as they are.
  EXPECT_EQ(FileSecretStore::fileNameFor(".."), "%2E.");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "etc"));
  EXPECT_FALSE(std::filesystem::exists(root / "abs"));
}

TEST_F(FileSecretStoreTest, ConcurrentWritersNeverLeaveATornItem) {
  // Writers in separate stores stand for separate processes; each value is
  // large enough to take several writes to the disk.
  const Bytes values[] = {Bytes(300000, 'a'), Bytes(200000, 'b'), Bytes(100000, 'c')};
  // Saved before the threads start, so the reader can insist on found at every read, even before
  // the first writer gets its turn.
  ASSERT_TRUE(store.replace(service, "item", values[0]));
  std::atomic<bool> stop = false;
  std::vector<std::thread> writers;
  for (const Bytes& value : values) {
    writers.emplace_back([&, value] {
      FileSecretStore own(root);
      for (int i = 0; i < 40; ++i) EXPECT_TRUE(own.replace(service, "item", value));
    });
  }
  std::thread reader([&] {
    while (!stop) {
      SecretStore::Read read = store.read(service, "item");
      // A failed ASSERT returns from this lambda only: the reader ends early and the test still
      // joins it.
      ASSERT_EQ(read.outcome, Outcome::found);
      // The values differ in both length and letter, so a mix of two of them, or a part of one,
      // equals none.
      bool whole = read.content == values[0] || read.content == values[1] || read.content == values[2];
      ASSERT_TRUE(whole) << "torn read of " << read.content.size() << " bytes";
    }
  });
  for (std::thread& writer : writers) writer.join();
  // Set only after the writers are joined, so the reader may run alongside all 120 replacements,
  // 40 from each of three writers.
  stop = true;
  reader.join();
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root / "app.varnox.identity")) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(FileSecretStoreTest, LinksInPlaceOfItsFoldersAreNeverFollowed) {
  std::filesystem::path outside = temp.path() / "outside";
  std::filesystem::path linkedRoot = temp.path() / "linked-root";
  struct Case {
    std::filesystem::path root;
    // A folder of the store, replaced by a link to the outside folder.
    std::filesystem::path link;
    // Where the item would be if the link were followed.
    std::filesystem::path victim;
  };
  // In the first case only the service folder is a link, so the item would land directly in the
  // outside folder. In the second the root is the link, so the service folder would be looked up
  // inside it.
  const Case cases[] = {
      {root, root / "app.varnox.identity", outside / "acct"},
      {linkedRoot, linkedRoot, outside / "app.varnox.identity" / "acct"},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(c.victim.parent_path());
    std::filesystem::create_directories(c.link.parent_path());
    std::ofstream(c.victim) << "VICTIM";
    // Set before the snapshot to a mode the store would tighten: a change to 0700 made through the
    // link then shows as a difference in treeOf.
    std::filesystem::permissions(outside, std::filesystem::perms(0755));
    std::filesystem::create_directory_symlink(outside, c.link);
    std::map<std::string, unsigned> before = treeOf(outside);

    FileSecretStore linked(c.root);
    EXPECT_FALSE(linked.replace(service, "acct", asBytes("SECRET"))) << c.link;
    EXPECT_EQ(linked.read(service, "acct").outcome, Outcome::failed) << c.link;
    EXPECT_FALSE(linked.remove(service, "acct")) << c.link;
    EXPECT_EQ(contentOf(c.victim), "VICTIM") << c.link;
    EXPECT_EQ(treeOf(outside), before) << c.link;

    // Removing a link deletes the link and not its target, so the outside folder needs its own
    // removal before the next case builds it afresh.
    std::filesystem::remove(c.link);
    std::filesystem::remove_all(outside);
  }
}

TEST_F(FileSecretStoreTest, NoCopyOfAKilledWriterOutlivesTheNextWriteOrRemove) {
  std::filesystem::path folder = root / "app.varnox.identity";
  struct Case {
    const char* next;
    std::function<bool()> act;
    // The exact names expected after the act, so both a surviving partial file and a lost "kept"
    // item fail the comparison.
    std::set<std::string> left;
  };
  const Case cases[] = {
      {"a write of another item", [&] { return store.replace(service, "other", asBytes("v")); }, {"kept", "other"}},
      {"a write of the item",
       [&] { return store.replace(service, "client_uuid", asBytes("v")); },
       {"kept", "client_uuid"}},
      {"removing the item", [&] { return store.remove(service, "client_uuid"); }, {"kept"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store.replace(service, "kept", asBytes("kept")));
    // EXPECT_EXIT runs the writer in a child process. The limits and the signal stay there, while
    // the partial file remains on the disk for this process to deal with.
    EXPECT_EXIT(replaceUntilKilled(store, "client_uuid"), testing::KilledBySignal(SIGXFSZ), "");
    // Two entries: "kept" and the partial file. Without this check the case could pass with
    // nothing there to clean up.
    ASSERT_EQ(namesIn(folder).size(), 2u) << "the killed writer left no partial file";
    EXPECT_EQ(store.read(service, "client_uuid").outcome, Outcome::notFound);

    ASSERT_TRUE(c.act()) << c.next;
    EXPECT_EQ(namesIn(folder), c.left) << c.next;
    std::filesystem::remove_all(folder);
  }
}

TEST_F(FileSecretStoreTest, NamesAsLongAsTheSystemAllowsAreStored) {
  // A name of 255 bytes is the longest that common Linux file systems take, so a partial file
  // cannot be named by adding anything to the item's full name.
  for (std::size_t length : {248u, 255u}) {
    std::string account(length, 'x');
    ASSERT_TRUE(store.replace(service, account, asBytes("v"))) << length;
    EXPECT_EQ(store.read(service, account).outcome, Outcome::found) << length;
    EXPECT_TRUE(store.remove(service, account)) << length;
  }
  EXPECT_FALSE(store.replace(service, std::string(256, 'x'), asBytes("v")));
  // The refused save of 256 bytes must not leave a partial file behind either.
  EXPECT_EQ(namesIn(root / "app.varnox.identity"), std::set<std::string>());
}

TEST_F(FileSecretStoreTest, AnItemOthersMayUseIsRefused) {
  ASSERT_TRUE(store.replace(service, "item", asBytes("v")));
  std::filesystem::path item = store.itemPath(service, "item");
  struct Case {
    unsigned mode;
    bool used;
  };
  // The accepted modes have no bit set in 077 and each refused one has at least one, even where it
  // grants only writing (0602) or only executing (0610).
  const Case cases[] = {{0600, true},  {0400, true},  {0640, false}, {0604, false},
                        {0644, false}, {0660, false}, {0602, false}, {0610, false}};
  for (const Case& c : cases) {
    std::filesystem::permissions(item, std::filesystem::perms(c.mode));
    SecretStore::Read read = store.read(service, "item");
    if (c.used) {
      EXPECT_EQ(read.outcome, Outcome::found) << std::oct << c.mode;
    } else {
      EXPECT_EQ(read.outcome, Outcome::failed) << std::oct << c.mode;
      EXPECT_EQ(read.error, FileRead::notPrivate) << std::oct << c.mode;
      EXPECT_TRUE(read.content.empty());
    }
  }
  // The user's own next save puts a private item in its place.
  ASSERT_TRUE(store.replace(service, "item", asBytes("new")));
  // The loop ends with the item at 0610, which is refused, so found here shows that the save did
  // not keep the old mode.
  EXPECT_EQ(store.read(service, "item").outcome, Outcome::found);
}

TEST_F(FileSecretStoreTest, AnItemWithASecondNameOrBeyondAnySecretsSizeIsRefused) {
  // Another private file of the user's, linked in as an item, and an item
  // linked out to a place others may reach through.
  std::filesystem::path elsewhere = temp.path() / "ssh-key";
  std::ofstream(elsewhere) << "private key";
  // Mode 0600 and the same owner, so the second name is the only thing left for which the linked
  // item can be refused.
  std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(store.replace(service, "placed", asBytes("v")));
  // The save above made the service folder; its item has to go because a hard link cannot be made
  // over an existing name.
  std::filesystem::remove(store.itemPath(service, "placed"));
  std::filesystem::create_hard_link(elsewhere, store.itemPath(service, "placed"));
  ASSERT_TRUE(store.replace(service, "linked-out", asBytes("v")));
  std::filesystem::create_hard_link(store.itemPath(service, "linked-out"), temp.path() / "copy");
  // Saving does not enforce the limit, reading does. One byte over it is refused and exactly
  // maxItemBytes is still returned, so the bound is inclusive.
  ASSERT_TRUE(store.replace(service, "huge", Bytes(FileSecretStore::maxItemBytes + 1, 'x')));
  ASSERT_TRUE(store.replace(service, "largest", Bytes(FileSecretStore::maxItemBytes, 'x')));
  struct Case {
    const char* account;
    int error;
  };
  for (Case c : {Case{"placed", FileRead::notPrivate}, Case{"linked-out", FileRead::notPrivate},
                 Case{"huge", FileRead::tooLarge}}) {
    SecretStore::Read read = store.read(service, c.account);
    EXPECT_EQ(read.outcome, Outcome::failed) << c.account;
    EXPECT_EQ(read.error, c.error) << c.account;
    EXPECT_TRUE(read.content.empty()) << c.account;
  }
  EXPECT_EQ(store.read(service, "largest").content.size(), FileSecretStore::maxItemBytes);
  // The user's own next save puts an item of one name in its place.
  ASSERT_TRUE(store.replace(service, "placed", asBytes("new")));
  EXPECT_EQ(store.read(service, "placed").content, (Bytes{'n', 'e', 'w'}));
  // The two names shared one file until the save. The old text here shows that the save put a new
  // file in place instead of writing into the shared one.
  EXPECT_EQ(contentOf(elsewhere), "private key");
}

TEST_F(FileSecretStoreTest, AnItemOfAnotherUserIsRefused) {
  ASSERT_TRUE(store.replace(service, "item", asBytes("v")));
  std::filesystem::path item = store.itemPath(service, "item");
  // The group argument of -1 leaves the group alone and the mode stays private, so the owner is
  // the only difference. Changing the owner normally takes privilege, hence the skip.
  if (::chown(item.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0)
    GTEST_SKIP() << "only a privileged user can give a file away";
  SecretStore::Read read = store.read(service, "item");
  EXPECT_EQ(read.outcome, Outcome::failed);
  EXPECT_EQ(read.error, FileRead::notPrivate);
}

}  // namespace
}  // namespace varnox::platform
