/*
 * Follows pairing by PIN from the opening of the window to the stored key. The viewer sends a
 * hello, gets a challenge and proves that it knows the PIN; the host then stores the viewer's
 * public key under its client identifier and closes the window. The other tests check which
 * attempts count against the window, when its time runs out, what a second pairing does to a
 * stored key and what the pairing link contains.
 */
#include <gtest/gtest.h>

#include "core/codec/Base64.hpp"
#include "tests/host/server/HostServerHarness.hpp"

namespace varnox::test {
namespace {

class HostPairingTest : public ::testing::Test {
 protected:
  void SetUp() override { host.startListening(); }

  // Gives a PIN sure to differ from the real one: 000000, or 000001 if the real one happens to be
  // 000000.
  std::string wrongPin(const std::string& pin) { return pin == "000000" ? "000001" : "000000"; }

  HostServerHarness host;
};

TEST_F(HostPairingTest, ARightProofStoresThePeerAndClosesTheWindow) {
  const std::string pin = host.openPairingWindow();
  ScriptedViewer viewer = host.viewer();
  ScriptedViewer::Identity identity{"viewer-1"};
  ScriptedViewer::Pairing pairing = viewer.pair(identity, pin);

  ASSERT_TRUE(pairing.challenge);
  EXPECT_EQ((*pairing.challenge)["host_name"], "Test Host");
  // The challenge carries an empty proof. The host's 32-byte proof comes only with the result,
  // after the viewer has shown its own.
  EXPECT_EQ((*pairing.challenge)["server_proof"], "");
  EXPECT_EQ((*pairing.challenge)["udp_port"], onMain([&] { return host.server->mediaPort(); }));
  ASSERT_TRUE(pairing.result);
  EXPECT_EQ((*pairing.result)["ok"], true);
  EXPECT_EQ((*pairing.result)["message"], "Paired with Test Host");
  EXPECT_EQ(base64Decode((*pairing.result)["server_proof"].get<std::string>())->size(), 32u);
  EXPECT_FALSE(pairing.result->contains("error"));
  EXPECT_TRUE(viewer.closedWithoutReply());

  EXPECT_EQ(host.server->pairedPeerIds().get(), std::vector<std::string>{"viewer-1"});
  EXPECT_FALSE(host.server->activePairingPin().get());
  EXPECT_FALSE(host.server->activePairingURI().get());
  // Peers are kept as a map from client identifier to base64 public key. Changing this name or
  // layout would leave the pairings stored earlier unread.
  const auto stored = host.defaults.dictionary("varnox.mac.host.authorized_peers.v1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("viewer-1"), base64Encode(identity.key.publicKeyRaw()));

  // The window paired one viewer: the next is told there is none, uncounted.
  ScriptedViewer second = host.viewer();
  // The PIN is the right one, so it is the closed window that refuses this viewer.
  ScriptedViewer::Pairing late = second.pair({"viewer-2"}, pin);
  ASSERT_TRUE(late.result);
  EXPECT_EQ((*late.result)["ok"], false);
  EXPECT_EQ((*late.result)["error"], "No active pairing window on this computer");
  EXPECT_FALSE(late.result->contains("message"));
}

TEST_F(HostPairingTest, TheFifthFailedAttemptClosesTheWindow) {
  const std::string pin = host.openPairingWindow();
  for (int attempt = 1; attempt <= 4; ++attempt) {
    ScriptedViewer viewer = host.viewer();
    auto result = viewer.pair({"guesser"}, wrongPin(pin)).result;
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["error"], "Invalid pairing PIN");
    EXPECT_EQ(host.server->activePairingPin().get(), pin) << attempt;
  }
  // A viewer that leaves after the challenge costs an attempt too: the fifth.
  {
    ScriptedViewer viewer = host.viewer();
    viewer.sendJson(viewer.pairHello({"leaver"}));
    // The viewer has to see the challenge before the block ends and drops it, since a connection
    // that goes earlier would not test an exchange under way.
    ASSERT_TRUE(viewer.readJson());
  }
  // Polled because no reply tells the test when the host has noticed that the viewer left.
  ASSERT_TRUE(eventually([&] { return !host.server->activePairingPin().get(); }));
  ScriptedViewer after = host.viewer();
  auto result = after.pair({"viewer"}, pin).result;
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["error"], "No active pairing window on this computer");
  EXPECT_TRUE(host.server->pairedPeerIds().get().empty());
}

TEST_F(HostPairingTest, MalformedHelloGetsNoReplyAndCostsNoAttempt) {
  const std::string pin = host.openPairingWindow();
  for (const char* field : {"client_ed25519_pub", "client_x25519_pub"}) {
    ScriptedViewer viewer = host.viewer();
    nlohmann::json hello = viewer.pairHello({"short-key"});
    // One byte short of the 32 that a key has. Each key field is tried in turn while the other
    // stays valid.
    hello[field] = base64Encode(Bytes(31, 7));
    viewer.sendJson(hello);
    EXPECT_TRUE(viewer.closedWithoutReply()) << field;
  }
  {
    ScriptedViewer viewer = host.viewer();
    nlohmann::json hello = viewer.pairHello({"numeric-id"});
    hello["client_id"] = 42;
    viewer.sendJson(hello);
    EXPECT_TRUE(viewer.closedWithoutReply());
  }
  // Four wrong proofs still leave the window open: nothing above counted.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ScriptedViewer viewer = host.viewer();
    ASSERT_TRUE(viewer.pair({"guesser"}, wrongPin(pin)).result);
  }
  EXPECT_EQ(host.server->activePairingPin().get(), pin);
}

