#include "platform/http/BeastHttpClient.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "platform/http/BeastDial.hpp"
#include "platform/http/HeaderText.hpp"

namespace varnox::platform {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Strand = net::strand<net::io_context::executor_type>;

class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual void cancel() = 0;
};

HttpError::Code readFailure(const boost::system::error_code& error) {
  if (error == beast::error::timeout) return HttpError::Code::timedOut;
  if (error == http::error::body_limit || error == http::error::header_limit || error == http::error::buffer_overflow)
    return HttpError::Code::replyTooLarge;
  // The parser's own errors mean that the bytes were not HTTP; the others
  // that the connection ended before the reply did.
  bool notHttp = error.category() == http::make_error_code(http::error::bad_version).category();
  if (notHttp && error != http::error::end_of_stream && error != http::error::partial_message)
    return HttpError::Code::unreadableReply;
  return HttpError::Code::connectionLost;
}

template <typename Stream>
class BasicExchange final : public Exchange, public std::enable_shared_from_this<BasicExchange<Stream>> {
 public:
  BasicExchange(Strand strand, std::shared_ptr<net::ssl::context> tls, ServiceUrl url,
                http::request<http::string_body> request, const HttpRequest& options, HttpClient::Completion done)
      : strand_(strand),
        stream_(makeStream(strand, tls)),
        tls_(std::move(tls)),
        resolver_(strand),
        deadline_(strand),
        url_(std::move(url)),
        request_(std::move(request)),
        stepTimeout_(std::min(options.idleTimeout, options.timeout)),
        totalTimeout_(options.timeout),
        done_(std::move(done)) {
    parser_.body_limit(options.maxReplyBytes);
  }

  void start() {
    net::post(strand_, [self = this->shared_from_this()] { self->begin(); });
  }

  void cancel() override {
    net::post(strand_, [self = this->shared_from_this()] { self->abort(HttpError::Code::cancelled); });
  }

 private:
  static Stream makeStream(Strand strand, const std::shared_ptr<net::ssl::context>& tls) {
    if constexpr (beastdial::isTls<Stream>) {
      return Stream(strand, *tls);
    } else {
      return Stream(strand);
    }
  }

  void begin() {
    if (finished_) return;
    deadline_.expires_after(totalTimeout_);
    deadline_.async_wait([self = this->shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->abort(HttpError::Code::timedOut);
    });
    beastdial::dial(stream_, resolver_, url_, stepTimeout_,
                    [self = this->shared_from_this()](std::optional<HttpError::Code> failure) {
                      if (failure) return self->fail(*failure);
                      self->write();
                    });
  }

  void write() {
    if (finished_) return;
    beast::get_lowest_layer(stream_).expires_after(stepTimeout_);
    http::async_write(stream_, request_,
                      [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t) {
                        if (error) {
                          return self->fail(error == beast::error::timeout ? HttpError::Code::timedOut
                                                                           : HttpError::Code::connectionLost);
                        }
                        self->read();
                      });
  }

  void read() {
    if (finished_) return;
    beast::get_lowest_layer(stream_).expires_after(stepTimeout_);
    http::async_read(stream_, buffer_, parser_,
                     [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t) {
                       if (error) return self->fail(readFailure(error));
                       self->succeed();
                     });
  }

  void succeed() {
    if (finished_) return;
    http::response<http::string_body> reply = parser_.release();
    HttpResponse response;
    response.status = reply.result_int();
    for (const auto& field : reply) response.headers.emplace_back(field.name_string(), field.value());
    response.body = std::move(reply.body());
    finish(Outcome<HttpResponse>::success(std::move(response)));
  }

  // A time-out or a cancel that stops whatever step is running.
  void abort(HttpError::Code reason) {
    if (finished_) return;
    abortReason_ = reason;
    resolver_.cancel();
    beast::get_lowest_layer(stream_).cancel();
    fail(reason);
  }

