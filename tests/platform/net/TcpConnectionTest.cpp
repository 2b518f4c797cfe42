/*
 * Exercises TCP connections over loopback: connecting with retries, sending, reading, closing and
 * cancelling. The fixture keeps a listener on a dispatch queue, and its helper pairs each new
 * connection with the raw blocking socket accepted for it, so a test can act as a well-behaved,
 * slow, stalled or vanishing peer. Completions run on the queue and reach the test thread through
 * promises. Most tests check that a completion comes exactly once, with the right error, even when
 * the connection is cancelled or dropped.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/net/TcpConnection.hpp"
#include "platform/net/TcpListener.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;

// Long enough never to be reached by a run that works, however loaded.
constexpr auto patience = 20s;

template <typename T>
T await(std::future<T>& future) {
  // Aborts instead of returning, because completions capture the caller's locals by reference: one
  // that arrived after the test had given up would write into a dead stack frame.
  if (future.wait_for(patience) != std::future_status::ready) {
    ADD_FAILURE() << "no completion";
    std::abort();
  }
  return future.get();
}

// An IPv4 loopback port that refuses connections until listen() is called on
// it; holding it bound keeps any other program off it.
struct RefusingPort {
  UniqueFd fd;
  std::uint16_t port = 0;

  RefusingPort() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The bind asked for port 0, so the number the kernel picked has to be read back.
    socklen_t length = sizeof(address);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  // No accept is needed: the kernel completes handshakes into the backlog, which is enough for a
  // connect to succeed.
  void startListening() { EXPECT_EQ(::listen(fd.get(), 8), 0); }
};

// The raw read and write helpers take a result of -1 as failure or end, so on a non-blocking
// socket a mere "try again" would stop them early.
void setBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

// A send may take only part of the bytes, so the view shrinks by what went out. MSG_NOSIGNAL makes
// a closed peer show up as an error instead of a SIGPIPE that kills the test process.
void writeAll(int fd, ByteView bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_GT(sent, 0);
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
}

// Everything the peer sends until it closes.
Bytes readToEnd(int fd) {
  Bytes all;
  std::uint8_t chunk[65536];
  for (;;) {
    ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
    // An error ends the loop like an orderly close does, so after a reset the caller gets whatever
    // arrived before it.
    if (got <= 0) break;
    all.insert(all.end(), chunk, chunk + got);
  }
  return all;
}

// A connection made by TcpConnection::connect to a listener, and the raw
// socket the listener accepted for it (blocking), as the far end.
struct Pair {
  std::unique_ptr<TcpConnection> connection;
  UniqueFd peer;
};

class TcpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the kernel choose a free port. The accept handler runs on the queue while tests
    // take sockets on their own thread, hence the mutex.
    auto opened = TcpListener::open(
        queue.executor(), 0, TcpOptions::acceptedControl(),
        [this](UniqueFd accepted) {
          std::lock_guard lock(mutex);
          acceptedSockets.push_back(std::move(accepted));
          arrived.notify_all();
        },
        [](std::error_code error) { ADD_FAILURE() << error.message(); });
    ASSERT_TRUE(opened);
    listener = std::move(opened).value();
  }

  // Blocking form of connect. The attempt handle stays in scope until the outcome is in.
  SysResult<std::unique_ptr<TcpConnection>> connect(const std::string& host, std::uint16_t port,
                                                    TcpConnection::Duration timeout) {
    std::promise<SysResult<std::unique_ptr<TcpConnection>>> done;
    auto result = done.get_future();
    auto attempt = TcpConnection::connect(
        queue.executor(), host, port, timeout, TcpOptions::outgoingControl(),
        [&done](SysResult<std::unique_ptr<TcpConnection>> outcome) { done.set_value(std::move(outcome)); });
    return await(result);
  }

  // Takes the oldest accepted socket without matching it to the connection, so it is right only
  // while no other accepted socket is waiting in the deque.
  Pair connectedPair(const std::string& host = "127.0.0.1") {
    auto connected = connect(host, listener->port(), 5s);
    EXPECT_TRUE(connected) << connected.error().message();
    std::unique_lock lock(mutex);
    // The connecting side can finish before the listener's handler has run, so the socket may not
    // be there yet.
    if (!arrived.wait_for(lock, patience, [this] { return !acceptedSockets.empty(); })) std::abort();
    UniqueFd peer = std::move(acceptedSockets.front());
    acceptedSockets.pop_front();
    setBlocking(peer.get());
    return {std::move(connected).value(), std::move(peer)};
  }

  DispatchQueue queue{"test.tcp"};
  std::unique_ptr<TcpListener> listener;
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<UniqueFd> acceptedSockets;
};

TEST_F(TcpConnectionTest, ConnectsByNameOrAddressAndTalksBothWays) {
  // Binding to the IPv6 loopback fails on a machine that has none; the "::1" case is then skipped
  // instead of failing.
  bool hasIpv6Loopback = [] {
    UniqueFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    return probe && ::bind(probe.get(), reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)) == 0;
  }();
  for (const std::string host : {"127.0.0.1", "localhost", "::1"}) {
    SCOPED_TRACE(host);
    if (host == "::1" && !hasIpv6Loopback) continue;
    Pair pair = connectedPair(host);
    ASSERT_TRUE(pair.connection);

    // The accepted end as a connection of its own.
    auto adopted = TcpConnection::adopt(queue.executor(), std::move(pair.peer));
    ASSERT_TRUE(adopted);
    std::unique_ptr<TcpConnection> server = std::move(adopted).value();

    std::promise<SysResult<Bytes>> atServer;
    auto atServerFuture = atServer.get_future();
    // Here the read waits before the bytes are sent. The answer below goes the other way round,
    // sent first and read afterwards, so both orders are covered.
    server->readExact(4, [&](SysResult<Bytes> bytes) { atServer.set_value(std::move(bytes)); });
    pair.connection->send(Bytes{'p', 'i', 'n', 'g'});
    auto ping = await(atServerFuture);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping.value(), (Bytes{'p', 'i', 'n', 'g'}));

    std::promise<SysResult<Bytes>> atClient;
    auto atClientFuture = atClient.get_future();
    server->send(Bytes{'p', 'o', 'n', 'g'});
    pair.connection->readExact(4, [&](SysResult<Bytes> bytes) { atClient.set_value(std::move(bytes)); });
    auto pong = await(atClientFuture);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong.value(), (Bytes{'p', 'o', 'n', 'g'}));
  }
}

TEST_F(TcpConnectionTest, KeepsTryingARefusedConnectUntilThePeerListens) {
  RefusingPort refusing;
  std::promise<SysResult<std::unique_ptr<TcpConnection>>> done;
  auto result = done.get_future();
  auto attempt = TcpConnection::connect(
      queue.executor(), "127.0.0.1", refusing.port, 15s, TcpOptions::outgoingControl(),
      [&done](SysResult<std::unique_ptr<TcpConnection>> outcome) { done.set_value(std::move(outcome)); });
  // Several refusals happen meanwhile; none ends the attempt.
  std::this_thread::sleep_for(700ms);
  // A wait of zero only polls: the attempt must still be open after the refusals.
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  refusing.startListening();
  auto connected = await(result);
  EXPECT_TRUE(connected) << connected.error().message();
}

TEST_F(TcpConnectionTest, GivesUpOnARefusingPeerWithTheTimeOutCodeOnceTheTimeOutPassed) {
  RefusingPort refusing;
  auto timeout = 600ms;
  // Taken before the call, so the measured time includes the whole attempt and cannot fall short
  // of a time-out that was kept.
  auto started = std::chrono::steady_clock::now();
  auto connected = connect("127.0.0.1", refusing.port, timeout);
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), std::error_code(TcpError::connectTimedOut));
  EXPECT_GE(elapsed, timeout);
}

TEST_F(TcpConnectionTest, ACancelledAttemptCompletesOnceWithCancellation) {
  RefusingPort refusing;
  std::atomic<int> completions{0};
  std::promise<std::error_code> done;
  auto result = done.get_future();
  auto attempt =
      TcpConnection::connect(queue.executor(), "127.0.0.1", refusing.port, 15s, TcpOptions::outgoingControl(),
                             [&](SysResult<std::unique_ptr<TcpConnection>> outcome) {
                               // Counted before the promise is set, because a second set_value
                               // would throw; the counter records the extra completion either way.
                               ++completions;
                               done.set_value(outcome.ok() ? std::error_code() : outcome.error());
                             });
  std::this_thread::sleep_for(100ms);
  attempt.cancel();
  EXPECT_EQ(await(result), std::errc::operation_canceled);
  // Cancelling an attempt that has already completed must do nothing.
  attempt.cancel();
  // With the port now accepting, a retry that survived the cancel would succeed and show up as a
  // second completion.
  refusing.startListening();
  std::this_thread::sleep_for(400ms);
  // An empty sync waits behind the work already on the queue, so a completion queued by now has
  // been counted.
  queue.sync([] {});
  EXPECT_EQ(completions.load(), 1);
}

TEST_F(TcpConnectionTest, ManySendsArriveWholeAndInOrderAndThePendingCountReturnsToZero) {
  Pair pair = connectedPair();
  // About 13 MB, far more than the socket buffers hold, so sends wait in the
  // queue and leave in partial writes.
  constexpr std::uint32_t count = 400;
  Bytes expected;
  std::vector<std::uint32_t> completed;
  std::promise<void> allSent;
  std::size_t queuedBytes = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Lengths run from 4 to 65539 bytes: message 0 has 4, message 1 has 7923, and message 9 wraps
    // around to 5739. The least length leaves room for the index written next.
    Bytes message((i * 7919u) % 65536u + 4u, static_cast<std::uint8_t>(i));
    // The first four bytes hold the index, lowest byte first, so message 300 starts with 44, 1, 0,
    // 0. The filler alone repeats after 256 messages and could not tell 0 from 256.
    for (int b = 0; b < 4; ++b) message[b] = static_cast<std::uint8_t>(i >> (8 * b));
    append(expected, message);
    queuedBytes += message.size();
    pair.connection->send(std::move(message), [&, i](std::error_code error) {
      EXPECT_FALSE(error);
      // The vector is touched only on the queue, so it needs no lock; the check at the end reads
      // it through sync for the same reason.
      completed.push_back(i);
      if (completed.size() == count) allSent.set_value();
    });
  }
  // Nobody reads yet, so part of the data must still be queued, and never more than was handed
  // over.
  EXPECT_GT(pair.connection->pendingWriteBytes(), 0u);
  EXPECT_LE(pair.connection->pendingWriteBytes(), queuedBytes);

  Bytes received;
  // Has to run beside the wait below: the sends can complete only as the peer drains the socket.
  std::thread reader([&] {
    std::uint8_t chunk[65536];
    while (received.size() < expected.size()) {
      ssize_t got = ::recv(pair.peer.get(), chunk, sizeof(chunk), 0);
      if (got <= 0) break;
      received.insert(received.end(), chunk, chunk + got);
    }
  });
  auto sent = allSent.get_future();
  await(sent);
  // After the join the received bytes belong to this thread alone and can be compared.
  reader.join();
  EXPECT_TRUE(received == expected);
  EXPECT_EQ(pair.connection->pendingWriteBytes(), 0u);
  std::vector<std::uint32_t> inOrder(count);
  for (std::uint32_t i = 0; i < count; ++i) inOrder[i] = i;
  EXPECT_EQ(queue.sync([&] { return completed; }), inOrder);
}

TEST_F(TcpConnectionTest, AGracefulCloseDeliversWhatWasQueuedJustBeforeIt) {
  Pair pair = connectedPair();
  // The peer keeps talking and reads slowly, so that at the close the tail of
  // what was sent still waits in the kernel while input nobody reads keeps
  // arriving: closing then would answer with a reset that throws the tail,
  // goodbye included, away.
  std::atomic<bool> talking{true};
  // Ends when the flag is cleared or a send fails, whichever comes first.
  std::thread chatter([&] {
    const Bytes chat(1000, 0x55);
    while (talking && ::send(pair.peer.get(), chat.data(), chat.size(), MSG_NOSIGNAL) > 0) {
    }
  });

  Bytes bulk(4 * 1024 * 1024, 0xAB);
  const Bytes goodbye{'b', 'y', 'e'};
  std::promise<void> closed;
  pair.connection->send(bulk);
  pair.connection->send(goodbye);
  // Asked for while the bulk is still on its way. Both sends before it must be delivered in full,
  // and the one after it must be refused.
  pair.connection->closeGracefully(15s, [&] { closed.set_value(); });
  std::promise<std::error_code> late;
  pair.connection->send(Bytes{'x'}, [&](std::error_code error) { late.set_value(error); });
  // Dropping the connection does not cut the close short.
  pair.connection.reset();

  std::this_thread::sleep_for(100ms);
  // Returns only once the other side has ended its stream, so the whole delivery is in hand before
  // anything is checked.
  Bytes received = readToEnd(pair.peer.get());
  talking = false;
  chatter.join();
  // The exact size, 4194304 + 3 bytes, also proves that the late "x" was not sent.
  ASSERT_EQ(received.size(), bulk.size() + goodbye.size());
  EXPECT_TRUE(std::equal(goodbye.begin(), goodbye.end(), received.end() - 3));
  auto lateFuture = late.get_future();
  // A send after the graceful close still gets its completion, with cancellation.
  EXPECT_EQ(await(lateFuture), std::errc::operation_canceled);
  pair.peer.reset();
  auto closedFuture = closed.get_future();
  await(closedFuture);
}

TEST_F(TcpConnectionTest, AGracefulCloseEndsAtItsBoundWhenThePeerStalls) {
  Pair pair = connectedPair();
  std::promise<void> closed;
  std::promise<std::error_code> bulkSent;
  // More than the peer's buffers take while it reads nothing.
  pair.connection->send(Bytes(64 * 1024 * 1024, 1), [&](std::error_code error) { bulkSent.set_value(error); });
  // The peer never reads, so the bulk cannot drain and only the 300 ms bound can end the close.
  pair.connection->closeGracefully(300ms, [&] { closed.set_value(); });
  auto closedFuture = closed.get_future();
  await(closedFuture);
  auto bulkFuture = bulkSent.get_future();
  // A send cut off by the bound is not dropped silently: its completion reports cancellation.
  EXPECT_EQ(await(bulkFuture), std::errc::operation_canceled);
}

TEST_F(TcpConnectionTest, CancelCompletesThePendingReceiveWithCancellationAndNothingAfter) {
  // Destroying the connection must look to the pending receive just like cancelling it, so both
  // run through the same checks.
  for (bool byDestruction : {false, true}) {
    SCOPED_TRACE(byDestruction ? "destroyed" : "cancelled");
    Pair pair = connectedPair();
    std::atomic<int> completions{0};
    std::promise<std::error_code> received;
    pair.connection->receiveSome(100, [&](Bytes data, bool endOfStream, std::error_code error) {
      ++completions;
      EXPECT_TRUE(data.empty());
      EXPECT_FALSE(endOfStream);
      received.set_value(error);
    });
    // Gives the receive time to be pending on the socket, so that the cancel meets it in progress.
    std::this_thread::sleep_for(20ms);
    if (byDestruction) {
      pair.connection.reset();
    } else {
      pair.connection->cancel();
      // The second cancel must not complete the receive again.
      pair.connection->cancel();
    }
    auto result = received.get_future();
    EXPECT_EQ(await(result), std::errc::operation_canceled);
    // What arrives afterwards reaches no completion; the socket is closed.
    writeAll(pair.peer.get(), Bytes{1, 2, 3});
    // An empty result holds for an orderly close and for a reset alike, since the helper stops at
    // either. Only bytes sent by the cancelled connection would make it fail.
    EXPECT_EQ(readToEnd(pair.peer.get()), Bytes());
    queue.sync([] {});
    EXPECT_EQ(completions.load(), 1);

    // Only the cancelled connection still exists to be asked. A send on it completes with
    // cancellation and adds nothing to the pending count.
    if (!byDestruction) {
      std::promise<std::error_code> sent;
      pair.connection->send(Bytes{1}, [&](std::error_code error) { sent.set_value(error); });
      auto sentFuture = sent.get_future();
      EXPECT_EQ(await(sentFuture), std::errc::operation_canceled);
      EXPECT_EQ(pair.connection->pendingWriteBytes(), 0u);
    }
  }
}

TEST_F(TcpConnectionTest, ExactReadsGatherPiecesAndTakeNothingOfWhatFollows) {
  Pair pair = connectedPair();
  std::promise<SysResult<Bytes>> first;
  // The peer writes 3, 4 and 5 bytes, 12 in all. The read completes with the first 10, and bytes
  // 10 and 11 have to stay for the next read.
  pair.connection->readExact(10, [&](SysResult<Bytes> bytes) { first.set_value(std::move(bytes)); });
  writeAll(pair.peer.get(), Bytes{0, 1, 2});
  // The pauses let each piece arrive by itself, so one receive cannot pick up all ten bytes.
  std::this_thread::sleep_for(20ms);
  writeAll(pair.peer.get(), Bytes{3, 4, 5, 6});
  std::this_thread::sleep_for(20ms);
  writeAll(pair.peer.get(), Bytes{7, 8, 9, 10, 11});
  auto firstFuture = first.get_future();
  auto head = await(firstFuture);
  ASSERT_TRUE(head);
  EXPECT_EQ(head.value(), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  std::promise<SysResult<Bytes>> second;
  // Nothing more is written, so this completes only if the first read left the two bytes
  // untouched.
  pair.connection->readExact(2, [&](SysResult<Bytes> bytes) { second.set_value(std::move(bytes)); });
  auto secondFuture = second.get_future();
  auto tail = await(secondFuture);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail.value(), (Bytes{10, 11}));
}

TEST_F(TcpConnectionTest, APeerThatEndsOrVanishesIsReported) {
  struct Case {
    const char* name;
    bool reset;  // closed with a reset (SO_LINGER 0), as a peer whose machine vanished and came back
    std::size_t sentFirst;
  };
  // An orderly close gives a plain receive the end-of-stream flag and no error. Closing after 3 of
  // 10 bytes fails the exact read with endOfStream, as it can never be filled. A reset is an error
  // without the flag.
  for (const Case& c : {Case{"closed", false, 0}, Case{"closed mid-read", false, 3}, Case{"reset", true, 0}}) {
    SCOPED_TRACE(c.name);
    Pair pair = connectedPair();
    std::promise<SysResult<Bytes>> exact;
    std::promise<std::pair<bool, std::error_code>> some;
    if (c.sentFirst > 0) {
      pair.connection->readExact(10, [&](SysResult<Bytes> bytes) { exact.set_value(std::move(bytes)); });
      writeAll(pair.peer.get(), Bytes(c.sentFirst, 7));
    } else {
      pair.connection->receiveSome(10, [&](Bytes data, bool endOfStream, std::error_code error) {
        EXPECT_TRUE(data.empty());
        some.set_value({endOfStream, error});
      });
    }
    // Lets the read be pending before the peer goes away.
    std::this_thread::sleep_for(20ms);
    if (c.reset) {
      // Lingering for zero seconds makes the close send a reset in place of the usual orderly end.
      linger abortive{1, 0};
      ::setsockopt(pair.peer.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
    }
    pair.peer.reset();

    if (c.sentFirst > 0) {
      auto result = exact.get_future();
      auto bytes = await(result);
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error(), std::error_code(TcpError::endOfStream));
    } else {
      auto result = some.get_future();
      auto [endOfStream, error] = await(result);
      if (c.reset) {
        EXPECT_FALSE(endOfStream);
        EXPECT_EQ(error, std::errc::connection_reset);
      } else {
        EXPECT_TRUE(endOfStream);
        EXPECT_FALSE(error);
      }
    }
  }
}

// Bytes already there when a completion asks for the next receive are read
// on the queue at once; the completion still comes after the call, and a
// peer that never pauses does not hold up the queue's other work.
TEST_F(TcpConnectionTest, ReceivesAskedFromACompletionComeAfterTheCallInOrderAndLeaveTheQueueItsTurns) {
  Pair pair = connectedPair();
  constexpr std::size_t total = 32 * 1024;
  Bytes sent(total);
  // The i / 256 term shifts the pattern by one in each block of 256 bytes: byte 0 is 0 and byte
  // 256 is 1. A lost or repeated block would therefore show in the comparison.
  for (std::size_t i = 0; i < total; ++i) sent[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
  writeAll(pair.peer.get(), sent);

  // Touched only on the queue.
  Bytes received;
  bool insideCall = false;
  bool completedInsideCall = false;
  std::optional<std::size_t> receivedWhenOtherWorkRan;
  std::promise<void> done;
  // A std::function, so that the completion can call it again through the capture. Each round asks
  // for a single byte, which makes 32768 receives in a row.
  std::function<void()> next = [&] {
    insideCall = true;
    pair.connection->receiveSome(1, [&](Bytes data, bool endOfStream, std::error_code error) {
      // The flag is set only while receiveSome is on the stack, so seeing it here means the
      // completion ran inside the call that asked for it.
      if (insideCall) completedInsideCall = true;
      ASSERT_FALSE(error);
      ASSERT_FALSE(endOfStream);
      ASSERT_EQ(data.size(), 1u);
      // Queued once, at the first byte. It notes how many bytes had come in by the time the queue
      // got round to it.
      if (received.empty()) queue.async([&] { receivedWhenOtherWorkRan = received.size(); });
      append(received, data);
      // Returning before next() ends the chain once the last byte is in.
      if (received.size() == total) return done.set_value();
      next();
    });
    insideCall = false;
  };
  queue.async(next);
  auto finished = done.get_future();
  await(finished);

  // The promise is set from within the last completion; going through the queue waits for that
  // completion to return before its state is read.
  queue.sync([&] {
    EXPECT_FALSE(completedInsideCall);
    EXPECT_TRUE(received == sent);
    ASSERT_TRUE(receivedWhenOtherWorkRan.has_value());
    // Had the receives held the queue to the end, the other work would have seen all 32768 bytes.
    EXPECT_LT(*receivedWhenOtherWorkRan, std::size_t{1024});
  });
}

}  // namespace
}  // namespace varnox::platform
