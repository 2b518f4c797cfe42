#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varnox::platform {

// A fixed team of threads that runs one job split into bands. The caller
// works on the job too, and every thread takes the next band that nobody
// has taken yet, so a worker that is slow to wake up (a busy machine) only
// leaves its share to the others instead of holding the job up. The threads
// wait between jobs, so a job costs no thread start and no allocation.
class BandWorkers {
 public:
  // `threads` counts the caller: 1 runs everything on the caller.
  explicit BandWorkers(unsigned threads);
  ~BandWorkers();
  BandWorkers(const BandWorkers&) = delete;
  BandWorkers& operator=(const BandWorkers&) = delete;

  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }
  // Runs band(i) once for every i in 0 .. bands-1 and returns when all are
  // done. One job at a time.
  void run(unsigned bands, const std::function<void(unsigned)>& band);

 private:
  void work();
  // Takes and runs bands of the job `generation` until none is left.
  void takeBands(std::uint32_t generation, unsigned bands, const std::function<void(unsigned)>& band);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // The job's generation in the high half and its next band in the low
  // half, so a late worker can never take a band of a later job.
  std::atomic<std::uint64_t> next_{0};
  std::atomic<unsigned> finished_{0};
  const std::function<void(unsigned)>* job_ = nullptr;  // guarded by mutex_
  unsigned bands_ = 0;                                  // guarded by mutex_
  std::uint32_t generation_ = 0;                        // guarded by mutex_
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace varnox::platform
