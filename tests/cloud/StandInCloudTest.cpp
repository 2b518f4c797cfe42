#include <gtest/gtest.h>

#include <thread>

#include "core/cloud/CloudConnectOfferAck.hpp"
#include "core/cloud/CloudIncomingConnect.hpp"
#include "core/codec/Base64.hpp"
#include "core/codec/JsonText.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "platform/http/BeastHttpClient.hpp"
#include "tests/platform/http/HttpTestSupport.hpp"
#include "tests/support/cloud/StandInCloud.hpp"

namespace varnox::testcloud {
namespace {

using namespace std::chrono_literals;
using platform::Awaited;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::Outcome;
using platform::WebSocketConnection;
using platform::WebSocketMessage;

// The stand-in's own contract, spoken to directly over HTTP and WebSocket.
class StandInCloudTest : public ::testing::Test {
 protected:
  // The status stays 0 when the request itself failed, which matches no expected status. The body
  // is null when the answer was not JSON.
  struct Reply {
    unsigned status = 0;
    nlohmann::json body;
  };

  // A null body sends no body, and an empty token sends no Authorization header.
  Reply call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr,
             const std::string& token = "") {
    HttpRequest request;
    request.method = method;
    request.url = cloud.baseUrl() + path;
    if (!body.is_null()) request.body = body.dump();
    if (!token.empty()) request.headers = {{"Authorization", "Bearer " + token}};
    Outcome<HttpResponse> reply = platform::fetch(http, request);
    EXPECT_TRUE(reply.ok());
    if (!reply.ok()) return {};
    return {reply.get().status, parseJsonText(reply.get().body).value_or(nullptr)};
  }

  // Only for error replies: the body is const here, and nlohmann's operator[] must not be given a
  // missing key on a const object.
  static std::string message(const Reply& reply) { return reply.body["error"]["message"].get<std::string>(); }

  // The key is random at each call, so a test that compares keys or fingerprints has to keep the
  // JSON it registered.
  nlohmann::json registration(const std::string& id, const std::string& role, bool hosting) {
    return {{"device_id", id},
            {"name", "Device " + id},
            {"os", "linux"},
            {"arch", "x86_64"},
            {"role", role},
            {"ed25519_pub_b64", base64Encode(VarnoxCrypto::randomBytes(32))},
            {"host_enabled", hosting},
            {"access_pin_enabled", false},
            {"lan_addrs", nlohmann::json::array()},
            {"app_version", "0.1.0"}};
  }

  std::shared_ptr<WebSocketConnection> open(const std::string& deviceId, const std::string& token) {
    platform::WebSocketRequest request;
    // Replacing the first four characters turns "http" into "ws"; an "https" base would become
    // "wss" the same way.
    request.url = "ws" + cloud.baseUrl().substr(4) + "/v1/ws?device_id=" + deviceId + "&role=both";
    request.headers = {{"Authorization", "Bearer " + token}};
    // The connection is returned before the outcome of the upgrade is known; a refusal comes out
    // of the first receive().
    return sockets.connect(request);
  }

  // Blocks until a message or a failure arrives. Null stands for both a failed socket and a text
  // that is not JSON; looking up "type" in it gives null again, so a comparison fails instead of
  // throwing.
  static nlohmann::json next(WebSocketConnection& socket) {
    Awaited<Outcome<WebSocketMessage>> message;
    socket.receive(message.callback());
    Outcome<WebSocketMessage> received = message.get();
    if (!received.ok()) return nullptr;
    return parseJsonText(received.get().data).value_or(nullptr);
  }

  // The next message of that type, skipping presence and device updates.
  static nlohmann::json nextOfType(WebSocketConnection& socket, const std::string& type) {
    // The limit ends the search if the wanted type never comes among 20 messages. A null message
    // ends it at once, as a failed socket has nothing more to give.
    for (int i = 0; i < 20; ++i) {
      nlohmann::json message = next(socket);
      if (message.is_null() || message["type"] == type) return message;
    }
    return nullptr;
  }

