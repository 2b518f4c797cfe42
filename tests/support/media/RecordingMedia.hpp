#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/server/HostMedia.hpp"

namespace varnox::test {

// Media objects that do nothing but write down what the session asked of
// them, one line per call, in one log shared by the objects of all sessions.
class MediaLog {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class RecordingMediaFactory final : public HostMediaFactory {
 public:
  explicit RecordingMediaFactory(std::shared_ptr<MediaLog> log) : log_(std::move(log)) {}

  HostMediaSet make(std::weak_ptr<HostMediaEvents> events) override;

  std::weak_ptr<HostMediaEvents> lastEvents() const {
    std::lock_guard lock(mutex_);
    return lastEvents_;
  }

 private:
  std::shared_ptr<MediaLog> log_;
  mutable std::mutex mutex_;
  std::weak_ptr<HostMediaEvents> lastEvents_;
};

}  // namespace varnox::test