  void fail(HttpError::Code code) {
    if (finished_) return;
    finish(Outcome<HttpResponse>::failure(std::make_exception_ptr(HttpError(abortReason_.value_or(code)))));
  }

  void finish(Outcome<HttpResponse> outcome) {
    finished_ = true;
    deadline_.cancel();
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
    HttpClient::Completion done = std::move(done_);
    done(std::move(outcome));
  }

  Strand strand_;
  Stream stream_;
  std::shared_ptr<net::ssl::context> tls_;
  tcp::resolver resolver_;
  net::steady_timer deadline_;
  ServiceUrl url_;
  http::request<http::string_body> request_;
  http::response_parser<http::string_body> parser_;
  beast::flat_buffer buffer_;
  std::chrono::milliseconds stepTimeout_;
  std::chrono::milliseconds totalTimeout_;
  HttpClient::Completion done_;
  std::optional<HttpError::Code> abortReason_;
  bool finished_ = false;
};

}  // namespace

struct BeastHttpClient::State {
  DispatchPool* pool = nullptr;
  std::shared_ptr<net::ssl::context> tls;
  std::mutex mutex;
  std::vector<std::weak_ptr<Exchange>> running;

  void track(const std::shared_ptr<Exchange>& exchange) {
    std::lock_guard lock(mutex);
    std::erase_if(running, [](const std::weak_ptr<Exchange>& entry) { return entry.expired(); });
    running.push_back(exchange);
  }
};

BeastHttpClient::BeastHttpClient(const TlsTrust& trust, DispatchPool& pool) : state_(std::make_shared<State>()) {
  state_->pool = &pool;
  state_->tls = makeClientTlsContext(trust);
}

BeastHttpClient::~BeastHttpClient() {
  std::lock_guard lock(state_->mutex);
  for (const std::weak_ptr<Exchange>& entry : state_->running) {
    if (auto exchange = entry.lock()) exchange->cancel();
  }
}

void BeastHttpClient::send(HttpRequest request, Completion done) {
  auto failNow = [&](HttpError::Code code) {
    Strand strand = net::make_strand(state_->pool->context());
    net::post(strand, [done = std::move(done), code] {
      done(Outcome<HttpResponse>::failure(std::make_exception_ptr(HttpError(code))));
    });
  };
  std::optional<ServiceUrl> url = ServiceUrl::parse(request.url);
  if (!url || url->webSocket()) return failNow(HttpError::Code::invalidAddress);
  if (!url->encrypted() && !isLoopbackHost(url->host)) return failNow(HttpError::Code::cleartextRefused);
  if (url->encrypted() && !state_->tls) return failNow(HttpError::Code::secureChannelFailed);

  http::verb verb = http::string_to_verb(request.method);
  if (verb == http::verb::unknown) return failNow(HttpError::Code::invalidRequest);
  http::request<http::string_body> message{verb, url->target, 11};
  message.set(http::field::host, url->hostHeader());
  message.set(http::field::user_agent, "Varnox");
  for (const auto& [name, value] : request.headers) {
    if (!isHeaderName(name) || !isHeaderValue(value)) return failNow(HttpError::Code::invalidRequest);
    message.set(name, value);
  }
  message.keep_alive(false);
  if (request.body) {
    message.body() = std::move(*request.body);
    message.prepare_payload();
  }

  Strand strand = net::make_strand(state_->pool->context());
  std::shared_ptr<Exchange> exchange;
  if (url->encrypted()) {
    auto typed = std::make_shared<BasicExchange<beastdial::TlsStream>>(strand, state_->tls, std::move(*url),
                                                                       std::move(message), request, std::move(done));
    typed->start();
    exchange = typed;
  } else {
    auto typed = std::make_shared<BasicExchange<beastdial::PlainStream>>(strand, nullptr, std::move(*url),
                                                                         std::move(message), request, std::move(done));
    typed->start();
    exchange = typed;
  }
  state_->track(exchange);
}

}  // namespace varnox::platform
