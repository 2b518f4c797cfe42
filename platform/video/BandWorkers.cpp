#include "platform/video/BandWorkers.hpp"

#include <algorithm>

namespace varnox::platform {

BandWorkers::BandWorkers(unsigned threads) {
  threads = std::max(1u, threads);
  for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

BandWorkers::~BandWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void BandWorkers::run(unsigned bands, const std::function<void(unsigned)>& band) {
  if (bands == 0) return;
  // One band is the caller's: waking the workers would only cost it a wait.
  if (workers_.empty() || bands == 1) {
    for (unsigned i = 0; i < bands; ++i) band(i);
    return;
  }
  std::uint32_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = ++generation_;
    job_ = &band;
    bands_ = bands;
    finished_.store(0);
    next_.store(static_cast<std::uint64_t>(generation) << 32);
  }
  wake_.notify_all();
  takeBands(generation, bands, band);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return finished_.load() == bands; });
  job_ = nullptr;
}

void BandWorkers::takeBands(std::uint32_t generation, unsigned bands, const std::function<void(unsigned)>& band) {
  std::uint64_t current = next_.load();
  while (true) {
    if (static_cast<std::uint32_t>(current >> 32) != generation) return;
    auto index = static_cast<std::uint32_t>(current);
    if (index >= bands) return;
    if (!next_.compare_exchange_weak(current, current + 1)) continue;
    band(index);
    if (finished_.fetch_add(1) + 1 == bands) {
      std::lock_guard lock(mutex_);
      done_.notify_one();
    }
    current = next_.load();
  }
}

void BandWorkers::work() {
  std::uint32_t seen = 0;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || (job_ != nullptr && generation_ != seen); });
    if (stopping_) return;
    seen = generation_;
    const std::function<void(unsigned)>* job = job_;
    unsigned bands = bands_;
    lock.unlock();
    // The job stays alive while any of its bands is untaken or running:
    // run() waits for all of them, and a band of it can only be taken while
    // its generation is current.
    takeBands(seen, bands, *job);
    lock.lock();
  }
}

}  // namespace varnox::platform
