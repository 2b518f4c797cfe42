/*
 * Runs the monitor recorder against a sound server started by the test and checks the recorded
 * tone, the order of the times and the reasons given for failures. The recorder's callbacks feed a
 * Recording, while the test thread waits on it for samples or a failure.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/audio/PulseMonitorRecorder.hpp"
#include "tests/support/pulse/PulseServer.hpp"
#include "tests/support/pulse/ToneAnalysis.hpp"
#include "tests/support/pulse/TonePlayer.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;

// Collects what the recorder's callbacks deliver. The mutex guards all the fields, since the
// callbacks may run on another thread than the waiting test.
class Recording {
 public:
  void add(std::span<const float> samples, std::chrono::nanoseconds time) {
    std::lock_guard lock(mutex_);
    // Equal times are allowed; only a time before the previous one counts as going backwards.
    if (!times_.empty() && time < times_.back()) backwards_ = true;
    times_.push_back(time);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    changed_.notify_all();
  }
  void fail(const std::string& why) {
    std::lock_guard lock(mutex_);
    failure_ = why;
    changed_.notify_all();
  }
  // Waits for `count` samples past the first `skip`, then returns them.
  std::vector<float> samples(std::size_t skip, std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return samples_.size() >= skip + count; });
    // The wait may have ended by its time-out: too few samples give an empty vector, which callers
    // take as a failure.
    if (samples_.size() < skip + count) return {};
    return {samples_.begin() + static_cast<long>(skip), samples_.begin() + static_cast<long>(skip + count)};
  }
  std::string failure() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return !failure_.empty(); });
    return failure_;
  }
  bool wentBackwards() {
    std::lock_guard lock(mutex_);
    return backwards_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> samples_;
  std::vector<std::chrono::nanoseconds> times_;
  bool backwards_ = false;
  std::string failure_;
};

// The callbacks hold `recording` by reference, so it must outlive the recorder. The tests declare
// it first, which destroys it last.
std::unique_ptr<PulseMonitorRecorder> record(const std::string& server, Recording& recording) {
  std::string whyNot;
  auto recorder = PulseMonitorRecorder::start(
      server, [&](std::span<const float> samples, std::chrono::nanoseconds time) { recording.add(samples, time); },
      [&](const std::string& why) { recording.fail(why); }, whyNot);
  // An ASSERT cannot be used in a function that returns a value, so callers check the pointer
  // again.
  EXPECT_TRUE(recorder) << whyNot;
  return recorder;
}

TEST(PulseMonitorRecorderTest, RecordsAToneThatIsPlayedIntoTheDefaultSink) {
  test::PulseServer server;
  Recording recording;
  auto recorder = record(server.server(), recording);
  ASSERT_TRUE(recorder);
  test::TonePlayer tone(server.server(), 1000, 0.5f);

  // The sink plays silence until the tone arrives: look well after that.
  std::vector<float> heard;
  // A window of 48000 samples is half a second of stereo at 48 kHz. The loop tries up to 16
  // windows, eight seconds of sound, and stops at the first one loud enough to hold the tone.
  for (std::size_t skip = 0; skip < 48000 * 2 * 8; skip += 48000) {
    heard = recording.samples(skip, 48000);
    if (!heard.empty() && test::peakOf(heard) > 0.4f) break;
  }
  ASSERT_FALSE(heard.empty());
  EXPECT_NEAR(test::toneFrequency(heard, 2, 48000), 1000, 10);
  EXPECT_NEAR(test::peakOf(heard), 0.5, 0.02);
  EXPECT_FALSE(recording.wentBackwards());
}

TEST(PulseMonitorRecorderTest, AServerThatGoesAwayEndsRecordingWithTheReason) {
  test::PulseServer server;
  Recording recording;
  auto recorder = record(server.server(), recording);
  ASSERT_TRUE(recorder);
  // The recorder is already running here, so the loss must come through the failure callback and
  // not through `whyNot`.
  server.stop();
  EXPECT_EQ(recording.failure(), "the sound server went away");
}

TEST(PulseMonitorRecorderTest, NoServerIsRefusedWithTheReason) {
  std::string whyNot;
  auto recorder = PulseMonitorRecorder::start("unix:/nonexistent/varnox/native", nullptr, nullptr, whyNot);
  EXPECT_EQ(recorder, nullptr);
  // Finding the text at position 0 makes this a prefix check; the rest of the message may vary.
  EXPECT_EQ(whyNot.rfind("cannot reach the sound server: ", 0), 0u) << whyNot;
}

}  // namespace
}  // namespace varnox::platform
