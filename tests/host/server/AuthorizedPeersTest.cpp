/*
 * Checks that stored peer keys survive damage to their neighbours. The tests put good and bad
 * entries into a defaults store, read them through AuthorizedPeers, and then write with save() or
 * revoke(). A second AuthorizedPeers on the same store shows what was really kept.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/codec/Base64.hpp"
#include "host/server/AuthorizedPeers.hpp"
#include "tests/host/server/HostServerHarness.hpp"

namespace varnox::test {
namespace {

TEST(AuthorizedPeersTest, ADamagedEntryIsDroppedAloneAndGoneAfterTheNextWrite) {
  ScratchFolder folder;
  platform::DefaultsStore defaults(folder.path() / "defaults.json");
  const platform::Key32 good{1, 2, 3};
  // Three ways to be unusable: valid Base64 that gives 31 bytes instead of 32, text that is not
  // Base64, and a good key behind a space, since decoding is strict.
  defaults.setDictionary(AuthorizedPeers::defaultsKey, {{"good", base64Encode(good)},
                                                        {"short", base64Encode(Bytes(31, 4))},
                                                        {"garbled", "@@@@"},
                                                        {"spaced", " " + base64Encode(good)}});
  AuthorizedPeers peers(defaults);
  EXPECT_EQ(peers.ids(), std::vector<std::string>{"good"});
  EXPECT_EQ(peers.key("good"), good);
  EXPECT_EQ(peers.key("short"), std::nullopt);

  // Nothing matches this identifier, yet the call writes the list back, and that write drops the
  // damaged entries.
  peers.revoke("absent");
  EXPECT_EQ(defaults.dictionary(AuthorizedPeers::defaultsKey),
            (platform::DefaultsStore::Dictionary{{"good", base64Encode(good)}}));
  // Saved as b, then a: the identifiers come back sorted, not in the order of saving.
  peers.save("b", {9});
  peers.save("a", {8});
  EXPECT_EQ(peers.ids(), (std::vector<std::string>{"a", "b", "good"}));
  peers.revoke("good");
  AuthorizedPeers reread(defaults);
  EXPECT_EQ(reread.ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reread.key("a"), platform::Key32{8});
}

TEST(AuthorizedPeersTest, AStoredValueThatIsNotTextLosesNoOtherPeer) {
  ScratchFolder folder;
  const std::filesystem::path file = folder.path() / "defaults.json";
  const platform::Key32 good{5, 6};
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the store opens it.
  std::ofstream(file) << nlohmann::json{
      {AuthorizedPeers::defaultsKey, {{"dictionary", {{"numeric", 42}, {"good", base64Encode(good)}}}}}};
  platform::DefaultsStore defaults(file);
  AuthorizedPeers peers(defaults);
  EXPECT_EQ(peers.ids(), std::vector<std::string>{"good"});
  // Saving rewrites the list, which would lose "good" if the number beside it had spoiled the
  // read.
  peers.save("new", {7});
  EXPECT_EQ(AuthorizedPeers(defaults).ids(), (std::vector<std::string>{"good", "new"}));
}

}  // namespace
}  // namespace varnox::test
