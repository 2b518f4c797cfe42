/*
 * Tests a TCP listener on loopback with plain blocking client sockets: which address families it
 * serves, the options on accepted sockets, reuse of its port, cancellation, and running out of
 * file descriptors. The listener works on a dispatch queue and passes sockets and errors to a
 * collector guarded by a mutex, from which the test thread takes them. An empty sync on the queue
 * serves as a barrier before results are checked.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/net/TcpListener.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto patience = 20s;

// What a listener hands out, for the test thread to wait on.
struct Accepted {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<UniqueFd> sockets;
  std::vector<std::error_code> failures;

  // The handlers keep a pointer to this object, so it must outlive the listener; the tests declare
  // it first, and it is therefore destroyed after it.
  TcpListener::AcceptHandler handler() {
    return [this](UniqueFd fd) {
      std::lock_guard lock(mutex);
      sockets.push_back(std::move(fd));
      arrived.notify_all();
    };
  }
  TcpListener::FailureHandler failureHandler() {
    return [this](std::error_code error) {
      std::lock_guard lock(mutex);
      failures.push_back(error);
    };
  }
  // Gives an empty descriptor when nothing arrives in time, which the caller has to check.
  UniqueFd next() {
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, patience, [this] { return !sockets.empty(); })) return UniqueFd();
    UniqueFd fd = std::move(sockets.front());
    sockets.pop_front();
    return fd;
  }
  // Counts the sockets still waiting here, not those already taken by next().
  std::size_t count() {
    std::lock_guard lock(mutex);
    return sockets.size();
  }
};

// A blocking connect to the loopback address of one family; -1 in errno terms
// when refused.
UniqueFd connectTo(int family, std::uint16_t port, int* error = nullptr) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int result = -1;
  if (family == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    result = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    result = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  // errno is read straight after the connect, before the descriptor's close on return can
  // overwrite it.
  if (error) *error = result == 0 ? 0 : errno;
  // A local named inside a conditional expression is not moved implicitly, so the move is spelled
  // out.
  return result == 0 ? std::move(fd) : UniqueFd();
}

bool ipv6LoopbackWorks() {
  UniqueFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  return probe && ::bind(probe.get(), reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)) == 0;
}

int intOption(int fd, int level, int name) {
  // Starts at -1, which none of the tests expect, so a failed query cannot pass for a correct
  // value.
  int value = -1;
  socklen_t length = sizeof(value);
  EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
  return value;
}

// Records a failure and returns null if the port cannot be opened; callers stop on null before
// using the listener.
std::unique_ptr<TcpListener> openListener(const DispatchQueue& queue, Accepted& accepted, std::uint16_t port = 0) {
  auto opened = TcpListener::open(queue.executor(), port, TcpOptions::acceptedControl(), accepted.handler(),
                                  accepted.failureHandler());
  EXPECT_TRUE(opened) << opened.error().message();
  return opened ? std::move(opened).value() : nullptr;
}

TEST(TcpListenerTest, AcceptsOverIpv4AndIpv6WithTheAcceptedSocketOptions) {
  DispatchQueue queue("test.listener");
  Accepted accepted;
  auto listener = openListener(queue, accepted);
  ASSERT_TRUE(listener);
  ASSERT_NE(listener->port(), 0);

  // One listener has to serve both families on the same port; IPv6 is tried only where its
  // loopback exists.
  std::vector<int> families{AF_INET};
  if (ipv6LoopbackWorks()) families.push_back(AF_INET6);
  for (int family : families) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    UniqueFd client = connectTo(family, listener->port());
    ASSERT_TRUE(client);
    UniqueFd fd = accepted.next();
    ASSERT_TRUE(fd);
    EXPECT_NE(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(intOption(fd.get(), IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(intOption(fd.get(), SOL_SOCKET, SO_KEEPALIVE), 1);
    // Probing starts after 10 idle seconds and repeats every 3, so five unanswered probes give up
    // on a silent peer after about 10 + 5 * 3 = 25 seconds. The user timeout, in milliseconds,
    // bounds unacknowledged data at 30 seconds.
    EXPECT_EQ(intOption(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(intOption(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL), 3);
    EXPECT_EQ(intOption(fd.get(), IPPROTO_TCP, TCP_KEEPCNT), 5);
    EXPECT_EQ(intOption(fd.get(), IPPROTO_TCP, TCP_USER_TIMEOUT), 30000);
  }
}

TEST(TcpListenerTest, ASecondListenerOnTheSamePortFailsButTheNextOneAfterAClosedListenerOpens) {
  DispatchQueue queue("test.listener");
  Accepted accepted;
  auto first = openListener(queue, accepted);
  ASSERT_TRUE(first);
  std::uint16_t port = first->port();

  auto second = TcpListener::open(queue.executor(), port, {}, accepted.handler(), accepted.failureHandler());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::errc::address_in_use);

  // The listener's end closes first, which leaves its side in TIME_WAIT.
  UniqueFd client = connectTo(AF_INET, port);
  ASSERT_TRUE(client);
  accepted.next().reset();
  std::uint8_t byte;
  // A result of 0 is the end of the stream, which proves that the accepted side closed before the
  // client does.
  EXPECT_EQ(::recv(client.get(), &byte, 1, 0), 0);
  client.reset();
  first.reset();
  // Lets the queue finish what the destroyed listener left on it before the port is opened again.
  queue.sync([] {});

  // On Linux a bind to a port with a connection in TIME_WAIT fails unless address reuse is set on
  // the socket.
  auto again = openListener(queue, accepted, port);
  EXPECT_TRUE(again);
}

TEST(TcpListenerTest, NothingIsAcceptedOrReportedAfterCancel) {
  DispatchQueue queue("test.listener");
  Accepted accepted;
  auto listener = openListener(queue, accepted);
  ASSERT_TRUE(listener);
  std::uint16_t port = listener->port();
  // Cancels on the listener's own queue, twice since repeating it must be harmless. The sync
  // returns only afterwards, so the connect below meets a closed port.
  queue.sync([&] {
    listener->cancel();
    listener->cancel();
  });
  int error = 0;
  EXPECT_FALSE(connectTo(AF_INET, port, &error));
  EXPECT_EQ(error, ECONNREFUSED);
  listener.reset();
  queue.sync([] {});
  EXPECT_EQ(accepted.count(), 0u);
  EXPECT_TRUE(accepted.failures.empty());
}

// Processor time of all threads in the process together, so a busy listener thread shows up even
// while the test thread sleeps.
double processCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(TcpListenerTest, RunningOutOfDescriptorsPausesAcceptingWithoutSpinning) {
  DispatchQueue queue("test.listener");
  Accepted accepted;
  auto listener = openListener(queue, accepted);
  ASSERT_TRUE(listener);

  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  // The queue is held while the connection comes in, so that it waits in the
  // backlog; its accept then needs one more descriptor than the process is
  // allowed. Nothing in the window may need a descriptor: the sanitizers'
  // memory checks open pipes, so the window uses only plain atomics.
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  queue.async([&] {
    holding = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  while (!holding) std::this_thread::sleep_for(1ms);
  // Succeeds although the queue is held, because the kernel completes the handshake into the
  // backlog without an accept.
  UniqueFd client = connectTo(AF_INET, listener->port());
  ASSERT_TRUE(client);
  // open returns the lowest free number, and the limit is one above the highest number allowed. If
  // 9 is free, a limit of 9 permits 0 to 8, all of them in use.
  int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(lowestFree);
  // Only the soft limit is lowered, so the process can raise it again without privileges.
  rlimit tight = original;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  // The result is checked only after the limit is restored, since a fatal assertion here would
  // leave the test with the limit still tight.
  int limited = ::setrlimit(RLIMIT_NOFILE, &tight);
  release = true;

  double cpuBefore = processCpuSeconds();
  std::this_thread::sleep_for(500ms);
  double cpuUsed = processCpuSeconds() - cpuBefore;
  std::size_t acceptedWhileExhausted = accepted.count();
  ::setrlimit(RLIMIT_NOFILE, &original);
  ASSERT_EQ(limited, 0);
  EXPECT_EQ(acceptedWhileExhausted, 0u);
  // Retrying at once would keep a thread busy the whole half second.
  EXPECT_LT(cpuUsed, 0.25);

  // The connection kept waiting in the backlog and is accepted once descriptors are available
  // again. The shortage is not reported as a failure of the listener.
  EXPECT_TRUE(accepted.next());
  std::lock_guard lock(accepted.mutex);
  EXPECT_TRUE(accepted.failures.empty());
}

}  // namespace
}  // namespace varnox::platform
