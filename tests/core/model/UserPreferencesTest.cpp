/*
 * Pins how the preferences record is read from and written to JSON, and which fields a quality
 * preset changes. A full record is held twice, as JSON text and as a struct, so reading and
 * writing are each checked against a fixed form and not only against each other. Further cases
 * cover absent and null keys, numbers outside the usual range, and malformed values, which make
 * decoding throw JsonDecodeError. Shortcut identifiers and the preset table come last.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/codec/JsonDecodeError.hpp"
#include "core/model/QualityPreset.hpp"
#include "core/model/UserPreferences.hpp"
#include "tests/support/RecordPrinters.hpp"

namespace varnox {
namespace {

using nlohmann::json;

// Must stay the same identifier as in storedPreferences, or the two forms of the record no longer
// compare equal.
const Uuid shortcutId = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// The stored form of a record with no default left, as the defaults store keeps it.
const char* storedPreferences = R"({
  "preferredCodec": "hevc_444", "bitrateMbps": 40, "autoBitrate": false, "clientCursor": false,
  "targetScale": 1.5, "maxFps": 120, "audioEnabled": false, "trackpadSensitivity": 1.75,
  "scrollSpeed": 0.5, "naturalScrolling": false, "hapticsEnabled": false,
  "defaultInputMode": "directTouch", "keyboardLayout": "miniLaptopSplit", "autoReconnect": false,
  "respectSafeArea": true, "showStatsHud": true,
  "customShortcuts": [{"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "label": "Lock", "evdevCodes": [125, 38]}]
})";

// Mirror of storedPreferences, to be edited together with it. A key skipped on reading shows up as
// a difference, for example a bitrate of 25 where 40 is expected.
UserPreferences storedRecord() {
  UserPreferences p;
  p.preferredCodec = VideoCodec::hevc444;
  p.bitrateMbps = 40;
  p.autoBitrate = false;
  p.clientCursor = false;
  p.targetScale = 1.5;
  p.maxFps = 120;
  p.audioEnabled = false;
  p.trackpadSensitivity = 1.75;
  p.scrollSpeed = 0.5;
  p.naturalScrolling = false;
  p.hapticsEnabled = false;
  p.defaultInputMode = InputMode::directTouch;
  p.keyboardLayout = KeyboardLayoutMode::miniLaptopSplit;
  p.autoReconnect = false;
  p.respectSafeArea = true;
  p.showStatsHud = true;
  p.customShortcuts = {{shortcutId, "Lock", {125, 38}}};
  return p;
}

UserPreferences decode(const std::string& text) { return UserPreferences::fromJson(json::parse(text)); }

TEST(UserPreferencesTest, StoredRecordRoundTrips) {
  EXPECT_EQ(decode(storedPreferences), storedRecord());
  EXPECT_EQ(storedRecord().toJson(), json::parse(storedPreferences));
  // Goes through dumped text as well, so the written numbers, such as 1.75, are parsed again and
  // not just compared in memory.
  EXPECT_EQ(UserPreferences::fromJson(json::parse(storedRecord().toJson().dump())), storedRecord());
}

TEST(UserPreferencesTest, EmptyObjectAndNullsGiveTheDefaults) {
  UserPreferences defaults = decode("{}");
  EXPECT_EQ(defaults, UserPreferences());
  EXPECT_EQ(defaults.preferredCodec, VideoCodec::hevc420);
  EXPECT_EQ(defaults.bitrateMbps, 25);
  EXPECT_TRUE(defaults.autoBitrate && defaults.clientCursor && defaults.audioEnabled && defaults.naturalScrolling &&
              defaults.hapticsEnabled && defaults.autoReconnect);
  EXPECT_EQ(defaults.targetScale, 2.0);
  EXPECT_EQ(defaults.maxFps, 60);
  EXPECT_EQ(defaults.trackpadSensitivity, 1.0);
  EXPECT_EQ(defaults.scrollSpeed, 1.0);
  EXPECT_EQ(defaults.defaultInputMode, InputMode::trackpad);
  EXPECT_EQ(defaults.keyboardLayout, KeyboardLayoutMode::floatingPan);
  EXPECT_FALSE(defaults.respectSafeArea || defaults.showStatsHud);
  EXPECT_TRUE(defaults.customShortcuts.empty());

  // Starting from a written record gives a null for each key that toJson knows, so a new key is
  // covered without editing this test.
  json allNull = UserPreferences().toJson();
  for (auto& value : allNull) value = nullptr;
  EXPECT_EQ(UserPreferences::fromJson(allNull), UserPreferences());
  // Keys the record does not define are ignored.
  EXPECT_EQ(decode(R"({"futureSetting": [1, 2], "respectSafeArea": null})"), UserPreferences());
}

TEST(UserPreferencesTest, EncodingWritesAllSeventeenKeys) {
  json encoded = UserPreferences().toJson();
  // A key added to toJson changes this count, and HostStoreTest expects the same number for a
  // stored record.
  EXPECT_EQ(encoded.size(), 17u);
  EXPECT_EQ(encoded["preferredCodec"], "hevc_420");
  EXPECT_EQ(encoded["defaultInputMode"], "trackpad");
  EXPECT_EQ(encoded["keyboardLayout"], "floatingPan");
  EXPECT_EQ(encoded["customShortcuts"], json::array());
  EXPECT_EQ(encoded["bitrateMbps"], 25);
  EXPECT_EQ(encoded["respectSafeArea"], false);
}

TEST(UserPreferencesTest, BitrateIsHeldToOneThroughHundred) {
  struct Case {
    const char* stored;
    std::int64_t loaded;
  };
  // The text is pasted into the object as it stands, so it can be null or 40.0. Values are held to
  // 1 through 100: -5 gives 1 and 250 gives 100, while null takes the default of 25. 40.0 has no
  // fraction and reads as 40. The last value is the largest a signed 64-bit integer holds, and it
  // still ends at 100.
  const Case cases[] = {{"0", 1},     {"-5", 1},    {"1", 1},
                        {"100", 100}, {"250", 100}, {"500", 100},
                        {"null", 25}, {"40.0", 40}, {"9223372036854775807", 100}};
  for (const Case& c : cases)
    EXPECT_EQ(decode(std::string(R"({"bitrateMbps": )") + c.stored + "}").bitrateMbps, c.loaded) << c.stored;
}

TEST(UserPreferencesTest, OtherNumbersAreKeptAsStored) {
  // These four numbers are not clamped as the bitrate is, so code that uses them can't count on
  // the decoder for a range.
  UserPreferences p = decode(R"({"maxFps": 1000, "targetScale": 0.1, "scrollSpeed": 7, "trackpadSensitivity": -1})");
  EXPECT_EQ(p.maxFps, 1000);
  EXPECT_EQ(p.targetScale, 0.1);
  EXPECT_EQ(p.scrollSpeed, 7.0);
  EXPECT_EQ(p.trackpadSensitivity, -1.0);
}

TEST(UserPreferencesTest, MalformedValuesFailTheWholeRecord) {
  // Each text has one fault, so the throw can be put down to it. A code of 70000 or -1 fails the
  // record instead of being cut to fit. 1e30 has no fraction but exceeds a 64-bit integer, so it
  // is refused, where the largest 64-bit value above was clamped.
  const char* malformed[] = {
      R"({"preferredCodec": "vp9"})",
      R"({"preferredCodec": "HEVC_420"})",
      R"({"preferredCodec": 2})",
      R"({"autoBitrate": 1})",
      R"({"showStatsHud": "true"})",
      R"({"bitrateMbps": 25.5})",
      R"({"bitrateMbps": "25"})",
      R"({"bitrateMbps": 1e30})",
      R"({"maxFps": 59.94})",
      R"({"targetScale": "2"})",
      R"({"defaultInputMode": "touch"})",
      R"({"keyboardLayout": "FloatingPan"})",
      R"({"customShortcuts": {}})",
      R"({"customShortcuts": [{"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "label": "x"}]})",
      R"({"customShortcuts": [{"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "label": "x", "evdevCodes": [70000]}]})",
      R"({"customShortcuts": [{"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "label": "x", "evdevCodes": [-1]}]})",
      R"({"customShortcuts": [{"id": "not-a-uuid", "label": "x", "evdevCodes": []}]})",
      R"({"customShortcuts": [null]})",
      R"([])",
      R"("prefs")",
  };
  for (const char* text : malformed) EXPECT_THROW(decode(text), JsonDecodeError) << text;
}

TEST(CustomShortcutTest, LowerCaseIdentifierReadsAndIsWrittenInUpperCase) {
  // The code 38.0 reads as 38, the same rule for whole numbers as for the bitrate.
  auto shortcut = CustomShortcut::fromJson(
      json::parse(R"({"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "label": "Lock", "evdevCodes": [125, 38.0]})"));
  EXPECT_EQ(shortcut, (CustomShortcut{shortcutId, "Lock", {125, 38}}));
  EXPECT_EQ(shortcut.toJson()["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // The order of the codes is part of equality: 125 then 38 is a different shortcut from 38 then
  // 125.
  EXPECT_NE(shortcut, (CustomShortcut{shortcutId, "Lock", {38, 125}}));
}

TEST(QualityPresetTest, ApplyWritesExactlyFourFields) {
  UserPreferences before = storedRecord();
  UserPreferences after = before;
  // The record already holds hevc444 and 40, so here only maxFps (120 to 60) and autoBitrate
  // (false to true) visibly change. The table below shows the other two being written over the
  // defaults.
  apply(QualityPreset::crisp444, after);
  EXPECT_EQ(after.preferredCodec, VideoCodec::hevc444);
  EXPECT_EQ(after.bitrateMbps, 40);
  EXPECT_EQ(after.maxFps, 60);
  EXPECT_TRUE(after.autoBitrate);
  // Putting the four fields back must restore the whole record, which shows that apply left the
  // other thirteen alone.
  after.preferredCodec = before.preferredCodec;
  after.bitrateMbps = before.bitrateMbps;
  after.maxFps = before.maxFps;
  after.autoBitrate = before.autoBitrate;
  EXPECT_EQ(after, before);

  struct Case {
    QualityPreset preset;
    VideoCodec codec;
    std::int64_t bitrate;
    std::int64_t fps;
  };
  const Case cases[] = {{QualityPreset::autoPreset, VideoCodec::hevc420, 40, 120},
                        {QualityPreset::gaming120, VideoCodec::hevc420, 65, 120},
                        {QualityPreset::crisp444, VideoCodec::hevc444, 40, 60},
                        {QualityPreset::balanced, VideoCodec::hevc420, 25, 60},
                        {QualityPreset::lowBandwidth, VideoCodec::hevc420, 4, 30}};
  for (const Case& c : cases) {
    UserPreferences p;
    // The default is true, so it is cleared first to show that apply turns it on.
    p.autoBitrate = false;
    apply(c.preset, p);
    EXPECT_EQ(p.preferredCodec, c.codec);
    EXPECT_EQ(p.bitrateMbps, c.bitrate);
    EXPECT_EQ(p.maxFps, c.fps);
    EXPECT_TRUE(p.autoBitrate);
  }
}

}  // namespace
}  // namespace varnox
