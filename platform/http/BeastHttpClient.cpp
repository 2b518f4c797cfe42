/*
 * Sends an HTTP/1.1 request over its own connection and gathers the whole reply in memory. `send`
 * checks the address, method and headers on the caller's thread, then has the launcher start a
 * plain or a TLS exchange; a refusal reaches the completion through the pool instead. Once
 * connected, the exchange writes the request, reads the reply part by part and turns the parsed
 * message into an HttpResponse.
 */
#include "platform/http/BeastHttpClient.hpp"

#include <algorithm>

#include <boost/beast/http.hpp>

#include "platform/http/BeastExchange.hpp"
#include "platform/http/HeaderText.hpp"

namespace varnox::platform {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using beastdial::Strand;

// The request and the parser are members because the asynchronous operations refer to them until
// they complete; each handler's shared pointer to the exchange keeps both alive that long.
template <typename Stream>
class BasicExchange final : public beastdial::Exchange<BasicExchange<Stream>, Stream, HttpResponse> {
  using Base = beastdial::Exchange<BasicExchange<Stream>, Stream, HttpResponse>;

 public:
  // A step never gets more time than the whole exchange: a timeout of 5 s with an idle timeout of
  // 15 s gives steps of 5 s.
  BasicExchange(Strand strand, std::shared_ptr<boost::asio::ssl::context> tls, ServiceUrl url,
                http::request<http::string_body> request, const HttpRequest& options, HttpClient::Completion done)
      : Base(strand, std::move(tls), std::move(url),
             {.total = options.timeout, .step = std::min(options.idleTimeout, options.timeout)},
             beastdial::replyBytesFor(options.maxReplyBytes), std::move(done)),
        request_(std::move(request)) {
    // Replaces the parser's default limit, so it has to come before the first read. It counts body
    // bytes alone; the larger cap given to the base counts the framing too.
    parser_.body_limit(options.maxReplyBytes);
  }

 private:
  void onConnected() override { this->writeRequest(request_, &BasicExchange::read); }

  // One part of the reply at a time (the head, a chunk's size line, a piece
  // of body), so that the bytes of the framing count as well as the body's:
  // a read that parsed on for as long as parts kept coming would never
  // return to count them.
  void read() {
    if (this->finished()) return;
    this->armStep();
    http::async_read_some(this->stream(), this->buffer(), parser_,
                          [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t taken) {
                            if (self->finished()) return;
                            if (error) return self->fail(beastdial::readFailure(error));
                            // Counted before the test for completion, so a reply whose last part
                            // passes the cap still fails.
                            if (!self->took(taken)) return;
                            if (self->parser_.is_done()) return self->succeed();
                            self->read();
                          });
  }

  void succeed() {
    if (this->finished()) return;
    http::response<http::string_body> reply = parser_.release();
    HttpResponse response;
    response.status = reply.result_int();
    // Repeated fields such as Set-Cookie become separate entries.
    for (const auto& field : reply) response.headers.emplace_back(field.name_string(), field.value());
    response.body = std::move(reply.body());
    this->finish(Outcome<HttpResponse>::success(std::move(response)));
  }

  http::request<http::string_body> request_;
  http::response_parser<http::string_body> parser_;
};

}  // namespace

BeastHttpClient::BeastHttpClient(const TlsTrust& trust, DispatchPool& pool)
    : launcher_(std::make_unique<beastdial::ExchangeLauncher>(trust, pool)) {}

BeastHttpClient::~BeastHttpClient() = default;

void BeastHttpClient::send(HttpRequest request, Completion done) {
  beastdial::ExchangeLauncher& launcher = *launcher_;
  // Moves `done` out, so it may run once at most, and `send` must return straight after it.
  auto failNow = [&](HttpError::Code code) { launcher.failSoon(std::move(done), code); };
  std::optional<ServiceUrl> url = ServiceUrl::parse(request.url);
  if (std::optional<HttpError::Code> refusal = launcher.refusalOf(url)) return failNow(*refusal);

  http::verb verb = http::string_to_verb(request.method);
  // The method is matched with regard to case: `GET` is known, `get` is refused.
  if (verb == http::verb::unknown) return failNow(HttpError::Code::invalidRequest);
  http::request<http::string_body> message{verb, url->target, 11};
  message.set(http::field::host, url->hostHeader());
  message.set(http::field::user_agent, "Varnox");
  for (const auto& [name, value] : request.headers) {
    if (!isHeaderName(name) || !isHeaderValue(value)) return failNow(HttpError::Code::invalidRequest);
    // `set` replaces a field of the same name, so a caller's Host or User-Agent overrides the one
    // above, and of repeated names only the last is sent.
    message.set(name, value);
  }
  // Follows the copied headers, so that a Connection field among them cannot keep the connection
  // open.
  message.keep_alive(false);
  if (request.body) {
    message.body() = std::move(*request.body);
    // Derives the length field from the body, so it has to follow the move.
    message.prepare_payload();
  }
  // The constructor reads only the time-outs and the size limit of `request`, and does so before
  // `launch` returns, so a reference is enough even though the body has been moved out.
  launcher.launch<BasicExchange>(std::move(*url), std::move(message), request, std::move(done));
}

}  // namespace varnox::platform
