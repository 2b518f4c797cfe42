#include "platform/dispatch/DispatchPool.hpp"

#include <algorithm>

namespace varnox::platform {

DispatchPool::DispatchPool(unsigned threadCount) : work_(boost::asio::make_work_guard(context_)) {
  threadCount = std::max(1u, threadCount);
  threads_.reserve(threadCount);
  for (unsigned i = 0; i < threadCount; ++i) threads_.emplace_back([this] { context_.run(); });
}

DispatchPool::~DispatchPool() {
  work_.reset();
  context_.stop();
  for (std::thread& thread : threads_) thread.join();
}

DispatchPool& DispatchPool::shared() {
  // Queues and timers of static objects may still refer to the pool while the
  // process exits, so it is never destroyed.
  static DispatchPool* pool = new DispatchPool(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  return *pool;
}

}  // namespace varnox::platform
