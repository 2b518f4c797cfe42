/*
 * Runs the WebSocket client end to end against a scripted server that accepts the upgrade only
 * with the right bearer token. The client hands back a socket at once, so a test learns the fate
 * of the connection from what it asks of that socket: a receive, a send completion or a ping.
 * Small helpers turn those callbacks into blocking calls. The server's peer object plays the far
 * end, sending messages or cutting the connection, and each kind of failure must surface as its
 * own error code.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/http/WebSocketConnection.hpp"
#include "tests/platform/http/HttpTestSupport.hpp"
#include "tests/platform/http/ScriptedWebServer.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;
using testweb::TestCertificateAuthority;

WebSocketRequest withToken(const std::string& url, const std::string& token) {
  WebSocketRequest request;
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + token}};
  return request;
}

// Blocks until the receive completes. A failed connection comes back as a failed Outcome, not as
// an exception, so the tests can read its code.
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

// Polls every millisecond for up to 10 seconds. The assertion ends only this helper, so a caller
// carries on after a timeout and its own checks fail next.
void waitFor(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(condition());
}

TEST(WebSocketClientTest, UpgradesOverTlsSendsQueuedTextAndAnswersPings) {
  TestCertificateAuthority authority;
  ScriptedWebServer server(&authority);
  server.webSocket("/v1/ws", "good");
  // Trusting only the test authority means the handshake can succeed just with a certificate this
  // authority issued.
  WebSocketClient client(TlsTrust::only(authority.certificatePem()));
  std::shared_ptr<WebSocketConnection> socket = client.connect(withToken(server.url("/v1/ws?role=both", true), "good"));
  // Sent before the upgrade finished: they wait for it and keep their order.
  socket->sendText(R"({"type":"first"})", [](std::exception_ptr) { ADD_FAILURE() << "send failed"; });
  socket->sendText(R"({"type":"second"})", [](std::exception_ptr) { ADD_FAILURE() << "send failed"; });
  std::shared_ptr<testweb::WebSocketPeer> peer = server.peer();
  // Has to be fatal, since the peer is dereferenced from here on.
  ASSERT_NE(peer, nullptr);

  peer->sendText(R"({"type":"directory_snapshot"})");
  Outcome<WebSocketMessage> text = nextMessage(*socket);
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(text.get().text);
  EXPECT_EQ(text.get().data, R"({"type":"directory_snapshot"})");
  EXPECT_TRUE(pong(*socket));
  // A pong does not say that the server has recorded both texts, so the count is awaited before
  // the order is compared.
  waitFor([&] { return server.received().size() == 2; });
  EXPECT_EQ(server.received(), (std::vector<std::string>{R"({"type":"first"})", R"({"type":"second"})"}));

  // The explicit length keeps the leading zero byte; built from the bare literal, the string would
  // end there and be empty.
  peer->sendBinary(std::string("\x00\x01", 2));
  Outcome<WebSocketMessage> binary = nextMessage(*socket);
  ASSERT_TRUE(binary.ok());
  EXPECT_FALSE(binary.get().text);
  EXPECT_EQ(binary.get().data, std::string("\x00\x01", 2));

  // After a local close a receive still completes, with cancelled, and a ping answers false;
  // neither is left hanging.
  socket->close();
  Outcome<WebSocketMessage> afterClose = nextMessage(*socket);
  EXPECT_EQ(failureOf(afterClose), HttpError::Code::cancelled);
  EXPECT_FALSE(pong(*socket));
}

TEST(WebSocketClientTest, ARefusedUpgradeFailsEverythingWaitingOnTheSocket) {
  ScriptedWebServer server;
  server.webSocket("/v1/ws", "good");
  WebSocketClient client;
  std::shared_ptr<WebSocketConnection> socket = client.connect(withToken(server.url("/v1/ws", true), "bad"));
  Awaited<std::exception_ptr> sendFailure;
  // Queued before the upgrade is decided, so the refusal has to reach this send as well as the
  // receive below.
  socket->sendText("{}", sendFailure.callback());
  Outcome<WebSocketMessage> refused = nextMessage(*socket);
  EXPECT_EQ(failureOf(refused), HttpError::Code::upgradeRefused);
  EXPECT_EQ(codeOf(sendFailure.get()), HttpError::Code::upgradeRefused);
  EXPECT_FALSE(pong(*socket));
  // One request in total shows that the client does not retry a refused upgrade.
  EXPECT_EQ(server.requests("/v1/ws"), 1);
}

TEST(WebSocketClientTest, RefusesCertificatesForAnotherNameAndCleartextToOtherHosts) {
  TestCertificateAuthority authority;
  // The client trusts the issuer, which leaves the host name as the only ground for rejecting this
  // certificate.
  ScriptedWebServer wrongName(&authority, {"other.invalid"});
  wrongName.webSocket("/v1/ws", "good");
  WebSocketClient client(TlsTrust::only(authority.certificatePem()));
  std::shared_ptr<WebSocketConnection> secure = client.connect(withToken(wrongName.url("/v1/ws", true), "good"));
  Outcome<WebSocketMessage> rejected = nextMessage(*secure);
  EXPECT_EQ(failureOf(rejected), HttpError::Code::certificateRejected);
  // The handshake fails before any HTTP request is sent, so the token never leaves the client.
  EXPECT_EQ(wrongName.totalRequests(), 0);

  WebSocketRequest cleartext;
  // The host lies in a range reserved for documentation, so the refusal has to come from the
  // client's own check and not from a peer.
  cleartext.url = "ws://192.0.2.10/v1/ws";
  Outcome<WebSocketMessage> refused = nextMessage(*client.connect(cleartext));
  EXPECT_EQ(failureOf(refused), HttpError::Code::cleartextRefused);

  // Written out as it stands, the line break would end the Authorization header and start a second
  // Host header.
  WebSocketRequest injected = withToken("wss://127.0.0.1/v1/ws", "x\r\nHost: elsewhere");
  Outcome<WebSocketMessage> malformed = nextMessage(*client.connect(injected));
  EXPECT_EQ(failureOf(malformed), HttpError::Code::invalidRequest);
}

TEST(WebSocketClientTest, AMessageOverTheLimitEndsTheSocket) {
  ScriptedWebServer server;
  server.webSocket("/v1/ws", "good");
  WebSocketClient client;
  WebSocketRequest request = withToken(server.url("/v1/ws", true), "good");
  request.maxMessageBytes = 1024;
  std::shared_ptr<WebSocketConnection> socket = client.connect(request);
  std::shared_ptr<testweb::WebSocketPeer> peer = server.peer();
  ASSERT_NE(peer, nullptr);
  // Four times the 1024 bytes allowed by the request.
  peer->sendText(std::string(4096, 'x'));
  Outcome<WebSocketMessage> tooLarge = nextMessage(*socket);
  EXPECT_EQ(failureOf(tooLarge), HttpError::Code::replyTooLarge);
}

TEST(WebSocketClientTest, AConnectionCutByTheServerIsLost) {
  ScriptedWebServer server;
  server.webSocket("/v1/ws", "good");
  WebSocketClient client;
  std::shared_ptr<WebSocketConnection> socket = client.connect(withToken(server.url("/v1/ws", true), "good"));
  std::shared_ptr<testweb::WebSocketPeer> peer = server.peer();
  ASSERT_NE(peer, nullptr);
  peer->drop();
  Outcome<WebSocketMessage> lost = nextMessage(*socket);
  // Distinct from cancelled, which is what a close on this side gives.
  EXPECT_EQ(failureOf(lost), HttpError::Code::connectionLost);
}

}  // namespace
}  // namespace varnox::platform
