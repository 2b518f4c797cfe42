/*
 * Runs HostStore on a defaults file in a temporary folder and checks what survives saving, loading
 * and damage. Tests put raw text under the store's keys with storeText and look at the written
 * JSON with storedJson, so loading and saving are each checked without leaning on the other. Host
 * lists and preferences recover differently: a bad entry drops only itself from the list, while a
 * malformed value discards the whole preferences record.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/codec/JsonText.hpp"
#include "core/store/HostStore.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/support/RecordPrinters.hpp"

namespace varnox {
namespace {

// The second entry has a lower-case id, an empty address and neither of the last two keys, all of
// which the reader must accept.
constexpr const char* savedHostsJson = R"([
  {"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "name": "Studio", "address": "10.0.0.5", "tcpPort": 48110,
   "udpPort": 48111, "serverEd25519PubB64": "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=",
   "fingerprint": "D75A:9801:82B1:0AB7", "lastConnectedAt": 726842096.25, "cloudDeviceId": "dev-1"},
  {"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "name": "Laptop", "address": "", "tcpPort": 5000,
   "udpPort": 5001, "serverEd25519PubB64": "AAAA", "fingerprint": "0000:0000:0000:0000"}
])";

class HostStoreTest : public ::testing::Test {
 protected:
  // defaults needs the path of temp, and store needs defaults, so the members must be declared in
  // this order. They are destroyed in reverse, the folder last.
  test::TemporaryFolder temp;
  platform::DefaultsStore defaults{temp.path() / "varnox" / "defaults.json"};
  HostStore store{defaults};

  void storeText(std::string_view key, std::string_view text) { ASSERT_TRUE(defaults.setData(key, asBytes(text))); }
  nlohmann::json storedJson(std::string_view key) {
    auto data = defaults.data(key);
    // A missing key gives JSON null, which is distinct from the empty array that saving no hosts
    // writes.
    if (!data) return nullptr;
    return *parseJsonText(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  }
};

TEST_F(HostStoreTest, SavedHostsRoundTrip) {
  EXPECT_TRUE(store.loadHosts().empty());
  storeText(HostStore::hostsKey, savedHostsJson);
  std::vector<HostProfile> hosts = store.loadHosts();
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0].name, "Studio");
  EXPECT_EQ(hosts[0].lastConnectedAt, Date::fromReferenceSeconds(726842096.25));
  EXPECT_EQ(hosts[0].cloudDeviceId, "dev-1");
  EXPECT_EQ(hosts[1].id.upperText(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_EQ(hosts[1].lastConnectedAt, std::nullopt);

  store.saveHosts(hosts);
  nlohmann::json expected = nlohmann::json::parse(savedHostsJson);
  // Saving writes identifiers in upper case, so this id is the one difference from the original
  // text.
  expected[1]["id"] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  EXPECT_EQ(storedJson(HostStore::hostsKey), expected);
  EXPECT_EQ(store.loadHosts(), hosts);

  store.saveHosts({});
  EXPECT_EQ(storedJson(HostStore::hostsKey), nlohmann::json::array());
}

TEST_F(HostStoreTest, ADamagedEntryDropsOnlyItself) {
  nlohmann::json list = nlohmann::json::parse(savedHostsJson);
  // Two damaged entries are copies of the first host with one change each, a missing address and
  // port 70000, above the 16-bit limit of 65535. One of them is put in front, so the reader must
  // carry on past a failure and keep the order of the rest.
  nlohmann::json noAddress = list[0];
  noAddress.erase("address");
  nlohmann::json badPort = list[0];
  badPort["tcpPort"] = 70000;
  list.insert(list.begin(), noAddress);
  list.push_back(badPort);
  list.push_back("not a profile");
  storeText(HostStore::hostsKey, list.dump());

  std::vector<HostProfile> hosts = store.loadHosts();
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0].name, "Studio");
  EXPECT_EQ(hosts[1].name, "Laptop");
}

TEST_F(HostStoreTest, UnreadableHostValuesGiveTheEmptyList) {
  const char* values[] = {"", "not json", R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})", "\xFF"};
  for (const char* text : values) {
    storeText(HostStore::hostsKey, text);
    EXPECT_TRUE(store.loadHosts().empty()) << text;
  }
  // The text is valid this time but stored as a string and not as data, which loadHosts treats as
  // no list at all.
  ASSERT_TRUE(defaults.setString(HostStore::hostsKey, savedHostsJson));
  EXPECT_TRUE(store.loadHosts().empty());
}

TEST_F(HostStoreTest, AHostThatCannotBeEncodedWritesNothing) {
  storeText(HostStore::hostsKey, savedHostsJson);
  std::vector<HostProfile> hosts = store.loadHosts();
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so the name has no JSON
  // form. One such host stops the whole save, and the earlier list stays.
  hosts[0].name = "\xC3\x28";
  store.saveHosts(hosts);
  EXPECT_EQ(storedJson(HostStore::hostsKey), nlohmann::json::parse(savedHostsJson));
}

TEST_F(HostStoreTest, PreferencesFallBackToTheDefaults) {
  EXPECT_EQ(store.loadPreferences(), UserPreferences{});

  ASSERT_TRUE(defaults.setString(HostStore::prefsKey, R"({"bitrateMbps": 50})"));
  EXPECT_EQ(store.loadPreferences(), UserPreferences{});

  storeText(HostStore::prefsKey, R"({"bitrateMbps": 500})");
  UserPreferences clamped;
  clamped.bitrateMbps = 100;
  EXPECT_EQ(store.loadPreferences(), clamped);

  // In the second text the valid bitrate of 50 is lost along with the unknown codec: the result is
  // the full defaults, not a partly read record.
  for (const char* text : {R"({"autoBitrate": 1})", R"({"preferredCodec": "vp9", "bitrateMbps": 50})", "[]", "{",
                           R"({"customShortcuts": [{"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "label": "x"}]})"}) {
    storeText(HostStore::prefsKey, text);
    EXPECT_EQ(store.loadPreferences(), UserPreferences{}) << text;
  }
}

TEST_F(HostStoreTest, PreferencesRoundTripAndSignalTheirChange) {
  std::vector<std::string> changed;
  defaults.addObserver([&](const std::string& key) { changed.push_back(key); });
  UserPreferences preferences;
  preferences.bitrateMbps = 65;
  preferences.maxFps = 120;
  preferences.showStatsHud = true;
  preferences.targetScale = 1.5;
  store.savePreferences(preferences);
  EXPECT_EQ(store.loadPreferences(), preferences);
  // A new HostStore took no part in the save, so it can get the values only through defaults.
  EXPECT_EQ(HostStore(defaults).loadPreferences(), preferences);
  EXPECT_EQ(storedJson(HostStore::prefsKey).size(), 17u);
  // Saving an equal record again must not signal, so two saves give one entry. The literal also
  // fixes the key name, on which finding earlier saved preferences depends.
  store.savePreferences(preferences);
  EXPECT_EQ(changed, std::vector<std::string>{"varnox.prefs.v1"});
}

}  // namespace
}  // namespace varnox