  // Declared first and so destroyed last: the clients below are gone before the cloud they talk
  // to.
  StandInCloud cloud;
  platform::BeastHttpClient http;
  platform::WebSocketClient sockets;
};

TEST_F(StandInCloudTest, AccountsPasswordsAndRotatingTokens) {
  nlohmann::json account = {{"email", "ada@example.com"}, {"password", "correct horse"}};
  Reply created = call("POST", "/v1/auth/register", account);
  ASSERT_EQ(created.status, 200u);
  ASSERT_TRUE(tryDecodeJson<CloudAuthResponse>(created.body).has_value());
  Reply again = call("POST", "/v1/auth/register", account);
  EXPECT_EQ(again.status, 409u);

  EXPECT_EQ(call("POST", "/v1/auth/login", {{"email", "ada@example.com"}, {"password", "wrong"}}).status, 401u);
  // The address differs from the registered one only in case, and the login still finds the
  // account.
  Reply signedIn = call("POST", "/v1/auth/login", {{"email", "ADA@example.com"}, {"password", "correct horse"}});
  ASSERT_EQ(signedIn.status, 200u);

  std::string refresh = signedIn.body["refresh_token"];
  Reply renewed = call("POST", "/v1/auth/refresh", {{"refresh_token", refresh}});
  ASSERT_EQ(renewed.status, 200u);
  // A refresh token works once; renewing hands out its successor, which is used from here on.
  EXPECT_EQ(call("POST", "/v1/auth/refresh", {{"refresh_token", refresh}}).status, 401u) << "used up";
  std::string access = renewed.body["access_token"];
  EXPECT_EQ(call("GET", "/v1/me", nullptr, access).status, 200u);

  Reply wrongCurrent = call("POST", "/v1/auth/password", {{"password", "new"}, {"current_password", "nope"}}, access);
  EXPECT_EQ(wrongCurrent.status, 401u);
  EXPECT_EQ(message(wrongCurrent), "Current password is incorrect.");
  Reply changed =
      call("POST", "/v1/auth/password", {{"password", "new"}, {"current_password", "correct horse"}}, access);
  EXPECT_EQ(changed.status, 200u);
  EXPECT_TRUE(changed.body["access_token"].is_string());
  EXPECT_EQ(call("POST", "/v1/auth/login", {{"email", "ada@example.com"}, {"password", "new"}}).status, 200u);

  // Ends the access tokens issued so far but not the refresh tokens: the one from the password
  // change still yields a working access token below.
  cloud.expireAccessTokens();
  Reply expired = call("GET", "/v1/me", nullptr, access);
  EXPECT_EQ(expired.status, 401u);
  EXPECT_EQ(message(expired), "Access token expired.");

  std::string last = renewed.body["refresh_token"];
  // Logging out takes the refresh token alone, without an access token, and revokes just that one.
  EXPECT_EQ(call("POST", "/v1/auth/logout", {{"refresh_token", last}}).status, 200u);
  EXPECT_EQ(call("POST", "/v1/auth/refresh", {{"refresh_token", last}}).status, 401u) << "revoked";

  std::string fresh =
      call("POST", "/v1/auth/refresh", {{"refresh_token", changed.body["refresh_token"]}}).body["access_token"];
  EXPECT_EQ(call("DELETE", "/v1/auth/account", nullptr, fresh).status, 200u);
  // The token has not expired, but its account is gone, so it is refused all the same.
  EXPECT_EQ(call("GET", "/v1/me", nullptr, fresh).status, 401u);
}

TEST_F(StandInCloudTest, TheRegistryChecksWhatDevicesAnnounce) {
  CloudAuthResponse ada = cloud.createAccount("ada@example.com", "pw");
  CloudAuthResponse bob = cloud.createAccount("bob@example.com", "pw");
  nlohmann::json desk = registration("desk", "both", true);
  EXPECT_EQ(call("POST", "/v1/devices/register", desk, ada.access_token).status, 200u);
  // A device id belongs to the account that registered it first; another account gets a conflict.
  EXPECT_EQ(call("POST", "/v1/devices/register", desk, bob.access_token).status, 409u);
  for (const char* broken : {"role", "ed25519_pub_b64", "lan_addrs", "host_enabled"}) {
    // Starts from a valid registration each time and spoils one field, so the 400 can only come
    // from that field. The role gets text outside the accepted values, the others a number instead
    // of their own type.
    nlohmann::json bad = registration("other", "both", true);
    bad[broken] = broken == std::string("role") ? nlohmann::json("admin") : nlohmann::json(42);
    EXPECT_EQ(call("POST", "/v1/devices/register", bad, ada.access_token).status, 400u) << broken;
  }
  // A name and a hosting flag in one PATCH are refused, while the name alone is accepted below.
  EXPECT_EQ(call("PATCH", "/v1/devices/desk", {{"name", "Desk"}, {"host_enabled", false}}, ada.access_token).status,
            400u);
  EXPECT_EQ(call("PATCH", "/v1/devices/desk", {{"name", "Studio"}}, ada.access_token).status, 200u);
  // To another account the device looks as if it did not exist: 404 here, whereas registering the
  // same id gave 409.
  EXPECT_EQ(call("PATCH", "/v1/devices/desk", {{"name", "Mine"}}, bob.access_token).status, 404u);
  std::vector<CloudDevice> devices = cloud.devicesOf(ada.user.user_id);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "Studio");
  // The registration carries no fingerprint; the cloud derives it from the announced public key.
  EXPECT_EQ(devices[0].fingerprint,
            VarnoxCrypto::fingerprintShort(*base64Decode(desk["ed25519_pub_b64"].get<std::string>())));
  EXPECT_EQ(call("DELETE", "/v1/devices/desk", nullptr, ada.access_token).status, 200u);
  EXPECT_TRUE(cloud.devicesOf(ada.user.user_id).empty());
}

