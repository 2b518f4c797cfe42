/*
 * Runs channels over real loopback sockets and checks what their owner sees of delivery, closing,
 * timeouts, bounded reading, loss and a relay. The channels do their work on other threads, so
 * their handlers write into inboxes and atomics while the test thread waits for a condition with a
 * generous limit. Where timers decide the result, the test passes in a clock that it moves by
 * hand. A bare socket takes the peer's place where a test has to see, or send, single datagrams.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <thread>

#include "core/cloud/RelayGrant.hpp"
#include "platform/net/UdpSocket.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/cloud/StandInRelay.hpp"
#include "tests/transport/rudp/LossyUdpForwarder.hpp"
#include "tests/transport/rudp/RudpChannelHarness.hpp"
#include "tests/transport/rudp/TestChannel.hpp"
#include "transport/rudp/RudpSocketReader.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;
using test::Inbox;

// Turns a hang into a failure. Reads that a close should end are given far longer timeouts than
// this, so a future that is ready in time was not ended by its own timeout.
constexpr auto waitLimit = std::chrono::seconds(10);

// Two channels over loopback, straight or through a forwarder.
struct ChannelPair {
  // Without an impairment each channel sends straight to the other's port. With one, each sends to
  // the forwarder's port for its side, and the forwarder is told both real ports so that it can
  // pass datagrams on.
  explicit ChannelPair(std::optional<test::LossyUdpForwarder::Impairment> impairment = std::nullopt) {
    VarnoxPosixUdp::BoundSocket a = test::boundSocket();
    VarnoxPosixUdp::BoundSocket b = test::boundSocket();
    std::uint16_t aSendsTo = b.localPort;
    std::uint16_t bSendsTo = a.localPort;
    if (impairment) {
      forwarder = std::make_unique<test::LossyUdpForwarder>(a.localPort, b.localPort, *impairment);
      aSendsTo = forwarder->portForA();
      bSendsTo = forwarder->portForB();
    }
    viewer = test::loopbackChannel(
        a, aSendsTo, false, [this](ByteView d) { viewerMedia.add(d); }, [this] { viewerClosed = true; });
    host = test::loopbackChannel(b, bSendsTo, true);
    // The viewer got its handlers at creation and the host gets them afterwards, so both ways of
    // installing them are exercised. Neither side has sent anything yet that could arrive in
    // between.
    host->setHandlers([this](ByteView d) { hostMedia.add(d); }, [this] { hostClosed = true; });
  }

  // Kept apart from the constructor so that a test can first take frames one at a time with
  // readNextFrame, as a handshake does.
  void collectFrames() {
    viewer->setControlFrameHandler([this](Bytes frame) { viewerFrames.add(frame); });
    host->setControlFrameHandler([this](Bytes frame) { hostFrames.add(frame); });
  }

  // The order of the members matters: they are destroyed from the last to the first, so both
  // channels are gone before the forwarder, the flags and the inboxes that their handlers reach
  // through `this`.
  Inbox viewerFrames, hostFrames, viewerMedia, hostMedia;
  std::atomic<bool> viewerClosed{false}, hostClosed{false};
  std::unique_ptr<test::LossyUdpForwarder> forwarder;
  test::TestChannel viewer;
  test::TestChannel host;
};

TEST(VarnoxRudpChannelTest, HandshakeFramesThenHandledFramesAndMediaBothWays) {
  ChannelPair pair;
  EXPECT_EQ(pair.viewer->tier(), "LAN");
  std::future<test::ReadOutcome> hello = test::readFrame(*pair.host, 5.0);
  pair.viewer->sendFrame(Bytes{'h', 'i'});
  ASSERT_EQ(hello.wait_for(waitLimit), std::future_status::ready);
  EXPECT_EQ(hello.get().frame, (Bytes{'h', 'i'}));

  // The single read has already taken the first frame, so the host's inbox must match `toHost`
  // exactly, with nothing in front.
  pair.collectFrames();
  // Sizes run up to 70000 bytes, more than the 65507 that one UDP datagram can carry over IPv4, so
  // the largest frames have to be split and put together again.
  std::vector<Bytes> toHost = test::numberedMessages(60, 70000, 1);
  std::vector<Bytes> toViewer = test::numberedMessages(60, 5000, 2);
  for (const Bytes& m : toHost) pair.viewer->sendFrame(m);
  for (const Bytes& m : toViewer) pair.host->sendFrame(m);
  pair.viewer->sendMedia(Bytes{0x56, 0x58, 1});
  pair.host->sendMedia(Bytes{0x56, 0x58, 2});

  ASSERT_TRUE(pair.hostFrames.waitForCount(toHost.size()));
  ASSERT_TRUE(pair.viewerFrames.waitForCount(toViewer.size()));
  EXPECT_EQ(pair.hostFrames.items(), toHost);
  EXPECT_EQ(pair.viewerFrames.items(), toViewer);
  ASSERT_TRUE(pair.hostMedia.waitForCount(1));
  ASSERT_TRUE(pair.viewerMedia.waitForCount(1));
  EXPECT_EQ(pair.hostMedia.items()[0], (Bytes{0x56, 0x58, 1}));
  EXPECT_EQ(pair.viewerMedia.items()[0], (Bytes{0x56, 0x58, 2}));
  // A frame can be delivered before its acknowledgement is back at the sender, so the count is
  // polled until it falls to zero.
  EXPECT_TRUE(test::eventually([&] { return pair.viewer->pendingTxBytes() == 0; }));
}

TEST(VarnoxRudpChannelTest, CloseEndsBothSidesAndClosesTheSocket) {
  ChannelPair pair;
  // Only the viewer is closed below. This read could wait 30 s, longer than the test does, so it
  // can be ready in time only if the host learns of the close from its peer.
  std::future<test::ReadOutcome> waiting = test::readFrame(*pair.host, 30.0);
  // The later check asks about a descriptor number, so it holds only as long as nothing else in
  // the process opens a descriptor and is given the same number.
  int viewerFd = pair.viewer->link().fd();
  pair.viewer->close();
  ASSERT_EQ(waiting.wait_for(waitLimit), std::future_status::ready);
  EXPECT_EQ(waiting.get().code, VarnoxRudpError::closedCode);
  EXPECT_TRUE(test::eventually([&] { return pair.hostClosed.load() && pair.viewerClosed.load(); }));
  EXPECT_TRUE(test::eventually([&] { return !test::descriptorOpen(viewerFd); }));
  EXPECT_TRUE(test::eventually([&] { return !test::descriptorOpen(pair.host->link().fd()); }));

  // A read that starts after the close must be answered too, and with the closed code, not with a
  // timeout.
  std::future<test::ReadOutcome> after = test::readFrame(*pair.viewer, 1.0);
  ASSERT_EQ(after.wait_for(waitLimit), std::future_status::ready);
  EXPECT_EQ(after.get().code, VarnoxRudpError::closedCode);
  pair.viewer->sendMedia(Bytes{1});  // nothing, and no use of the closed socket
  pair.viewer->sendFrame(Bytes{1});
}

TEST(VarnoxRudpChannelTest, ReadersLearnOfTimeOutsAndOfAChannelThatIsGone) {
  VarnoxPosixUdp::BoundSocket socket = test::boundSocket();
  VarnoxPosixUdp::BoundSocket peer = test::boundSocket();
  // A plain shared pointer will do here: no handler refers to the test's locals, and each read's
  // completion shares ownership of its promise, so the futures stay usable once the channel is
  // gone.
  auto channel = test::loopbackChannel(socket, peer.localPort, false);
  // Nothing has been sent to this channel, so a read with no time to wait can only end in the
  // timeout code.
  std::future<test::ReadOutcome> timedOut = test::readFrame(*channel, 0.0);
  ASSERT_EQ(timedOut.wait_for(waitLimit), std::future_status::ready);
  EXPECT_EQ(timedOut.get().code, VarnoxRudpError::handshakeTimeoutCode);

  // Whether the channel goes before the read is queued or while it waits,
  // the reader is not left hanging.
  std::future<test::ReadOutcome> orphan = test::readFrame(*channel, 0.05);
  channel.reset();
  ASSERT_EQ(orphan.wait_for(waitLimit), std::future_status::ready);
  EXPECT_EQ(orphan.get().code, VarnoxRudpError::deallocatedCode);
}

TEST(VarnoxRudpChannelTest, DestructionClosesTheSocketWithoutAWordToThePeer) {
  // The clock stands still, so no retransmission or keepalive can follow the
  // first datagram however long the test thread waits before letting go.
  test::ManualClock clock;
  VarnoxPosixUdp::BoundSocket socket = test::boundSocket();
  VarnoxPosixUdp::BoundSocket peer = test::boundSocket();
  // The number is noted first because the descriptor itself moves into the channel.
  int fd = socket.fd.get();
  auto channel = test::loopbackChannel(socket, peer.localPort, false, {}, {}, clock);
  channel->sendFrame(Bytes{'x'});
  std::uint8_t buffer[64];
  // This also takes the frame's datagram off the peer's socket; otherwise the last check would
  // find it and mistake it for a farewell.
  ASSERT_TRUE(test::eventually([&] { return platform::udp::receiveFrom(peer.fd.get(), buffer).ok(); }));
  channel.reset();
  EXPECT_TRUE(test::eventually([&] { return !test::descriptorOpen(fd); }));
  EXPECT_FALSE(platform::udp::receiveFrom(peer.fd.get(), buffer)) << "no FIN on destruction";
}

TEST(VarnoxRudpChannelTest, TimerRulesFollowTheInjectedClock) {
  // The peer is a bare socket that never answers; simulated time passes the
  // idle limit at once and the channel's next real tick ends it.
  test::ManualClock clock;
  VarnoxPosixUdp::BoundSocket socket = test::boundSocket();
  VarnoxPosixUdp::BoundSocket peer = test::boundSocket();
  std::atomic<bool> closed{false};
  test::TestChannel channel(test::loopbackChannel(
      socket, peer.localPort, false, {}, [&] { closed = true; }, clock));
  // The clock is moved by 46 s in all, far less than this timeout, so only the close can end the
  // read.
  std::future<test::ReadOutcome> waiting = test::readFrame(*channel, 3600.0);
  // Nothing ever arrives from the peer, so the channel has been idle for 8 s here and for 46 s
  // after the second step. The first must draw a keepalive and leave the channel open, the second
  // must end it.
  clock.advance(std::chrono::seconds(8));
  std::uint8_t buffer[64];
  ASSERT_TRUE(test::eventually([&] { return platform::udp::receiveFrom(peer.fd.get(), buffer).ok(); }))
      << "the keepalive ACK";
  EXPECT_FALSE(closed);
  clock.advance(std::chrono::seconds(38));
  ASSERT_TRUE(test::eventually([&] { return closed.load(); }));
  ASSERT_EQ(waiting.wait_for(waitLimit), std::future_status::ready);
  EXPECT_EQ(waiting.get().code, VarnoxRudpError::closedCode);
  EXPECT_FALSE(platform::udp::receiveFrom(peer.fd.get(), buffer)) << "the idle limit closes without FIN";
}

TEST(VarnoxRudpChannelTest, ReaderPassGoesOnPastEmptyDatagramsAndCutsLongOnes) {
  VarnoxPosixUdp::BoundSocket socket = test::boundSocket();
  VarnoxPosixUdp::BoundSocket sender = test::boundSocket();
  auto to = platform::Ipv4SocketAddress::loopback(socket.localPort);
  platform::udp::sendTo(sender.fd.get(), ByteView{}, to);
  platform::udp::sendTo(sender.fd.get(), Bytes(5000, 7), to);
  platform::udp::sendTo(sender.fd.get(), Bytes{1, 2, 3}, to);
  // Loopback delivers within sendto, so all three wait on the socket now and
  // one pass must read them all.
  RudpSocketReader reader;
  std::vector<std::size_t> sizes;
  auto sink = [&](ByteView datagram, const platform::Ipv4SocketAddress& from) {
    EXPECT_EQ(from.port, sender.localPort);
    // Returning true asks the reader to go on with the pass.
    sizes.push_back(datagram.size());
    return true;
  };
  reader.readPass(socket.fd.get(), sink);
  // The leading 0 must not be taken for an empty socket, or the other two would be missing. The
  // 5000 bytes are cut to the size of the reader's buffer, and the rest of that datagram must not
  // turn up as another entry.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0, RudpSocketReader::bufferSize, 3}));

  // A pass goes on with what arrives while it runs, up to its limit, and the
  // sink can end it sooner.
  sizes.clear();
  platform::udp::sendTo(sender.fd.get(), Bytes{1}, to);
  reader.readPass(socket.fd.get(), [&](ByteView datagram, const platform::Ipv4SocketAddress& from) {
    // Every datagram read sends the next one first, so the socket does not run dry and only the
    // pass limit can end the pass. The cap of three times the limit is there so that a reader that
    // ignored it would stop and fail the test instead of looping for good.
    if (sizes.size() < 3 * RudpSocketReader::passLimit) platform::udp::sendTo(sender.fd.get(), Bytes{1}, to);
    return sink(datagram, from);
  });
  EXPECT_EQ(sizes.size(), RudpSocketReader::passLimit);
  reader.readPass(socket.fd.get(), [&](ByteView datagram, const platform::Ipv4SocketAddress& from) {
    sink(datagram, from);
    return false;
  });
  EXPECT_EQ(sizes.size(), RudpSocketReader::passLimit + 1);
}

// Datagrams arriving faster than they are read cannot hold back the channel's
// queue: work queued while a read pass runs (here a close, queued by the
// media handler on the first datagram) takes effect within one pass, not
// once the socket is empty.
TEST(VarnoxRudpChannelTest, WorkQueuedDuringAFloodTakesEffectWithinOnePass) {
  VarnoxPosixUdp::BoundSocket socket = test::boundSocket();
  VarnoxPosixUdp::BoundSocket peer = test::boundSocket();
  platform::Ipv4SocketAddress to = platform::Ipv4SocketAddress::loopback(socket.localPort);
  // The handler is built before the channel exists, so it finds the channel through this pointer,
  // which is set before the first datagram is sent. Being weak, it does not make the channel keep
  // itself alive through its own handler.
  std::weak_ptr<VarnoxRudpChannel> weak;
  std::atomic<int> media{0};
  // -1 stands for not closed yet, since 0 would be a possible count of media datagrams.
  std::atomic<int> mediaAtClose{-1};
  test::TestChannel channel(test::loopbackChannel(
      socket, peer.localPort, false,
      [&](ByteView) {
        if (++media == 1)
          if (auto self = weak.lock()) self->close();
      },
      [&] { mediaAtClose = media.load(); }));
  weak = channel->weak_from_this();

  // A read completion holds the channel's queue while the flood is sent, so
  // that all of it waits on the socket when reading starts.
  std::promise<void> holding;
  std::promise<void> flooded;
  std::shared_future<void> gate = flooded.get_future().share();
  // With no frame waiting, the zero timeout makes this completion run at once, and it then blocks
  // until the gate opens.
  channel->readNextFrame(0.0, [&holding, gate](platform::Outcome<Bytes>) {
    holding.set_value();
    gate.wait();
  });
  // Sending may start only when the completion is known to be running; before that, the channel
  // could read the first datagrams as they come in.
  holding.get_future().wait();
  // This has to stay above the pass limit, or a reader that emptied the whole socket would meet
  // the bound below as well.
  constexpr int flood = 200;
  for (int i = 0; i < flood; ++i)
    platform::udp::sendTo(peer.fd.get(), Bytes{0x56, 0x58, static_cast<std::uint8_t>(i)}, to);
  flooded.set_value();

  ASSERT_TRUE(test::eventually([&] { return mediaAtClose.load() >= 0; }));
  EXPECT_GE(mediaAtClose.load(), 1);
  EXPECT_LE(mediaAtClose.load(), static_cast<int>(RudpSocketReader::passLimit));
  EXPECT_EQ(media.load(), mediaAtClose.load()) << "nothing is read after the close";
}

TEST(VarnoxRudpChannelTest, EveryMessageArrivesInOrderThroughLossAndReordering) {
  ChannelPair pair(test::LossyUdpForwarder::Impairment{0.05, 0.05, 20240601});
  pair.collectFrames();
  std::vector<Bytes> toHost = test::numberedMessages(400, 3000, 3);
  std::vector<Bytes> toViewer = test::numberedMessages(400, 3000, 4);
  // Sending in turns loads both directions at once, so frames and acknowledgements share the
  // impaired path.
  for (std::size_t i = 0; i < toHost.size(); ++i) {
    pair.viewer->sendFrame(toHost[i]);
    pair.host->sendFrame(toViewer[i]);
  }
  ASSERT_TRUE(pair.hostFrames.waitForCount(toHost.size()));
  ASSERT_TRUE(pair.viewerFrames.waitForCount(toViewer.size()));
  EXPECT_EQ(pair.hostFrames.items(), toHost);
  EXPECT_EQ(pair.viewerFrames.items(), toViewer);
  // Without these two checks the test would pass just as well over a path that impaired nothing.
  EXPECT_GT(pair.forwarder->dropped(), 0u);
  EXPECT_GT(pair.forwarder->reordered(), 0u);
  // The last acknowledgements can be lost like any other datagram, so the counts may reach zero
  // only after further resends.
  EXPECT_TRUE(test::eventually([&] { return pair.viewer->pendingTxBytes() == 0 && pair.host->pendingTxBytes() == 0; }));
  EXPECT_FALSE(pair.viewerClosed || pair.hostClosed);
}

TEST(VarnoxRudpChannelTest, RunsThroughTheRelayWithMediaBeside) {
  // Declared first so that it outlives both channels, which send through it until they are gone.
  testcloud::StandInRelay relay{testcloud::RelayTokenSigner()};
  // Unix time in seconds, an hour ahead, so that the grants cannot run out during the test.
  std::uint64_t expires = static_cast<std::uint64_t>(std::time(nullptr)) + 3600;
  const std::string session = "rudp-relay-session";
  // The two grants name the same session and expiry and differ only in the role.
  RelayGrant hostGrant = RelayGrant::fromJson(relay.signer().grant(relay.endpoint(), session, "host", expires));
  RelayGrant viewerGrant = RelayGrant::fromJson(relay.signer().grant(relay.endpoint(), session, "viewer", expires));
  VarnoxPosixUdp::BoundSocket hostSocket = test::boundSocket();
  VarnoxPosixUdp::BoundSocket viewerSocket = test::boundSocket();
  Bytes secret(24, 0x5A);
  auto establish = [&](const VarnoxPosixUdp::BoundSocket& socket, const RelayGrant& grant, bool isHost) {
    return std::async(std::launch::async, [&, isHost] {
      // The empty candidate list leaves the relay as the only way to reach the peer, which the
      // tier checks below confirm.
      return VarnoxPosixUdp::establishLink(socket.fd.get(), session, secret, {}, grant, isHost, 9.0);
    });
  };
  auto hostLink = establish(hostSocket, hostGrant, true);
  auto viewerLink = establish(viewerSocket, viewerGrant, false);
  // Both tasks use the descriptors, so both must have finished before these are moved into the
  // channels.
  VarnoxEstablishedUdpLink hostEnd = hostLink.get();
  VarnoxEstablishedUdpLink viewerEnd = viewerLink.get();
  ASSERT_EQ(hostEnd.tier(), "Relay");
  ASSERT_EQ(viewerEnd.tier(), "Relay");

  Inbox hostFrames, viewerMedia;
  test::TestChannel host(VarnoxRudpChannel::create(hostEnd, std::move(hostSocket.fd)));
  test::TestChannel viewer(
      VarnoxRudpChannel::create(viewerEnd, std::move(viewerSocket.fd), [&](ByteView d) { viewerMedia.add(d); }));
  host->setControlFrameHandler([&](Bytes frame) { hostFrames.add(frame); });
  std::vector<Bytes> messages = test::numberedMessages(40, 4000, 5);
  for (const Bytes& m : messages) viewer->sendFrame(m);
  Bytes media(1000, 0x33);
  host->sendMedia(media);
  ASSERT_TRUE(hostFrames.waitForCount(messages.size()));
  EXPECT_EQ(hostFrames.items(), messages);
  ASSERT_TRUE(viewerMedia.waitForCount(1));
  EXPECT_EQ(viewerMedia.items()[0], media) << "the relay wrapping is gone";
  // Shows that the traffic crossed the relay: with at least one datagram for each of the 40
  // frames, the media datagram brings the count to 41.
  EXPECT_GT(relay.stats().forwarded, static_cast<int>(messages.size()));
}

}  // namespace
}  // namespace varnox
