/*
 * Turns the client's callbacks into blocking calls and its failures into codes that a test can
 * compare. fetch passes send a callback that fulfils a promise, then waits on the matching future;
 * the code helpers rethrow a stored exception to find the HttpError in it.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include "platform/http/HttpClient.hpp"
#include "platform/http/HttpError.hpp"
#include "platform/http/WebSocketConnection.hpp"

namespace varnox::platform {

// Waits for one completion that arrives on a pool thread.
template <typename T>
class Awaited {
 public:
  std::function<void(T)> callback() {
    // The callback shares ownership of the promise, so a completion that comes after the waiting
    // side gave up still has a place to go. It may run once; a second set_value would throw.
    return [promise = promise_](T value) { promise->set_value(std::move(value)); };
  }
  T get() {
    // The bound turns a lost completion into a failed test instead of a hang.
    if (future_.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      throw std::runtime_error("no completion");
    return future_.get();
  }

 private:
  std::shared_ptr<std::promise<T>> promise_ = std::make_shared<std::promise<T>>();
  // Must follow promise_, from which it is initialised.
  std::future<T> future_ = promise_->get_future();
};

inline Outcome<HttpResponse> fetch(HttpClient& client, HttpRequest request) {
  Awaited<Outcome<HttpResponse>> reply;
  client.send(std::move(request), reply.callback());
  return reply.get();
}

// The code of the HttpError a failed outcome holds.
template <typename T>
std::optional<HttpError::Code> failureOf(Outcome<T>& outcome) {
  if (outcome.ok()) return std::nullopt;
  try {
    std::rethrow_exception(outcome.error());
  } catch (const HttpError& error) {
    return error.kind();
  } catch (...) {
    // Reported here because the empty result alone would look like success to the caller.
    ADD_FAILURE() << "not an HttpError";
  }
  return std::nullopt;
}

// Gives an empty result for an exception of another type, without failing the test as failureOf
// does. The pointer must not be null, since rethrowing a null one is undefined.
inline std::optional<HttpError::Code> codeOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const HttpError& error) {
    return error.kind();
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace varnox::platform
