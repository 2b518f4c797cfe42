/*
 * Runs the HTTP client against loopback servers and checks how each exchange ends: with a reply,
 * whatever its status, or with one HttpError code. Most tests send through fetch, which blocks
 * until the completion arrives, and read the code with failureOf, which is empty when a reply
 * came. Where a request must be refused early, the server's own counters show that it never
 * arrived.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "platform/base/UniqueFd.hpp"
#include "platform/http/BeastHttpClient.hpp"
#include "tests/platform/http/EndlessReplyServer.hpp"
#include "tests/platform/http/HttpTestSupport.hpp"
#include "tests/platform/http/ScriptedWebServer.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;
using testweb::TestCertificateAuthority;

// Leaves everything but the address at its default, so that a test sets just the fields it is
// about.
HttpRequest get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  return request;
}

TEST(BeastHttpClientTest, TalksToAServerWhoseCertificateChainsToTheTrust) {
  TestCertificateAuthority authority;
  ScriptedWebServer server(&authority);
  server.reply("/v1/me", {200, R"({"ok":true})"});
  BeastHttpClient client(TlsTrust::only(authority.certificatePem()));
  Outcome<HttpResponse> reply = fetch(client, get(server.url("/v1/me")));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.get().status, 200u);
  EXPECT_EQ(reply.get().body, R"({"ok":true})");
  EXPECT_EQ(reply.get().header("content-type"), "application/json");
}

TEST(BeastHttpClientTest, RefusesAnUntrustedChainAndACertificateForAnotherName) {
  TestCertificateAuthority authority;
  TestCertificateAuthority stranger;
  ScriptedWebServer rightName(&authority);
  ScriptedWebServer wrongName(&authority, {"other.invalid"});
  struct Case {
    const char* what;
    ScriptedWebServer& server;
    TlsTrust trust;
  };
  // Each row breaks one condition. In the first two the name fits but the chain ends at an
  // authority outside the trust; in the third the chain fits but the certificate names
  // other.invalid while the URL says 127.0.0.1.
  const Case cases[] = {
      {"the system's store only", rightName, TlsTrust::system()},
      {"another authority", rightName, TlsTrust::only(stranger.certificatePem())},
      {"a certificate for another host", wrongName, TlsTrust::only(authority.certificatePem())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BeastHttpClient client(c.trust);
    Outcome<HttpResponse> reply = fetch(client, get(c.server.url("/v1/me")));
    EXPECT_EQ(failureOf(reply), HttpError::Code::certificateRejected);
    // The rejection has to come during the handshake, before the request with its headers goes
    // out.
    EXPECT_EQ(c.server.totalRequests(), 0);
  }
}

TEST(BeastHttpClientTest, SendsCleartextOnlyToThisComputer) {
  ScriptedWebServer server;
  server.reply("/v1/me", {401, "{}"});
  BeastHttpClient client;
  struct Case {
    std::string url;
    std::optional<HttpError::Code> failure;
  };
  // The first two addresses are well formed but would carry cleartext to another computer. The
  // next three are refused as addresses, two of them although they point to loopback. Only the
  // last row reaches the server, hence the total of 1 at the end.
  const Case cases[] = {
      {"http://192.0.2.10/v1/me", HttpError::Code::cleartextRefused},
      {"http://example.com/v1/me", HttpError::Code::cleartextRefused},
      {"http://user@127.0.0.1/v1/me", HttpError::Code::invalidAddress},
      {"ws://127.0.0.1/v1/ws", HttpError::Code::invalidAddress},
      {"not a url", HttpError::Code::invalidAddress},
      {"http://localhost:" + std::to_string(server.port()) + "/v1/me", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Outcome<HttpResponse> reply = fetch(client, get(c.url));
    EXPECT_EQ(failureOf(reply), c.failure);
    if (!c.failure) {
      EXPECT_EQ(reply.get().status, 401u);
    }
  }
  EXPECT_EQ(server.totalRequests(), 1);
}

TEST(BeastHttpClientTest, AServerThatStopsAnsweringTimesOut) {
  ScriptedWebServer server;
  server.hold("/v1/me");
  BeastHttpClient client;
  struct Case {
    const char* what;
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds idle;
  };
  // In each row one limit is 300 ms and the other 10 s, so the short one runs out first and each
  // limit is tried by itself.
  for (const Case& c : {Case{"whole exchange", 300ms, 10'000ms}, Case{"one silent step", 10'000ms, 300ms}}) {
    SCOPED_TRACE(c.what);
    HttpRequest request = get(server.url("/v1/me"));
    request.timeout = c.timeout;
    request.idleTimeout = c.idle;
    Outcome<HttpResponse> reply = fetch(client, request);
    EXPECT_EQ(failureOf(reply), HttpError::Code::timedOut);
  }
  // Both requests arrived and were left unanswered, so the time-outs struck while waiting for the
  // reply and not while connecting.
  EXPECT_EQ(server.held(), 2);
}

TEST(BeastHttpClientTest, RefusesOversizedRepliesAndHeadersThatWouldSplitTheRequest) {
  ScriptedWebServer server;
  server.reply("/big", {200, std::string(4096, 'x')});
  BeastHttpClient client;
  HttpRequest large = get(server.url("/big"));
  // The scripted body has 4096 bytes, four times what is allowed here.
  large.maxReplyBytes = 1024;
  Outcome<HttpResponse> tooLarge = fetch(client, large);
  EXPECT_EQ(failureOf(tooLarge), HttpError::Code::replyTooLarge);

  // A line break inside a value would end that header, and the rest would go out as a header of
  // its own, here X-Injected. The NUL row passes the length 3 explicitly, because a plain C string
  // would end at the NUL and leave the valid value "a".
  for (std::pair<std::string, std::string> header :
       {std::pair<std::string, std::string>{"Authorization", "Bearer a\r\nX-Injected: 1"},
        {"Bad Name", "value"},
        {"", "value"},
        {"X-Nul", std::string("a\0b", 3)}}) {
    HttpRequest request = get(server.url("/v1/auth/logout"));
    request.method = "POST";
    request.headers = {header};
    Outcome<HttpResponse> refused = fetch(client, request);
    EXPECT_EQ(failureOf(refused), HttpError::Code::invalidRequest) << header.first;
  }
  HttpRequest unknownMethod = get(server.url("/v1/me"));
  // Spaces separate the parts of a request line, so a method with a space in it would shift the
  // target.
  unknownMethod.method = "FETCH ME";
  Outcome<HttpResponse> refused = fetch(client, unknownMethod);
  EXPECT_EQ(failureOf(refused), HttpError::Code::invalidRequest);
  // No refused request was counted under its path, so the client turned them down before the
  // server got one.
  EXPECT_EQ(server.requests("/v1/auth/logout") + server.requests("/v1/me"), 0);
}

// Each part of a reply that a server can make endless, the framing of a
// chunked body included, ends the request as too large, not by a time-out,
// after little more than the limits allow was sent.
TEST(BeastHttpClientTest, ARepliesPartsThatNeverEndAreTooLarge) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Makes framing dwarf content: each piece is 4009 bytes long and carries one byte of body. If
  // only body bytes counted, the limit of 65536 would let through about 262 MB.
  const std::string extension = ";e=" + std::string(4000, 'x');
  struct Case {
    const char* what;
    std::string opening;
    std::string repeated;
  };
  // The opening is sent once and decides which part of the reply the client is reading; the
  // repeated text then keeps that part from ending. For the chunk size, for example, zeros follow
  // each other and the line break that would complete the size never comes.
  const Case cases[] = {
      {"a status line", "HTTP/1.1 200 ", "O"},
      {"a header", "HTTP/1.1 200 OK\r\nX-Long: ", "a"},
      {"the header fields", "HTTP/1.1 200 OK\r\n", "X-Field: value\r\n"},
      {"a body without a length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", std::string(4096, 'b')},
      {"a chunk extension", chunked + "1;e=", "x"},
      {"a chunk size", chunked, "0"},
      {"chunks of one byte, each with a long extension", chunked, "1" + extension + "\r\nx\r\n"},
      {"a trailer field", chunked + "0\r\nX-Trailer: ", "t"},
      {"the trailer fields", chunked + "0\r\n", "X-Trailer: t\r\n"},
  };
  BeastHttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EndlessReplyServer server(c.opening, c.repeated);
    HttpRequest request = get(server.url("/downloads/latest.json"));
    // Both time limits exceed the 20 s that fetch waits, so a client that relied on them would
    // make fetch throw and could not pass by timing out.
    request.timeout = 60s;
    request.idleTimeout = 30s;
    request.maxReplyBytes = 64 * 1024;
    Outcome<HttpResponse> reply = fetch(client, request);
    EXPECT_EQ(failureOf(reply), HttpError::Code::replyTooLarge);
    // What the kernel's socket buffers hold comes on top of what was read.
    EXPECT_LT(server.sent(), 32u * 1024 * 1024);
  }
}

TEST(BeastHttpClientTest, APortWithoutListenerCannotBeConnectedTo) {
  // Bound but not listening: the port stays ours and refuses connections.
  UniqueFd bound(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(bound.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // The bind asked for port 0, which lets the kernel choose one; getsockname writes the chosen
  // port back into address. The descriptor stays open to the end of the test, so no other process
  // can take the port and start listening.
  socklen_t length = sizeof(address);
  ASSERT_EQ(::getsockname(bound.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

  BeastHttpClient client;
  Outcome<HttpResponse> reply = fetch(client, get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"));
  EXPECT_EQ(failureOf(reply), HttpError::Code::cannotConnect);
}

TEST(BeastHttpClientTest, EveryStatusIsAReplyWithItsBodyAndTheRequestGoesOutAsAsked) {
  ScriptedWebServer server;
  server.reply("/v1/devices/abc", {404, R"({"error":{"message":"Device not found."}})"});
  BeastHttpClient client;
  HttpRequest request = get(server.url("/v1/devices/abc"));
  request.method = "DELETE";
  Outcome<HttpResponse> reply = fetch(client, request);
  // A 404 is still a successful outcome: failure means that no usable reply came, and judging the
  // status is left to the caller.
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.get().status, 404u);
  EXPECT_EQ(reply.get().body, R"({"error":{"message":"Device not found."}})");
}

TEST(BeastHttpClientTest, DestroyingTheClientCancelsWhatIsStillRunning) {
  ScriptedWebServer server;
  server.hold("/v1/me");
  // Lives outside the inner block so that the completion can be collected after the client is
  // gone.
  Awaited<Outcome<HttpResponse>> reply;
  {
    BeastHttpClient client;
    client.send(get(server.url("/v1/me")), reply.callback());
    // Waits until the server holds the request, so that the client is destroyed in the middle of
    // an exchange and not before it has sent anything.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.held() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(server.held(), 1);
  }
  // Destroying the client must complete the callback, not drop it; without a completion, get()
  // would throw after its 20 s.
  Outcome<HttpResponse> cancelled = reply.get();
  EXPECT_EQ(failureOf(cancelled), HttpError::Code::cancelled);
}

}  // namespace
}  // namespace varnox::platform
