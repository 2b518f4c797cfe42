// A server's replies, over a real loopback connection to the real HTTP
// client: status line, headers, bodies by length, in chunks (with
// extensions and trailers) or up to the close. The first byte picks the
// mode. In the rendered mode the harness writes a well-formed reply of the
// status, headers, body and framing the fuzzer chooses, and the client must
// hand over exactly that status, those headers and that body, or refuse a
// body beyond its limit as too large. In the raw mode the bytes go out as
// they are, and whatever the client makes of them is bounded: a body within
// the limit, or an error. Either way the client finishes once the server has
// closed its end.
#include <sys/socket.h>

#include <algorithm>
#include <future>

#include "platform/http/BeastHttpClient.hpp"
#include "platform/http/HttpError.hpp"
#include "platform/http/fuzz/LoopbackServer.hpp"

using namespace varnox;
using namespace varnox::fuzz;

namespace {

constexpr std::size_t limit = 4096;
constexpr unsigned statuses[] = {200, 201, 202, 203, 206, 301, 302, 400, 401, 403, 404, 409, 429, 500, 502, 503};

struct Run {
  LoopbackServer server;
  platform::BeastHttpClient client;
};

Run& run() {
  // Never destroyed: completions on the shared pool may still run while the process exits.
  static Run* made = new Run;
  return *made;
}

std::string letters(FuzzInput& in, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<char>('a' + in.byte() % 26));
  return out;
}

// Visible characters only, so that nothing is trimmed from the value.
std::string visible(FuzzInput& in, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<char>('!' + in.byte() % 94));
  return out;
}

std::string hex(std::size_t value, bool upper) {
  static const char* digits[] = {"0123456789abcdef", "0123456789ABCDEF"};
  std::string out;
  do {
    out.insert(out.begin(), digits[upper][value % 16]);
    value /= 16;
  } while (value != 0);
  return out;
}

struct Rendered {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string bytes;
};

Rendered render(FuzzInput& in) {
  Rendered reply;
  reply.status = statuses[in.byte() % std::size(statuses)];
  const int count = in.byte() % 6;
  for (int i = 0; i < count; ++i) {
    std::string name = "X-" + letters(in, 1 + in.byte() % 8);
    reply.headers.emplace_back(std::move(name), visible(in, in.byte() % 24));
  }
  const int framing = in.byte() % 3;
  reply.body = in.bytes(in.upTo(limit + 1024));
  reply.bytes = "HTTP/1.1 " + std::to_string(reply.status) + " Reason\r\n";
  for (const auto& [name, value] : reply.headers) reply.bytes += name + ": " + value + "\r\n";
  if (framing == 0) {
    reply.bytes += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
  } else if (framing == 1) {
    reply.bytes += "Transfer-Encoding: chunked\r\n\r\n";
    const auto extension = [&] {
      return in.byte() % 4 == 0 ? ";" + letters(in, 1 + in.byte() % 6) + "=" + letters(in, 1 + in.byte() % 6) : "";
    };
    for (std::size_t at = 0; at < reply.body.size();) {
      const std::size_t size = std::min<std::size_t>(1 + in.byte() * 3, reply.body.size() - at);
      reply.bytes += (in.byte() % 2 ? "0" : "") + hex(size, in.byte() % 2) + extension() + "\r\n" +
                     reply.body.substr(at, size) + "\r\n";
      at += size;
    }
    reply.bytes += "0" + extension() + "\r\n";
    for (int i = in.byte() % 3; i > 0; --i) reply.bytes += "Trailer-" + letters(in, 3) + ": " + visible(in, 5) + "\r\n";
    reply.bytes += "\r\n";
  } else {
    reply.bytes += "Connection: close\r\n\r\n" + reply.body;
  }
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Run& r = run();
  FuzzInput in(data + 1, size - 1);
  const bool raw = data[0] % 2 == 1;
  const Rendered reply = raw ? Rendered{0, {}, {}, in.rest()} : render(in);

  platform::HttpRequest request;
  request.url = r.server.url("http", "/v1/fuzz");
  request.timeout = std::chrono::milliseconds(patienceMs);
  request.idleTimeout = std::chrono::milliseconds(patienceMs);
  request.maxReplyBytes = limit;
  std::promise<platform::Outcome<platform::HttpResponse>> done;
  r.client.send(request,
                [&done](platform::Outcome<platform::HttpResponse> outcome) { done.set_value(std::move(outcome)); });

  platform::UniqueFd connection = r.server.accept();
  require(LoopbackServer::readHead(connection.get()).starts_with("GET /v1/fuzz HTTP/1.1\r\n"));
  LoopbackServer::write(connection.get(), reply.bytes);
  ::shutdown(connection.get(), SHUT_WR);
  std::future<platform::Outcome<platform::HttpResponse>> outcome = done.get_future();
  require(outcome.wait_for(std::chrono::milliseconds(patienceMs)) == std::future_status::ready);
  platform::Outcome<platform::HttpResponse> got = outcome.get();

  if (raw) {
    if (got.ok()) require(got.get().body.size() <= limit);
    return 0;
  }
  if (reply.body.size() > limit) {
    require(!got.ok());
    try {
      std::rethrow_exception(got.error());
    } catch (const platform::HttpError& error) {
      require(error.kind() == platform::HttpError::Code::replyTooLarge);
    }
    return 0;
  }
  require(got.ok());
  const platform::HttpResponse& response = got.get();
  require(response.status == reply.status && response.body == reply.body);
  // A name sent twice reads as its first value.
  for (const auto& header : reply.headers) {
    const auto first = std::find_if(reply.headers.begin(), reply.headers.end(),
                                    [&](const auto& other) { return other.first == header.first; });
    require(response.header(header.first) == first->second);
  }
  return 0;
}
