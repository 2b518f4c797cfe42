#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/BlockingTask.hpp"
#include "platform/dispatch/DispatchPool.hpp"
#include "platform/http/HttpClient.hpp"
#include "platform/http/TlsTrust.hpp"

namespace varnox::platform {

namespace beastdial {
class ExchangeLauncher;
}

// One GET whose body goes to a file as it arrives, never into memory.
struct FileDownloadRequest {
  // Absolute http or https address; http only to this computer.
  std::string url;
  // The whole exchange, from resolving the host to the last byte.
  std::chrono::milliseconds timeout{30 * 60 * 1000};
  // The longest wait for any one step (connecting, each read and write).
  std::chrono::milliseconds idleTimeout{180'000};
  // The body of a 2xx reply is written here, from the descriptor's current
  // position. Borrowed: it must stay open until the completion has run.
  int destination = -1;
  // A body that announces more, or brings more, is not written beyond this.
  std::uint64_t maxBodyBytes = 0;
};

struct FileDownloadReply {
  // The status and the headers; the body is never kept here.
  HttpResponse head;
  // Bytes written to the destination. Only a 2xx reply has its body read.
  std::uint64_t bodyBytes = 0;
  // Set when the body was larger than the request allowed: its announced
  // length, or what had arrived when reading stopped. Nothing beyond the
  // limit was written.
  std::optional<std::uint64_t> oversizeBytes;
};

// Sends one download and hands its reply, or the error that kept it from
// coming, to the completion exactly once, on a thread of the dispatch pool.
// Every status is a reply. A reply cut short fails with HttpError
// connectionLost, a write to the destination with std::system_error.
class FileDownloadClient {
 public:
  using Completion = std::function<void(Outcome<FileDownloadReply>)>;

  virtual ~FileDownloadClient() = default;
  virtual void download(FileDownloadRequest request, Completion done) = 0;
};

// HTTP/1.1 over Boost.Beast, one connection per download, with the same
// certificate, host-name and cleartext rules as BeastHttpClient.
class BeastFileDownloadClient final : public FileDownloadClient {
 public:
  explicit BeastFileDownloadClient(const TlsTrust& trust = TlsTrust::system(),
                                   DispatchPool& pool = DispatchPool::shared());
  // Cancels every download still running; their completions run with the
  // cancelled error.
  ~BeastFileDownloadClient() override;
  BeastFileDownloadClient(const BeastFileDownloadClient&) = delete;
  BeastFileDownloadClient& operator=(const BeastFileDownloadClient&) = delete;

  void download(FileDownloadRequest request, Completion done) override;

 private:
  std::unique_ptr<beastdial::ExchangeLauncher> launcher_;
};

}  // namespace varnox::platform
