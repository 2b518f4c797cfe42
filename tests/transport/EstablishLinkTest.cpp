#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>

#include <nlohmann/json.hpp>

#include "tests/support/ManualClock.hpp"
#include "tests/support/cloud/StandInRelay.hpp"
#include "tests/transport/LoopbackSocket.hpp"
#include "transport/VarnoxPosixUdp.hpp"
#include "transport/VarnoxRelayDatagram.hpp"
#include "transport/VarnoxUdpBroker.hpp"
#include "transport/VarnoxUdpError.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;
using test::LoopbackSocket;

// Both ends must use the same id and secret, since the punch tag is computed from the two.
const std::string sessionId = "vx-6f1c2a9e-0d4b-4e8a-9b7c-1a2b3c4d5e6f";
const Bytes punchSecret(24, 0x5C);

// One end's establishment in the background. The callback captures `this`, so an Attempt must stay
// where it is until its task is done. The order of the members matters too: promise has to exist
// before result takes its future, and task, declared last, is destroyed first, while the promise
// it fulfils is still there.
struct Attempt {
  std::promise<platform::Outcome<VarnoxEstablishedUdpLink>> promise;
  std::future<platform::Outcome<VarnoxEstablishedUdpLink>> result = promise.get_future();
  platform::BlockingTask task;

  void start(const LoopbackSocket& socket, std::vector<CloudTransportCandidate> candidates,
             std::optional<RelayGrant> relay, bool isHost, double timeout = 9.0) {
    task = VarnoxPosixUdp::establishLinkAsync(
        socket.fd(), sessionId, punchSecret, std::move(candidates), std::move(relay), isHost, timeout, {},
        [this](platform::Outcome<VarnoxEstablishedUdpLink> outcome) { promise.set_value(std::move(outcome)); });
  }
  // Blocks until the task reports, then joins it. The future gives its value once, so call this
  // once per Attempt. A failed outcome throws its error from get().
  VarnoxEstablishedUdpLink link() {
    auto outcome = result.get();
    task.join();
    return outcome.get();
  }
};

// Passes only when the attempt throws VarnoxUdpError with exactly these values. An exception of
// another type is not caught here and fails the test by itself.
void expectTimeout(const std::function<void()>& attempt) {
  try {
    attempt();
    ADD_FAILURE() << "established";
  } catch (const VarnoxUdpError& error) {
    EXPECT_EQ(error.domain(), "VarnoxUdp");
    EXPECT_EQ(error.code(), -1);
    EXPECT_STREQ(error.what(), "Timed out establishing direct P2P or Relay UDP link");
  }
}

TEST(EstablishLinkTest, TwoEndsOnOneMachinePunchALanLink) {
  LoopbackSocket viewerSocket;
  LoopbackSocket hostSocket;
  Attempt viewer;
  Attempt host;
  // Each end's only candidate is the other's socket, and without a grant the relay cannot be what
  // connects them.
  viewer.start(viewerSocket, {{"host_lan", hostSocket.text(), 100}}, std::nullopt, false);
  host.start(hostSocket, {{"host_lan", viewerSocket.text(), 100}}, std::nullopt, true);
  VarnoxEstablishedUdpLink viewerLink = viewer.link();
  VarnoxEstablishedUdpLink hostLink = host.link();
  EXPECT_EQ(viewerLink.tier(), "LAN");
  EXPECT_EQ(hostLink.tier(), "LAN");
  EXPECT_EQ(viewerLink.remoteAddr(), hostSocket.address());
  EXPECT_EQ(hostLink.remoteAddr(), viewerSocket.address());
  EXPECT_FALSE(viewerLink.isHost());
  EXPECT_TRUE(hostLink.isHost());
  EXPECT_EQ(viewerLink.punchTag(), VarnoxUdpBroker::computePunchTag(punchSecret, sessionId));
  // The link speaks through the caller's descriptor rather than one of its own, so the socket has
  // to stay open as long as the link is used.
  EXPECT_EQ(viewerLink.fd(), viewerSocket.fd());
}

