#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <type_traits>

namespace varnox::test {

// Moves the calling thread into the named network namespace (/run/netns/NAME).
// Throws std::runtime_error when that fails. Sockets made afterwards belong
// to that namespace for good, whichever thread uses them later.
void enterNetworkNamespace(const std::string& name);

// Waits until the kernel counts the device in the namespace as operational,
// which programs there see as IFF_RUNNING; throws std::runtime_error after
// `limit`. A veth's carrier and its frames come first: the operational state
// follows from a kernel worker that namespaces being made and deleted
// elsewhere can hold up for seconds.
void awaitOperationalLink(const std::string& ns, const std::string& device,
                          std::chrono::seconds limit = std::chrono::seconds(30));

// Runs `work` on a new thread inside the namespace and returns its result
// (or rethrows its exception). An empty name runs it in the current one.
template <typename F>
std::invoke_result_t<F> runInNetworkNamespace(const std::string& name, F&& work) {
  using R = std::invoke_result_t<F>;
  std::packaged_task<R()> task([&name, &work]() -> R {
    if (!name.empty()) enterNetworkNamespace(name);
    return work();
  });
  std::future<R> result = task.get_future();
  std::thread(std::move(task)).join();
  return result.get();
}

}  // namespace varnox::test
