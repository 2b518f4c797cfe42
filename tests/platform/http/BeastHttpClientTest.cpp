#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "core/cloud/CloudAuthResponse.hpp"
#include "core/codec/JsonText.hpp"
#include "platform/base/UniqueFd.hpp"
#include "platform/http/BeastHttpClient.hpp"
#include "tests/platform/http/HttpTestSupport.hpp"
#include "tests/support/cloud/StandInCloud.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;
using testcloud::StandInCloud;

StandInCloud::Options overTls(std::vector<std::string> hosts = {"127.0.0.1", "localhost"}) {
  StandInCloud::Options options;
  options.tls = true;
  options.certificateHosts = std::move(hosts);
  options.relay = false;
  return options;
}

HttpRequest signUp(const std::string& base) {
  HttpRequest request;
  request.method = "POST";
  request.url = base + "/v1/auth/register";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = R"({"email":"ada@example.com","password":"correct horse"})";
  return request;
}

TEST(BeastHttpClientTest, TalksToAServerWhoseCertificateChainsToTheTrust) {
  StandInCloud cloud(overTls());
  BeastHttpClient client(TlsTrust::only(cloud.authorityPem()));
  Outcome<HttpResponse> reply = fetch(client, signUp(cloud.baseUrl()));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.get().status, 200u);
  EXPECT_TRUE(decodeJsonText<CloudAuthResponse>(reply.get().body).has_value());
  EXPECT_EQ(reply.get().header("content-type"), "application/json");
}

TEST(BeastHttpClientTest, RefusesAnUntrustedChainAndACertificateForAnotherName) {
  StandInCloud wrongName(overTls({"other.invalid"}));
  StandInCloud rightName(overTls());
  testcloud::TestCertificateAuthority stranger;
  struct Case {
    const char* what;
    StandInCloud& cloud;
    TlsTrust trust;
  };
  const Case cases[] = {
      {"the system's store only", rightName, TlsTrust::system()},
      {"another authority", rightName, TlsTrust::only(stranger.certificatePem())},
      {"a certificate for another host", wrongName, TlsTrust::only(wrongName.authorityPem())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BeastHttpClient client(c.trust);
    Outcome<HttpResponse> reply = fetch(client, signUp(c.cloud.baseUrl()));
    EXPECT_EQ(failureOf(reply), HttpError::Code::certificateRejected);
    EXPECT_EQ(c.cloud.requests().size(), 0u);
  }
}

TEST(BeastHttpClientTest, SendsCleartextOnlyToThisComputer) {
  StandInCloud cloud;
  BeastHttpClient client;
  struct Case {
    std::string url;
    std::optional<HttpError::Code> failure;
  };
  const Case cases[] = {
      {"http://192.0.2.10/v1/me", HttpError::Code::cleartextRefused},
      {"http://example.com/v1/me", HttpError::Code::cleartextRefused},
      {"http://user@127.0.0.1/v1/me", HttpError::Code::invalidAddress},
      {"ws://127.0.0.1/v1/ws", HttpError::Code::invalidAddress},
      {"not a url", HttpError::Code::invalidAddress},
      {"http://localhost:" + std::to_string(cloud.port()) + "/v1/me", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpRequest request;
    request.url = c.url;
    Outcome<HttpResponse> reply = fetch(client, request);
    EXPECT_EQ(failureOf(reply), c.failure);
    if (!c.failure) {
      EXPECT_EQ(reply.get().status, 401u);
    }
  }
  EXPECT_EQ(cloud.requests().size(), 1u);
}

TEST(BeastHttpClientTest, AServerThatStopsAnsweringTimesOut) {
  StandInCloud cloud;
  cloud.holdRoute("GET", "/v1/me");
  BeastHttpClient client;
  struct Case {
    const char* what;
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds idle;
  };
  for (const Case& c : {Case{"whole exchange", 300ms, 10'000ms}, Case{"one silent step", 10'000ms, 300ms}}) {
    SCOPED_TRACE(c.what);
    HttpRequest request;
    request.url = cloud.baseUrl() + "/v1/me";
    request.timeout = c.timeout;
    request.idleTimeout = c.idle;
    Outcome<HttpResponse> reply = fetch(client, request);
    EXPECT_EQ(failureOf(reply), HttpError::Code::timedOut);
  }
  EXPECT_EQ(cloud.heldCount("GET", "/v1/me"), 2);
}

TEST(BeastHttpClientTest, RefusesOversizedRepliesAndHeadersThatWouldSplitTheRequest) {
  StandInCloud cloud;
  cloud.failRoute("GET", "/v1/me", 200, "", -1, std::string(4096, 'x'));
  BeastHttpClient client;
  HttpRequest large;
  large.url = cloud.baseUrl() + "/v1/me";
  large.maxReplyBytes = 1024;
  Outcome<HttpResponse> tooLarge = fetch(client, large);
  EXPECT_EQ(failureOf(tooLarge), HttpError::Code::replyTooLarge);

  for (std::pair<std::string, std::string> header :
       {std::pair<std::string, std::string>{"Authorization", "Bearer a\r\nX-Injected: 1"},
        {"Bad Name", "value"},
        {"", "value"},
        {"X-Nul", std::string("a\0b", 3)}}) {
    HttpRequest request;
    request.url = cloud.baseUrl() + "/v1/auth/logout";
    request.method = "POST";
    request.headers = {header};
    Outcome<HttpResponse> refused = fetch(client, request);
    EXPECT_EQ(failureOf(refused), HttpError::Code::invalidRequest) << header.first;
  }
  HttpRequest unknownMethod;
  unknownMethod.url = cloud.baseUrl() + "/v1/me";
  unknownMethod.method = "FETCH ME";
  Outcome<HttpResponse> refused = fetch(client, unknownMethod);
  EXPECT_EQ(failureOf(refused), HttpError::Code::invalidRequest);
  EXPECT_EQ(cloud.requestCount("POST", "/v1/auth/logout"), 0);
}

TEST(BeastHttpClientTest, APortWithoutListenerCannotBeConnectedTo) {
  // Bound but not listening: the port stays ours and refuses connections.
  UniqueFd bound(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(bound.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::getsockname(bound.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

  BeastHttpClient client;
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1/me";
  Outcome<HttpResponse> reply = fetch(client, request);
  EXPECT_EQ(failureOf(reply), HttpError::Code::cannotConnect);
}

TEST(BeastHttpClientTest, EveryStatusIsAReplyWithItsBody) {
  StandInCloud cloud;
  cloud.failRoute("DELETE", "/v1/devices/*", 404, "Device not found.");
  BeastHttpClient client;
  HttpRequest request;
  request.method = "DELETE";
  request.url = cloud.baseUrl() + "/v1/devices/abc";
  Outcome<HttpResponse> reply = fetch(client, request);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.get().status, 404u);
  EXPECT_EQ(reply.get().body, R"({"error":{"message":"Device not found."}})");
}

TEST(BeastHttpClientTest, DestroyingTheClientCancelsWhatIsStillRunning) {
  StandInCloud cloud;
  cloud.holdRoute("GET", "/v1/me");
  Awaited<Outcome<HttpResponse>> reply;
  {
    BeastHttpClient client;
    HttpRequest request;
    request.url = cloud.baseUrl() + "/v1/me";
    client.send(request, reply.callback());
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (cloud.heldCount("GET", "/v1/me") == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(cloud.heldCount("GET", "/v1/me"), 1);
  }
  Outcome<HttpResponse> cancelled = reply.get();
  EXPECT_EQ(failureOf(cancelled), HttpError::Code::cancelled);
}

}  // namespace
}  // namespace varnox::platform
