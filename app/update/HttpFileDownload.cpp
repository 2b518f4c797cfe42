#include "app/update/HttpFileDownload.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "platform/http/BeastDial.hpp"

namespace varnox::platform {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Strand = net::strand<net::io_context::executor_type>;

constexpr std::size_t chunkBytes = 64 * 1024;

class Transfer {
 public:
  virtual ~Transfer() = default;
  virtual void cancel() = 0;
};

HttpError::Code readFailure(const boost::system::error_code& error) {
  if (error == beast::error::timeout) return HttpError::Code::timedOut;
  if (error == http::error::header_limit || error == http::error::buffer_overflow)
    return HttpError::Code::replyTooLarge;
  bool notHttp = error.category() == http::make_error_code(http::error::bad_version).category();
  if (notHttp && error != http::error::end_of_stream && error != http::error::partial_message)
    return HttpError::Code::unreadableReply;
  return HttpError::Code::connectionLost;
}

std::error_code writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

template <typename Stream>
class BasicTransfer final : public Transfer, public std::enable_shared_from_this<BasicTransfer<Stream>> {
 public:
  BasicTransfer(Strand strand, std::shared_ptr<net::ssl::context> tls, ServiceUrl url,
                http::request<http::empty_body> request, const FileDownloadRequest& options,
                FileDownloadClient::Completion done)
      : strand_(strand),
        stream_(makeStream(strand, tls)),
        tls_(std::move(tls)),
        resolver_(strand),
        deadline_(strand),
        url_(std::move(url)),
        request_(std::move(request)),
        stepTimeout_(std::min(options.idleTimeout, options.timeout)),
        totalTimeout_(options.timeout),
        destination_(options.destination),
        maxBodyBytes_(options.maxBodyBytes),
        done_(std::move(done)) {
    // The limit is ours to apply as the bytes arrive.
    parser_.body_limit(boost::none);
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
                        self->readHead();
                      });
  }

  void readHead() {
    if (finished_) return;
    beast::get_lowest_layer(stream_).expires_after(stepTimeout_);
    http::async_read_header(stream_, buffer_, parser_,
                            [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t) {
                              if (error) return self->fail(readFailure(error));
                              self->onHead();
                            });
  }

  void onHead() {
    if (finished_) return;
    const auto& head = parser_.get();
    reply_.head.status = head.result_int();
    for (const auto& field : head) reply_.head.headers.emplace_back(field.name_string(), field.value());
    // Only a success carries the file; any other reply ends here.
    if (reply_.head.status < 200 || reply_.head.status > 299 || parser_.is_done()) return succeed();
    if (boost::optional<std::uint64_t> announced = parser_.content_length(); announced && *announced > maxBodyBytes_) {
      reply_.oversizeBytes = *announced;
      return succeed();
    }
    readBody();
  }

  void readBody() {
    if (finished_) return;
    auto& body = parser_.get().body();
    body.data = chunk_.data();
    body.size = chunk_.size();
    beast::get_lowest_layer(stream_).expires_after(stepTimeout_);
    http::async_read(stream_, buffer_, parser_,
                     [self = this->shared_from_this()](boost::system::error_code error, std::size_t) {
                       if (error == http::error::need_buffer) error = {};
                       if (error) return self->fail(readFailure(error));
                       self->onChunk();
                     });
  }

  void onChunk() {
    if (finished_) return;
    std::size_t arrived = chunk_.size() - parser_.get().body().size;
    if (reply_.bodyBytes + arrived > maxBodyBytes_) {
      reply_.oversizeBytes = reply_.bodyBytes + arrived;
      return succeed();
    }
    if (std::error_code error = writeAll(destination_, chunk_.data(), arrived)) {
      return finish(Outcome<FileDownloadReply>::failure(std::make_exception_ptr(std::system_error(error))));
    }
    reply_.bodyBytes += arrived;
    if (parser_.is_done()) return succeed();
    readBody();
  }

  void succeed() {
    if (finished_) return;
    finish(Outcome<FileDownloadReply>::success(std::move(reply_)));
  }

  void abort(HttpError::Code reason) {
    if (finished_) return;
    abortReason_ = reason;
    resolver_.cancel();
    beast::get_lowest_layer(stream_).cancel();
    fail(reason);
  }

  void fail(HttpError::Code code) {
    if (finished_) return;
    finish(Outcome<FileDownloadReply>::failure(std::make_exception_ptr(HttpError(abortReason_.value_or(code)))));
  }

  void finish(Outcome<FileDownloadReply> outcome) {
    finished_ = true;
    deadline_.cancel();
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
    FileDownloadClient::Completion done = std::move(done_);
    done(std::move(outcome));
  }

  Strand strand_;
  Stream stream_;
  std::shared_ptr<net::ssl::context> tls_;
  tcp::resolver resolver_;
  net::steady_timer deadline_;
  ServiceUrl url_;
  http::request<http::empty_body> request_;
  http::response_parser<http::buffer_body> parser_;
  beast::flat_buffer buffer_;
  std::array<std::uint8_t, chunkBytes> chunk_{};
  std::chrono::milliseconds stepTimeout_;
  std::chrono::milliseconds totalTimeout_;
  int destination_;
  std::uint64_t maxBodyBytes_;
  FileDownloadReply reply_;
  FileDownloadClient::Completion done_;
  std::optional<HttpError::Code> abortReason_;
  bool finished_ = false;
};

}  // namespace

