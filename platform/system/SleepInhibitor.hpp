#pragma once

#include <string>
#include <string_view>

#include "platform/base/UniqueFd.hpp"

namespace varnox::platform {

// Keeps the system from sleeping while it is held, through a logind
// inhibitor lock ("sleep", mode "block"): logind refuses to suspend until the
// lock's descriptor is closed. Best effort: where there is no system bus, or
// logind refuses, the hold is inactive, which one line on standard error says.
class SleepInhibitor {
 public:
  SleepInhibitor() = default;
  SleepInhibitor(SleepInhibitor&&) noexcept = default;
  SleepInhibitor& operator=(SleepInhibitor&&) noexcept = default;

  // `who` and `why` are shown by the system's lists of inhibitors. The bus is
  // the system bus unless an address is given (tests run a bus of their own).
  static SleepInhibitor take(std::string_view who, std::string_view why, const std::string& busAddress = {});

  bool active() const { return lock_.valid(); }
  // Gives the lock back; idempotent, and done by the destructor.
  void release() { lock_.reset(); }

 private:
  explicit SleepInhibitor(UniqueFd lock) : lock_(std::move(lock)) {}

  UniqueFd lock_;
};

}  // namespace varnox::platform
