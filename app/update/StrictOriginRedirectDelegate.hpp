#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/update/HttpFileDownload.hpp"
#include "app/update/UpdateOrigin.hpp"
#include "platform/dispatch/BlockingTask.hpp"
#include "platform/http/HttpClient.hpp"

namespace varnox {

// Decides every redirect of the updater's requests: only an address that the
// origin confines to its download folder is followed. A refused redirect ends
// the request with the redirect reply itself, which no caller takes for a
// success.
class StrictOriginRedirectDelegate {
 public:
  explicit StrictOriginRedirectDelegate(UpdateOrigin origin) : origin_(std::move(origin)) {}

  bool allowsRedirect(std::string_view target) const { return origin_.confines(target); }

 private:
  UpdateOrigin origin_;
};

// The reply that ended a chain of redirects, and the address that gave it.
template <typename Reply>
struct FollowedReply {
  std::string url;
  Reply reply;
};

// More hops than this fail the request with UpdateError tooManyRedirects.
inline constexpr int maxRedirectHops = 10;

// One request and the redirects the delegate allows, every hop a new request
// within the first request's overall time-out. The completion runs once, on
// a thread of the dispatch pool.
void getFollowingRedirects(std::shared_ptr<platform::HttpClient> http, platform::HttpRequest request,
                           StrictOriginRedirectDelegate delegate,
                           std::function<void(platform::Outcome<FollowedReply<platform::HttpResponse>>)> done);
void downloadFollowingRedirects(
    std::shared_ptr<platform::FileDownloadClient> downloads, platform::FileDownloadRequest request,
    StrictOriginRedirectDelegate delegate,
    std::function<void(platform::Outcome<FollowedReply<platform::FileDownloadReply>>)> done);

}  // namespace varnox
