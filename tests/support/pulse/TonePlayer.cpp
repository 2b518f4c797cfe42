/*
 * Opens the stream on the constructing thread, so a failed connection throws there, then hands it
 * to a worker that writes sine chunks and frees it.
 */
#include "tests/support/pulse/TonePlayer.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace varnox::test {

TonePlayer::TonePlayer(const std::string& server, double hertz, float amplitude) {
  pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48000, 2};
  int error = 0;
  pa_simple* playback =
      pa_simple_new(server.c_str(), "tone", PA_STREAM_PLAYBACK, nullptr, "tone", &format, nullptr, nullptr, &error);
  if (playback == nullptr) throw std::runtime_error(std::string("cannot play: ") + pa_strerror(error));
  thread_ = std::thread([this, playback, hertz, amplitude] {
    std::vector<float> chunk(480 * 2);
    // Runs on across chunks, keeping the sine's phase continuous.
    long sample = 0;
    while (!stop_.load()) {
      for (std::size_t i = 0; i < chunk.size(); i += 2, ++sample)
        chunk[i] = chunk[i + 1] =
            amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hertz * sample / 48000));
      int ignored = 0;
      // Blocks while the server's buffer is full, which sets the pace; a failed write ends the
      // tone quietly.
      if (pa_simple_write(playback, chunk.data(), chunk.size() * sizeof(float), &ignored) < 0) break;
    }
    pa_simple_free(playback);
  });
}

TonePlayer::~TonePlayer() {
  // Seen between chunks of 480 frames (10 ms); join() would otherwise keep waiting.
  stop_.store(true);
  thread_.join();
}

}  // namespace varnox::test
