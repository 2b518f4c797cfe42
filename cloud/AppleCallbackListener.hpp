#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "cloud/AppleSignInCallback.hpp"
#include "platform/http/LoopbackHttpListener.hpp"

namespace varnox {

// How long the Apple sign-in's loopback listener waits, in all and per step.
struct AppleListenerTimings {
  std::chrono::milliseconds overall{180'000};
  std::chrono::milliseconds acceptWait{500};
  std::chrono::milliseconds receiveTimeout{5'000};
  // One connection is read for at most this long, however slowly its bytes
  // come, so that no client can hold the listener past its deadline.
  std::chrono::milliseconds perConnection{10'000};
};

// The one-shot listener of one Apple sign-in, blocking: serves "/favicon.ico"
// with the not-found answer and drops unusable requests while it waits, and
// ends with the first other request. The browser is shown the signed-in page
// when the callback checks out and the failed page when it does not. Returns
// the callback's outcome or throws its error; throws the 408 time-out when
// the deadline passes (or a stop is requested) first. The listening socket
// is closed on every way out.
AppleWebOAuthResult listenForAppleCallback(platform::LoopbackHttpListener& listener, const std::string& state,
                                           const AppleListenerTimings& timings, std::stop_token stop = {});

}  // namespace varnox
