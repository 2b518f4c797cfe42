#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace varnox::test {

// Plays a sine tone (48 kHz stereo) into a sound server's default sink
// until destroyed, at the pace of the sink.
class TonePlayer {
 public:
  TonePlayer(const std::string& server, double hertz, float amplitude);
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace varnox::test