TEST(EstablishLinkTest, TheRelayWinsWhenNoDirectPathAnswers) {
  testcloud::StandInRelay relay{testcloud::RelayTokenSigner()};
  const std::string relaySession = "vx-relay-session-1";
  // Both grants name the same relay session and differ in the role, which is what lets the relay
  // pair the two ends.
  auto grantFor = [&](const char* role) {
    return RelayGrant::fromJson(
        relay.signer().grant(relay.endpoint(), relaySession, role, testcloud::RelayTokenSigner::expiryInAnHour()));
  };
  LoopbackSocket viewerSocket;
  LoopbackSocket hostSocket;
  // Direct targets that never answer. They stay bound for the whole test: a
  // port only reserved and released could go to a socket of another test
  // running meanwhile with the same session, which would answer the probes
  // and win over the relay.
  LoopbackSocket silentPublic;
  LoopbackSocket silentLan;
  Attempt viewer;
  Attempt host;
  viewer.start(viewerSocket, {{"server_reflexive", silentPublic.text(), 500}}, grantFor("viewer"), false);
  host.start(hostSocket, {{"host_lan", silentLan.text(), 1000}}, grantFor("host"), true);
  VarnoxEstablishedUdpLink viewerLink = viewer.link();
  VarnoxEstablishedUdpLink hostLink = host.link();
  RelaySessionHash hash = VarnoxUdpBroker::relaySessionHash(relaySession);
  for (const auto* link : {&viewerLink, &hostLink}) {
    EXPECT_EQ(link->tier(), "Relay");
    EXPECT_EQ(link->remoteAddr(), platform::Ipv4SocketAddress::loopback(relay.port()));
    EXPECT_EQ(link->relayHash(), hash);
  }
  // At least one registration per end; a lower bound, because an end may register more than once.
  EXPECT_GE(relay.stats().registrations, 2);

  // The relayed link carries payloads both ways, unwrapped on arrival. Punch
  // acks of the establishment may still come through the relay after the
  // link was settled; they are payloads of the link too, and are skipped.
  viewerSocket.drain();
  hostSocket.drain();
  Bytes media = {0x56, 0x58, 0x01, 0x02};
  viewerLink.sendPayload(media);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  std::optional<Bytes> arrived;
  while (!arrived && std::chrono::steady_clock::now() < deadline) {
    for (auto& datagram : hostSocket.drain()) {
      std::optional<ByteView> payload = hostLink.inboundPayload(datagram.bytes, datagram.from);
      // Skips what is not a payload of the link, later datagrams once one has been taken, and
      // punch datagrams carrying this link's tag.
      if (!payload || arrived || VarnoxUdpBroker::readPunchDatagram(*payload, *hostLink.punchTag())) continue;
      // Copied, since the payload is only a view and the drained datagrams go away after the loop.
      arrived = Bytes(payload->begin(), payload->end());
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(arrived, media);
}

TEST(EstablishLinkTest, AnAckFromAnUnexpectedSourceEstablishesWithThatSource) {
  LoopbackSocket own;
  LoopbackSocket published;
  LoopbackSocket actual;
  PunchTag tag = VarnoxUdpBroker::computePunchTag(punchSecret, sessionId);
  // Sent before the call starts, so the ack is already waiting in own's queue. It comes from
  // `actual`, which is not among the candidates.
  VarnoxPosixUdp::send(actual.fd(), VarnoxUdpBroker::punchDatagram(VarnoxUdpBroker::PunchType::ack, tag),
                       own.address());
  VarnoxEstablishedUdpLink link = VarnoxPosixUdp::establishLink(
      own.fd(), sessionId, punchSecret, {{"host_lan", published.text(), 100}}, std::nullopt, false, 9.0);
  EXPECT_EQ(link.remoteAddr(), actual.address());
  EXPECT_EQ(link.tier(), "LAN");
  // The unlisted source was answered, while the listed candidate was probed as well.
  auto acks = actual.drain();
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0].bytes[2], 2);
  EXPECT_FALSE(published.drain().empty());
}

// Elapsed time is read from the manual clock that the call itself runs on, so the bounds can be
// tight. Rounds start at 0, 60, ... 2460 ms, which makes 42 probes before 2500 ms. A last wait of
// a full 60 ms would end at 2520 ms and break the upper bound, so it has to be cut to the
// deadline.
TEST(EstablishLinkTest, TimesOutAfterItsDeadline) {
  LoopbackSocket own;
  LoopbackSocket peer;
  test::ManualClock clock;
  VarnoxPosixUdp::LinkOptions options;
  options.clock = &clock;
  auto started = clock.now();
  expectTimeout([&] {
    VarnoxPosixUdp::establishLink(own.fd(), sessionId, punchSecret, {{"host_lan", peer.text(), 100}}, std::nullopt,
                                  true, 2.5, options);
  });
  EXPECT_GE(clock.now() - started, 2500ms);
  EXPECT_LT(clock.now() - started, 2510ms);
  // One probe per 60 ms round.
  EXPECT_EQ(peer.drain().size(), 42u);

  // A relay that never answers leaves the call to its deadline.
  testcloud::StandInRelay silent{testcloud::RelayTokenSigner()};
  silent.setMode(testcloud::StandInRelay::Mode::dropAll);
  auto grant = RelayGrant::fromJson(
      silent.signer().grant(silent.endpoint(), "vx-r", "host", testcloud::RelayTokenSigner::expiryInAnHour()));
  // No candidates this time: the silent relay is the only path that could have answered.
  expectTimeout(
      [&] { VarnoxPosixUdp::establishLink(own.fd(), sessionId, punchSecret, {}, grant, true, 1.0, options); });
}

TEST(EstablishLinkTest, ANonPositiveTimeoutFailsBeforeSendingAnything) {
  LoopbackSocket own;
  LoopbackSocket peer;
  // NaN is listed because it compares false with everything, so a plain `timeout <= 0` would let
  // it through.
  for (double timeout : {0.0, -1.0, std::nan("")}) {
    expectTimeout([&] {
      VarnoxPosixUdp::establishLink(own.fd(), sessionId, punchSecret, {{"host_lan", peer.text(), 100}}, std::nullopt,
                                    false, timeout);
    });
  }
  EXPECT_TRUE(peer.drain().empty());
}

TEST(EstablishLinkTest, AStopRequestEndsTheLoopEarly) {
  LoopbackSocket own;
  Attempt attempt;
  auto started = std::chrono::steady_clock::now();
  // With no candidate and no relay nothing can establish, and the 60 s timeout lies far beyond the
  // 5 s checked below, so only the stop request can end the task in time. It is reported with the
  // same error as a timeout.
  attempt.start(own, {}, std::nullopt, false, 60.0);
  attempt.task.requestStop();
  auto outcome = attempt.result.get();
  attempt.task.join();
  EXPECT_FALSE(outcome.ok());
  expectTimeout([&] { outcome.get(); });
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace varnox
