#pragma once

#include <chrono>

namespace varnox::platform {

// When a capture may take its next picture under a frame-rate cap: a whole
// minimum interval after the last one, less a sixteenth of it.
//
// The X server has no refresh of its own: a screen drawn at about the cap's
// rate (an animation on a timer, which itself wakes late or early by a
// millisecond or so) changes a little sooner now and then, and so does one
// drawn at a rate a few percent above the cap. A strict spacing makes each
// such change wait for the rest of the interval; the next one then comes
// sooner still after its picture, waits longer, and so on, until one change
// has waited a whole interval and is lost behind the next: the pictures lag
// the screen by a sawtooth of up to one interval. The sixteenth lets those
// changes through as they come; the pictures stay within about 7 % of the
// cap (64 a second at 60).
class FrameIntervalGate {
 public:
  static constexpr int earlinessDivisor = 16;

  // Before the first picture, any time is allowed.
  bool allows(std::chrono::nanoseconds now) const { return now >= next_; }
  // How long from `now` until a picture is allowed; zero when it is.
  std::chrono::nanoseconds wait(std::chrono::nanoseconds now) const {
    return allows(now) ? std::chrono::nanoseconds(0) : next_ - now;
  }
  // A picture was taken at `now` under a minimum interval of `interval`.
  void took(std::chrono::nanoseconds now, std::chrono::nanoseconds interval) {
    next_ = now + interval - interval / earlinessDivisor;
  }

 private:
  std::chrono::nanoseconds next_ = std::chrono::nanoseconds::min();
};

}  // namespace varnox::platform
