/*
 * Runs pairing, authentication and the end of a session over a reliable channel instead of a TCP
 * connection. Two channels joined over loopback act as an established link: the host's end is
 * wrapped and handed to admitReliableChannel on the main thread, and the viewer's end goes to a
 * scripted viewer, which makes the same handshake calls as over TCP. Further tests cover admission
 * beyond the TCP limit, the read time-out and the wait for the last frame's acknowledgement, which
 * runs on a clock the test moves by hand.
 */
#include <gtest/gtest.h>

#include "host/server/HostReliableChannel.hpp"
#include "host/server/SessionTransport.hpp"
#include "tests/host/server/HostServerHarness.hpp"
#include "transport/VarnoxPosixUdp.hpp"
#include "transport/rudp/VarnoxRudpChannel.hpp"

namespace varnox::test {
namespace {

// The two ends of a reliable channel over loopback UDP, as link establishment
// leaves them, with the link tier given.
struct ChannelPair {
  explicit ChannelPair(const std::string& tier) {
    VarnoxPosixUdp::BoundSocket hostSocket = VarnoxPosixUdp::bindEphemeral();
    VarnoxPosixUdp::BoundSocket viewerSocket = VarnoxPosixUdp::bindEphemeral();
    const auto now = std::chrono::steady_clock::now();
    // The links borrow the descriptors that the channels take over.
    const int hostFd = hostSocket.fd.get();
    const int viewerFd = viewerSocket.fd.get();
    hostEnd = VarnoxRudpChannel::create(
        VarnoxEstablishedUdpLink(hostFd, tier, platform::Ipv4SocketAddress::loopback(viewerSocket.localPort),
                                 std::nullopt, true, std::nullopt, now),
        std::move(hostSocket.fd));
    // The host socket's descriptor has moved into the host end by now, but its port is a separate
    // member that was not moved and can still be read. The flag is false here and true for the
    // host, so the two ends differ in role.
    viewerEnd = VarnoxRudpChannel::create(
        VarnoxEstablishedUdpLink(viewerFd, tier, platform::Ipv4SocketAddress::loopback(hostSocket.localPort),
                                 std::nullopt, false, std::nullopt, now),
        std::move(viewerSocket.fd));
  }
  std::shared_ptr<VarnoxRudpChannel> hostEnd;
  std::shared_ptr<VarnoxRudpChannel> viewerEnd;
};

TEST(HostChannelSessionTest, PairingAndAuthenticationRunOverAReliableChannel) {
  HostServerHarness host;
  host.startListening();
  const std::string pin = host.openPairingWindow();
  ScriptedViewer::Identity identity{"cloud-viewer"};
  {
    ChannelPair pair("P2P");
    onMain([&] { host.server->admitReliableChannel(HostReliableChannel::over(pair.hostEnd)); });
    ScriptedViewer viewer = ScriptedViewer::overChannel(pair.viewerEnd);
    auto pairing = viewer.pair(identity, pin);
    ASSERT_TRUE(pairing.result);
    EXPECT_EQ((*pairing.result)["ok"], true);
  }
  // A second link with another tier, and the identity paired over the first one. Authentication
  // succeeds only because the key stored during that pairing outlives its channel.
  ChannelPair pair("Relay");
  onMain([&] { host.server->admitReliableChannel(HostReliableChannel::over(pair.hostEnd)); });
  ScriptedViewer viewer = ScriptedViewer::overChannel(pair.viewerEnd);
  auto auth = viewer.authenticate(identity);
  ASSERT_TRUE(auth.ok());
  EXPECT_EQ((*auth.challenge)["udp_port"], onMain([&] { return host.server->mediaPort(); }));
  EXPECT_TRUE(eventually([&] { return host.server->activeTransportTier().get() == "relay"; }));
  // Frames the viewer sends before the host installs its handler are processed in order.
  viewer.sendSealed({{"type", "ping"}, {"ts_us", 1}});
  viewer.sendSealed({{"type", "ping"}, {"ts_us", 2}});
  // Without a pong, value_or gives a JSON null whose ts_us is null as well, so the comparison
  // fails instead of throwing.
  EXPECT_EQ(viewer.readSealedOfType("pong").value_or(nullptr)["ts_us"], 1);
  EXPECT_EQ(viewer.readSealedOfType("pong").value_or(nullptr)["ts_us"], 2);
}

TEST(HostChannelSessionTest, ChannelSessionsAreAdmittedBeyondTheTcpLimit) {
  HostServerHarness host;
  host.startListening();
  std::vector<ScriptedViewer> waiting;
  // Viewers that connect and say nothing stay in the handshake count. The vector keeps them alive,
  // so 32 places remain taken while the channel is admitted.
  for (int i = 0; i < 32; ++i) waiting.push_back(host.viewer());
  ASSERT_TRUE(eventually([&] { return host.handshaking() == 32; }));
  ChannelPair pair("LAN");
  onMain([&] { host.server->admitReliableChannel(HostReliableChannel::over(pair.hostEnd)); });
  // Read without polling: onMain returns after the admission has run, so the channel must be
  // counted at once as the 33rd handshake.
  EXPECT_EQ(host.handshaking(), 33u);
  ScriptedViewer viewer = ScriptedViewer::overChannel(pair.viewerEnd);
  auto pairing = viewer.pair({"x"}, "123456");
  ASSERT_TRUE(pairing.result);
  EXPECT_EQ((*pairing.result)["error"], "No active pairing window on this computer");
}

TEST(HostChannelSessionTest, AChannelThatSendsNothingEndsAfterItsReadTimeOut) {
  HostServerHarness host(std::chrono::seconds(30));
  host.startListening();
  ChannelPair pair("LAN");
  onMain([&] { host.server->admitReliableChannel(HostReliableChannel::over(pair.hostEnd)); });
  EXPECT_EQ(host.handshaking(), 1u);
  // The test does not advance host.clock, so this time-out runs on real time. The 15 s allowed are
  // half of the 30 s given to the harness, so a limit of that length cannot be what ends the
  // channel.
  EXPECT_TRUE(eventually([&] { return host.handshaking() == 0; }, 15s));
}

// The host's end of a channel, which counts its sent bytes as never
// acknowledged until told otherwise, and remembers being closed.
class AcknowledgementGate final : public HostReliableChannel {
 public:
  explicit AcknowledgementGate(std::shared_ptr<HostReliableChannel> channel) : channel_(std::move(channel)) {}