TEST_F(HostPairingTest, WithoutAWindowTheViewerIsToldSoAtOnce) {
  ScriptedViewer viewer = host.viewer();
  auto pairing = viewer.pair({"early"}, "123456");
  // The refusal takes the place of the challenge, so the viewer is not asked for a proof that
  // could not be checked.
  EXPECT_FALSE(pairing.challenge);
  ASSERT_TRUE(pairing.result);
  EXPECT_EQ((*pairing.result)["type"], "pair_result");
  EXPECT_EQ((*pairing.result)["error"], "No active pairing window on this computer");
}

TEST_F(HostPairingTest, TheWindowEndsOnTheMonotonicClock) {
  const std::string pin = host.openPairingWindow();
  EXPECT_EQ(pin.size(), 6u);
  // The window lasts 300 000 ms. At 299 900 ms the PIN still holds, and 100 ms later, exactly at
  // the limit, it is gone.
  host.clock.advance(std::chrono::milliseconds(299'900));
  EXPECT_EQ(onMain([&] { return host.server->activeValidPin(); }), pin);
  host.clock.advance(100ms);
  EXPECT_EQ(onMain([&] { return host.server->activeValidPin(); }), std::nullopt);
  EXPECT_FALSE(host.server->activePairingURI().get());
}

TEST_F(HostPairingTest, PairingAgainReplacesTheKeyOfTheSameIdentifier) {
  ScriptedViewer::Identity first = host.pairedIdentity("same-id");
  ScriptedViewer::Identity second{"same-id"};
  ScriptedViewer viewer = host.viewer();
  // A new window has to be opened because the first pairing closed its own. The map then still has
  // one entry, holding the second key.
  ASSERT_EQ(viewer.pair(second, host.openPairingWindow()).result.value_or(nullptr).value("ok", false), true);
  const auto stored = host.defaults.dictionary("varnox.mac.host.authorized_peers.v1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->at("same-id"), base64Encode(second.key.publicKeyRaw()));
}

TEST_F(HostPairingTest, TheLinkCarriesTheListeningPortAndTheFirstLanAddress) {
  const std::string pin = host.openPairingWindow();
  const std::string link = *host.server->activePairingURI().get();
  const std::string port = std::to_string(onMain([&] { return host.server->controlPort(); }));
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the link begins with this text.
  EXPECT_EQ(link.rfind("varnox://pair?host=127.0.0.1&port=" + port + "&pub=", 0), 0u) << link;
  EXPECT_NE(link.find("&pin=" + pin + "&name=Test%20Host"), std::string::npos) << link;
}

}  // namespace
}  // namespace varnox::test
