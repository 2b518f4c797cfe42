/*
 * Checks how text from the signalling socket becomes a typed message, and how REST, WebSocket and
 * device addresses are built. The message tests feed JSON text to the parser and open the
 * resulting variant with as(). Between them they fix which missing or wrong fields make a message
 * be ignored and which only fall back to a default. The address tests compare whole URLs, and so
 * also what is kept of the base address and what is encoded.
 */
#include <gtest/gtest.h>

#include "cloud/CloudAddresses.hpp"
#include "cloud/SignalingMessage.hpp"

namespace varnox {
namespace {

// A device the parser accepts. It is also pasted into longer texts, so it has to remain one
// complete JSON object.
const char* const deviceJson =
    R"({"device_id":"d1","name":"Desk","os":"linux","arch":"x86_64","role":"both","ed25519_pub_b64":"k",)"
    R"("fingerprint":"f","host_enabled":true,"lan_addrs":[],"app_version":"0.1.0","online":true,"last_seen_ms":5})";

// Gives null both when nothing was parsed and when the message is of another type. The pointer
// leads into `message`, so callers keep the optional in a variable for as long as they use it.
template <typename T>
const T* as(const std::optional<signaling::Message>& message) {
  return message ? std::get_if<T>(&*message) : nullptr;
}

// Covers broken JSON, values that are no object, types that are unknown or differ in case, and
// known types with a required field missing or of the wrong kind. Each gives an empty optional.
TEST(SignalingMessageTest, TextThatIsNoHandledMessageIsIgnored) {
  for (const char* text : {"",
                           "not json",
                           "[]",
                           "[{\"type\":\"directory_snapshot\"}]",
                           "{}",
                           R"({"type":7})",
                           R"({"type":"pong"})",
                           R"({"type":"DIRECTORY_SNAPSHOT"})",
                           "{\"type\":\"device_removed\"",
                           "\"directory_snapshot\"",
                           R"({"type":"device_presence","device_id":"d1"})",
                           R"({"type":"device_presence","device_id":"d1","online":"yes"})",
                           R"({"type":"device_presence","online":true})",
                           R"({"type":"device_updated"})",
                           R"({"type":"device_updated","device":{"device_id":"d1"}})",
                           R"({"type":"device_removed"})",
                           R"({"type":"device_removed","device_id":null})",
                           R"({"type":"incoming_connect"})",
                           R"({"type":"connect_offer_sent","session_id":"s"})",
                           R"({"type":"connect_answer","session_id":"s"})"}) {
    EXPECT_FALSE(signaling::parse(text).has_value()) << text;
  }
  // The byte 0xff occurs in no valid UTF-8 text, so this is refused although its JSON structure is
  // right.
  EXPECT_FALSE(signaling::parse("{\"type\":\"device_removed\",\"device_id\":\"\xff\"}").has_value());
}

// A bad list costs only that list, and the message still counts as a snapshot. Within a list
// nothing is saved: one broken device drops the good one beside it, and the number 5 drops the
// server named before it.
TEST(SignalingMessageTest, SnapshotFieldsFallBackOneByOne) {
  struct Case {
    std::string text;
    // Tells only whether a device list was taken, not what it holds.
    bool devices;
    std::optional<std::vector<std::string>> stun;
  };
  const Case cases[] = {
      {R"({"type":"directory_snapshot"})", false, std::nullopt},
      {R"({"type":"directory_snapshot","devices":null,"stun_servers":[]})", false, std::nullopt},
      {std::string(R"({"type":"directory_snapshot","devices":[)") + deviceJson + R"(,{"device_id":"broken"}]})", false,
       std::nullopt},
      {R"({"type":"directory_snapshot","stun_servers":["127.0.0.1:3478",5]})", false, std::nullopt},
      {std::string(R"({"type":"directory_snapshot","devices":[)") + deviceJson +
           R"(],"stun_servers":["127.0.0.1:3478"]})",
       true, std::vector<std::string>{"127.0.0.1:3478"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<signaling::Message> message = signaling::parse(c.text);
    const auto* snapshot = as<signaling::DirectorySnapshot>(message);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->devices.has_value(), c.devices);
    EXPECT_EQ(snapshot->stunServers, c.stun);
  }
}

TEST(SignalingMessageTest, PresenceTakesOnlyAnExactLastSeenTime) {
  struct Case {
    const char* lastSeen;
    std::optional<std::int64_t> expected;
  };
  for (const Case& c :
       {Case{"", std::nullopt}, Case{R"(,"last_seen_ms":"soon")", std::nullopt},
        Case{R"(,"last_seen_ms":1.5)", std::nullopt}, Case{R"(,"last_seen_ms":1e300)", std::nullopt},
        Case{R"(,"last_seen_ms":1700000000000)", 1700000000000}, Case{R"(,"last_seen_ms":2e3)", 2000}}) {
    // Each fragment brings its own leading comma, so the empty one leaves valid JSON too.
    std::string text = std::string(R"({"type":"device_presence","device_id":"d1","online":false)") + c.lastSeen + "}";
    SCOPED_TRACE(text);
    std::optional<signaling::Message> message = signaling::parse(text);
    const auto* presence = as<signaling::DevicePresence>(message);
    ASSERT_NE(presence, nullptr);
    EXPECT_EQ(presence->deviceId, "d1");
    EXPECT_FALSE(presence->online);
    EXPECT_EQ(presence->lastSeenMs, c.expected);
  }
}

TEST(SignalingMessageTest, ConnectionMessagesKeepTheirDefaults) {
  // Here `accepted` is text and not a boolean, so it falls back to true, and the missing
  // candidates become an empty list.
  std::optional<signaling::Message> answer =
      signaling::parse(R"({"type":"connect_answer","session_id":"s","host_device_id":"h","accepted":"no"})");
  ASSERT_NE(as<CloudConnectAnswer>(answer), nullptr);
  EXPECT_TRUE(as<CloudConnectAnswer>(answer)->accepted);
  EXPECT_TRUE(as<CloudConnectAnswer>(answer)->candidates.empty());

  // An error is kept even without a session identifier, which becomes empty. The code 5 is no
  // text, so it is replaced by "error".
  std::optional<signaling::Message> error = signaling::parse(R"({"type":"connect_error","code":5})");
  const auto* connectError = as<signaling::ConnectError>(error);
  ASSERT_NE(connectError, nullptr);
  EXPECT_EQ(connectError->sessionId, "");
  EXPECT_EQ(connectError->code, "error");
  EXPECT_EQ(connectError->message, "Connection error");

  std::optional<signaling::Message> updated =
      signaling::parse(std::string(R"({"type":"device_updated","device":)") + deviceJson + "}");
  ASSERT_NE(as<signaling::DeviceUpdated>(updated), nullptr);
  EXPECT_EQ(as<signaling::DeviceUpdated>(updated)->device.name, "Desk");
}

// The path is added after the base's own path with a single slash between them, whether or not the
// base ends in one, and the base's query moves behind it. A base without a scheme gives no URL.
TEST(CloudAddressesTest, RestPathsGoBelowTheBasePath) {
  struct Case {
    const char* base;
    std::optional<std::string> url;
  };
  for (const Case& c : {Case{"https://api.example.com", "https://api.example.com/v1/me"},
                        Case{"https://example.com/api", "https://example.com/api/v1/me"},
                        Case{"https://example.com/api/", "https://example.com/api/v1/me"},
                        Case{"http://127.0.0.1:8080?k=v", "http://127.0.0.1:8080/v1/me?k=v"},
                        Case{"api.example.com", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(CloudAddresses::restUrl(c.base, "/v1/me"), c.url) << c.base;
  }
}

TEST(CloudAddressesTest, TheSignallingSocketReplacesTheBasePath) {
  struct Case {
    const char* base;
    // The role goes into the query encoded. In "a b&c=d" a bare "&" would otherwise begin another
    // query item.
    const char* role;
    std::optional<std::string> url;
  };
  for (const Case& c : {
           Case{"https://example.com/api", "both", "wss://example.com/v1/ws?device_id=dev-1&role=both"},
           Case{"http://127.0.0.1:9000/api/", "viewer", "ws://127.0.0.1:9000/v1/ws?device_id=dev-1&role=viewer"},
           Case{"//example.com:444", "host", "wss://example.com:444/v1/ws?device_id=dev-1&role=host"},
           Case{"ftp://example.com#x", "a b&c=d", "wss://example.com/v1/ws?device_id=dev-1&role=a%20b%26c%3Dd"},
           Case{"example.com", "both", std::nullopt},
       }) {
    EXPECT_EQ(CloudAddresses::webSocketUrl(c.base, "dev-1", c.role), c.url) << c.base;
  }
}

// Characters that would end or split the path segment are encoded, and so are the dots of
// "../auth/account". Left as they are, they could lead the request to a route outside
// /v1/devices/.
TEST(CloudAddressesTest, ADeviceIdentifierIsOneEncodedSegment) {
  EXPECT_EQ(CloudAddresses::devicePath("3b0c0b6e-4a7c-4d1e-9a55-0c5b1f2d9e01"),
            "/v1/devices/3b0c0b6e-4a7c-4d1e-9a55-0c5b1f2d9e01");
  EXPECT_EQ(CloudAddresses::devicePath("../auth/account"), "/v1/devices/%2E%2E%2Fauth%2Faccount");
  EXPECT_EQ(CloudAddresses::devicePath("a?b#c%d"), "/v1/devices/a%3Fb%23c%25d");
}

}  // namespace
}  // namespace varnox
