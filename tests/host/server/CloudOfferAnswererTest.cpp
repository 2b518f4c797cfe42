/*
 * Checks how a host answers connection offers that arrive through a cloud hub. A test installs the
 * answerer, sends an offer from its own UDP socket, reads the answer the hub received, and links
 * to the candidates in it with the shared secret. An accepted offer ends as a session on the host
 * server; declined, unreadable, paused and abandoned ones must leave no offer under way. The
 * account manager and the answerer are used on the main loop, so the fixture goes through
 * onMain(), and results are awaited with eventually().
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/codec/Base64.hpp"
#include "host/server/CloudOfferAnswerer.hpp"
#include "tests/host/server/HostServerHarness.hpp"
#include "tests/support/StunServer.hpp"
#include "tests/support/cloud/SignedInAccount.hpp"
#include "transport/VarnoxPosixUdp.hpp"
#include "transport/VarnoxUdpError.hpp"
#include "transport/rudp/VarnoxRudpChannel.hpp"

namespace varnox::test {
namespace {

// The offer and the viewer's link must carry the same identifier. Its bytes also serve as the
// punching secret when an offer has no usable nonce.
const std::string sessionId = "vx-5b0c6f1e-2d3a-4b5c-9e8f-7a6b5c4d3e2f";

// The host's account signed in to the stand-in on loopback, the answerer
// installed on the host server, and a real STUN server on loopback that
// gives the host its one candidate (loopback is no LAN address). The test
// plays the viewer: it sends offers through the hub and links with its own
// socket.
class CloudOfferAnswererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = StunServer::unavailableReason()) GTEST_SKIP() << *reason;
    // The STUN server comes first because both the cloud's options and the sign-in need its
    // address.
    stun = std::make_unique<StunServer>(StunServer::Options{});
    testcloud::StandInCloud::Options options;
    options.stunServers = {stun->hostAndPort()};
    cloud = std::make_unique<testcloud::StandInCloud>(options);
    cloud->createAccount("ada@example.com", "correct horse");
    manager = testcloud::signedInAccount(testMain(), *cloud, host.keychain, noInterfaces, "ada@example.com",
                                         "correct horse", "host", "Cloud Host", stun->hostAndPort());
    hostDeviceId = onMain([&] { return manager->localDeviceId(); });
    host.startListening();
  }

  void TearDown() override {
    // A skipped SetUp() leaves no manager and so nothing to take down. Otherwise both objects are
    // released on the main loop, the answerer before the manager it was installed with.
    if (!manager) return;
    onMain([&] {
      answerer.reset();
      manager.reset();
    });
  }

  void install() { install(CloudOfferAnswerer::Settings{}); }
  void install(CloudOfferAnswerer::Settings settings) {
    // These two settings replace whatever the caller chose. With no interfaces listed there are no
    // LAN candidates, so the address learned from the local STUN server is the one an answer can
    // hold.
    settings.gather.interfaces = &noInterfaces;
    settings.gather.defaultStunServer = stun->hostAndPort();
    onMain([&] { answerer = CloudOfferAnswerer::install(testMain(), host.server, manager, settings); });
  }

  // An incoming_connect from the hub, from a viewer whose socket is `viewer`.
  void offer(const VarnoxPosixUdp::BoundSocket& viewer, const std::optional<std::string>& nonce) {
    // The second candidate is unreadable and has the higher priority, 1000 against 100, so a host
    // that gave up on the first entry it tried would never reach the viewer.
    nlohmann::json message = {
        {"type", "incoming_connect"},
        {"session_id", sessionId},
        {"viewer_device_id", "viewer-device"},
        {"candidates",
         {{{"kind", "server_reflexive"}, {"addr", "127.0.0.1:" + std::to_string(viewer.localPort)}, {"priority", 100}},
          {{"kind", "host_lan"}, {"addr", "not an address"}, {"priority", 1000}}}}};
    // Without a nonce the field is left out altogether, which is a different message from one with
    // a nonce that does not decode.
    if (nonce) message["punch_nonce_b64"] = *nonce;
    cloud->sendRaw(hostDeviceId, message.dump());
  }

  // The host's answers the hub received so far.
  std::vector<nlohmann::json> answers() const {
    std::vector<nlohmann::json> found;
    for (const std::string& text : cloud->receivedFrom(hostDeviceId)) {
      // With exceptions turned off, text that is not JSON gives a discarded value. That is no
      // object, so it is passed over instead of ending the test.
      nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
      if (message.is_object() && message.value("type", "") == "connect_answer") found.push_back(message);
    }
    return found;
  }

  nlohmann::json nextAnswer() {
    // EXPECT is used because ASSERT cannot return from a function with a result. If no answer
    // came, at(0) throws and the test still fails. This returns the first answer of the whole
    // test, so tests with several offers compare counts and take the last one.
    EXPECT_TRUE(eventually([&] { return !answers().empty(); }));
    return answers().at(0);
  }

  static std::vector<CloudTransportCandidate> candidatesOf(const nlohmann::json& answer) {
    std::vector<CloudTransportCandidate> candidates;
    for (const auto& entry : answer.at("candidates"))
      candidates.push_back({entry.at("kind"), entry.at("addr"), entry.at("priority")});
    return candidates;
  }

  VarnoxEstablishedUdpLink linkAsViewer(const VarnoxPosixUdp::BoundSocket& viewer, const nlohmann::json& answer,
                                        ByteView secret) {
    // The descriptor is only lent here: it stays with the viewer's socket, which a test can
    // afterwards move into a channel.
    return VarnoxPosixUdp::establishLink(viewer.fd.get(), sessionId, secret, candidatesOf(answer), std::nullopt, false,
                                         9.0);
  }

  std::size_t underWay() {
    // The count is read on the main loop, where the answerer was installed.
    return onMain([&] { return answerer->offersUnderWay(); });
  }

  HostServerHarness host;
  platform::FixedInterfaces noInterfaces{{}};
  std::unique_ptr<StunServer> stun;
  std::unique_ptr<testcloud::StandInCloud> cloud;
  std::shared_ptr<VarnoxAccountManager> manager;
  std::shared_ptr<CloudOfferAnswerer> answerer;
  std::string hostDeviceId;
};

TEST_F(CloudOfferAnswererTest, AnAcceptedOfferLinksAndRunsAHostSessionOverTheChannel) {
  install();
  auto viewer = VarnoxPosixUdp::bindEphemeral();
  const Bytes secret(24, 0x3C);
  offer(viewer, base64Encode(secret));
  nlohmann::json answer = nextAnswer();
  EXPECT_EQ(answer.value("session_id", ""), sessionId);
  EXPECT_EQ(answer.value("viewer_device_id", ""), "viewer-device");
  EXPECT_EQ(answer.value("accepted", false), true);
  EXPECT_FALSE(answer.contains("reason"));
  ASSERT_EQ(answer.at("candidates").size(), 1u);
  EXPECT_EQ(answer["candidates"][0].value("kind", ""), "server_reflexive");

  VarnoxEstablishedUdpLink link = linkAsViewer(viewer, answer, secret);
  // A punched loopback address counts as the LAN.
  EXPECT_EQ(link.tier(), "LAN");
  // The channel takes over the socket that made the link, because the host knows the viewer by
  // that socket's address.
  auto channel = VarnoxRudpChannel::create(link, std::move(viewer.fd));
  ASSERT_TRUE(eventually([&] { return host.handshaking() == 1; }));
  // Checked without waiting: by the time the session is handshaking, its offer must no longer be
  // counted.
  EXPECT_EQ(underWay(), 0u);

  // The session reads the viewer's first message from the channel.
  ScriptedViewer::Identity identity{"viewer-device"};
  // The account's device list ties the viewer's identifier to its public key. It is filled in
  // before the handshake, in which the viewer proves itself with that key.
  CloudDevice device;
  device.device_id = identity.clientId;
  device.name = "Viewer";
  device.role = "viewer";
  device.ed25519_pub_b64 = base64Encode(identity.key.publicKeyRaw());
  host.account->setDevices({device});
  ScriptedViewer session = ScriptedViewer::overChannel(channel);
  EXPECT_TRUE(session.authenticate(identity).ok());
}

// Both ends punch with the same secret: the nonce's bytes when it decodes to
// some, else the session identifier's.
TEST_F(CloudOfferAnswererTest, TheHostPunchesWithTheSecretTheViewerChoseTheSameWay) {
  install();
  struct Case {
    std::optional<std::string> nonce;
    Bytes secret;
  };
  const Bytes drawn(24, 0x71);
  const Bytes identifier(sessionId.begin(), sessionId.end());
  // The second field is the secret the viewer links with, so a host that chose differently would
  // fail to link and not merely differ in a value.
  const std::vector<Case> cases = {
      {base64Encode(drawn), drawn},
      {"not base64!", identifier},
      {std::nullopt, identifier},
      {"", identifier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nonce.value_or("(none)"));
    // Answers from earlier rounds stay in the hub's record, so a new one is recognised by the
    // count going up.
    std::size_t before = answers().size();
    auto viewer = VarnoxPosixUdp::bindEphemeral();
    offer(viewer, c.nonce);
    ASSERT_TRUE(eventually([&] { return answers().size() > before; }));
    EXPECT_EQ(linkAsViewer(viewer, answers().back(), c.secret).tier(), "LAN");
    // The rounds share one session identifier, so the host must be done with this offer before the
    // next is sent.
    ASSERT_TRUE(eventually([&] { return underWay() == 0; }));
  }
}

TEST_F(CloudOfferAnswererTest, DeclinesCarryTheirReasonAndNoCandidates) {
  struct Case {
    const char* name;
    bool paused;
    bool bindFails;
    std::string reason;
  };
  // Pausing comes last: it stops the server for good.
  for (const Case& c : {Case{"no socket", false, true, CloudOfferAnswerer::bindFailedReason},
                        Case{"paused", true, false, CloudOfferAnswerer::pausedReason}}) {
    SCOPED_TRACE(c.name);
    std::size_t before = answers().size();
    int binds = 0;
    CloudOfferAnswerer::Settings settings;
    // The count is captured by reference so the test can read it afterwards, while the choice to
    // fail is copied into the function.
    settings.bindSocket = [&binds, fails = c.bindFails] {
      ++binds;
      if (fails) throw VarnoxUdpError::socketBinding(EADDRINUSE);
      return VarnoxPosixUdp::bindEphemeral();
    };
    install(settings);
    if (c.paused) onMain([&] { host.server->stop(); });
    auto viewer = VarnoxPosixUdp::bindEphemeral();
    offer(viewer, base64Encode(Bytes(24, 1)));
    ASSERT_TRUE(eventually([&] { return answers().size() > before; }));
    nlohmann::json answer = answers().back();
    // The default is the opposite of what is expected, so an answer without the field fails as
    // well.
    EXPECT_EQ(answer.value("accepted", true), false);
    EXPECT_EQ(answer.value("reason", ""), c.reason);
    // The list must be present and empty; at() throws if it is missing.
    EXPECT_EQ(answer.at("candidates"), nlohmann::json::array());
    // A paused host declines before it opens a socket, so the function is not called at all. In
    // the other case it is called once, with no second try.
    EXPECT_EQ(binds, c.paused ? 0 : 1);
    EXPECT_EQ(underWay(), 0u);
  }
}

TEST_F(CloudOfferAnswererTest, OffersWithoutTheirIdentifiersAreNotAnswered) {
  install();
  auto viewer = VarnoxPosixUdp::bindEphemeral();
  // One offer lacks the session identifier, one has a number in its place, and one lacks the
  // viewer's identifier.
  for (const nlohmann::json& unreadable : {
           nlohmann::json{{"type", "incoming_connect"}, {"viewer_device_id", "viewer-device"}},
           nlohmann::json{{"type", "incoming_connect"}, {"session_id", 7}, {"viewer_device_id", "viewer-device"}},
           nlohmann::json{{"type", "incoming_connect"}, {"session_id", sessionId}},
       }) {
    cloud->sendRaw(hostDeviceId, unreadable.dump());
  }
  // Messages are handled in order: once this one is answered, the others have been read.
  offer(viewer, std::nullopt);
  nlohmann::json answer = nextAnswer();
  EXPECT_EQ(answer.value("accepted", false), true);
  // The single answer belongs to the valid offer, so the three before it were dropped without even
  // a decline.
  EXPECT_EQ(answers().size(), 1u);
}

TEST_F(CloudOfferAnswererTest, HostingPausedWhileLinkingClosesTheChannelWithoutASession) {
  install();
  auto viewer = VarnoxPosixUdp::bindEphemeral();
  const Bytes secret(24, 0x42);
  offer(viewer, base64Encode(secret));
  nlohmann::json answer = nextAnswer();
  // The stop comes after the host has accepted but before the viewer starts to link, so the link
  // completes towards a server that takes no more sessions.
  onMain([&] { host.server->stop(); });
  VarnoxEstablishedUdpLink link = linkAsViewer(viewer, answer, secret);
  auto channel = VarnoxRudpChannel::create(link, std::move(viewer.fd));
  // Wait for the host to finish first: a count of zero sessions taken earlier could just mean that
  // the link was not ready yet.
  ASSERT_TRUE(eventually([&] { return underWay() == 0; }));
  EXPECT_EQ(host.handshaking(), 0u);
  // The host's end closed: the viewer's read ends without a frame.
  ScriptedViewer session = ScriptedViewer::overChannel(channel);
  EXPECT_FALSE(session.readFrame(2s).has_value());
}

TEST_F(CloudOfferAnswererTest, AViewerThatNeverAnswersLeavesNothingBehindAfterTheLinkTimeOut) {
  CloudOfferAnswerer::Settings settings;
  // Short enough for a test to sit through; the viewer's socket is bound but takes no part in
  // linking.
  settings.linkTimeoutSeconds = 0.3;
  install(settings);
  auto viewer = VarnoxPosixUdp::bindEphemeral();
  offer(viewer, base64Encode(Bytes(24, 9)));
  // Acceptance is sent before any link exists, so it says nothing about whether the viewer can be
  // reached.
  EXPECT_EQ(nextAnswer().value("accepted", false), true);
  ASSERT_TRUE(eventually([&] { return underWay() == 0; }));
  EXPECT_EQ(host.handshaking(), 0u);
  // The time-out is silent: no second answer follows to take back the acceptance.
  EXPECT_EQ(answers().size(), 1u);
}

}  // namespace
}  // namespace varnox::test
