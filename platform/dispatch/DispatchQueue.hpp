#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <type_traits>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "platform/base/Check.hpp"
#include "platform/dispatch/DispatchPool.hpp"

namespace varnox::platform {

// A serial queue: work items run one at a time, in the order they were
// queued, on some thread of the pool. State owned by a component is touched
// only on its queue.
class DispatchQueue {
 public:
  using Executor = boost::asio::strand<boost::asio::io_context::executor_type>;
  using Duration = std::chrono::steady_clock::duration;

  explicit DispatchQueue(std::string label, DispatchPool& pool = DispatchPool::shared());
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const { return label_; }
  Executor executor() const { return strand_; }
  // True while the calling thread runs a work item of this queue.
  bool isCurrent() const { return strand_.running_in_this_thread(); }

  void async(std::function<void()> work) const;
  // As async, but run at once on the calling thread when that is a thread
  // of the queue's pool and the queue has nothing to do: a hand-off between
  // queues of one pool then wakes no other thread. The work may run before
  // this returns.
  void dispatch(std::function<void()> work) const;
  // Runs the work once, `delay` from now (monotonic clock).
  void after(Duration delay, std::function<void()> work) const;

  // Runs the work on the queue and waits for its result or exception. Only
  // where waiting is allowed (DispatchPool::mayWaitFor): from the queue
  // itself, or any other thread of its pool, it could wait forever, and a
  // thread of a pool that must never wait would hold up every queue of it,
  // so either is a programming error.
  template <typename F>
  std::invoke_result_t<F> sync(F&& work) const {
    VARNOX_CHECK(DispatchPool::mayWaitFor(*pool_));
    using R = std::invoke_result_t<F>;
    std::packaged_task<R()> task(std::forward<F>(work));
    std::future<R> result = task.get_future();
    boost::asio::post(strand_, [&task] { task(); });
    return result.get();
  }

 private:
  std::string label_;
  DispatchPool* pool_;
  Executor strand_;
};

}  // namespace varnox::platform
