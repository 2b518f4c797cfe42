/*
 * Sends a request and follows its redirects one by one, for replies kept in memory and for
 * downloads alike. Both public functions build a Chain and call `send`; `received` then either
 * changes the address and sends again, or hands the final outcome to `done`. The pending callback
 * holds the Chain, which keeps it alive between hops. Deadline and hop count span the whole chain.
 */
#include "app/update/StrictOriginRedirectDelegate.hpp"

#include <algorithm>

#include "app/update/UpdateError.hpp"
#include "platform/http/HttpError.hpp"

namespace varnox {
namespace {

using Clock = std::chrono::steady_clock;
using platform::Outcome;

// Other 3xx codes, such as 300 and 304, count as final replies.
bool isRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// These overloads let Chain read status and headers the same way from either reply type.
const platform::HttpResponse& headOf(const platform::HttpResponse& reply) { return reply; }
const platform::HttpResponse& headOf(const platform::FileDownloadReply& reply) { return reply.head; }

// One hop of a chain: `Client` is HttpClient or FileDownloadClient, `Request`
// its request, `Reply` its reply.
template <typename Client, typename Request, typename Reply>
struct Chain : std::enable_shared_from_this<Chain<Client, Request, Reply>> {
  std::shared_ptr<Client> client;
  Request request;
  StrictOriginRedirectDelegate delegate;
  Clock::time_point deadline;
  int hops = 0;
  std::function<void(Outcome<FollowedReply<Reply>>)> done;

  // `deadline` reads the member `request`, not the moved-from `r`; this relies on `request` being
  // declared before `deadline`.
  Chain(std::shared_ptr<Client> c, Request r, StrictOriginRedirectDelegate d,
        std::function<void(Outcome<FollowedReply<Reply>>)> finished)
      : client(std::move(c)),
        request(std::move(r)),
        delegate(std::move(d)),
        deadline(Clock::now() + request.timeout),
        done(std::move(finished)) {}

  void send() {
    // Each hop gets only what is left: of 30 s, a first hop of 12 s leaves 18 s. Less than a whole
    // millisecond is cut to 0 and counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) {
      return done(Outcome<FollowedReply<Reply>>::failure(
          std::make_exception_ptr(platform::HttpError(platform::HttpError::Code::timedOut))));
    }
    request.timeout = left;
    auto onReply = [self = this->shared_from_this()](Outcome<Reply> outcome) { self->received(std::move(outcome)); };
    if constexpr (std::is_same_v<Client, platform::HttpClient>) {
      client->send(request, std::move(onReply));
    } else {
      client->download(request, std::move(onReply));
    }
  }

  void received(Outcome<Reply> outcome) {
    if (!outcome.ok()) return done(Outcome<FollowedReply<Reply>>::failure(outcome.error()));
    const platform::HttpResponse& head = headOf(outcome.get());
    std::optional<std::string> location = head.header("Location");
    if (isRedirect(head.status) && location) {
      std::optional<std::string> target = resolveRedirect(request.url, *location);
      // A Location that cannot be resolved or is not allowed falls through to the end, where the
      // redirect reply itself is the result.
      if (target && delegate.allowsRedirect(*target)) {
        // Ten redirects are followed; the eleventh fails the chain.
        if (++hops > maxRedirectHops) {
          return done(Outcome<FollowedReply<Reply>>::failure(std::make_exception_ptr(UpdateError::tooManyRedirects())));
        }
        // The next relative Location is resolved against this new address, not the first one.
        request.url = std::move(*target);
        return send();
      }
    }
    // `request.url` is by now the address that gave this reply, which callers check against their
    // origin.
    done(Outcome<FollowedReply<Reply>>::success(FollowedReply<Reply>{request.url, std::move(outcome.get())}));
  }
};

}  // namespace

void getFollowingRedirects(std::shared_ptr<platform::HttpClient> http, platform::HttpRequest request,
                           StrictOriginRedirectDelegate delegate,
                           std::function<void(Outcome<FollowedReply<platform::HttpResponse>>)> done) {
  std::make_shared<Chain<platform::HttpClient, platform::HttpRequest, platform::HttpResponse>>(
      std::move(http), std::move(request), std::move(delegate), std::move(done))
      ->send();
}

// With BeastFileDownloadClient a redirect's own body is never written, so the next hop finds the
// destination untouched.
void downloadFollowingRedirects(std::shared_ptr<platform::FileDownloadClient> downloads,
                                platform::FileDownloadRequest request, StrictOriginRedirectDelegate delegate,
                                std::function<void(Outcome<FollowedReply<platform::FileDownloadReply>>)> done) {
  std::make_shared<Chain<platform::FileDownloadClient, platform::FileDownloadRequest, platform::FileDownloadReply>>(
      std::move(downloads), std::move(request), std::move(delegate), std::move(done))
      ->send();
}

}  // namespace varnox