  std::string tier() const override { return channel_->tier(); }
  void sendFrame(Bytes frame) override { channel_->sendFrame(std::move(frame)); }
  void readNextFrame(double timeoutSeconds, std::function<void(std::optional<Bytes>)> completion) override {
    channel_->readNextFrame(timeoutSeconds, std::move(completion));
  }
  void setControlFrameHandler(std::function<void(Bytes)> handler) override {
    channel_->setControlFrameHandler(std::move(handler));
  }
  void setHandlers(std::function<void(ByteView)> onMedia, std::function<void()> onClosed) override {
    channel_->setHandlers(std::move(onMedia), std::move(onClosed));
  }
  void close() override {
    // Set before the call is passed on, so the flag records that the server asked for the close,
    // whatever the channel does with it.
    closed = true;
    channel_->close();
  }
  // One byte is enough to look unacknowledged. With the flag set, the channel's real count shows
  // through.
  std::int64_t pendingTxBytes() const override { return acknowledging ? channel_->pendingTxBytes() : 1; }
  void sendMedia(ByteView datagram) override { channel_->sendMedia(datagram); }

  // Atomic because the test thread and the host's threads both use these flags.
  std::atomic<bool> acknowledging{false};
  std::atomic<bool> closed{false};

 private:
  std::shared_ptr<HostReliableChannel> channel_;
};

TEST(HostChannelSessionTest, AFinalReplyWaitsHalfASecondOnTheHostsClockForItsAcknowledgement) {
  HostServerHarness host;
  host.startListening();
  for (bool acknowledged : {false, true}) {
    SCOPED_TRACE(acknowledged ? "acknowledged" : "never acknowledged");
    ChannelPair pair("LAN");
    auto channel = std::make_shared<AcknowledgementGate>(HostReliableChannel::over(pair.hostEnd));
    // Set before the admission, so the server's first look at the pending bytes already gets the
    // intended answer.
    channel->acknowledging = acknowledged;
    onMain([&] { host.server->admitReliableChannel(channel); });
    ScriptedViewer viewer = ScriptedViewer::overChannel(pair.viewerEnd);
    // No pairing window is open: the refusal is the session's last frame.
    ASSERT_TRUE(viewer.pair({"x"}, "123456").result);
    if (acknowledged) {
      EXPECT_TRUE(eventually([&] { return channel->closed.load(); }));
      continue;
    }
    // However long the test takes, the wait ends on the host's clock only.
    EXPECT_FALSE(eventually([&] { return channel->closed.load(); }, 300ms));
    host.clock.advance(499ms);
    // The two polls have used 600 ms of real time by now, while the host's clock stands at 499 ms.
    // A half-second wait on real time would already have closed the channel. The next step brings
    // the clock to exactly 500 ms.
    EXPECT_FALSE(eventually([&] { return channel->closed.load(); }, 300ms));
    EXPECT_EQ(host.handshaking(), 1u);
    host.clock.advance(1ms);
    EXPECT_TRUE(eventually([&] { return channel->closed.load(); }));
    EXPECT_TRUE(eventually([&] { return host.handshaking() == 0; }));
  }
}

TEST(HostChannelSessionTest, LinkTiersBecomeSessionTiers) {
  EXPECT_EQ(sessionTierOfLink("LAN"), "lan");
  EXPECT_EQ(sessionTierOfLink("P2P"), "direct_p2p");
  EXPECT_EQ(sessionTierOfLink("Relay"), "relay");
  // An unknown link tier is not refused but comes out in lower case, whereas P2P gets a name of
  // its own.
  EXPECT_EQ(sessionTierOfLink("Satellite"), "satellite");
}

}  // namespace
}  // namespace varnox::test
