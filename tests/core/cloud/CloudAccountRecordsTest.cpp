/*
 * Pins how account, device and sign-in records are decoded from JSON and written back, and what a
 * device derives from its own fields. Sound JSON is decoded, compared field by field and encoded
 * again; then single keys are removed or given another type, and the whole record must be refused.
 * Optional values that are absent or null are left out of the encoded form, and unknown keys are
 * dropped. The later device tests start from one sample and overwrite a single field per case, so
 * a failure points at that field alone.
 */
#include <gtest/gtest.h>

#include "core/cloud/CloudAuthResponse.hpp"
#include "core/cloud/CloudMeResponse.hpp"
#include "core/cloud/VarnoxCloudConfig.hpp"
#include "core/codec/JsonText.hpp"
#include "tests/support/JsonLiteral.hpp"
#include "tests/support/RecordPrinters.hpp"

namespace varnox {
namespace {

using test::parsed;

constexpr const char* deviceJson = R"({
  "device_id": "0f8fad5b-d9cb-469f-a165-70867728950e", "name": "Studio", "os": "linux", "arch": "x86_64",
  "role": "both", "ed25519_pub_b64": "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=",
  "fingerprint": "D75A:9801:82B1:0AB7",
  "host_enabled": true, "access_pin_enabled": false, "lan_addrs": ["192.168.1.20:48111"], "app_version": "0.1.0",
  "online": true, "last_seen_ms": 1717171717171, "future_key": {"ignored": true}
})";

CloudDevice sampleDevice() { return CloudDevice::fromJson(parsed(deviceJson)); }

// Builds the sample device with exactly one key changed: a discarded value erases the key, while
// any other value, null included, replaces what was there. The text is parsed anew on each call,
// so no edit leaks into the next case.
nlohmann::json deviceWith(const std::string& key, const nlohmann::json& value) {
  nlohmann::json device = parsed(deviceJson);
  if (value.is_discarded())
    device.erase(key);
  else
    device[key] = value;
  return device;
}

// A discarded value cannot come out of valid JSON text, so it can stand for "erase this key"
// without clashing with null, which is itself one of the tested values.
const nlohmann::json removed = nlohmann::json(nlohmann::json::value_t::discarded);

TEST(CloudUserTest, RoundTripLeavesAbsentOptionalsOut) {
  nlohmann::json text = parsed(
      R"({"user_id": "u_1", "email": null, "name": "Ada", "created_at_ms": 1700000000000,
          "linked_providers": ["Google", "password"]})");
  CloudUser user = CloudUser::fromJson(text);
  EXPECT_EQ(user.user_id, "u_1");
  EXPECT_EQ(user.email, std::nullopt);
  EXPECT_EQ(user.name, "Ada");
  EXPECT_EQ(user.created_at_ms, 1700000000000);
  EXPECT_EQ(user.linked_providers, (std::vector<std::string>{"Google", "password"}));

  nlohmann::json encoded = user.toJson();
  // The input had an explicit null, yet the key must be gone from the output: null and absent
  // decode to the same empty optional, and the encoder omits it.
  EXPECT_FALSE(encoded.contains("email"));
  EXPECT_EQ(encoded, parsed(R"({"user_id": "u_1", "name": "Ada", "created_at_ms": 1700000000000,
                                "linked_providers": ["Google", "password"]})"));
  EXPECT_EQ(CloudUser::fromJson(encoded), user);
  // Only user_id and created_at_ms are written here, so an absent provider list must stay absent
  // and not turn into an empty array.
  EXPECT_EQ(CloudUser::fromJson(parsed(R"({"user_id": "u", "created_at_ms": 0})")).toJson().size(), 2u);
}

TEST(CloudUserTest, RequiredFieldsAndTypes) {
  // Each text breaks one rule: a required key is absent or null, a number is quoted or fractional,
  // an optional key is present with another type, one list element is not text, or the outer value
  // is an array.
  const char* refused[] = {
      R"({"created_at_ms": 1})",
      R"({"user_id": "u"})",
      R"({"user_id": null, "created_at_ms": 1})",
      R"({"user_id": "u", "created_at_ms": "1"})",
      R"({"user_id": "u", "created_at_ms": 1.5})",
      R"({"user_id": "u", "created_at_ms": 1, "email": 7})",
      R"({"user_id": "u", "created_at_ms": 1, "linked_providers": ["google", 1]})",
      R"(["user_id"])",
  };
  for (const char* text : refused) EXPECT_EQ(tryDecodeJson<CloudUser>(parsed(text)), std::nullopt) << text;
}

