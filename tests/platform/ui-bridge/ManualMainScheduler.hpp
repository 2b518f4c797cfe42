#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "platform/ui-bridge/MainScheduler.hpp"

namespace varnox::test {

// A main scheduler whose time passes only when the test says so: advance()
// runs the work that falls due, in order of time and then of scheduling.
class ManualMainScheduler final : public platform::MainScheduler {
 public:
  std::shared_ptr<platform::ScheduledWork> after(std::chrono::milliseconds delay, std::function<void()> work) override {
    auto entry = std::make_shared<Entry>();
    entry->work = std::move(work);
    pending_.emplace(std::make_pair(now_ + delay, next_++), entry);
    return entry;
  }

  // Moves time on by `duration`, running what falls due on the way.
  void advance(std::chrono::milliseconds duration) {
    auto until = now_ + duration;
    while (!pending_.empty() && pending_.begin()->first.first <= until) {
      auto node = pending_.extract(pending_.begin());
      now_ = node.key().first;
      auto& entry = node.mapped();
      if (!entry->cancelled) {
        entry->cancelled = true;
        entry->work();
      }
    }
    now_ = until;
  }

  // Work scheduled and neither run nor cancelled.
  std::size_t pendingCount() const {
    std::size_t count = 0;
    for (const auto& [key, entry] : pending_) count += entry->cancelled ? 0 : 1;
    return count;
  }

 private:
  struct Entry final : platform::ScheduledWork {
    void cancel() override { cancelled = true; }
    std::function<void()> work;
    bool cancelled = false;
  };

  std::chrono::milliseconds now_{0};
  std::uint64_t next_ = 0;
  std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::shared_ptr<Entry>> pending_;
};

}  // namespace varnox::test
