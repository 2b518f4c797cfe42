#pragma once

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace varnox::platform {

// The threads that run every dispatch queue. Queues are strands on this pool,
// so its threads must never block for long: blocking loops run as a
// BlockingTask on a thread of their own.
class DispatchPool {
 public:
  explicit DispatchPool(unsigned threadCount);
  ~DispatchPool();
  DispatchPool(const DispatchPool&) = delete;
  DispatchPool& operator=(const DispatchPool&) = delete;

  // The process-wide pool, sized to the machine; it lives until the process ends.
  static DispatchPool& shared();

  boost::asio::io_context& context() { return context_; }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace varnox::platform
