/*
 * Drives a listening host server with scripted viewers and checks whom it authenticates, which
 * viewer it holds as the active session and how that session ends. A test lets a viewer run the
 * handshake to its answer, then reads the server's published values or the harness's call log. The
 * active session can lag behind the answer the viewer got, so tests poll with eventually before
 * they rely on it. Calls that act on the server object go through onMain, while the published
 * values are read with get() from the test thread.
 */
#include <gtest/gtest.h>

#include "core/codec/Base64.hpp"
#include "tests/host/server/HostServerHarness.hpp"

namespace varnox::test {
namespace {

class HostAuthenticationTest : public ::testing::Test {
 protected:
  void SetUp() override { host.startListening(); }
  HostServerHarness host;
};

TEST_F(HostAuthenticationTest, APairedViewerBecomesTheActiveSession) {
  ScriptedViewer::Identity identity = host.pairedIdentity("viewer-a");
  ScriptedViewer viewer = host.viewer();
  ScriptedViewer::Authentication auth = viewer.authenticate(identity);
  // A missing answer becomes a JSON null here, so the failure message can be printed without
  // reading an empty optional.
  ASSERT_TRUE(auth.ok()) << auth.answer.value_or(nullptr).dump();

  const nlohmann::json& challenge = *auth.challenge;
  EXPECT_EQ(challenge.size(), 7u);
  EXPECT_NE(challenge["session_id"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(challenge["udp_port"], onMain([&] { return host.server->mediaPort(); }));
  EXPECT_EQ(*auth.answer,
            (nlohmann::json{{"type", "auth_ok"},
                            {"host_name", "Test Host"},
                            {"audio_supported", true},
                            {"codecs", {"hevc_420", "h264_420"}},
                            {"capabilities", {"abr_v1", "pointer_raw_rel", "clipboard_image", "file_transfer"}}}));
  // Polled with ASSERT because the reads after it take one look each: once the name is published,
  // the identifier, the tier and the handshake count must be right already.
  ASSERT_TRUE(
      eventually([&] { return host.server->activeClientName().get() == std::optional<std::string>("viewer-a"); }));
  EXPECT_EQ(host.server->activeClientId().get(), "viewer-a");
  EXPECT_EQ(host.server->activeTransportTier().get(), "lan");
  EXPECT_EQ(host.handshaking(), 0u);

  // The encrypted stream answers a ping.
  viewer.sendSealed({{"type", "ping"}, {"ts_us", 1234}});
  auto pong = viewer.readSealedOfType("pong");
  ASSERT_TRUE(pong);
  // The viewer's own timestamp comes back unchanged, while host_rx_us is the host's reading and
  // can only be checked for being non-zero.
  EXPECT_EQ((*pong)["ts_us"], 1234);
  EXPECT_GT((*pong)["host_rx_us"].get<std::uint64_t>(), 0u);
  // Media objects are made once the viewer is active, and the clipboard is watched.
  EXPECT_EQ(host.log->count("media.make"), 1u);
  EXPECT_TRUE(eventually([&] { return host.log->count("clipboard.watch") == 1; }));
}

TEST_F(HostAuthenticationTest, AnUnknownViewerIsToldItIsNotPaired) {
  ScriptedViewer viewer = host.viewer();
  // No pairing and no directory entry knows this identifier, so the refusal comes in place of the
  // challenge, not after it.
  auto auth = viewer.authenticate({"stranger"});
  EXPECT_FALSE(auth.challenge);
  ASSERT_TRUE(auth.answer);
  EXPECT_EQ(*auth.answer,
            (nlohmann::json{{"type", "auth_error"}, {"message", "Device not paired or not on your Varnox account"}}));
  EXPECT_TRUE(viewer.closedWithoutReply());
  EXPECT_EQ(host.log->count("media.make"), 0u);
}

TEST_F(HostAuthenticationTest, ABadSignatureIsRefused) {
  ScriptedViewer::Identity identity = host.pairedIdentity("viewer-b");
  ScriptedViewer viewer = host.viewer();
  // The identifier is paired, so the lookup succeeds and only the signature can be the ground for
  // the refusal. The message differs from the one an unknown viewer gets.
  auto auth = viewer.authenticateWithBadSignature(identity);
  ASSERT_TRUE(auth.answer);
  EXPECT_EQ((*auth.answer)["message"], "Client signature verification failed");
  EXPECT_TRUE(viewer.closedWithoutReply());
  EXPECT_FALSE(host.server->activeClientName().get());
}

TEST_F(HostAuthenticationTest, AccountDevicesAuthenticateByTheirDirectoryKey) {
  ScriptedViewer::Identity device{"device-7"};
  CloudDevice broken;
  broken.device_id = "device-7";
  broken.name = "Broken Entry";
  // A space and an exclamation mark are outside the base64 alphabet, so this entry yields no key.
  // It comes first in the list below, so the host has to go on to the second entry of the same
  // identifier for the handshake to succeed.
  broken.ed25519_pub_b64 = "not base64!";
  CloudDevice listed;
  listed.device_id = "device-7";
  listed.name = "Ada's Laptop";
  listed.ed25519_pub_b64 = base64Encode(device.key.publicKeyRaw());
  host.account->setDevices({broken, listed});

  ScriptedViewer viewer = host.viewer();
  ASSERT_TRUE(viewer.authenticate(device).ok());
  // The name shown is that of the first entry of the identifier, whatever its key.
  EXPECT_TRUE(
      eventually([&] { return host.server->activeClientName().get() == std::optional<std::string>("Broken Entry"); }));
}

TEST_F(HostAuthenticationTest, AStoredPeerKeyWinsOverTheDirectory) {
  ScriptedViewer::Identity paired = host.pairedIdentity("both");
  // Same identifier as the paired viewer but a key of its own, which the directory then lists. A
  // host that fell back to the directory after the stored key failed would let this viewer in.
  ScriptedViewer::Identity impostor{"both"};
  CloudDevice listed;
  listed.device_id = "both";
  listed.ed25519_pub_b64 = base64Encode(impostor.key.publicKeyRaw());
  host.account->setDevices({listed});
  ScriptedViewer viewer = host.viewer();
  auto auth = viewer.authenticate(impostor);
  ASSERT_TRUE(auth.answer);
  EXPECT_EQ((*auth.answer)["message"], "Client signature verification failed");
}

TEST_F(HostAuthenticationTest, ANewerViewerTakesOverAndTheFirstIsToldGoodbye) {
  ScriptedViewer::Identity first = host.pairedIdentity("first");
  ScriptedViewer::Identity second = host.pairedIdentity("second");
  ScriptedViewer one = host.viewer();
  ASSERT_TRUE(one.authenticate(first).ok());
  // The second viewer may start only when the first is active. Otherwise the two promotions could
  // come in either order and the takeover would not be certain.
  ASSERT_TRUE(eventually([&] { return host.server->activeClientId().get() == std::optional<std::string>("first"); }));

  ScriptedViewer two = host.viewer();
  ASSERT_TRUE(two.authenticate(second).ok());
  EXPECT_EQ(one.readSealedOfType("disconnect"), (nlohmann::json{{"type", "disconnect"}, {"reason", "host_ended"}}));
  EXPECT_TRUE(one.closedWithoutReply());
  EXPECT_TRUE(eventually([&] { return host.server->activeClientId().get() == std::optional<std::string>("second"); }));
  // The first session's end, reported after, leaves the second active.
  EXPECT_TRUE(eventually([&] { return host.log->count("input.releaseAll") == 1; }));
  // Read after the release was logged, when the first session's end has been handled. An end that
  // cleared the active state without checking whose it was would show here as a missing name.
  EXPECT_EQ(host.server->activeClientName().get(), "second");
  two.sendSealed({{"type", "ping"}});
  EXPECT_TRUE(two.readSealedOfType("pong"));
}

TEST_F(HostAuthenticationTest, AKickedOrRevokedViewerIsToldGoodbyeAndForgotten) {
  ScriptedViewer::Identity identity = host.pairedIdentity("kickme");
  {
    ScriptedViewer viewer = host.viewer();
    ASSERT_TRUE(viewer.authenticate(identity).ok());
    ASSERT_TRUE(eventually([&] { return host.server->activeClientName().get().has_value(); }));
    onMain([&] { host.server->kickActiveClient(); });
    EXPECT_TRUE(viewer.readSealedOfType("disconnect"));
    EXPECT_TRUE(viewer.closedWithoutReply());
    // The name is gone by the time the viewer sees its connection close, and the tier falls back
    // to an empty string, not to an unset value.
    EXPECT_FALSE(host.server->activeClientName().get());
    EXPECT_EQ(host.server->activeTransportTier().get(), "");
  }
  // The same identity gets in again without pairing, so a kick ends the session but keeps the
  // stored key. The revocation further down removes the key as well, and the third attempt is
  // refused.
  ScriptedViewer again = host.viewer();
  ASSERT_TRUE(again.authenticate(identity).ok());
  ASSERT_TRUE(eventually([&] { return host.server->activeClientName().get().has_value(); }));
  onMain([&] { host.server->revokeAuthorizedPeer("kickme"); });
  EXPECT_TRUE(again.readSealedOfType("disconnect"));
  EXPECT_TRUE(again.closedWithoutReply());
  EXPECT_TRUE(host.server->pairedPeerIds().get().empty());
  ScriptedViewer refused = host.viewer();
  EXPECT_EQ(refused.authenticate(identity).answer.value_or(nullptr).value("type", ""), "auth_error");
}

TEST_F(HostAuthenticationTest, PromotionIsRefusedOnceTheServerStopped) {
  ScriptedViewer::Identity identity = host.pairedIdentity("late");
  ScriptedViewer viewer = host.viewer();
  // Sent by hand instead of through authenticate, so that the viewer stops after its first message
  // and leaves the handshake half done.
  viewer.sendJson({{"type", "auth_hello"},
                   {"client_id", "late"},
                   {"client_x25519_pub", base64Encode(platform::X25519PrivateKey::generate().publicKeyRaw())},
                   {"client_nonce", base64Encode(Bytes(16, 1))}});
  // The reply shows that the host has taken the hello and now waits for the second message, which
  // is the state that stop() has to end.
  ASSERT_TRUE(viewer.readJson());
  onMain([&] { host.server->stop(); });
  EXPECT_TRUE(viewer.closedWithoutReply());
  EXPECT_FALSE(host.server->activeClientName().get());
}

}  // namespace
}  // namespace varnox::test
