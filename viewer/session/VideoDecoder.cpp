/*
 * Queues frames and control jobs under one mutex and runs them in order on a single thread that
 * owns the decoding state. One condition variable serves both the worker waiting for jobs and
 * callers waiting for the queue to drain. When too many frames wait, the queue is rebuilt around a
 * key frame, while resets keep their place.
 */
#include "viewer/session/VideoDecoder.hpp"

namespace varnox {

VideoDecoder::VideoDecoder() : VideoDecoder(Options{}) {}

// thread_ is declared last, so the mutex, queue and state are all constructed before run() can
// touch them.
VideoDecoder::VideoDecoder(Options options) : options_(options), state_(options.threads), thread_([this] { run(); }) {}

VideoDecoder::~VideoDecoder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void VideoDecoder::setCallbacks(VideoDecoderCallbacks callbacks) {
  std::lock_guard lock(mutex_);
  // A job already running keeps the set it took; later jobs take the new one.
  callbacks_ = std::make_shared<const VideoDecoderCallbacks>(std::move(callbacks));
}

void VideoDecoder::decode(ReassembledVideoFrame frame) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (waitingFrames_ >= options_.queueLimit) {
      // Decoding starts over at a key frame: this one, or else the newest
      // one waiting, which is kept so that a burst still shows a picture;
      // every other waiting frame goes, and anything after waits for a key.
      const Job* restart = nullptr;
      if (!frame.isKeyframe) {
        for (const Job& job : jobs_) {
          const auto* waiting = std::get_if<ReassembledVideoFrame>(&job);
          if (waiting != nullptr && waiting->isKeyframe) restart = &job;
        }
      }
      // With a key frame to restart from, older skip jobs are dropped, as they would only ask for
      // another key frame.
      const bool startsOver = frame.isKeyframe || restart != nullptr;
      std::deque<Job> kept;
      for (Job& job : jobs_) {
        const bool dropped = std::holds_alternative<ReassembledVideoFrame>(job)
                                 ? &job != restart
                                 : startsOver && std::holds_alternative<SkipToKeyFrame>(job);
        if (!dropped) kept.push_back(std::move(job));
      }
      jobs_ = std::move(kept);
      // With a limit of 3 and key K, then P1 and P2 waiting, an arriving P3 leaves K and a skip
      // job in the queue, and a count of 1.
      waitingFrames_ = restart != nullptr ? 1 : 0;
      if (!frame.isKeyframe) {
        jobs_.emplace_back(SkipToKeyFrame{});
        changed_.notify_all();
        return;
      }
    }
    jobs_.emplace_back(std::move(frame));
    ++waitingFrames_;
  }
  changed_.notify_all();
}

void VideoDecoder::reset() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.emplace_back(Reset{});
  }
  changed_.notify_all();
}

void VideoDecoder::drain() {
  std::unique_lock lock(mutex_);
  // A job leaves the queue before it runs, so an empty queue alone does not mean the work is done.
  changed_.wait(lock, [this] { return stopping_ || (jobs_.empty() && !busy_); });
}

void VideoDecoder::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Only frames count towards the limit, so resets and skips do not use up places.
    if (std::holds_alternative<ReassembledVideoFrame>(job)) --waitingFrames_;
    busy_ = true;
    std::shared_ptr<const VideoDecoderCallbacks> held = callbacks_;
    const VideoDecoderCallbacks& callbacks = *held;
    // The lock is released while the job runs, so other threads can queue frames meanwhile and a
    // callback may call decode() or reset() without deadlock.
    lock.unlock();
    if (auto* frame = std::get_if<ReassembledVideoFrame>(&job)) {
      state_.decode(*frame, callbacks);
    } else if (std::holds_alternative<Reset>(job)) {
      state_.reset();
    } else {
      state_.skipToKeyFrame(callbacks);
    }
    lock.lock();
    busy_ = false;
    // Wakes drain(), which sleeps on the same condition variable; busy_ has to be cleared first
    // for its test to pass.
    if (jobs_.empty()) changed_.notify_all();
  }
}

}  // namespace varnox
