/*
 * Checks the threaded decoder's queue: what is dropped when it overflows, which key frames
 * survive, and how a reset and the destructor act while frames wait. To make that repeatable, a
 * helper blocks the decode thread in its first picture, the test fills the queue behind it, then
 * releases the thread and drains. Pictures are told apart by their times, 1000 for each frame
 * index.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "tests/viewer/session/StreamFrames.hpp"
#include "viewer/session/VideoDecoder.hpp"

namespace varnox {
namespace {

// Holds the decode thread inside its first picture's callback until released,
// so that frames pile up behind it exactly as a slow decoder lets them.
class HeldDecoder {
 public:
  // Waiting on the condition gives up the mutex, so the test can still lock it to see `held` and
  // to set `released`. That flag stays set, so later pictures pass without a stop.
  HeldDecoder() {
    decoder.setCallbacks({[this](DecodedFrame frame) {
                            std::unique_lock lock(mutex);
                            pictures.push_back(frame.ptsUs);
                            held = true;
                            changed.notify_all();
                            changed.wait(lock, [this] { return released; });
                          },
                          [this] {
                            std::lock_guard lock(mutex);
                            ++idrRequests;
                          },
                          nullptr});
  }
  void waitUntilHeld() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return held; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool released = false;
  std::vector<std::uint64_t> pictures;
  int idrRequests = 0;
  // Declared last so that it is destroyed first, while the mutex and lists its callbacks use still
  // exist.
  VideoDecoder decoder{VideoDecoder::Options{2, 3}};
};

std::vector<ReassembledVideoFrame> stream(std::vector<int> keyFrames) {
  test::TestStreamOptions options;
  options.keyFrames = std::move(keyFrames);
  return test::reassembledStream(test::makeTestStream(options, 8), VideoCodec::h264420);
}

TEST(VideoDecoderTest, FramesBeyondTheQueueLimitAreDroppedAndTheDecoderSkipsToTheNextKeyFrame) {
  std::vector<ReassembledVideoFrame> frames = stream({6});
  HeldDecoder held;
  held.decoder.decode(frames[0]);
  // Frame 0 must have left the queue before more are added, or it would take one of the three
  // places and the overflow would come a frame early.
  held.waitUntilHeld();
  for (int i = 1; i <= 3; ++i) held.decoder.decode(frames[i]);  // the queue is full
  held.decoder.decode(frames[4]);                               // and overflows
  held.decoder.decode(frames[5]);                               // waits for a key frame
  held.decoder.decode(frames[6]);
  // Has to come before drain, which would otherwise wait for a thread that is still held.
  held.release();
  held.decoder.drain();
  // Frames 1 to 5 are never shown: the overflow loses 1 to 4, and 5 cannot be decoded without
  // them. Key frame 6 needs none of them.
  EXPECT_EQ(held.pictures, (std::vector<std::uint64_t>{0, 6000}));
  EXPECT_EQ(held.idrRequests, 2);  // on the overflow, and for the delta frame that came before the key frame
}

TEST(VideoDecoderTest, AKeyFrameWaitingInAnOverflowingQueueIsKeptAndShown) {
  std::vector<ReassembledVideoFrame> frames = stream({2});
  HeldDecoder held;
  held.decoder.decode(frames[0]);
  held.waitUntilHeld();
  for (int i = 1; i <= 3; ++i) held.decoder.decode(frames[i]);  // 2 is a key frame
  held.decoder.decode(frames[4]);                               // overflows
  held.release();
  held.decoder.drain();
  // Only key frame 2 is kept from the full queue. Frames 3 and 4, which came after it, are lost,
  // hence the one request.
  EXPECT_EQ(held.pictures, (std::vector<std::uint64_t>{0, 2000}));
  EXPECT_EQ(held.idrRequests, 1);  // for what comes after it
}

TEST(VideoDecoderTest, AKeyFrameThatMeetsAFullQueueReplacesTheWaitingFrames) {
  std::vector<ReassembledVideoFrame> frames = stream({4});
  HeldDecoder held;
  held.decoder.decode(frames[0]);
  held.waitUntilHeld();
  for (int i = 1; i <= 3; ++i) held.decoder.decode(frames[i]);
  held.decoder.decode(frames[4]);
  held.decoder.decode(frames[5]);
  held.release();
  held.decoder.drain();
  EXPECT_EQ(held.pictures, (std::vector<std::uint64_t>{0, 4000, 5000}));
  // Key frame 4 takes the place of frames 1 to 3 and frame 5 builds on it, so nothing has to be
  // asked for.
  EXPECT_EQ(held.idrRequests, 0);
}

TEST(VideoDecoderTest, AResetTakesEffectAfterTheFramesBeforeItAndTheDecoderStopsWithFramesWaiting) {
  std::vector<ReassembledVideoFrame> frames = stream({});
  // Declared outside the block so that they outlive the decoder, whose thread may still call back
  // while it is being destroyed.
  std::mutex mutex;
  std::vector<std::uint64_t> pictures;
  int idrRequests = 0;
  {
    VideoDecoder decoder;
    decoder.setCallbacks({[&](DecodedFrame frame) {
                            std::lock_guard lock(mutex);
                            pictures.push_back(frame.ptsUs);
                          },
                          [&] {
                            std::lock_guard lock(mutex);
                            ++idrRequests;
                          },
                          nullptr});
    decoder.decode(frames[0]);
    decoder.decode(frames[1]);
    decoder.reset();
    // The reset dropped the sets and references, so this delta frame gives the one request and no
    // picture.
    decoder.decode(frames[2]);
    decoder.drain();
    // Declared after the decoder, so it is unlocked before the decoder is destroyed. Otherwise the
    // destructor could wait for a callback that is itself waiting for this mutex.
    std::lock_guard lock(mutex);
    EXPECT_EQ(pictures, (std::vector<std::uint64_t>{0, 1000}));
    EXPECT_EQ(idrRequests, 1);
    // No drain follows. The lock keeps a picture's callback from finishing, so the decoder is
    // destroyed with work still waiting and must stop without hanging.
    for (int i = 0; i < 3; ++i) decoder.decode(frames[0]);
  }
}

}  // namespace
}  // namespace varnox
