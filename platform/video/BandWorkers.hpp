#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varnox::platform {

// A fixed team of threads that runs one job split into bands: the caller
// runs band 0 and the workers the others, and run() returns once every band
// is done. The threads wait between jobs, so a job costs no thread start.
class BandWorkers {
 public:
  // `threads` counts the caller: 1 runs everything on the caller.
  explicit BandWorkers(unsigned threads);
  ~BandWorkers();
  BandWorkers(const BandWorkers&) = delete;
  BandWorkers& operator=(const BandWorkers&) = delete;

  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }
  // Runs band(i) for i in 0 .. threads()-1. One job at a time.
  void run(const std::function<void(unsigned)>& band);

 private:
  void work(unsigned index);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(unsigned)>* job_ = nullptr;
  std::uint64_t generation_ = 0;
  unsigned pending_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace varnox::platform
