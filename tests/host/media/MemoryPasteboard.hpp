/*
 * Stands in for the system clipboard, guarding its contents with one mutex so that a test and the
 * code under test can use it from different threads.
 */
#pragma once

#include <mutex>

#include "host/media/HostClipboard.hpp"

namespace varnox::test {

// A clipboard in memory that counts how often it was looked at.
class MemoryPasteboard final : public HostClipboard {
 public:
  std::int64_t changeCount() override {
    std::lock_guard lock(mutex_);
    // Only looks at the change count are counted; reading text or image is not.
    ++countReads_;
    return changeCount_;
  }
  std::optional<std::string> text() override {
    std::lock_guard lock(mutex_);
    return text_;
  }
  std::optional<Bytes> png() override {
    std::lock_guard lock(mutex_);
    return png_;
  }
  void setText(const std::string& text) override { replace(text, std::nullopt); }
  bool setPng(const Bytes& png) override {
    // A refused image leaves both the contents and the change count as they were.
    if (!hasPngSignature(png)) return false;
    replace(std::nullopt, png);
    return true;
  }

  // Another program copies something.
  void replace(std::optional<std::string> text, std::optional<Bytes> png) {
    // setText and setPng leave locking to this method, as std::mutex cannot be locked twice by one
    // thread.
    std::lock_guard lock(mutex_);
    ++changeCount_;
    text_ = std::move(text);
    png_ = std::move(png);
  }
  int countReads() {
    std::lock_guard lock(mutex_);
    return countReads_;
  }

 private:
  std::mutex mutex_;
  std::int64_t changeCount_ = 0;
  int countReads_ = 0;
  std::optional<std::string> text_;
  std::optional<Bytes> png_;
};

}  // namespace varnox::test
