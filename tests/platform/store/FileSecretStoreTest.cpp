#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "platform/store/FileSecretStore.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"

namespace varnox::platform {
namespace {

using Outcome = FileRead::Outcome;
using test::modeOf;

constexpr std::string_view service = "app.varnox.identity";

class FileSecretStoreTest : public ::testing::Test {
 protected:
  test::TemporaryFolder temp;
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
  EXPECT_EQ(modeOf(root.parent_path()), 0700u);
}

TEST_F(FileSecretStoreTest, TightensAFolderThatIsTooOpen) {
  std::filesystem::create_directories(root / "app.varnox.identity");
  std::filesystem::permissions(root, std::filesystem::perms::all);
  std::filesystem::permissions(root / "app.varnox.identity", std::filesystem::perms::all);
  ASSERT_TRUE(store.replace(service, "client_uuid", asBytes("x")));
  EXPECT_EQ(modeOf(root), 0700u);
  EXPECT_EQ(modeOf(root / "app.varnox.identity"), 0700u);
}

TEST_F(FileSecretStoreTest, ReadsTellMissingFromUnreadable) {
  EXPECT_EQ(store.read(service, "client_uuid").outcome, Outcome::notFound);
  ASSERT_TRUE(store.replace(service, "other", asBytes("v")));
  EXPECT_EQ(store.read(service, "client_uuid").outcome, Outcome::notFound);
  EXPECT_EQ(store.read("another.service", "client_uuid").outcome, Outcome::notFound);

  std::filesystem::path item = store.itemPath(service, "client_uuid");
  std::filesystem::create_directory(item);
  SecretStore::Read read = store.read(service, "client_uuid");
  EXPECT_EQ(read.outcome, Outcome::failed);
  EXPECT_EQ(read.error, EISDIR);
  std::filesystem::remove(item);

  std::filesystem::create_symlink(store.itemPath(service, "other"), item);
  EXPECT_EQ(store.read(service, "client_uuid").outcome, Outcome::failed);
  std::filesystem::remove(item);

  // A file where the service folder should be is in the way, not an absence.
  std::ofstream(root / "blocked") << "x";
  EXPECT_EQ(store.read("blocked", "client_uuid").outcome, Outcome::failed);
  EXPECT_FALSE(store.replace("blocked", "client_uuid", asBytes("v")));

  FileSecretStore relative("relative/root");
  EXPECT_EQ(relative.read(service, "client_uuid").outcome, Outcome::failed);
  EXPECT_FALSE(relative.replace(service, "client_uuid", asBytes("v")));
}

TEST_F(FileSecretStoreTest, ReplaceKeepsOneItemAndLeavesNoPartialFiles) {
  ASSERT_TRUE(store.replace(service, "client_uuid", asBytes("first value, longer")));
  ASSERT_TRUE(store.replace(service, "client_uuid", asBytes("second")));
  EXPECT_EQ(store.read(service, "client_uuid").content, Bytes(asBytes("second").begin(), asBytes("second").end()));
  ASSERT_TRUE(store.replace(service, "client_uuid", {}));
  SecretStore::Read empty = store.read(service, "client_uuid");
  EXPECT_EQ(empty.outcome, Outcome::found);
  EXPECT_TRUE(empty.content.empty());

  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root / "app.varnox.identity")) {
    EXPECT_EQ(entry.path().filename(), "client_uuid");
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(FileSecretStoreTest, RemoveIsIdempotent) {
  EXPECT_TRUE(store.remove(service, "client_uuid"));
  ASSERT_TRUE(store.replace(service, "client_uuid", asBytes("v")));
  EXPECT_TRUE(store.remove(service, "client_uuid"));
  EXPECT_EQ(store.read(service, "client_uuid").outcome, Outcome::notFound);
  EXPECT_TRUE(store.remove(service, "client_uuid"));
}

TEST_F(FileSecretStoreTest, NoAccountEscapesItsFolder) {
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
    ASSERT_TRUE(store.replace(service, account, asBytes(name)));
  }
  EXPECT_EQ(names.size(), std::size(hostile));
  for (std::string_view account : hostile) {
    std::string name = FileSecretStore::fileNameFor(account);
    EXPECT_EQ(store.read(service, account).content, Bytes(name.begin(), name.end()));
  }
  EXPECT_EQ(FileSecretStore::fileNameFor("varnox.cloud.access_token"), "varnox.cloud.access_token");
  EXPECT_EQ(FileSecretStore::fileNameFor(".."), "%2E.");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "etc"));
  EXPECT_FALSE(std::filesystem::exists(root / "abs"));
}

TEST_F(FileSecretStoreTest, ConcurrentWritersNeverLeaveATornItem) {
  // Writers in separate stores stand for separate processes; each value is
  // large enough to take several writes to the disk.
  const Bytes values[] = {Bytes(300000, 'a'), Bytes(200000, 'b'), Bytes(100000, 'c')};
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
      ASSERT_EQ(read.outcome, Outcome::found);
      bool whole = read.content == values[0] || read.content == values[1] || read.content == values[2];
      ASSERT_TRUE(whole) << "torn read of " << read.content.size() << " bytes";
    }
  });
  for (std::thread& writer : writers) writer.join();
  stop = true;
  reader.join();
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root / "app.varnox.identity")) ++files;
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace varnox::platform
