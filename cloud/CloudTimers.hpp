#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace varnox {

// The sleeps of the account manager: the keep-alive interval, the reconnect
// delay, the readiness and ping-probe time-outs, the negotiation time-out. Tests replace them with a
// clock they move by hand.
class CloudTimers {
 public:
  using Duration = std::chrono::steady_clock::duration;

  class Timer {
   public:
    virtual ~Timer() = default;
    // After this returns, `fire` is not called any more.
    virtual void cancel() = 0;
  };

  // What a timer is for, so that a test can tell them apart.
  static constexpr std::string_view keepAlive = "keep-alive";
  static constexpr std::string_view reconnect = "reconnect";
  static constexpr std::string_view readiness = "readiness";
  static constexpr std::string_view pingProbe = "ping-probe";
  static constexpr std::string_view negotiation = "negotiation";

  virtual ~CloudTimers() = default;
  // Calls `fire` once, on any thread, `delay` from now unless cancelled first.
  virtual std::shared_ptr<Timer> schedule(std::string_view purpose, Duration delay, std::function<void()> fire) = 0;
};

// On the monotonic clock, on a queue of the dispatch pool.
class DispatchCloudTimers final : public CloudTimers {
 public:
  std::shared_ptr<Timer> schedule(std::string_view purpose, Duration delay, std::function<void()> fire) override;
};

}  // namespace varnox
