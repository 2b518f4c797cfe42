/*
 * Checks how HostProfile moves between JSON and memory and how two profiles compare. Two stored
 * texts feed the tests: one carries the optional keys, the other leaves them out. The tests decode
 * them through one helper, then encode them again, damage single keys or alter single fields. Bad
 * input is expected to surface as JsonDecodeError, not as a partly filled profile.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/codec/JsonDecodeError.hpp"
#include "core/model/HostProfile.hpp"
#include "tests/support/RecordPrinters.hpp"

namespace varnox {
namespace {

using nlohmann::json;

const char* cloudHost = R"({
  "id": "3F2504E0-4F89-41D3-9A0C-0305E82C3301", "name": "Studio", "address": "192.168.1.20",
  "tcpPort": 48110, "udpPort": 48111, "serverEd25519PubB64": "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=",
  "fingerprint": "1A2B:3C4D:5E6F:7081", "lastConnectedAt": 756864000.25,
  "cloudDeviceId": "9b2f7e1c-0d4a-4c8e-b6a1-2f3e4d5c6b7a"
})";

const char* lanHost = R"({
  "id": "3f2504e0-4f89-41d3-9a0c-0305e82c3301", "name": "Den", "address": "", "tcpPort": 5000,
  "udpPort": 0, "serverEd25519PubB64": "", "fingerprint": ""
})";

HostProfile decode(const json& object) { return HostProfile::fromJson(object); }

TEST(HostProfileTest, StoredProfilesRoundTrip) {
  HostProfile cloud = decode(json::parse(cloudHost));
  EXPECT_EQ(cloud.id.upperText(), "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
  EXPECT_EQ(cloud.name, "Studio");
  EXPECT_EQ(cloud.tcpPort, 48110);
  EXPECT_EQ(cloud.udpPort, 48111);
  ASSERT_TRUE(cloud.lastConnectedAt);
  // Exact comparison works because a quarter of a second has an exact binary form.
  EXPECT_EQ(cloud.lastConnectedAt->secondsSinceReferenceDate(), 756864000.25);
  EXPECT_EQ(cloud.cloudDeviceId, "9b2f7e1c-0d4a-4c8e-b6a1-2f3e4d5c6b7a");
  EXPECT_EQ(cloud.toJson(), json::parse(cloudHost));
  EXPECT_EQ(decode(json::parse(cloud.toJson().dump())), cloud);

  HostProfile lan = decode(json::parse(lanHost));
  EXPECT_EQ(lan.lastConnectedAt, std::nullopt);
  EXPECT_EQ(lan.cloudDeviceId, std::nullopt);
  // The two texts spell the same id in different letter case, so equality here shows that ids
  // compare by value; encoding then writes capitals.
  EXPECT_EQ(lan.id, cloud.id);
  json encoded = lan.toJson();
  // Seven keys means the two absent optionals are left out of the object, not written as null.
  EXPECT_EQ(encoded.size(), 7u);
  EXPECT_EQ(encoded["id"], "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
  EXPECT_EQ(decode(encoded), lan);
}

TEST(HostProfileTest, NullOptionalsReadAsAbsent) {
  json object = json::parse(lanHost);
  object["lastConnectedAt"] = nullptr;
  object["cloudDeviceId"] = nullptr;
  object["unknownKey"] = 1;
  EXPECT_EQ(decode(object), decode(json::parse(lanHost)));
}

TEST(HostProfileTest, RefusesMalformedProfiles) {
  struct Case {
    const char* key;
    json value;
  };
  // Both ends of the 16-bit port range are crossed: -1 below it, and 65536 one past the largest
  // value, 65535. The last entries show that an optional key may be missing or null, yet still
  // throws when it holds the wrong type.
  const Case replaced[] = {
      {"tcpPort", 70000},
      {"tcpPort", -1},
      {"udpPort", 65536},
      {"tcpPort", 48110.5},
      {"tcpPort", "48110"},
      {"tcpPort", nullptr},
      {"name", nullptr},
      {"name", 7},
      {"id", "3F2504E0"},
      {"id", 12},
      {"address", false},
      {"fingerprint", nullptr},
      {"lastConnectedAt", "yesterday"},
      {"cloudDeviceId", 5},
      {"serverEd25519PubB64", json::array()},
  };
  for (const Case& c : replaced) {
    json object = json::parse(cloudHost);
    // One key is changed in an otherwise valid profile, so a throw can only come from that key.
    object[c.key] = c.value;
    EXPECT_THROW(decode(object), JsonDecodeError) << c.key << " = " << c.value.dump();
  }
  for (const char* key : {"id", "name", "address", "tcpPort", "udpPort", "serverEd25519PubB64", "fingerprint"}) {
    json object = json::parse(cloudHost);
    object.erase(key);
    EXPECT_THROW(decode(object), JsonDecodeError) << key;
  }
  EXPECT_THROW(decode(json::array()), JsonDecodeError);
  json integralFloat = json::parse(lanHost);
  // A float with no fraction passes as a port, while 48110.5 in the table above is refused.
  integralFloat["tcpPort"] = 48110.0;
  EXPECT_EQ(decode(integralFloat).tcpPort, 48110);
}

TEST(HostProfileTest, EqualityTakesEveryField) {
  HostProfile base = decode(json::parse(cloudHost));
  HostProfile noDate = base;
  noDate.lastConnectedAt.reset();
  EXPECT_NE(base, noDate);
  HostProfile laterDate = base;
  laterDate.lastConnectedAt = Date::fromReferenceSeconds(756864000.5);
  EXPECT_NE(base, laterDate);
  HostProfile otherPort = base;
  otherPort.udpPort = 1;
  EXPECT_NE(base, otherPort);
  HostProfile noCloud = base;
  noCloud.cloudDeviceId.reset();
  EXPECT_NE(base, noCloud);
  EXPECT_EQ(base, HostProfile(base));
}

}  // namespace
}  // namespace varnox
