/*
 * Blocks the calling thread in an accept loop until one sign-in is settled. Each connection's
 * request head is reduced to its target, and AppleSignInCallback then judges that target and
 * supplies the bytes sent back. The state and the listener's port go into that judgement, so both
 * must belong to the attempt the browser was sent out for.
 */
#include "cloud/AppleCallbackListener.hpp"

#include <algorithm>
#include <optional>

#include "cloud/CloudError.hpp"

namespace varnox {
namespace {

using Clock = platform::LoopbackHttpListener::Clock;

// Closes the listening socket however the listener ends.
struct ClosedAtExit {
  platform::LoopbackHttpListener& listener;
  ~ClosedAtExit() { listener.close(); }
};

void answer(platform::UniqueFd connection, std::string_view bytes, const AppleListenerTimings& timings) {
  platform::LoopbackHttpListener::writeAll(connection.get(), bytes, timings.receiveTimeout);
  platform::LoopbackHttpListener::finish(std::move(connection));
}

}  // namespace

AppleWebOAuthResult listenForAppleCallback(platform::LoopbackHttpListener& listener, const std::string& state,
                                           const AppleListenerTimings& timings, std::stop_token stop) {
  ClosedAtExit closing{listener};
  Clock::time_point deadline = Clock::now() + timings.overall;
  while (Clock::now() < deadline && !stop.stop_requested()) {
    std::optional<platform::UniqueFd> connection = listener.accept(timings.acceptWait);
    // An empty accept only leads back to the loop condition, which is where a stop request or the
    // deadline is noticed.
    if (!connection) continue;
    platform::LoopbackHttpListener::HeadLimits limits;
    limits.receiveTimeout = timings.receiveTimeout;
    // The earlier limit wins: with the default timings, a connection accepted after 175 s gets the
    // 5 s left of 180 s, not its own 10 s.
    limits.deadline = std::min(deadline, Clock::now() + timings.perConnection);
    std::string head = platform::LoopbackHttpListener::readRequestHead(connection->get(), limits, stop);
    std::optional<std::string> target = AppleSignInCallback::requestTarget(head);
    if (!target) continue;
    if (*target == AppleSignInCallback::faviconPath) {
      answer(std::move(*connection), AppleSignInCallback::notFoundAnswer(), timings);
      continue;
    }
    try {
      AppleWebOAuthResult result = AppleSignInCallback::outcome(*target, listener.port(), state);
      answer(std::move(*connection), AppleSignInCallback::signedInAnswer(), timings);
      return result;
    } catch (...) {
      answer(std::move(*connection), AppleSignInCallback::failedAnswer(), timings);
      // The same exception goes on to the caller once the page is written, and unwinding then
      // closes the listener.
      throw;
    }
  }
  throw cloudError(408, "Timed out waiting for Apple sign-in in browser.");
}

}  // namespace varnox