TEST(CloudDeviceTest, DecodesEveryFieldAndRoundTrips) {
  CloudDevice device = sampleDevice();
  EXPECT_EQ(device.id(), "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(device.name, "Studio");
  EXPECT_EQ(device.role, "both");
  EXPECT_TRUE(device.host_enabled);
  EXPECT_EQ(device.access_pin_enabled, false);
  EXPECT_EQ(device.lan_addrs, std::vector<std::string>{"192.168.1.20:48111"});
  EXPECT_TRUE(device.online);
  EXPECT_EQ(device.last_seen_ms, 1717171717171);

  nlohmann::json expected = parsed(deviceJson);
  // Unknown keys are accepted on input but not kept, so the expected output is the sample without
  // this one.
  expected.erase("future_key");
  EXPECT_EQ(device.toJson(), expected);
  EXPECT_EQ(CloudDevice::fromJson(device.toJson()), device);

  CloudDevice changed = device;
  changed.online = false;
  EXPECT_NE(changed, device);
}

TEST(CloudDeviceTest, OptionalAndRequiredFields) {
  CloudDevice withoutPin = CloudDevice::fromJson(deviceWith("access_pin_enabled", removed));
  EXPECT_EQ(withoutPin.access_pin_enabled, std::nullopt);
  EXPECT_FALSE(withoutPin.toJson().contains("access_pin_enabled"));
  // For an optional field null means the same as a missing key; the table below shows that any
  // other wrong type still refuses the device.
  EXPECT_EQ(CloudDevice::fromJson(deviceWith("access_pin_enabled", nullptr)).access_pin_enabled, std::nullopt);

  // There is no conversion between types: 1 is not a boolean, quoted digits are not a number, and
  // a single address is not a list. A null is refused too where the field is required, as with
  // "online".
  const std::pair<const char*, nlohmann::json> refused[] = {
      {"app_version", removed},     {"last_seen_ms", "1717171717171"},
      {"host_enabled", 1},          {"lan_addrs", "10.0.0.7:48111"},
      {"lan_addrs", parsed("[1]")}, {"online", nullptr},
      {"access_pin_enabled", "no"}, {"device_id", 12},
  };
  for (const auto& [key, value] : refused)
    EXPECT_EQ(tryDecodeJson<CloudDevice>(deviceWith(key, value)), std::nullopt) << key << " " << value.dump();
}

TEST(CloudDeviceTest, OsLabelsAndDesktopHostRole) {
  // The system name is matched without regard to case, and a name outside the known ones, the
  // empty one included, falls back to the phone symbol and label.
  const std::tuple<const char*, const char*, const char*> table[] = {
      {"macos", "laptopcomputer", "macOS"},
      {"MacOS", "laptopcomputer", "macOS"},
      {"windows", "pc", "Windows"},
      {"Linux", "desktopcomputer", "Linux"},
      {"ipados", "ipad", "iPadOS"},
      {"ios", "iphone", "iOS"},
      {"", "iphone", "iOS"},
      {"android", "iphone", "iOS"},
  };
  CloudDevice device = sampleDevice();
  for (const auto& [os, symbol, display] : table) {
    device.os = os;
    EXPECT_EQ(device.sfSymbol(), symbol) << os;
    EXPECT_EQ(device.osDisplayName(), display) << os;
  }
  // Unlike the system name, the role is compared exactly, so "Host" with a capital does not count
  // as a desktop host.
  const std::pair<const char*, bool> roles[] = {
      {"host", true}, {"both", true}, {"Host", false}, {"viewer", false}, {"", false}};
  for (const auto& [role, desktop] : roles) {
    device.role = role;
    EXPECT_EQ(device.isDesktopHost(), desktop) << role;
  }
}

TEST(CloudDeviceTest, PrimaryLanHostAndPort) {
  struct Case {
    std::vector<std::string> lanAddrs;
    std::optional<HostAndPort> expected;
  };
  const Case cases[] = {
      {{"[fe80::1]:48111", "192.168.1.20:48111"}, HostAndPort{"192.168.1.20", 48110}},
      {{"10.0.0.7:5001"}, HostAndPort{"10.0.0.7", 5000}},
      {{"10.0.0.7:"}, HostAndPort{"10.0.0.7", 48110}},
      {{"10.0.0.7:1"}, HostAndPort{"10.0.0.7", 48110}},
      {{"10.0.0.7:0"}, HostAndPort{"10.0.0.7", 48110}},
      {{"10.0.0.7:2"}, HostAndPort{"10.0.0.7", 1}},
      {{"10.0.0.7:x"}, HostAndPort{"10.0.0.7", 48110}},
      {{"10.0.0.7:70000"}, HostAndPort{"10.0.0.7", 48110}},
      {{"10.0.0.7"}, std::nullopt},
      {{}, std::nullopt},
      {{"10.0.0.7", "10.0.0.8:48111"}, HostAndPort{"10.0.0.8", 48110}},
      // The first entry that qualifies ends the search, whatever it holds.
      {{":48111", "10.0.0.8:48111"}, HostAndPort{"", 48110}},
      {{"fe80::1"}, HostAndPort{"fe80:", 48110}},
  };
  CloudDevice device = sampleDevice();
  for (const Case& c : cases) {
    device.lan_addrs = c.lanAddrs;
    // Only the first address labels a failure, and front() on an empty list is undefined, hence
    // the separate text for that case.
    EXPECT_EQ(device.primaryLanHostAndPort(), c.expected) << (c.lanAddrs.empty() ? "(empty)" : c.lanAddrs.front());
  }
}

TEST(CloudAuthResponseTest, EveryFieldRequired) {
  nlohmann::json reply = parsed(R"({"user": {"user_id": "u_1", "created_at_ms": 5}, "access_token": "at",
      "access_expires_at_ms": 1700000900000, "refresh_token": "rt"})");
  CloudAuthResponse auth = CloudAuthResponse::fromJson(reply);
  EXPECT_EQ(auth.user.user_id, "u_1");
  EXPECT_EQ(auth.access_token, "at");
  EXPECT_EQ(auth.access_expires_at_ms, 1700000900000);
  EXPECT_EQ(auth.refresh_token, "rt");
  // Comparing with the whole reply also shows that the nested user writes out just the two keys it
  // was given.
  EXPECT_EQ(auth.toJson(), reply);

  // Each round starts from the full reply, so exactly one key is absent and the refusal can be put
  // down to it.
  for (const char* key : {"user", "access_token", "access_expires_at_ms", "refresh_token"}) {
    nlohmann::json partial = reply;
    partial.erase(key);
    EXPECT_EQ(tryDecodeJson<CloudAuthResponse>(partial).has_value(), false) << key;
  }
  nlohmann::json badUser = reply;
  // A fault inside the nested user must refuse the whole reply, so no tokens are returned without
  // a complete user.
  badUser["user"].erase("created_at_ms");
  EXPECT_FALSE(tryDecodeJson<CloudAuthResponse>(badUser).has_value());
}

