#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/base/Check.hpp"
#include "platform/x11/X11Connection.hpp"

namespace varnox::platform {

// A thread that owns one X connection for the connection's whole life: it
// opens it, runs every piece of work on it, and closes it. Xlib leaves a
// display whose server went away locked by the thread that noticed, so any
// other thread that touched it afterwards (to close it, too) would wait
// forever; with one thread per connection that cannot happen. Work runs in
// the order it was posted, timed work at its time.
class X11Thread {
 public:
  using Clock = std::chrono::steady_clock;
  using Work = std::function<void(X11Connection&)>;

  // Nothing, with the reason in `whyNot`, when the display cannot be opened.
  static std::unique_ptr<X11Thread> start(const std::string& displayName, std::string& whyNot);
  // Drops timed work that has not run, runs the rest, closes the connection
  // on the thread and joins it.
  ~X11Thread();
  X11Thread(const X11Thread&) = delete;
  X11Thread& operator=(const X11Thread&) = delete;

  void post(Work work) { postAt(Clock::time_point::min(), std::move(work)); }
  void postAt(Clock::time_point when, Work work);

  // Runs the work on the thread and waits for its result. Never from the
  // thread itself.
  template <typename F>
  std::invoke_result_t<F, X11Connection&> sync(F&& work) {
    VARNOX_CHECK(!isCurrent());
    using R = std::invoke_result_t<F, X11Connection&>;
    std::packaged_task<R(X11Connection&)> task(std::forward<F>(work));
    std::future<R> result = task.get_future();
    post([&task](X11Connection& connection) { task(connection); });
    return result.get();
  }

  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  X11Thread() = default;
  void run(const std::string& displayName, std::promise<std::string> opened);

  std::mutex mutex_;
  std::condition_variable wake_;
  // Ordered by time, then by posting order.
  std::multimap<Clock::time_point, Work> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace varnox::platform
