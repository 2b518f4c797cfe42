#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace varnox::platform {

// The thread that owns user-interface state and the process-wide services.
// The application backs it with its UI event loop.
class MainExecutor {
 public:
  virtual ~MainExecutor() = default;
  virtual void post(std::function<void()> work) = 0;
  // True on the main thread itself.
  virtual bool isCurrent() const = 0;
};

// A main loop on an Asio io_context, for headless programs and tests. Either
// a thread of its own runs it (`startThread`) or the caller drives it
// (`runUntil`, `runFor`); never both.
class AsioMainExecutor final : public MainExecutor {
 public:
  AsioMainExecutor();
  ~AsioMainExecutor() override;
  AsioMainExecutor(const AsioMainExecutor&) = delete;
  AsioMainExecutor& operator=(const AsioMainExecutor&) = delete;

  void post(std::function<void()> work) override;
  bool isCurrent() const override;

  boost::asio::io_context& context() { return context_; }

  void startThread();
  // Stops the loop and joins its thread; queued work that has not run is dropped.
  void stop();

  // Runs the loop on the calling thread until `done` is true (checked after
  // every work item) or `limit` has passed; returns `done()`.
  bool runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit);
  void runFor(std::chrono::steady_clock::duration duration);

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace varnox::platform
