/*
 * Checks that a sleep hold is requested over D-Bus and ends when released, without touching the
 * real login manager. The fake starts its own bus daemon, takes logind's name on it and answers
 * from a thread of its own, so the test's thread is free to wait for the reply. It keeps the read
 * end of the pipe, which reports end of file once the last write end is closed.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <systemd/sd-bus.h>

#include "platform/system/SleepInhibitor.hpp"
#include "tests/support/ChildProcess.hpp"

namespace varnox::platform {
namespace {

// A private message bus with a stand-in for logind's manager object that
// hands out the write end of a pipe as the inhibitor lock, as logind does.
class FakeLogind {
 public:
  FakeLogind() {
    folder_ = std::filesystem::temp_directory_path() / ("inhibit-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    address_ = "unix:path=" + (folder_ / "bus").string();
    daemon_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, "",
        (folder_ / "daemon.log").string());
    // The daemon starts on its own time, and connecting makes sense only once its socket file
    // exists.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(folder_ / "bus") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));

    EXPECT_GE(sd_bus_new(&bus_), 0);
    sd_bus_set_address(bus_, address_.c_str());
    sd_bus_set_bus_client(bus_, 1);
    EXPECT_GE(sd_bus_start(bus_), 0);
    EXPECT_GE(sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                       vtable, this),
              0);
    // The name is requested after the object is added, so a caller who can reach the name also
    // finds the object.
    EXPECT_GE(sd_bus_request_name(bus_, "org.freedesktop.login1", 0), 0);
    // Started last: from here until the join in the destructor, only this thread uses the bus
    // connection, which is not made for use by several threads at once.
    loop_ = std::thread([this] {
      while (!stopping_) {
        // Waits only when there was nothing to process, and for at most 20 ms, so a stop is
        // noticed soon.
        if (sd_bus_process(bus_, nullptr) == 0) sd_bus_wait(bus_, 20'000);
      }
    });
  }

  ~FakeLogind() {
    stopping_ = true;
    // The join has to come before the connection is closed, as the loop may still be using it.
    loop_.join();
    sd_bus_flush_close_unref(bus_);
    daemon_->stop();
    if (lockReadEnd_ >= 0) ::close(lockReadEnd_);
    std::filesystem::remove_all(folder_);
  }

  const std::string& address() const { return address_; }

  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

  // True once every copy of the lock handed out has been closed.
  bool lockReleased() {
    // Nothing is ever written to the pipe, so poll can report only the hang-up, and the read then
    // returns 0. A lock still held lets the 5 seconds run out and gives false.
    pollfd watch{lockReadEnd_, POLLIN, 0};
    if (::poll(&watch, 1, 5000) != 1) return false;
    char byte;
    return ::read(lockReadEnd_, &byte, 1) == 0;
  }

 private:
  static int inhibit(sd_bus_message* call, void* self, sd_bus_error*) {
    auto* fake = static_cast<FakeLogind*>(self);
    const char *what, *who, *why, *mode;
    if (int result = sd_bus_message_read(call, "ssss", &what, &who, &why, &mode); result < 0) return result;
    int ends[2];
    if (::pipe(ends) != 0) return -errno;
    {
      // This handler runs on the loop's thread while request() is called from the test's. The
      // strings belong to the message, so they are copied here.
      std::lock_guard lock(fake->mutex_);
      fake->request_ = std::string(what) + "|" + who + "|" + why + "|" + mode;
      fake->lockReadEnd_ = ends[0];
    }
    int result = sd_bus_reply_method_return(call, "h", ends[1]);
    ::close(ends[1]);  // the reply carries a copy
    return result;
  }

  static constexpr sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  std::filesystem::path folder_;
  std::string address_;
  std::unique_ptr<test::ChildProcess> daemon_;
  sd_bus* bus_ = nullptr;
  std::thread loop_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::string request_;
  int lockReadEnd_ = -1;
};

TEST(SleepInhibitorTest, HoldsASleepBlockUntilReleased) {
  if (!test::commandExists("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  FakeLogind logind;
  SleepInhibitor hold = SleepInhibitor::take("Varnox", "Varnox Remote Desktop Hosting", logind.address());
  ASSERT_TRUE(hold.active());
  EXPECT_EQ(logind.request(), "sleep|Varnox|Varnox Remote Desktop Hosting|block");

  SleepInhibitor moved = std::move(hold);
  EXPECT_FALSE(hold.active());
  ASSERT_TRUE(moved.active());
  moved.release();
  EXPECT_FALSE(moved.active());
  // End of file also shows that the move left no second descriptor open in the emptied object.
  EXPECT_TRUE(logind.lockReleased());
}

TEST(SleepInhibitorTest, WithoutABusTheHoldIsInactive) {
  SleepInhibitor hold = SleepInhibitor::take("Varnox", "test", "unix:path=/nonexistent/varnox-bus");
  EXPECT_FALSE(hold.active());
  // Releasing a hold that never became active must be harmless.
  hold.release();
}

}  // namespace
}  // namespace varnox::platform
