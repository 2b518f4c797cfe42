#pragma once

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace varnox::platform {

// The threads that run dispatch queues. Queues are strands on a pool, so
// its threads must never wait: a thread that waited for work of its own
// pool could be the one that work needs, and a few such waits at once leave
// no thread to run anything. So `DispatchQueue::sync` from a pool thread is
// a programming error, and blocking loops run as a BlockingTask on a thread
// of their own. A pool made for waiting (`Threads::mayWait`) is the place
// for work that must wait, such as releasing objects whose destructors stop
// and join threads; its threads still never wait for work of their own pool.
class DispatchPool {
 public:
  enum class Threads { neverWait, mayWait };

  explicit DispatchPool(unsigned threadCount, Threads threads = Threads::neverWait);
  // Joins its threads (join).
  ~DispatchPool();
  DispatchPool(const DispatchPool&) = delete;
  DispatchPool& operator=(const DispatchPool&) = delete;

  // The process-wide pool that runs every queue made without a pool of its
  // own; it lives until the process ends. It has the threads chosen with
  // chooseSharedThreadCount, else half as many as the machine has cores, 2 to 4.
  static DispatchPool& shared();
  // Chooses the shared pool's size; before its first use only.
  static void chooseSharedThreadCount(unsigned threadCount);

  // The process-wide pool made for waiting: a session's media objects,
  // whose making and ending wait for their servers and threads, are made
  // and released on queues of it. It lives until the process ends.
  static DispatchPool& forWaiting();

  // Whether the calling thread may wait for work of `pool`.
  static bool mayWaitFor(const DispatchPool& pool);

  boost::asio::io_context& context() { return context_; }

  // Ends the threads once the item each runs has finished; queued work
  // never runs. For a component that owns its pool and ends its own state
  // itself afterwards. Never from a thread of this pool; idempotent.
  void join();

 private:
  const Threads kind_;
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace varnox::platform
