#include "platform/video/BandWorkers.hpp"

#include <algorithm>

namespace varnox::platform {

BandWorkers::BandWorkers(unsigned threads) {
  threads = std::max(1u, threads);
  for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this, i] { work(i); });
}

BandWorkers::~BandWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void BandWorkers::run(const std::function<void(unsigned)>& band) {
  if (workers_.empty()) {
    band(0);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = &band;
    pending_ = static_cast<unsigned>(workers_.size());
    ++generation_;
  }
  wake_.notify_all();
  band(0);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
  job_ = nullptr;
}

void BandWorkers::work(unsigned index) {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    const std::function<void(unsigned)>* job = job_;
    lock.unlock();
    (*job)(index);
    lock.lock();
    if (--pending_ == 0) done_.notify_one();
  }
}

}  // namespace varnox::platform
