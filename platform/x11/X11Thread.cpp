/*
 * Feeds one X connection's thread from a time-ordered queue. Posting adds an entry under the mutex
 * and wakes the loop in run(), which takes the earliest entry once it is due, runs it and looks
 * again. The result of opening travels back to start() through a promise.
 */
#include "platform/x11/X11Thread.hpp"

namespace varnox::platform {

std::unique_ptr<X11Thread> X11Thread::start(const std::string& displayName, std::string& whyNot) {
  std::unique_ptr<X11Thread> thread(new X11Thread);
  std::promise<std::string> opened;
  std::future<std::string> reason = opened.get_future();
  thread->thread_ = std::thread([raw = thread.get(), displayName, promise = std::move(opened)]() mutable {
    raw->run(displayName, std::move(promise));
  });
  // Blocks until run() has tried to open the display; an empty reason means success.
  whyNot = reason.get();
  if (whyNot.empty()) return thread;
  return nullptr;
}

X11Thread::~X11Thread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void X11Thread::postAt(Clock::time_point when, Work work) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace(when, std::move(work));
  }
  wake_.notify_all();
}

void X11Thread::run(const std::string& displayName, std::promise<std::string> opened) {
  std::string whyNot;
  std::unique_ptr<X11Connection> connection = X11Connection::open(displayName, whyNot);
  if (!connection) {
    opened.set_value(whyNot.empty() ? "cannot open X display" : whyNot);
    return;
  }
  opened.set_value({});

  std::unique_lock lock(mutex_);
  while (true) {
    if (!queue_.empty() && queue_.begin()->first <= Clock::now()) {
      Work work = std::move(queue_.begin()->second);
      queue_.erase(queue_.begin());
      // Unlocked while the work runs, so that it can itself post more without deadlocking.
      lock.unlock();
      work(*connection);
      lock.lock();
      continue;
    }
    // Stopping, what is due has run (a waiting sync among it); timed work is dropped.
    if (stopping_) break;
    // Posting ends either wait, and the loop then reads the head afresh, so a new entry due sooner
    // is not missed.
    if (queue_.empty())
      wake_.wait(lock);
    else
      wake_.wait_until(lock, queue_.begin()->first);
  }
  lock.unlock();
  connection.reset();
}

}  // namespace varnox::platform
