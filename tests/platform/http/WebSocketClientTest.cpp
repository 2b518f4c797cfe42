#include <gtest/gtest.h>

#include <thread>

#include "core/codec/JsonText.hpp"
#include "platform/http/WebSocketConnection.hpp"
#include "tests/platform/http/HttpTestSupport.hpp"
#include "tests/support/cloud/StandInCloud.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;
using testcloud::StandInCloud;

constexpr const char* deviceId = "3b0c0b6e-4a7c-4d1e-9a55-0c5b1f2d9e01";

StandInCloud::Options overTls(std::vector<std::string> hosts = {"127.0.0.1", "localhost"}) {
  StandInCloud::Options options;
  options.tls = true;
  options.certificateHosts = std::move(hosts);
  options.relay = false;
  return options;
}

WebSocketRequest signalling(StandInCloud& cloud, const std::optional<std::string>& token) {
  std::string base = cloud.baseUrl();
  WebSocketRequest request;
  request.url = (cloud.options().tls ? "wss" : "ws") + base.substr(base.find(':')) + "/v1/ws?device_id=" + deviceId +
                "&role=both";
  if (token) request.headers = {{"Authorization", "Bearer " + *token}};
  return request;
}

Outcome<WebSocketMessage> nextMessage(WebSocketConnection& socket) {
  Awaited<Outcome<WebSocketMessage>> message;
  socket.receive(message.callback());
  return message.get();
}

bool pong(WebSocketConnection& socket) {
  Awaited<bool> answered;
  socket.ping(answered.callback());
  return answered.get();
}

void waitFor(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(condition());
}

TEST(WebSocketClientTest, UpgradesOverTlsSendsQueuedTextAndAnswersPings) {
  StandInCloud cloud(overTls());
  CloudAuthResponse account = cloud.createAccount("ada@example.com", "pw");
  WebSocketClient client(TlsTrust::only(cloud.authorityPem()));
  std::shared_ptr<WebSocketConnection> socket = client.connect(signalling(cloud, account.access_token));
  // Sent before the upgrade finished: they wait for it and keep their order.
  socket->sendText(R"({"type":"first"})", [](std::exception_ptr) { ADD_FAILURE() << "send failed"; });
  socket->sendText(R"({"type":"second"})", [](std::exception_ptr) { ADD_FAILURE() << "send failed"; });

  Outcome<WebSocketMessage> snapshot = nextMessage(*socket);
  ASSERT_TRUE(snapshot.ok());
  EXPECT_TRUE(snapshot.get().text);
  std::optional<nlohmann::json> parsed = parseJsonText(snapshot.get().data);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["type"], "directory_snapshot");
  EXPECT_TRUE(pong(*socket));
  waitFor([&] { return cloud.receivedFrom(deviceId).size() == 2; });
  EXPECT_EQ(cloud.receivedFrom(deviceId), (std::vector<std::string>{R"({"type":"first"})", R"({"type":"second"})"}));

  cloud.sendBinary(deviceId, std::string("\x00\x01", 2));
  Outcome<WebSocketMessage> binary = nextMessage(*socket);
  ASSERT_TRUE(binary.ok());
  EXPECT_FALSE(binary.get().text);
  EXPECT_EQ(binary.get().data, std::string("\x00\x01", 2));

  socket->close();
  Outcome<WebSocketMessage> afterClose = nextMessage(*socket);
  EXPECT_EQ(failureOf(afterClose), HttpError::Code::cancelled);
  EXPECT_FALSE(pong(*socket));
}

TEST(WebSocketClientTest, ARefusedUpgradeFailsEverythingWaitingOnTheSocket) {
  StandInCloud cloud;
  WebSocketClient client;
  std::shared_ptr<WebSocketConnection> socket = client.connect(signalling(cloud, "not-a-token"));
  Awaited<std::exception_ptr> sendFailure;
  socket->sendText("{}", sendFailure.callback());
  Outcome<WebSocketMessage> refused = nextMessage(*socket);
  EXPECT_EQ(failureOf(refused), HttpError::Code::upgradeRefused);
  EXPECT_EQ(codeOf(sendFailure.get()), HttpError::Code::upgradeRefused);
  EXPECT_FALSE(pong(*socket));
  EXPECT_EQ(cloud.requestCount("GET", "/v1/ws"), 1);
}

TEST(WebSocketClientTest, RefusesCertificatesForAnotherNameAndCleartextToOtherHosts) {
  StandInCloud wrongName(overTls({"other.invalid"}));
  WebSocketClient client(TlsTrust::only(wrongName.authorityPem()));
  std::shared_ptr<WebSocketConnection> secure = client.connect(signalling(wrongName, "token"));
  Outcome<WebSocketMessage> rejected = nextMessage(*secure);
  EXPECT_EQ(failureOf(rejected), HttpError::Code::certificateRejected);
  EXPECT_EQ(wrongName.requests().size(), 0u);

  WebSocketRequest cleartext;
  cleartext.url = "ws://192.0.2.10/v1/ws";
  Outcome<WebSocketMessage> refused = nextMessage(*client.connect(cleartext));
  EXPECT_EQ(failureOf(refused), HttpError::Code::cleartextRefused);

  WebSocketRequest injected;
  injected.url = "wss://127.0.0.1/v1/ws";
  injected.headers = {{"Authorization", "Bearer x\r\nHost: elsewhere"}};
  Outcome<WebSocketMessage> malformed = nextMessage(*client.connect(injected));
  EXPECT_EQ(failureOf(malformed), HttpError::Code::invalidRequest);
}

TEST(WebSocketClientTest, AMessageOverTheLimitEndsTheSocket) {
  StandInCloud cloud;
  CloudAuthResponse account = cloud.createAccount("ada@example.com", "pw");
  WebSocketClient client;
  WebSocketRequest request = signalling(cloud, account.access_token);
  request.maxMessageBytes = 1024;
  std::shared_ptr<WebSocketConnection> socket = client.connect(request);
  ASSERT_TRUE(nextMessage(*socket).ok());
  cloud.sendRaw(deviceId, std::string(4096, 'x'));
  Outcome<WebSocketMessage> tooLarge = nextMessage(*socket);
  EXPECT_EQ(failureOf(tooLarge), HttpError::Code::replyTooLarge);
}

TEST(WebSocketClientTest, AConnectionCutByTheServerIsLost) {
  StandInCloud cloud;
  CloudAuthResponse account = cloud.createAccount("ada@example.com", "pw");
  WebSocketClient client;
  std::shared_ptr<WebSocketConnection> socket = client.connect(signalling(cloud, account.access_token));
  ASSERT_TRUE(nextMessage(*socket).ok());
  cloud.dropSockets();
  Outcome<WebSocketMessage> lost = nextMessage(*socket);
  EXPECT_EQ(failureOf(lost), HttpError::Code::connectionLost);
}

}  // namespace
}  // namespace varnox::platform
