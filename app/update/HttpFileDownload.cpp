/*
 * Fetches one address with a GET and writes a successful reply's body to the caller's descriptor,
 * part by part. `download` checks the request, builds the message and launches a BasicTransfer,
 * which runs as a chain of callbacks: send the request, read the header, then alternate between
 * reading a part and writing it out. A step goes on only while the exchange is unfinished, and
 * `reply_` gathers the result until `succeed` moves it out.
 */
#include "app/update/HttpFileDownload.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <boost/beast/http.hpp>

#include "platform/http/BeastExchange.hpp"

namespace varnox::platform {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using beastdial::Strand;

constexpr std::size_t chunkBytes = 64 * 1024;

// Loops because write may take fewer bytes than asked: if 40000 of 65536 go out, the next call
// starts at offset 40000 with 25536 left. An empty error code means all was written, also for size
// 0.
std::error_code writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0) {
      // A signal that came before any byte was written is no failure; the same range is tried
      // again.
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

template <typename Stream>
class BasicTransfer final : public beastdial::Exchange<BasicTransfer<Stream>, Stream, FileDownloadReply> {
  using Base = beastdial::Exchange<BasicTransfer<Stream>, Stream, FileDownloadReply>;

 public:
  // The step limit is capped by the total: with 20 s left overall and an idle limit of 180 s, a
  // step gets 20 s.
  BasicTransfer(Strand strand, std::shared_ptr<boost::asio::ssl::context> tls, ServiceUrl url,
                http::request<http::empty_body> request, const FileDownloadRequest& options,
                FileDownloadClient::Completion done)
      : Base(strand, std::move(tls), std::move(url),
             {.total = options.timeout, .step = std::min(options.idleTimeout, options.timeout)},
             beastdial::replyBytesFor(options.maxBodyBytes), std::move(done)),
        request_(std::move(request)),
        destination_(options.destination),
        maxBodyBytes_(options.maxBodyBytes) {
    // The limit is ours to apply as the bytes arrive.
    parser_.body_limit(boost::none);
  }

 private:
  void onConnected() override { this->writeRequest(request_, &BasicTransfer::readHead); }

  void readHead() {
    if (this->finished()) return;
    this->armStep();
    http::async_read_header(
        this->stream(), this->buffer(), parser_,
        [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t taken) {
          if (error) return self->fail(beastdial::readFailure(error));
          if (self->took(taken)) self->onHead();
        });
  }

  // A reply without a body, such as one with Content-Length 0, is already done here and succeeds
  // with `bodyBytes` 0.
  void onHead() {
    if (this->finished()) return;
    const auto& head = parser_.get();
    reply_.head.status = head.result_int();
    for (const auto& field : head) reply_.head.headers.emplace_back(field.name_string(), field.value());
    // Only a success carries the file; any other reply ends here.
    if (reply_.head.status < 200 || reply_.head.status > 299 || parser_.is_done()) return succeed();
    // An announced length equal to the limit passes. Chunked replies announce none, so `onChunk`
    // has to count as well.
    if (boost::optional<std::uint64_t> announced = parser_.content_length(); announced && *announced > maxBodyBytes_) {
      reply_.oversizeBytes = *announced;
      return succeed();
    }
    readBody();
  }

  void readBody() {
    if (this->finished()) return;
    auto& body = parser_.get().body();
    // Set afresh before each read, because the parser moves both fields on as it fills the chunk.
    body.data = chunk_.data();
    body.size = chunk_.size();
    this->armStep();
    // One part of the body at a time, so that chunks of a byte each with
    // long extensions are counted as they come, not once the buffer is full.
    http::async_read_some(this->stream(), this->buffer(), parser_,
                          [self = this->shared_from_this()](boost::system::error_code error, std::size_t taken) {
                            // need_buffer only says that the chunk is full; `onChunk` empties it
                            // and reading goes on.
                            if (error == http::error::need_buffer) error = {};
                            if (error) return self->fail(beastdial::readFailure(error));
                            if (self->took(taken)) self->onChunk();
                          });
  }

  void onChunk() {
    if (this->finished()) return;
    // After a read, `size` holds the room left over: 65536 minus 60000 unused gives 5536 bytes
    // arrived.
    std::size_t arrived = chunk_.size() - parser_.get().body().size;
    // Tested before writing, so the part that crosses the limit is dropped whole. With a limit of
    // 100000, 65536 written and 40000 arrived, 105536 is reported and the file keeps 65536.
    if (reply_.bodyBytes + arrived > maxBodyBytes_) {
      reply_.oversizeBytes = reply_.bodyBytes + arrived;
      return succeed();
    }
    if (std::error_code error = writeAll(destination_, chunk_.data(), arrived)) {
      // Thrown as std::system_error so that the receiver can tell a local write failure from a
      // network one.
      return this->finish(Outcome<FileDownloadReply>::failure(std::make_exception_ptr(std::system_error(error))));
    }
    reply_.bodyBytes += arrived;
    if (parser_.is_done()) return succeed();
    readBody();
  }

  // Also ends error statuses and oversized bodies, so the receiver must look at the status and
  // `oversizeBytes` itself.
  void succeed() {
    if (this->finished()) return;
    this->finish(Outcome<FileDownloadReply>::success(std::move(reply_)));
  }

  http::request<http::empty_body> request_;
  http::response_parser<http::buffer_body> parser_;
  std::array<std::uint8_t, chunkBytes> chunk_{};
  int destination_;
  std::uint64_t maxBodyBytes_;
  FileDownloadReply reply_;
};

}  // namespace

BeastFileDownloadClient::BeastFileDownloadClient(const TlsTrust& trust, DispatchPool& pool)
    : launcher_(std::make_unique<beastdial::ExchangeLauncher>(trust, pool)) {}

// Defined here because the header only declares ExchangeLauncher, and unique_ptr needs the full
// type to delete it.
BeastFileDownloadClient::~BeastFileDownloadClient() = default;

void BeastFileDownloadClient::download(FileDownloadRequest request, Completion done) {
  beastdial::ExchangeLauncher& launcher = *launcher_;
  auto failNow = [&](HttpError::Code code) { launcher.failSoon(std::move(done), code); };
  std::optional<ServiceUrl> url = ServiceUrl::parse(request.url);
  // Takes the optional itself: an address that did not parse has to be refused here, as the lines
  // below dereference it.
  if (std::optional<HttpError::Code> refusal = launcher.refusalOf(url)) return failNow(*refusal);
  if (request.destination < 0) return failNow(HttpError::Code::invalidRequest);

  http::request<http::empty_body> message{http::verb::get, url->target, 11};
  message.set(http::field::host, url->hostHeader());
  message.set(http::field::user_agent, "Varnox");
  message.keep_alive(false);
  launcher.launch<BasicTransfer>(std::move(*url), std::move(message), request, std::move(done));
}

}  // namespace varnox::platform
