#pragma once

#include <optional>
#include <string>

#include "platform/base/MonotonicClock.hpp"

namespace varnox {

// The short window in which a new viewer may pair with the PIN the host
// shows. It ends at its expiry (on the monotonic clock, so a change of the
// wall clock neither shortens nor lengthens it), after one successful
// pairing, or after five failed attempts. Used on one thread.
class PairingWindow {
 public:
  static constexpr int maxFailures = 5;

  explicit PairingWindow(platform::MonotonicClock& clock) : clock_(clock) {}

  // Opens a new window in place of any open one, with a fresh 6-digit PIN.
  void open(platform::MonotonicClock::Duration ttl);
  // Opens with the given PIN, for callers that choose their own.
  void open(platform::MonotonicClock::Duration ttl, std::string pin);
  // The open window's PIN; a window found expired is closed.
  std::optional<std::string> validPin();
  // Counts one failed attempt; returns true when it closed the window.
  bool recordFailure();
  // Closes the window and forgets its failures.
  void close();

  bool isOpen() const { return pin_.has_value(); }
  int failedAttempts() const { return failures_; }

  // A uniform number 0 to 999,999 from the secure random source, six digits.
  static std::string randomPin();

 private:
  platform::MonotonicClock& clock_;
  std::optional<std::string> pin_;
  platform::MonotonicClock::TimePoint expiresAt_{};
  int failures_ = 0;
};

}  // namespace varnox
