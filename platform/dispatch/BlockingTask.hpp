#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace varnox::platform {

// A blocking loop (candidate gathering, link establishment, a listener) on a
// thread of its own, never on the dispatch pool. The loop receives a stop
// token and should look at it between its steps: stopping is cooperative.
// Destroying the task requests stop and waits for the loop to return.
class BlockingTask {
 public:
  BlockingTask() = default;
  explicit BlockingTask(std::function<void(std::stop_token)> body) : thread_(std::move(body)) {}
  BlockingTask(BlockingTask&&) noexcept = default;
  BlockingTask& operator=(BlockingTask&&) noexcept = default;
  ~BlockingTask() = default;

  void requestStop() { thread_.request_stop(); }
  // Waits for the loop to return; does nothing when there is none or when
  // called from the loop itself.
  void join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }
  bool running() const { return thread_.joinable(); }

 private:
  std::jthread thread_;
};

// The result of blocking work: its value or the exception it threw.
template <typename T>
class Outcome {
 public:
  static Outcome success(T value) { return Outcome(std::move(value), nullptr); }
  static Outcome failure(std::exception_ptr error) { return Outcome(std::nullopt, std::move(error)); }

  bool ok() const { return value_.has_value(); }
  // The value, or rethrows the failure.
  T& get() {
    if (!value_) std::rethrow_exception(error_);
    return *value_;
  }
  std::exception_ptr error() const { return error_; }

 private:
  Outcome(std::optional<T> value, std::exception_ptr error) : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<T> value_;
  std::exception_ptr error_;
};

// Runs `work` on a thread of its own and hands its outcome to `done` exactly
// once, on that thread, as soon as the work returns or throws. `done` hops to
// whatever queue its owner needs.
template <typename T>
BlockingTask runBlocking(std::function<T(std::stop_token)> work, std::function<void(Outcome<T>)> done) {
  return BlockingTask([work = std::move(work), done = std::move(done)](std::stop_token stop) {
    std::optional<Outcome<T>> outcome;
    try {
      outcome.emplace(Outcome<T>::success(work(stop)));
    } catch (...) {
      outcome.emplace(Outcome<T>::failure(std::current_exception()));
    }
    done(std::move(*outcome));
  });
}

}  // namespace varnox::platform
