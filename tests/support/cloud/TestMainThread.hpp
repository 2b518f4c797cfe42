#pragma once

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/dispatch/MainExecutor.hpp"

// Header only, like the account helpers beside it.
namespace varnox::testcloud {

// The main thread of a test program's account managers and servers: one loop
// on a thread of its own for the whole run, since sessions and managers that
// outlive a test may still post to it.
inline platform::AsioMainExecutor& testMain() {
  static auto* main = [] {
    auto* executor = new platform::AsioMainExecutor;
    executor->startThread();
    return executor;
  }();
  return *main;
}

// Runs the work on the main thread and waits for its result.
template <typename F>
auto onMain(F&& work) {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
  std::future<R> result = task->get_future();
  testMain().post([task] { (*task)(); });
  return result.get();
}

}  // namespace varnox::testcloud