struct BeastFileDownloadClient::State {
  DispatchPool* pool = nullptr;
  std::shared_ptr<net::ssl::context> tls;
  std::mutex mutex;
  std::vector<std::weak_ptr<Transfer>> running;

  void track(const std::shared_ptr<Transfer>& transfer) {
    std::lock_guard lock(mutex);
    std::erase_if(running, [](const std::weak_ptr<Transfer>& entry) { return entry.expired(); });
    running.push_back(transfer);
  }
};

BeastFileDownloadClient::BeastFileDownloadClient(const TlsTrust& trust, DispatchPool& pool)
    : state_(std::make_shared<State>()) {
  state_->pool = &pool;
  state_->tls = makeClientTlsContext(trust);
}

BeastFileDownloadClient::~BeastFileDownloadClient() {
  std::lock_guard lock(state_->mutex);
  for (const std::weak_ptr<Transfer>& entry : state_->running) {
    if (auto transfer = entry.lock()) transfer->cancel();
  }
}

void BeastFileDownloadClient::download(FileDownloadRequest request, Completion done) {
  auto failNow = [&](HttpError::Code code) {
    Strand strand = net::make_strand(state_->pool->context());
    net::post(strand, [done = std::move(done), code] {
      done(Outcome<FileDownloadReply>::failure(std::make_exception_ptr(HttpError(code))));
    });
  };
  std::optional<ServiceUrl> url = ServiceUrl::parse(request.url);
  if (!url || url->webSocket()) return failNow(HttpError::Code::invalidAddress);
  if (!url->encrypted() && !isLoopbackHost(url->host)) return failNow(HttpError::Code::cleartextRefused);
  if (url->encrypted() && !state_->tls) return failNow(HttpError::Code::secureChannelFailed);
  if (request.destination < 0) return failNow(HttpError::Code::invalidRequest);

  http::request<http::empty_body> message{http::verb::get, url->target, 11};
  message.set(http::field::host, url->hostHeader());
  message.set(http::field::user_agent, "Varnox");
  message.keep_alive(false);

  Strand strand = net::make_strand(state_->pool->context());
  std::shared_ptr<Transfer> transfer;
  if (url->encrypted()) {
    auto typed = std::make_shared<BasicTransfer<beastdial::TlsStream>>(strand, state_->tls, std::move(*url),
                                                                       std::move(message), request, std::move(done));
    typed->start();
    transfer = typed;
  } else {
    auto typed = std::make_shared<BasicTransfer<beastdial::PlainStream>>(strand, nullptr, std::move(*url),
                                                                         std::move(message), request, std::move(done));
    typed->start();
    transfer = typed;
  }
  state_->track(transfer);
}

}  // namespace varnox::platform
