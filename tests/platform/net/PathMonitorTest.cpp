/*
 * Checks how interface addresses are reduced to a path status, and when the netlink monitor
 * reports one. The first part is a plain table. The second runs the monitor inside a private
 * network namespace, where toggling the loopback link produces real kernel events without touching
 * the host. Reports arrive on a strand served by a separate thread and are collected under a lock
 * for the test thread to count.
 */
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "platform/base/UniqueFd.hpp"
#include "platform/net/PathMonitor.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;

TEST(PathStatus, CountsUsableInterfacesOnce) {
  auto address = [](const char* name, bool up, bool running, bool loopback) {
    return InterfaceAddress{name, up, running, loopback, true, "10.0.0.1"};
  };
  struct Row {
    std::vector<InterfaceAddress> addresses;
    PathStatus status;
  };
  // An interface appears once per address, so eth0 listed twice still gives a count of 1. Loopback
  // is left out, and so is an interface that is up but not running: eth0, wlan0 and lo together
  // give 2.
  const std::vector<Row> rows = {
      {{}, {false, 0}},
      {{address("lo", true, true, true)}, {false, 0}},
      {{address("eth0", true, false, false)}, {false, 0}},
      {{address("eth0", true, true, false), address("eth0", true, true, false)}, {true, 1}},
      {{address("eth0", true, true, false), address("wlan0", true, true, false), address("lo", true, true, true)},
       {true, 2}},
  };
  for (const Row& row : rows) EXPECT_EQ(pathStatusOf(row.addresses), row.status);
}

// Updates as the test thread sees them.
class Updates {
 public:
  void add(const PathStatus& status) {
    std::lock_guard lock(mutex_);
    statuses_.push_back(status);
    changed_.notify_all();
  }
  // Returns false when the limit passes first. The tests use it both ways: to wait for an update,
  // and with a short limit to show that none comes.
  bool waitForCount(std::size_t count, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return statuses_.size() >= count; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return statuses_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PathStatus> statuses_;
};

// Runs `work` on a thread in a network namespace of its own, which lives as
// long as that thread and whatever sockets were made in it.
template <typename F>
bool inFreshNetworkNamespace(F work) {
  bool entered = false;
  std::thread([&] {
    // unshare moves only the calling thread, so the rest of the process stays in its old
    // namespace. The join makes the flag visible to the caller.
    entered = ::unshare(CLONE_NEWNET) == 0;
    if (entered) work();
  }).join();
  return entered;
}

// Brings the namespace's loopback link up or down, which the kernel announces
// as link, address and route changes.
void setLoopbackUp(bool up) {
  // The socket is only a handle for the ioctl calls. It belongs to the calling thread's namespace,
  // so a call from outside the fresh one would change the host's own loopback.
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  ASSERT_EQ(::ioctl(fd.get(), SIOCGIFFLAGS, &request), 0);
  // The flags are read, changed in one bit and written back, which leaves the others as they were.
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
  }
  ASSERT_EQ(::ioctl(fd.get(), SIOCSIFFLAGS, &request), 0);
}

TEST(NetlinkPathMonitor, ReportsAtStartAndAfterEachBurstOfChanges) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  boost::asio::io_context context;
  // Keeps run() from returning while no handler is pending.
  auto work = boost::asio::make_work_guard(context);
  std::thread runner([&] { context.run(); });
  // The addresses are fixed, so the test is about when updates come and not about what they say.
  const FixedInterfaces interfaces({{"eth0", true, true, false, true, "10.1.2.3"}});
  auto strand = boost::asio::make_strand(context);
  Updates updates;
  std::unique_ptr<NetlinkPathMonitor> monitor;
  std::size_t atCancel = 0;

  bool made = inFreshNetworkNamespace([&] {
    // Must be made on this thread: a socket stays in the namespace of the thread that created it,
    // and only there are the loopback changes seen.
    monitor = std::make_unique<NetlinkPathMonitor>(
        strand, [&](const PathStatus& status) { updates.add(status); }, 100ms, interfaces);
    ASSERT_TRUE(monitor->watching());
    ASSERT_TRUE(updates.waitForCount(1));
    EXPECT_FALSE(updates.waitForCount(2, 300ms)) << "an update without a change";
    setLoopbackUp(true);
    ASSERT_TRUE(updates.waitForCount(2));
    monitor->cancel();
    // An update already running when cancel was called finishes first.
    std::promise<void> barrier;
    // The strand runs its handlers one at a time, so once this one has run, any update queued
    // before it is finished and the count is final.
    boost::asio::post(strand, [&] { barrier.set_value(); });
    barrier.get_future().wait();
    atCancel = updates.count();
    setLoopbackUp(false);
  });
  if (!made) {
    // The runner has to be joined before the skip returns, because destroying a joinable thread
    // terminates the process.
    work.reset();
    runner.join();
    GTEST_SKIP() << "no network namespace could be made";
  }
  EXPECT_FALSE(updates.waitForCount(atCancel + 1, 500ms)) << "an update after cancel";
  // The monitor goes while the context still runs; releasing the guard then lets run() return, and
  // only after that can the join finish.
  monitor.reset();
  work.reset();
  runner.join();
}

}  // namespace
}  // namespace varnox::platform
