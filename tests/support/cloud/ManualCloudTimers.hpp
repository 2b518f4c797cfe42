#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/CloudTimers.hpp"

namespace varnox::testcloud {

// The account manager's timers on a clock that stands still until the test
// moves it: a backoff of 30 s passes in one call, and the test sees which
// delays were asked for.
class ManualCloudTimers final : public CloudTimers {
 public:
  std::shared_ptr<Timer> schedule(std::string_view purpose, Duration delay, std::function<void()> fire) override {
    std::lock_guard lock(mutex_);
    auto entry = std::make_shared<Entry>(this, std::string(purpose), delay, now_ + delay, std::move(fire));
    entries_.push_back(entry);
    return entry;
  }

  // Moves the clock on and fires every timer due by then, soonest first.
  void advance(Duration by) {
    Duration until;
    {
      std::lock_guard lock(mutex_);
      until = now_ + by;
    }
    while (std::shared_ptr<Entry> next = takeDue(until)) next->fire();
    std::lock_guard lock(mutex_);
    now_ = std::max(now_, until);
  }

  // The delays asked for by the timers of this purpose that wait now, in the
  // order they were scheduled.
  std::vector<Duration> pending(std::string_view purpose) const {
    std::lock_guard lock(mutex_);
    std::vector<Duration> delays;
    for (const auto& entry : entries_)
      if (entry->purpose == purpose) delays.push_back(entry->delay);
    return delays;
  }

  // Every delay ever asked for under this purpose, in order.
  std::vector<Duration> history(std::string_view purpose) const {
    std::lock_guard lock(mutex_);
    std::vector<Duration> delays;
    for (const auto& [name, delay] : history_)
      if (name == purpose) delays.push_back(delay);
    return delays;
  }

 private:
  struct Entry final : Timer {
    Entry(ManualCloudTimers* owner, std::string name, Duration wait, Duration when, std::function<void()> work)
        : timers(owner), purpose(std::move(name)), delay(wait), due(when), onFire(std::move(work)) {
      timers->history_.emplace_back(purpose, delay);
    }
    void cancel() override { timers->remove(this); }
    void fire() { onFire(); }

    ManualCloudTimers* timers;
    std::string purpose;
    Duration delay;
    Duration due;
    std::function<void()> onFire;
  };

  std::shared_ptr<Entry> takeDue(Duration until) {
    std::lock_guard lock(mutex_);
    auto soonest = std::min_element(entries_.begin(), entries_.end(),
                                    [](const auto& a, const auto& b) { return a->due < b->due; });
    if (soonest == entries_.end() || (*soonest)->due > until) return nullptr;
    std::shared_ptr<Entry> entry = *soonest;
    entries_.erase(soonest);
    now_ = std::max(now_, entry->due);
    return entry;
  }

  void remove(const Entry* entry) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& candidate) { return candidate.get() == entry; });
  }

  mutable std::mutex mutex_;
  Duration now_{};
  std::vector<std::shared_ptr<Entry>> entries_;
  std::vector<std::pair<std::string, Duration>> history_;
};

}  // namespace varnox::testcloud
