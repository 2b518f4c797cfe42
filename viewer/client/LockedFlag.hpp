#pragma once

#include <atomic>

namespace varnox {

// Lets exactly one of the paths that can finish a waiting operation (its
// time-out, its completion) finish it. The first to claim wins; a path that
// loses the claim neither reports nor cancels anything.
class LockedFlag {
 public:
  // True for the first caller only.
  bool claim() { return !value_.exchange(true); }
  bool claimed() const { return value_.load(); }

 private:
  std::atomic<bool> value_{false};
};

}  // namespace varnox
