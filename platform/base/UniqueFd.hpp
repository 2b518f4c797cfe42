#pragma once

#include <unistd.h>

#include <utility>

namespace varnox::platform {

// The one owner of a file descriptor: closes it when destroyed or reset.
// Code that only uses a descriptor borrows it as a plain int through get();
// code that takes ownership takes a UniqueFd by value.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the descriptor up without closing it.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept {
    int old = std::exchange(fd_, fd);
    // close() releases the descriptor even when it reports EINTR on Linux,
    // so it is never retried.
    if (old >= 0) ::close(old);
  }

 private:
  int fd_ = -1;
};

}  // namespace varnox::platform
