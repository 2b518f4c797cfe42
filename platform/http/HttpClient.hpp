#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/BlockingTask.hpp"

namespace varnox::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  // "GET", "POST", "PATCH", "DELETE", ...
  std::string method = "GET";
  // Absolute http or https address; http only to this computer.
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  // The whole exchange, from resolving the host to the last byte of the reply.
  std::chrono::milliseconds timeout{60'000};
  // The longest wait for any one step (connecting, each read and write).
  std::chrono::milliseconds idleTimeout{15'000};
  // A reply body above this fails the request.
  std::size_t maxReplyBytes = 8 * 1024 * 1024;
};

struct HttpResponse {
  unsigned status = 0;
  HttpHeaders headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// Sends one request and hands its reply, or the HttpError that kept it from
// coming, to the completion exactly once, on a thread of the dispatch pool.
// Every status is a reply; only a request that got none fails.
class HttpClient {
 public:
  using Completion = std::function<void(Outcome<HttpResponse>)>;

  virtual ~HttpClient() = default;
  virtual void send(HttpRequest request, Completion done) = 0;
};

}  // namespace varnox::platform
