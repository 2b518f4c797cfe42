/*
 * Exercises DefaultsStore, which keeps typed values by key in one JSON file, and the lookup of the
 * XDG directories. Each test gets a store on a path below directories that the fixture does not
 * create. A second DefaultsStore on the same path stands in for another process, so what one
 * writes has to reach the other through the file. Further tests write the file by hand: damaged
 * content must read as missing, and the next write must set it aside under a name with
 * ".unreadable" before replacing it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/store/DefaultsStore.hpp"
#include "platform/store/XdgDirectories.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"

namespace varnox::platform {
namespace {

using test::modeOf;

// Reads in binary so that nothing is converted. A file that cannot be opened gives empty text,
// which then fails the comparison with the expected content.
std::string contentOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DefaultsStoreTest : public ::testing::Test {
 protected:
  // The order of these members matters: the path is built from the folder and the store from the
  // path.
  test::TemporaryFolder temp;
  std::filesystem::path file = temp.path() / "config" / "varnox" / "defaults.json";
  DefaultsStore store{file};
};

TEST_F(DefaultsStoreTest, ValuesReadBackOnlyAsTheirKind) {
  Bytes json = {'{', '}'};
  // The same two characters go in once as data and once as text. Each must read back only as what
  // it was stored as, so the kind has to be kept with the value.
  ASSERT_TRUE(store.setData("varnox.prefs.v1", json));
  ASSERT_TRUE(store.setString("as.text", "{}"));
  ASSERT_TRUE(store.setBoolean("varnox.mac.host.enabled", false));
  ASSERT_TRUE(store.setDictionary("peers", {{"client-a", "KEY+/="}, {"client-b", ""}}));

  EXPECT_EQ(store.data("varnox.prefs.v1"), json);
  EXPECT_EQ(store.string("varnox.prefs.v1"), std::nullopt);
  EXPECT_EQ(store.data("as.text"), std::nullopt);
  EXPECT_EQ(store.string("as.text"), "{}");
  // Compared with false on purpose: a stored false must differ from a missing value, which is
  // nullopt.
  EXPECT_EQ(store.boolean("varnox.mac.host.enabled"), false);
  EXPECT_EQ(store.boolean("as.text"), std::nullopt);
  EXPECT_EQ(store.dictionary("peers"), (DefaultsStore::Dictionary{{"client-a", "KEY+/="}, {"client-b", ""}}));
  EXPECT_EQ(store.data("missing"), std::nullopt);
  EXPECT_TRUE(store.contains("peers"));
  EXPECT_FALSE(store.contains("missing"));

  ASSERT_TRUE(store.remove("as.text"));
  EXPECT_FALSE(store.contains("as.text"));
  // Removing a key that is no longer there counts as success.
  EXPECT_TRUE(store.remove("as.text"));

  // These bytes are not valid UTF-8, so they cannot stand in JSON text as they are. A fresh store
  // reads them, which proves that they came through the file.
  Bytes binary = {0x00, 0xFF, 0x80, 0x7F};
  ASSERT_TRUE(store.setData("binary", binary));
  EXPECT_EQ(DefaultsStore(file).data("binary"), binary);
}

TEST_F(DefaultsStoreTest, FileIsPrivateAndSurvivesTheProcess) {
  ASSERT_TRUE(store.setBoolean("flag", true));
  // Octal modes: the owner may read and write the file, and may also enter the directory; group
  // and others get nothing.
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  DefaultsStore later(file);
  EXPECT_EQ(later.boolean("flag"), true);
}

TEST_F(DefaultsStoreTest, ReadsFollowWritesOfOtherProcesses) {
  DefaultsStore other(file);
  ASSERT_TRUE(store.setString("k", "one"));
  EXPECT_EQ(other.string("k"), "one");
  // Both stores have used the file by now. The first must notice a change it did not make and not
  // answer from its own earlier write.
  ASSERT_TRUE(other.setString("k", "two"));
  EXPECT_EQ(store.string("k"), "two");
}

TEST_F(DefaultsStoreTest, WritersOfTwoProcessesLoseNothing) {
  DefaultsStore other(file);
  // Each writer adds 25 keys of its own to the shared file. If both could read the old content and
  // then write it back with one key added, the later write would drop the other's key; all 50 must
  // survive.
  auto writeKeys = [](DefaultsStore& target, const std::string& prefix) {
    for (int i = 0; i < 25; ++i) EXPECT_TRUE(target.setString(prefix + std::to_string(i), prefix));
  };
  // std::ref passes the store itself, as std::thread would otherwise copy its arguments.
  std::thread first(writeKeys, std::ref(store), "a");
  std::thread second(writeKeys, std::ref(other), "b");
  first.join();
  second.join();
  DefaultsStore reader(file);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(reader.string("a" + std::to_string(i)), "a");
    EXPECT_EQ(reader.string("b" + std::to_string(i)), "b");
  }
  EXPECT_TRUE(nlohmann::json::accept(contentOf(file)));
}

TEST_F(DefaultsStoreTest, ObserversHearRealChangesOnly) {
  std::vector<std::string> heard;
  int token = store.addObserver([&](const std::string& key) { heard.push_back(key); });
  ASSERT_TRUE(store.setBoolean("flag", true));
  ASSERT_TRUE(store.setBoolean("flag", true));
  // The text "true" is not the Boolean true: a change of kind is a change.
  ASSERT_TRUE(store.setString("flag", "true"));
  ASSERT_TRUE(store.remove("never.stored"));
  ASSERT_TRUE(store.remove("flag"));
  // Five calls, three reports: the first set, the change to text and the removal. Setting an equal
  // value and removing an absent key stay silent. The list is read without any wait, so observers
  // must have been called before each setter returns.
  EXPECT_EQ(heard, (std::vector<std::string>{"flag", "flag", "flag"}));
  store.removeObserver(token);
  ASSERT_TRUE(store.setBoolean("flag", false));
  EXPECT_EQ(heard.size(), 3u);
}

TEST_F(DefaultsStoreTest, DamagedFileIsSetAsideBeforeItIsReplaced) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "{not json";
  EXPECT_EQ(store.boolean("flag"), std::nullopt);
  ASSERT_TRUE(store.setBoolean("flag", true));
  EXPECT_EQ(store.boolean("flag"), true);
  EXPECT_EQ(contentOf(file.string() + ".unreadable"), "{not json");

  // Entries of a kind this store does not know are kept as they are.
  std::ofstream(file) << R"({"odd": {"future_kind": 1}, "flag": {"bool": "yes"}})";
  // The entry claims to be a Boolean but holds text, so it reads as missing and is not converted.
  EXPECT_EQ(store.boolean("flag"), std::nullopt);
  // Setting an unrelated key rewrites the file, which is what shows that the unknown entry is
  // carried over.
  ASSERT_TRUE(store.setString("other", "x"));
  EXPECT_EQ(nlohmann::json::parse(contentOf(file))["odd"], nlohmann::json::parse(R"({"future_kind": 1})"));
}

TEST_F(DefaultsStoreTest, ADictionaryValueThatIsNotTextDropsThatValueOnly) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << R"({"peers": {"dictionary": {"a": "KEY", "n": 7, "z": null, "o": {"x": "y"}, "b": ""}}})";
  // The number, the null and the object are dropped; empty text is still text and stays.
  EXPECT_EQ(store.dictionary("peers"), (DefaultsStore::Dictionary{{"a", "KEY"}, {"b", ""}}));
  std::ofstream(file) << R"({"peers": {"dictionary": {"n": 7}}})";
  // With every value dropped the result is an empty dictionary, not nullopt, since the entry
  // itself is of the right kind.
  EXPECT_EQ(store.dictionary("peers"), DefaultsStore::Dictionary{});
}

TEST_F(DefaultsStoreTest, EveryDamagedFileKeepsASetAsideCopyOfItsOwn) {
  std::filesystem::create_directories(file.parent_path());
  // The second text is valid JSON, but its top level is an array and not an object, so it counts
  // as damage too.
  const std::string damages[] = {"{first damage", R"(["not an object"])", "{third damage"};
  for (const std::string& damage : damages) {
    std::ofstream(file) << damage;
    ASSERT_TRUE(store.setBoolean("flag", true)) << damage;
  }
  // A multiset ignores the order in which the folder lists its names, yet still notices a copy
  // that was kept twice.
  std::multiset<std::string> setAside;
  for (const std::string& name : test::namesIn(file.parent_path()))
    if (name.starts_with("defaults.json.unreadable")) setAside.insert(contentOf(file.parent_path() / name));
  EXPECT_EQ(setAside, std::multiset<std::string>(std::begin(damages), std::end(damages)));
  // The first copy keeps the plain name even after later ones are made; those need only begin with
  // it.
  EXPECT_EQ(contentOf(file.string() + ".unreadable"), damages[0]);
  EXPECT_EQ(store.boolean("flag"), true);
}

TEST_F(DefaultsStoreTest, AFileNestedTooDeeplyIsSetAsideLikeADamagedOne) {
  // Writing such a file back would recurse once per level, past the end of
  // the stack; a few levels of a kind this store does not know are kept.
  auto nested = [](std::size_t levels) {
    // nested(2) gives {"odd": [[]]}.
    return R"({"odd": )" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  std::filesystem::create_directories(file.parent_path());
  // Twenty levels pass: the entry survives a rewrite and nothing is set aside.
  std::ofstream(file) << nested(20);
  ASSERT_TRUE(store.setBoolean("flag", true));
  EXPECT_EQ(nlohmann::json::parse(contentOf(file))["odd"], nlohmann::json::parse(nested(20))["odd"]);
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".unreadable"));

  std::string deep = nested(200000);
  std::ofstream(file) << deep;
  // At 200000 levels the file reads as damaged, so the flag stored before is not found either.
  EXPECT_EQ(store.boolean("flag"), std::nullopt);
  ASSERT_TRUE(store.setBoolean("flag", false));
  EXPECT_EQ(store.boolean("flag"), false);
  EXPECT_EQ(contentOf(file.string() + ".unreadable"), deep);
}

TEST_F(DefaultsStoreTest, AFileFarLargerThanAnyItWritesIsDamagedAndSetAsideUnread) {
  // Valid entries, padded by one long text to a size this program never writes.
  auto padded = [](std::size_t bytes) {
    std::string text = R"({"flag": {"bool": true}, "pad": {"string": ")";
    // The 3 stands for the quote and the two braces added below, so the text comes out at exactly
    // the size asked for, provided that size exceeds the fixed part.
    text.append(bytes - text.size() - 3, 'p');
    return text + "\"}}";
  };
  std::filesystem::create_directories(file.parent_path());
  // A file of 1 MiB is still read while the one of 9 MiB below is not, so the limit lies between
  // them.
  std::ofstream(file) << padded(1024 * 1024);
  EXPECT_EQ(store.boolean("flag"), true);

  const std::string huge = padded(9 * 1024 * 1024);
  std::ofstream(file) << huge;
  EXPECT_EQ(store.boolean("flag"), std::nullopt);
  EXPECT_FALSE(store.contains("pad"));
  ASSERT_TRUE(store.setBoolean("other", true));
  EXPECT_EQ(store.boolean("other"), true);
  // The entries were valid, yet none is carried over: the new file holds only the key just set and
  // so stays under 1024 bytes.
  EXPECT_FALSE(store.contains("flag"));
  EXPECT_LT(std::filesystem::file_size(file), 1024u);
  EXPECT_EQ(contentOf(file.string() + ".unreadable"), huge);
}

TEST_F(DefaultsStoreTest, AnUnreadableFileIsNeverOverwritten) {
  // This makes a directory at the file's own path, so something is there that cannot be read as a
  // file. Unlike damaged content it is not set aside: the write has to fail and leave it in place.
  std::filesystem::create_directories(file);
  EXPECT_EQ(store.boolean("flag"), std::nullopt);
  EXPECT_FALSE(store.setBoolean("flag", true));
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(DefaultsStoreTest, TextThatIsNotUtf8IsRefused) {
  ASSERT_TRUE(store.setString("name", "kept"));
  std::string before = contentOf(file);
  // FF never occurs in UTF-8, and C3 below opens a two-byte sequence that has no second byte.
  EXPECT_FALSE(store.setString("name", "\xFF\xFE"));
  EXPECT_FALSE(store.setDictionary("peers", {{"id", "\xC3"}}));
  // A refused write must leave the file unchanged to the byte, not merely keep the old value
  // readable.
  EXPECT_EQ(contentOf(file), before);
  EXPECT_EQ(store.string("name"), "kept");
}

TEST(XdgDirectoriesTest, FollowsTheEnvironmentAndIgnoresRelativeValues) {
  // Only this test in this binary touches the environment.
  std::string savedData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  // getenv gives null for an unset variable, from which a string must not be built. The value is
  // copied because a later setenv may invalidate the pointer.
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::string savedConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(userDataDirectory(), "/srv/data");
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  ::setenv("HOME", "/home/someone", 1);
  // The relative value counts as unset, so the path falls back to the default below HOME.
  EXPECT_EQ(userDataDirectory(), "/home/someone/.local/share");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(userConfigDirectory(), "/home/someone/.config");
  // Empty stands for unset here, so the variable is removed again instead of being left behind
  // with an empty value.
  if (savedData.empty())
    ::unsetenv("XDG_DATA_HOME");
  else
    ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
  ::setenv("HOME", savedHome.c_str(), 1);
  if (!savedConfig.empty()) ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
}

}  // namespace
}  // namespace varnox::platform
