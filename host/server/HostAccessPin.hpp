#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/store/KeychainStore.hpp"
#include "platform/base/MonotonicClock.hpp"

namespace varnox {

// The host's optional access PIN: only a salted, iterated hash of it is
// stored, in the keychain, and wrong PINs lock further tries out for longer
// and longer. The failure count and the lockout live in memory, on the
// monotonic clock, and span every viewer and session. Used on one thread.
class HostAccessPin {
 public:
  static constexpr std::string_view keychainAccount = "varnox.mac.host.access_pin_hash.v1";

  HostAccessPin(KeychainStore& keychain, platform::MonotonicClock& clock);

  // Whether viewers must enter a PIN. A record that is stored but cannot be
  // read counts as a PIN: the host fails closed.
  bool hasPin() const { return hasPin_; }

  // Trims white space from both ends and stores a new PIN of 4 to 32
  // user-perceived characters. Throws DomainError "VarnoxHost" code 1 for
  // another length and code 2 when the record could not be stored (the
  // earlier record, if any, then stays and hasPin follows it).
  void set(std::string_view pin);
  void clear();

  // Whole seconds left of the current lockout (at least 1), or none; an
  // expired lockout is cleared.
  std::optional<int> lockoutRemaining();
  // Whether the PIN matches. True when no PIN is stored; false, uncounted,
  // when the record cannot be read or has no hash; a mismatch counts and
  // starts the lockout from the fifth failure on.
  bool verify(std::string_view pin);

  // The Base64 texts of the two stored constructions (the first only ever read).
  static std::string hashV1(std::string_view salt, std::string_view pin);
  static std::string hashV2(std::string_view salt, std::string_view pin);

 private:
  void resetFailures();
  void refreshHasPin();

  KeychainStore& keychain_;
  platform::MonotonicClock& clock_;
  bool hasPin_ = false;
  int failedAttempts_ = 0;
  std::optional<platform::MonotonicClock::TimePoint> lockedUntil_;
};

}  // namespace varnox
