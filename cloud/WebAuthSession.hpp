#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/Error.hpp"
#include "platform/dispatch/BlockingTask.hpp"

namespace varnox {

// The user's own cancel of a browser sign-in: callers stay silent about it.
inline constexpr std::string_view webAuthErrorDomain = "VarnoxWebAuth";
inline constexpr int webAuthCancelledCode = 1;

DomainError webAuthCancelledError();
// True for the cancel error, whichever way it travelled.
bool isWebAuthCancelled(const std::exception_ptr& failure);

// A sign-in page shown in the user's browser, with its cookies, that ends
// when the browser is sent to an address of the sign-in's callback scheme.
// Every call and every completion is on the main thread.
class WebAuthSession {
 public:
  using Completion = std::function<void(platform::Outcome<std::string>)>;

  virtual ~WebAuthSession() = default;

  // Opens `url` and completes exactly once: with the first callback address
  // (scheme `callbackScheme`), with the cancel error, or with another error.
  // An empty address means that the session ended with neither.
  // False, with nothing opened and `done` dropped, when the session cannot
  // start (one is waiting already, or the browser cannot be reached).
  virtual bool start(const std::string& url, const std::string& callbackScheme, Completion done) = 0;
  // Ends the waiting session with the cancel error; nothing when none waits.
  virtual void cancel() = 0;
};

}  // namespace varnox
