/*
 * Drives UdpConnection over real loopback sockets, with the io_context running on a thread of its
 * own while the test body plays the remote end. A Peer sends and polls on the test thread; what it
 * sends comes back through the connection's handler into Deliveries, where the test waits for it
 * by count. Rig holds the context, strand, thread and connection, and takes them down in a fixed
 * order because its handlers point back into it. Reaching a count only shows that enough arrived,
 * so tests that care about extra deliveries also drain the strand before they compare.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "platform/base/UniqueFd.hpp"
#include "platform/net/SocketAddressConversion.hpp"
#include "platform/net/UdpConnection.hpp"
#include "platform/net/UdpSocket.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;
// An upper bound, not a delay: the waits end as soon as their condition holds, so the length is
// felt only when a test fails.
constexpr auto patience = 20s;

// A loopback socket of the test, the connection's peer or a stranger.
struct Peer {
  // Port 0 lets the system pick a free port, which is read back below; a given port lets a test
  // bind again to one it has just released.
  explicit Peer(std::uint16_t bindTo = 0) : fd(std::move(udp::create()).value()) {
    const sockaddr_in address = toSockaddr(Ipv4SocketAddress::loopback(bindTo));
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    port = udp::localPort(fd.get()).value();
  }
  void sendTo(std::uint16_t to, ByteView bytes) const {
    EXPECT_FALSE(udp::sendTo(fd.get(), bytes, Ipv4SocketAddress::loopback(to)));
  }
  // The next datagram, or nothing within the limit.
  std::optional<Bytes> receive(std::chrono::milliseconds limit = patience) const {
    pollfd entry{fd.get(), POLLIN, 0};
    // poll gives 0 on a timeout and -1 on an error; both come out as nothing.
    if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    Bytes buffer(4096);
    SysResult<udp::Received> got = udp::receiveFrom(fd.get(), buffer);
    if (!got) return std::nullopt;
    buffer.resize(got->size);
    return buffer;
  }
  UniqueFd fd;
  std::uint16_t port = 0;
};

// Datagrams as the connection delivered them, with the moments the test marks.
class Deliveries {
 public:
  // The bytes are copied, so what is kept does not depend on the view once the handler has
  // returned.
  void add(ByteView datagram) {
    std::lock_guard lock(mutex_);
    datagrams_.emplace_back(datagram.begin(), datagram.end());
    changed_.notify_all();
  }
  // The condition is checked before the first wait, so datagrams that came earlier count too. More
  // than count also satisfies it; false means patience ran out.
  bool waitForCount(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return datagrams_.size() >= count; });
  }
  std::vector<Bytes> datagrams() {
    std::lock_guard lock(mutex_);
    return datagrams_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return datagrams_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> datagrams_;
};

struct Rig {
  // The work guard must exist before the thread starts: run() returns at once on a context without
  // work, and nothing would be left to serve the first open.
  Rig() : work(boost::asio::make_work_guard(context)), strand(boost::asio::make_strand(context)) {
    runner = std::thread([this] { context.run(); });
  }
  // The order is essential: the connection is cancelled and released first, then the guard goes so
  // that run() can return, and join waits for that. With the guard still held, join would never
  // end.
  ~Rig() {
    if (connection) connection->cancel();
    connection.reset();
    work.reset();
    runner.join();
  }

  // Blocks until the handler has reported, so it must not be called on the context's only thread,
  // which would then wait for itself. Gives null when opening failed.
  std::shared_ptr<UdpConnection> open(std::uint16_t port, const std::string& host = "127.0.0.1") {
    std::promise<SysResult<std::shared_ptr<UdpConnection>>> opened;
    UdpConnection::open(strand, host, port,
                        [&](SysResult<std::shared_ptr<UdpConnection>> result) { opened.set_value(std::move(result)); });
    SysResult<std::shared_ptr<UdpConnection>> result = opened.get_future().get();
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result ? *result : nullptr;
  }
  void start(std::function<void()> onReady = {}) {
    connection->start(std::move(onReady), [this](ByteView datagram) { deliveries.add(datagram); });
  }
  // Waits until everything queued on the strand before this call has run.
  void drain() {
    // A strand runs posted handlers one at a time and in order, so this marker cannot overtake
    // earlier ones. Called from the strand itself, it would wait forever behind its own caller.
    std::promise<void> done;
    boost::asio::post(strand, [&] { done.set_value(); });
    done.get_future().wait();
  }

  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  std::thread runner;
  std::shared_ptr<UdpConnection> connection;
  Deliveries deliveries;
};

// Two bytes, high one first: 7 becomes 00 07 and 300 would become 01 2C. Numbers stay distinct up
// to 65535.
Bytes numbered(std::uint32_t n) { return Bytes{static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}; }

TEST(UdpConnection, TalksToItsPeerOnlyWithABufferReadBack) {
  Peer peer;
  Peer stranger;
  Rig rig;
  rig.connection = rig.open(peer.port);
  ASSERT_TRUE(rig.connection);
  EXPECT_EQ(rig.connection->peer(), Ipv4SocketAddress::loopback(peer.port));
  // Linux reports twice what it keeps for the data, and caps the request.
  EXPECT_GE(rig.connection->receiveBufferBytes(), 4096);
  std::atomic<int> ready{0};
  rig.start([&] { ++ready; });
  rig.connection->send(numbered(7));
  EXPECT_EQ(peer.receive(), numbered(7));
  // Sent before the peer's three, so it would head the list if the connection let it through.
  stranger.sendTo(rig.connection->localPort(), numbered(1));
  for (std::uint32_t n = 2; n <= 4; ++n) peer.sendTo(rig.connection->localPort(), numbered(n));
  ASSERT_TRUE(rig.deliveries.waitForCount(3));
  rig.drain();
  EXPECT_EQ(rig.deliveries.datagrams(), (std::vector<Bytes>{numbered(2), numbered(3), numbered(4)}));
  EXPECT_EQ(ready.load(), 1);
}

TEST(UdpConnection, ReadingGoesOnAfterThePeerPortWasClosed) {
  auto peer = std::make_unique<Peer>();
  const std::uint16_t port = peer->port;
  Rig rig;
  rig.connection = rig.open(port);
  rig.start();
  for (std::uint32_t round = 1; round <= 3; ++round) {
    // Nothing listens: the system answers with a port-unreachable error,
    // which the next receive on the connected socket reports.
    peer.reset();
    rig.connection->send(numbered(0));
    // The new peer has to take the old port, since the connected socket hears only the address and
    // port it was opened with.
    peer = std::make_unique<Peer>(port);
    peer->sendTo(rig.connection->localPort(), numbered(round));
    // The count runs over all rounds: round 2 waits for two datagrams in total, so each round has
    // to add its own.
    ASSERT_TRUE(rig.deliveries.waitForCount(round));
  }
  EXPECT_EQ(rig.deliveries.datagrams(), (std::vector<Bytes>{numbered(1), numbered(2), numbered(3)}));
}

TEST(UdpConnection, AFloodIsReadInBatchesWithOtherWorkBetween) {
  Peer peer;
  Rig rig;
  rig.connection = rig.open(peer.port);
  constexpr std::uint32_t flood = 200;
  // All 200 are sent before reading starts, so they wait in the socket's buffer and the first pass
  // finds more than it may take.
  for (std::uint32_t n = 0; n < flood; ++n) peer.sendTo(rig.connection->localPort(), numbered(n));
  // Work queued while the first batch is read runs before the second batch.
  std::atomic<std::size_t> seenByOtherWork{0};
  // The pass each datagram came in; the strand's, as the handlers run there.
  std::vector<std::size_t> passOf;
  // Raised by the third callback. A datagram marked 0 would have been delivered before any pass
  // was announced.
  std::size_t passes = 0;
  rig.connection->start(
      {},
      [&](ByteView datagram) {
        // Posted once, from the first datagram's handler. The strand is busy with the batch then,
        // so the posted work runs when that handler is done; seeing exactly batchSize datagrams
        // proves that the next batch was queued behind it.
        if (rig.deliveries.count() == 0)
          boost::asio::post(rig.strand, [&] { seenByOtherWork = rig.deliveries.count(); });
        passOf.push_back(passes);
        rig.deliveries.add(datagram);
      },
      [&] { ++passes; });
  ASSERT_TRUE(rig.deliveries.waitForCount(flood));
  // passOf and passes have no lock of their own. The marker runs on the strand after the last
  // delivery, and its promise orders those writes before the reads below.
  rig.drain();
  EXPECT_EQ(seenByOtherWork.load(), UdpConnection::batchSize);
  // Each pass is announced once, before its datagrams, and holds at most a batch.
  EXPECT_EQ(passOf.front(), 1u);
  for (std::size_t pass = 1; pass <= passes; ++pass) {
    const auto inPass = std::count(passOf.begin(), passOf.end(), pass);
    EXPECT_GE(inPass, 1) << pass;
    EXPECT_LE(static_cast<std::size_t>(inPass), UdpConnection::batchSize) << pass;
  }
  std::vector<Bytes> datagrams = rig.deliveries.datagrams();
  for (std::uint32_t n = 0; n < flood; ++n) EXPECT_EQ(datagrams[n], numbered(n));
}

TEST(UdpConnection, NothingIsDeliveredAfterACancelOnTheStrand) {
  Peer peer;
  Rig rig;
  rig.connection = rig.open(peer.port);
  rig.connection->start({}, [&](ByteView datagram) {
    rig.deliveries.add(datagram);
    rig.connection->cancel();  // from its own handler
  });
  // Ten are sent and one is kept: the cancel falls inside the first delivery, so the rest must be
  // dropped, whether already read or still on the socket.
  for (std::uint32_t n = 0; n < 10; ++n) peer.sendTo(rig.connection->localPort(), numbered(n));
  ASSERT_TRUE(rig.deliveries.waitForCount(1));
  rig.drain();
  EXPECT_EQ(rig.deliveries.count(), 1u);
  // After the cancel, neither call may put anything on the wire. The limit is short because
  // silence is the expected result and is waited out in full.
  rig.connection->send(numbered(1));
  rig.connection->reconnect();
  EXPECT_FALSE(peer.receive(100ms).has_value());
}

TEST(UdpConnection, ReconnectingKeepsThePeerAndPort) {
  Peer peer;
  Rig rig;
  rig.connection = rig.open(peer.port, "localhost");
  ASSERT_TRUE(rig.connection);
  rig.start();
  // Taken before the reconnect and used after it: the peer's datagram arrives only if the local
  // port stayed the same.
  const std::uint16_t local = rig.connection->localPort();
  rig.connection->reconnect();
  rig.connection->send(numbered(5));
  EXPECT_EQ(peer.receive(), numbered(5));
  peer.sendTo(local, numbered(6));
  ASSERT_TRUE(rig.deliveries.waitForCount(1));
}

TEST(UdpConnection, AHostThatDoesNotResolveFailsToOpen) {
  Rig rig;
  std::promise<bool> opened;
  // The .invalid domain is reserved never to resolve. The rig's connection stays null here, which
  // its destructor allows for.
  UdpConnection::open(rig.strand, "no-such-host.invalid", 9,
                      [&](SysResult<std::shared_ptr<UdpConnection>> result) { opened.set_value(result.ok()); });
  EXPECT_FALSE(opened.get_future().get());
}

}  // namespace
}  // namespace varnox::platform