TEST_F(StandInCloudTest, TheHubRoutesAnOfferWithSignedRelayGrantsAndForwardsTheAnswer) {
  CloudAuthResponse ada = cloud.createAccount("ada@example.com", "pw");
  nlohmann::json host = registration("host", "both", true);
  ASSERT_EQ(call("POST", "/v1/devices/register", host, ada.access_token).status, 200u);
  ASSERT_EQ(call("POST", "/v1/devices/register", registration("idle", "host", false), ada.access_token).status, 200u);
  auto hostSocket = open("host", ada.access_token);
  // The viewer has not been registered, yet its socket opens and it can request a connection; only
  // the target has to be a registered host.
  auto viewerSocket = open("viewer", ada.access_token);
  EXPECT_EQ(next(*hostSocket)["type"], "directory_snapshot");
  nlohmann::json snapshot = next(*viewerSocket);
  EXPECT_EQ(snapshot["type"], "directory_snapshot");
  EXPECT_EQ(snapshot["stun_servers"], nlohmann::json::array({"127.0.0.1:3478"}));

  auto send = [](WebSocketConnection& socket, const nlohmann::json& message) {
    socket.sendText(message.dump(), [](std::exception_ptr) { ADD_FAILURE() << "send failed"; });
  };
  // The request does not say who is asking. The cloud adds the viewer's device id from the socket
  // it came in on, as the offer below shows.
  send(*viewerSocket, {{"type", "connect_request"},
                       {"session_id", "vx-1"},
                       {"target_device_id", "host"},
                       {"viewer_ed25519_pub", "dmlld2Vy"},
                       {"punch_nonce_b64", "bm9uY2U="},
                       {"candidates", {{{"kind", "host_lan"}, {"addr", "192.168.1.5:5000"}, {"priority", 1}}}}});
  std::optional<CloudIncomingConnect> offer =
      CloudIncomingConnect::fromMessage(nextOfType(*hostSocket, "incoming_connect"));
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->viewerDeviceId, "viewer");
  EXPECT_EQ(offer->punchNonceB64, "bm9uY2U=");
  ASSERT_EQ(offer->candidates.size(), 1u);
  std::optional<CloudConnectOfferAck> ack =
      CloudConnectOfferAck::fromMessage(nextOfType(*viewerSocket, "connect_offer_sent"));
  ASSERT_TRUE(ack.has_value());
  // The host has not answered yet, so its key comes from the registry.
  EXPECT_EQ(ack->hostEd25519PubB64, host["ed25519_pub_b64"]);
  ASSERT_TRUE(ack->relay && offer->relay);
  auto verified = [&](const RelayGrant& grant) { return cloud.relay()->signer().verify(grant.token.toJson(), 0); };
  // Both sides get a relay grant of their own for the same session, and the role inside the signed
  // token tells them apart.
  EXPECT_EQ(verified(*offer->relay)->peerRole, "host");
  EXPECT_EQ(verified(*ack->relay)->peerRole, "viewer");
  EXPECT_EQ(ack->relay->endpoint, cloud.relay()->endpoint());

  send(*hostSocket, {{"type", "connect_answer"},
                     {"session_id", "vx-1"},
                     {"viewer_device_id", "viewer"},
                     {"candidates", nlohmann::json::array()},
                     {"accepted", false},
                     {"reason", "Hosting is paused."}});
  nlohmann::json answer = nextOfType(*viewerSocket, "connect_answer");
  // The host's answer names the viewer to reach; the forwarded copy names the host instead.
  EXPECT_EQ(answer["host_device_id"], "host");
  EXPECT_EQ(answer["accepted"], false);
  EXPECT_EQ(answer["reason"], "Hosting is paused.");

  // Three ways to be refused: a registered device that is not hosting, an unknown id, and the
  // viewer's own id, which is not registered. The session id, such as "vx-idle", ties each error
  // to its request.
  for (const char* target : {"idle", "nobody", "viewer"}) {
    send(*viewerSocket,
         {{"type", "connect_request"}, {"session_id", std::string("vx-") + target}, {"target_device_id", target}});
    nlohmann::json refused = nextOfType(*viewerSocket, "connect_error");
    EXPECT_EQ(refused["session_id"], std::string("vx-") + target);
    EXPECT_TRUE(refused["message"].is_string()) << target;
  }
}

TEST_F(StandInCloudTest, AnUpgradeWithoutAValidTokenIsRefused) {
  CloudAuthResponse ada = cloud.createAccount("ada@example.com", "pw");
  cloud.expireAccessTokens();
  // The first token was never issued, the second is genuine but expired.
  for (const std::string& token : {std::string("made-up"), ada.access_token}) {
    auto socket = open("desk", token);
    Awaited<Outcome<WebSocketMessage>> message;
    socket->receive(message.callback());
    Outcome<WebSocketMessage> refused = message.get();
    EXPECT_EQ(platform::failureOf(refused), platform::HttpError::Code::upgradeRefused);
  }
  EXPECT_EQ(cloud.openSockets("desk"), 0);
}

}  // namespace
}  // namespace varnox::testcloud
