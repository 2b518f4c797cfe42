/*
 * Sorts the errors of Beast's reads and writes into the codes a client sees, computes the cap on a
 * reply's raw bytes, and keeps the launcher's list of running exchanges. The list holds them
 * weakly: their own pending handlers keep them alive, and the launcher needs them only to cancel
 * them when it is destroyed.
 */
#include "platform/http/BeastExchange.hpp"

#include <algorithm>
#include <limits>

#include <boost/beast/http/error.hpp>

namespace varnox::platform::beastdial {

HttpError::Code readFailure(const boost::system::error_code& error) {
  if (error == beast::error::timeout) return HttpError::Code::timedOut;
  if (error == http::error::body_limit || error == http::error::header_limit || error == http::error::buffer_overflow)
    return HttpError::Code::replyTooLarge;
  // The parser's own errors mean that the bytes were not HTTP; the others
  // that the connection ended before the reply did.
  bool notHttp = error.category() == http::make_error_code(http::error::bad_version).category();
  // These two share the parser's category although they mean a stream that stopped early, so they
  // are excluded by name.
  if (notHttp && error != http::error::end_of_stream && error != http::error::partial_message)
    return HttpError::Code::unreadableReply;
  return HttpError::Code::connectionLost;
}

std::uint64_t replyBytesFor(std::uint64_t bodyBytes) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // Tested before multiplying, since a huge limit would wrap round to a tiny cap. A body limit of
  // 8 MiB gives 65,536 + 16,777,216 = 16,842,752 bytes.
  if (bodyBytes > (most - readBufferBytes) / 2) return most;
  return readBufferBytes + 2 * bodyBytes;
}

HttpError::Code writeFailure(const boost::system::error_code& error) {
  return error == beast::error::timeout ? HttpError::Code::timedOut : HttpError::Code::connectionLost;
}

ExchangeLauncher::ExchangeLauncher(const TlsTrust& trust, DispatchPool& pool)
    : pool_(&pool), tls_(makeClientTlsContext(trust)) {}

ExchangeLauncher::~ExchangeLauncher() {
  std::lock_guard lock(mutex_);
  for (const std::weak_ptr<RunningExchange>& entry : running_) {
    // `Exchange::cancel` only posts to its strand, so no completion runs under this lock.
    if (auto exchange = entry.lock()) exchange->cancel();
  }
}

std::optional<HttpError::Code> ExchangeLauncher::refusalOf(const std::optional<ServiceUrl>& url) const {
  if (!url || url->webSocket()) return HttpError::Code::invalidAddress;
  if (!url->encrypted() && !isLoopbackHost(url->host)) return HttpError::Code::cleartextRefused;
  // `launch` dereferences the context for a TLS stream, so a null one has to be refused here.
  if (url->encrypted() && !tls_) return HttpError::Code::secureChannelFailed;
  return std::nullopt;
}

void ExchangeLauncher::track(const std::shared_ptr<RunningExchange>& exchange) {
  std::lock_guard lock(mutex_);
  // Pruning at each launch keeps the list from growing with every request ever sent.
  std::erase_if(running_, [](const std::weak_ptr<RunningExchange>& entry) { return entry.expired(); });
  running_.push_back(exchange);
}

}  // namespace varnox::platform::beastdial
