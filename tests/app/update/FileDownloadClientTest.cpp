/*
 * Runs the file download client against local servers and checks both the reply and the bytes that
 * reached the destination. Each download writes to an in-memory file through a descriptor that the
 * test keeps, and download() turns the callback into a blocking call. The cases cover the size
 * limit, requests refused before connecting, endless framing, the idle time-out and cancelling by
 * destruction.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/update/HttpFileDownload.hpp"
#include "platform/base/UniqueFd.hpp"
#include "tests/platform/http/EndlessReplyServer.hpp"
#include "tests/platform/http/HttpTestSupport.hpp"
#include "tests/platform/http/ScriptedWebServer.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;

// A file in memory that the body goes to.
struct Destination {
  UniqueFd fd{::memfd_create("download", MFD_CLOEXEC)};

  std::string contents() const {
    // Four times the 1024 bytes that requestFor() allows, so bytes written past the limit would
    // show up here. pread() leaves the file offset alone, and a failed read counts as empty.
    std::string bytes(4096, '\0');
    ssize_t n = ::pread(fd.get(), bytes.data(), bytes.size(), 0);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
  }
};

FileDownloadRequest requestFor(const std::string& url, const Destination& destination) {
  FileDownloadRequest request;
  request.url = url;
  // The request only borrows the descriptor; the Destination must live until the download has
  // ended.
  request.destination = destination.fd.get();
  request.maxBodyBytes = 1024;
  return request;
}

// Blocks until the callback has delivered, so the client must not need this thread to finish its
// work.
Outcome<FileDownloadReply> download(FileDownloadClient& client, FileDownloadRequest request) {
  Awaited<Outcome<FileDownloadReply>> reply;
  client.download(std::move(request), reply.callback());
  return reply.get();
}

TEST(FileDownloadClientTest, TheBodyGoesToTheFileOverTlsAndOnlyUpToTheLimit) {
  testweb::TestCertificateAuthority authority;
  ScriptedWebServer server(&authority);
  server.reply("/small", {200, "package bytes"});
  server.reply("/big", {200, std::string(2000, 'x')});
  BeastFileDownloadClient client(TlsTrust::only(authority.certificatePem()));

  Destination small;
  Outcome<FileDownloadReply> fetched = download(client, requestFor(server.url("/small"), small));
  ASSERT_TRUE(fetched.ok());
  EXPECT_EQ(fetched.get().head.status, 200);
  EXPECT_EQ(fetched.get().bodyBytes, 13u);
  EXPECT_FALSE(fetched.get().oversizeBytes);
  EXPECT_EQ(small.contents(), "package bytes");

  Destination big;
  Outcome<FileDownloadReply> cut = download(client, requestFor(server.url("/big"), big));
  ASSERT_TRUE(cut.ok());
  // The reply counts as fetched but names the full 2000 bytes, and the file stays empty: the body
  // was turned down whole and not cut at 1024.
  EXPECT_EQ(cut.get().oversizeBytes, 2000u);
  EXPECT_EQ(big.contents(), "");
}

TEST(FileDownloadClientTest, RefusesWhatTheHttpClientRefusesBeforeConnecting) {
  ScriptedWebServer server;
  BeastFileDownloadClient client;
  Destination file;
  struct Case {
    const char* what;
    std::string url;
    int destination;
    HttpError::Code code;
  };
  const Case cases[] = {
      {"not an address", "no address", file.fd.get(), HttpError::Code::invalidAddress},
      {"a WebSocket", server.url("/file", true), file.fd.get(), HttpError::Code::invalidAddress},
      {"cleartext off this computer", "http://192.0.2.1/file", file.fd.get(), HttpError::Code::cleartextRefused},
      {"no destination", server.url("/file"), -1, HttpError::Code::invalidRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileDownloadRequest request = requestFor(c.url, file);
    request.destination = c.destination;
    Outcome<FileDownloadReply> reply = download(client, request);
    EXPECT_EQ(failureOf(reply), c.code);
  }
  // The refusals for the WebSocket address and the missing destination name this server, so a
  // count of zero shows that they came before a request was sent.
  EXPECT_EQ(server.totalRequests(), 0);
}

TEST(FileDownloadClientTest, AChunkedBodyWhoseFramingNeverEndsIsTooLargeAndWritesNothingPastTheLimit) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::string opening;
    std::string repeated;
  };
  const Case cases[] = {
      {"a header", "HTTP/1.1 200 OK\r\nX-Long: ", "a"},
      {"a chunk extension", chunked + "1;e=", "x"},
      {"chunks of one byte, each with a long extension", chunked, "1;e=" + std::string(4000, 'x') + "\r\nx\r\n"},
      {"the trailer fields", chunked + "0\r\n", "X-Trailer: t\r\n"},
  };
  BeastFileDownloadClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EndlessReplyServer server(c.opening, c.repeated);
    Destination file;
    FileDownloadRequest request = requestFor(server.url("/downloads/a.deb"), file);
    Outcome<FileDownloadReply> reply = download(client, request);
    EXPECT_EQ(failureOf(reply), HttpError::Code::replyTooLarge);
    EXPECT_LE(file.contents().size(), request.maxBodyBytes);
    // The server would go on sending for ever, so a bounded count shows that the client hung up.
    // The margin leaves room for data already in socket buffers.
    EXPECT_LT(server.sent(), 32u * 1024 * 1024);
  }
}

TEST(FileDownloadClientTest, ASilentServerTimesOutAndDestroyingTheClientCancels) {
  ScriptedWebServer server;
  server.hold("/file");
  Destination file;
  {
    BeastFileDownloadClient client;
    FileDownloadRequest request = requestFor(server.url("/file"), file);
    request.idleTimeout = 300ms;
    Outcome<FileDownloadReply> silent = download(client, request);
    EXPECT_EQ(failureOf(silent), HttpError::Code::timedOut);
  }
  // Declared outside the block so that it outlives the client, whose destruction delivers the last
  // callback.
  Awaited<Outcome<FileDownloadReply>> reply;
  {
    BeastFileDownloadClient client;
    client.download(requestFor(server.url("/file"), file), reply.callback());
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.held() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // The server also counts the request that timed out above, so two means that the second one
    // has arrived and is in flight when the client is destroyed.
    ASSERT_EQ(server.held(), 2);
  }
  Outcome<FileDownloadReply> cancelled = reply.get();
  EXPECT_EQ(failureOf(cancelled), HttpError::Code::cancelled);
}

}  // namespace
}  // namespace varnox::platform
