/*
 * Checks the UDP helpers that open a socket, turn host and port text into an address, and collect
 * the addresses a peer may be reached at. Gathering lists the LAN addresses of an injected
 * interface set first, then asks STUN servers one after another through the caller's own socket,
 * because the address they report belongs to the socket that asked. Interface lists are fixed, so
 * results don't depend on the machine. Tests that need a real answer share one STUN server and are
 * skipped where it can't run; the others use plain sockets as servers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/net/UdpSocket.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/StunServer.hpp"
#include "tests/transport/LoopbackSocket.hpp"
#include "transport/VarnoxPosixUdp.hpp"
#include "transport/VarnoxUdpBroker.hpp"
#include "transport/VarnoxUdpError.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;
using platform::Ipv4SocketAddress;

// Adds a payload-only reading of what has arrived, for tests that compare datagrams and don't need
// the sender.
struct Socket : test::LoopbackSocket {
  std::vector<Bytes> drainBytes() const {
    std::vector<Bytes> out;
    for (auto& datagram : drain()) out.push_back(std::move(datagram.bytes));
    return out;
  }
};

platform::InterfaceAddress interface(std::string name, std::string host) {
  return {std::move(name), true, true, false, true, std::move(host)};
}

// Interfaces the tests pretend to have: nothing of this machine's is published.
const platform::FixedInterfaces twoLans({interface("eth0", "10.0.0.5"), interface("wlan0", "192.168.1.5")});

TEST(VarnoxPosixUdpTest, BindEphemeralGivesANonBlockingSocketOnTheReportedPort) {
  Socket socket;
  EXPECT_GE(socket.fd(), 0);
  EXPECT_NE(socket.port(), 0);
  EXPECT_EQ(platform::udp::localPort(socket.fd()).value(), socket.port());
  EXPECT_TRUE(platform::udp::isNonBlocking(socket.fd()).value());
  EXPECT_GT(socket.bound.sendBufferBytes, 0);
  EXPECT_GT(socket.bound.receiveBufferBytes, 0);
}

// Port 0 and a host name are accepted. The rejected texts cover a bracketed IPv6 host, an empty
// port, a port above 65535, a missing port, a port that isn't a number, a host with a space, and
// empty text.
TEST(VarnoxPosixUdpTest, ResolvesHostAndPortText) {
  EXPECT_EQ(VarnoxPosixUdp::resolveIPv4(std::string_view("127.0.0.1:3478")), Ipv4SocketAddress::loopback(3478));
  EXPECT_EQ(VarnoxPosixUdp::resolveIPv4(std::string_view("localhost:0")), Ipv4SocketAddress::loopback(0));
  EXPECT_EQ(VarnoxPosixUdp::resolveIPv4("127.0.0.1", 9), Ipv4SocketAddress::loopback(9));
  for (const char* rejected :
       {"[::1]:3478", "127.0.0.1:", "127.0.0.1:70000", "127.0.0.1", "127.0.0.1:x1", "bad host:3478", ""})
    EXPECT_FALSE(VarnoxPosixUdp::resolveIPv4(std::string_view(rejected))) << rejected;
}

class GatherTest : public ::testing::Test {
 protected:
  // Where the server can't run, the pointer stays null and SetUp skips each test, so no test body
  // dereferences it.
  static void SetUpTestSuite() {
    if (test::StunServer::unavailableReason()) return;
    stun = new test::StunServer();
  }
  static void TearDownTestSuite() {
    delete stun;
    stun = nullptr;
  }
  // The skip has to come before the null check: an unavailable server leaves the pointer null too,
  // and would otherwise be reported as a failure.
  void SetUp() override {
    if (auto reason = test::StunServer::unavailableReason()) GTEST_SKIP() << *reason;
    ASSERT_NE(stun, nullptr) << "the STUN server did not start";
  }
  // The result holds a pointer to the enumerator, so the enumerator must outlive each gathering
  // call made with these options.
  VarnoxPosixUdp::GatherOptions options(const platform::InterfaceEnumerator& interfaces = twoLans) const {
    VarnoxPosixUdp::GatherOptions out;
    out.interfaces = &interfaces;
    // Never the built-in public server.
    out.defaultStunServer = stun->hostAndPort();
    return out;
  }

  static test::StunServer* stun;
  Socket socket;
};
test::StunServer* GatherTest::stun = nullptr;

TEST_F(GatherTest, LanCandidatesThenTheAddressTheStunServerSaw) {
  std::vector<CloudTransportCandidate> expected = {
      {"host_lan", "192.168.1.5:" + std::to_string(socket.port()), 1000},
      {"host_lan", "10.0.0.5:" + std::to_string(socket.port()), 990},
      {"server_reflexive", socket.text(), 500},
  };
  EXPECT_EQ(VarnoxPosixUdp::gatherCandidates(socket.fd(), socket.port(), {stun->hostAndPort()}, options()), expected);
  // An empty list asks the default server.
  EXPECT_EQ(VarnoxPosixUdp::gatherCandidates(socket.fd(), socket.port(), {}, options()), expected);

  auto lanOnly = options();
  lanOnly.includeStun = false;
  expected.pop_back();
  EXPECT_EQ(VarnoxPosixUdp::gatherCandidates(socket.fd(), socket.port(), {stun->hostAndPort()}, lanOnly), expected);
}

TEST_F(GatherTest, SkipsServersThatDoNotResolveAndDropsForeignDatagrams) {
  Socket stranger;
  // Waiting on the socket before gathering starts: none of them is an answer.
  for (const Bytes& junk : {Bytes{1, 2, 3}, Bytes(20, 0), Bytes(600, 0x01)})
    VarnoxPosixUdp::send(stranger.fd(), junk, Ipv4SocketAddress::loopback(socket.port()));
  // Three entries that can't be resolved come before the real server, so a third candidate shows
  // that they are passed over and don't end the gathering.
  auto candidates = VarnoxPosixUdp::gatherCandidates(
      socket.fd(), socket.port(), {"bad host:3478", "[::1]:3478", "nocolon", stun->hostAndPort()}, options());
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates.back().addr, socket.text());
}

TEST_F(GatherTest, AnAnswerEqualToALanCandidateEndsGatheringWithoutAddingOne) {
  // A STUN server on the same network sees the LAN address itself.
  platform::FixedInterfaces sameAsServer({interface("eth0", "127.0.0.1")});
  // Listed second and expected to hear nothing: the first server's answer ends the search even
  // though it adds no candidate.
  Socket later;
  auto candidates = VarnoxPosixUdp::gatherCandidates(socket.fd(), socket.port(), {stun->hostAndPort(), later.text()},
                                                     options(sameAsServer));
  EXPECT_EQ(candidates, (std::vector<CloudTransportCandidate>{{"host_lan", socket.text(), 100}}));
  EXPECT_TRUE(later.drain().empty());
}

TEST_F(GatherTest, AsyncFormHandsTheListBackOnce) {
  std::promise<std::vector<CloudTransportCandidate>> result;
  std::atomic<int> calls{0};
  auto task = VarnoxPosixUdp::gatherCandidatesAsync(socket.fd(), socket.port(), {stun->hostAndPort()}, options(),
                                                    [&](std::vector<CloudTransportCandidate> list) {
                                                      ++calls;
                                                      result.set_value(std::move(list));
                                                    });
  EXPECT_EQ(result.get_future().get().size(), 3u);
  // Joining before the count is read lets a second, unwanted call show up. It also keeps the
  // locals captured by reference alive until the task is done.
  task.join();
  EXPECT_EQ(calls.load(), 1);
}

TEST(VarnoxPosixUdpTest, SilentServersAreAskedEvery0_22sFor0_9sEachThenGivenUp) {
  Socket socket;
  Socket silentA;
  Socket silentB;
  test::ManualClock clock;
  VarnoxPosixUdp::GatherOptions options;
  options.interfaces = &twoLans;
  options.clock = &clock;
  auto started = clock.now();
  auto candidates =
      VarnoxPosixUdp::gatherCandidates(socket.fd(), socket.port(), {silentA.text(), silentB.text()}, options);
  EXPECT_EQ(candidates.size(), 2u);
  // Two servers at 0.9 s each make 1800 ms, and 0.9 s is exactly 75 sleeps of 12 ms. The upper
  // bound leaves 50 ms, about four sleeps, of slack.
  EXPECT_GE(clock.now() - started, 1800ms);
  EXPECT_LT(clock.now() - started, 1850ms);
  // The 0.22 s interval comes out as 0.228 s because 19 sleeps of 12 ms are the first to reach it.
  std::vector<Bytes> toA = silentA.drainBytes();
  std::vector<Bytes> toB = silentB.drainBytes();
  // Sends at 0, 0.228, 0.456 and 0.684 s: the loop looks at the clock after
  // each 12 ms sleep, so the fifth send time (0.912 s) is past the deadline.
  ASSERT_EQ(toA.size(), 4u);
  ASSERT_EQ(toB.size(), 4u);
  // Resends repeat the same 20 bytes, transaction ID included, so an answer to any one of them
  // matches.
  for (const Bytes& request : toA) {
    EXPECT_EQ(request.size(), 20u);
    EXPECT_EQ(request, toA.front());
  }
  // Each server gets a transaction of its own.
  EXPECT_NE(toA.front(), toB.front());
}

TEST(VarnoxPosixUdpTest, AnAnswerFromAnotherAddressThanTheServerIsTaken) {
  Socket socket;
  Socket server;
  Socket answerer;
  std::atomic<bool> stop{false};
  std::thread responder([&] {
    std::array<std::uint8_t, 64> buffer;
    while (!stop) {
      auto received = platform::udp::receiveFrom(server.fd(), buffer);
      // The socket doesn't block, so an empty result just means that nothing has arrived yet. A
      // request without attributes is exactly the 20-byte STUN header.
      if (!received || received->size != 20) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      // A Binding success for that transaction, XOR-MAPPED-ADDRESS 198.51.100.7:4000.
      Bytes reply = {0x01, 0x01, 0x00, 0x0C, 0x21, 0x12, 0xA4, 0x42};
      // Bytes 8 to 19 of the request are its transaction ID, which the reply must echo to count as
      // an answer.
      reply.insert(reply.end(), buffer.begin() + 8, buffer.begin() + 20);
      // Port 4000 is 0x0FA0, XORed with the cookie's first two bytes; the address is XORed with
      // all four. With its 4-byte header the attribute takes 12 bytes, the 0x0C in the reply's
      // length field.
      Bytes attribute = {0x00,        0x20,        0x00,       0x08,      0x00,       0x01,
                         0x0F ^ 0x21, 0xA0 ^ 0x12, 198 ^ 0x21, 51 ^ 0x12, 100 ^ 0xA4, 7 ^ 0x42};
      append(reply, attribute);
      // Leaves from a different port than the one asked, so only the transaction ID ties the reply
      // to the request.
      VarnoxPosixUdp::send(answerer.fd(), reply, received->from);
      return;
    }
  });
  VarnoxPosixUdp::GatherOptions options;
  options.interfaces = &twoLans;
  auto candidates = VarnoxPosixUdp::gatherCandidates(socket.fd(), socket.port(), {server.text()}, options);
  // Ends the responder if no request ever reached it; otherwise the join would never return.
  stop = true;
  responder.join();
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates.back(), (CloudTransportCandidate{"server_reflexive", "198.51.100.7:4000", 500}));
}

}  // namespace
}  // namespace varnox
