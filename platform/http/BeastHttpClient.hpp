#pragma once

#include <memory>

#include "platform/dispatch/DispatchPool.hpp"
#include "platform/http/HttpClient.hpp"
#include "platform/http/TlsTrust.hpp"

namespace varnox::platform {

namespace beastdial {
class ExchangeLauncher;
}

// HTTP/1.1 over Boost.Beast, one connection per request, on strands of the
// dispatch pool. An https address is verified against the trust and the host
// name; an http address is accepted only for this computer's own host.
class BeastHttpClient final : public HttpClient {
 public:
  explicit BeastHttpClient(const TlsTrust& trust = TlsTrust::system(), DispatchPool& pool = DispatchPool::shared());
  // Cancels every request still running; their completions run with the
  // cancelled error.
  ~BeastHttpClient() override;
  BeastHttpClient(const BeastHttpClient&) = delete;
  BeastHttpClient& operator=(const BeastHttpClient&) = delete;

  void send(HttpRequest request, Completion done) override;

 private:
  std::unique_ptr<beastdial::ExchangeLauncher> launcher_;
};

}  // namespace varnox::platform