TEST(CloudMeResponseTest, OneMalformedDeviceFailsTheReply) {
  nlohmann::json reply = {{"user", parsed(R"({"user_id": "u_1", "created_at_ms": 5})")},
                          {"devices", nlohmann::json::array({parsed(deviceJson), parsed(deviceJson)})},
                          {"stun_servers", nlohmann::json::array()}};
  auto me = tryDecodeJson<CloudMeResponse>(reply);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->devices.size(), 2u);
  EXPECT_TRUE(me->stun_servers.empty());
  // Only the device lists are compared, which shows that the array survives encoding and decoding
  // in the same order.
  EXPECT_EQ(CloudMeResponse::fromJson(me->toJson()).devices, me->devices);

  // The first device is still sound, but a partly filled list must not be returned: one bad entry
  // refuses the reply.
  reply["devices"][1]["last_seen_ms"] = "yesterday";
  EXPECT_EQ(tryDecodeJson<CloudMeResponse>(reply).has_value(), false);
  try {
    CloudMeResponse::fromJson(reply);
  } catch (const JsonDecodeError& error) {
    // Indexes count from zero, so the second device is devices[1], and the path ends with the key
    // that failed.
    EXPECT_EQ(error.path(), "devices[1].last_seen_ms");
  }
  reply["devices"] = nlohmann::json::array();
  // An empty server list was accepted above, so the refusal here comes from the missing key; the
  // empty device list is likewise no obstacle.
  reply.erase("stun_servers");
  EXPECT_EQ(tryDecodeJson<CloudMeResponse>(reply).has_value(), false);
}

TEST(VarnoxCloudConfigTest, BuiltInDefaults) {
  // The two defaults lie one apart, the same step primaryLanHostAndPort takes from an advertised
  // 48111 down to 48110. Changing one of them alone would break that relation.
  EXPECT_EQ(VarnoxCloudConfig::defaultTcpPort, 48110);
  EXPECT_EQ(VarnoxCloudConfig::defaultUdpPort, 48111);
  const std::string& stun = VarnoxCloudConfig::defaultStunServer();
  auto parsedStun = HostAndPort::parse(stun);
  ASSERT_TRUE(parsedStun) << stun;
  EXPECT_FALSE(parsedStun->host.empty());
  EXPECT_EQ(parsedStun->port, 3478);
  // The prefix matches both http and https addresses, so the check does not tie the build to one
  // scheme.
  EXPECT_TRUE(VarnoxCloudConfig::apiBaseURL().starts_with("http")) << VarnoxCloudConfig::apiBaseURL();
}

}  // namespace
}  // namespace varnox
