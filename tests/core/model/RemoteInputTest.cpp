/*
 * Checks the JSON form of remote input events in both directions. RemoteInput::toJson is compared
 * with hand-written objects, and RemoteInputReader turns such objects back into a HostInputEvent
 * or gives nullopt. The two sides are not mirror images: the encoder writes key_sym, but the
 * reader does not accept it, and key chords are tested on the reading side alone. Reading is
 * lenient about numbers and strict about names, text and button state.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/model/RemoteInput.hpp"
#include "core/model/RemoteInputReader.hpp"
#include "tests/support/RecordPrinters.hpp"

namespace varnox {
namespace {

using nlohmann::json;

TEST(RemoteInputEncodingTest, EachCaseWritesKindAndExactlyItsKeys) {
  struct Case {
    RemoteInput input;
    json expected;
  };
  const Case cases[] = {
      {RemoteInput::pointerRel(1.5f, -2), json{{"kind", "pointer_rel"}, {"dx", 1.5}, {"dy", -2}}},
      {RemoteInput::pointerRawRel(0.1f, 3), json{{"kind", "pointer_raw_rel"}, {"dx", 0.1}, {"dy", 3}}},
      {RemoteInput::pointerAbs(0.25f, 1), json{{"kind", "pointer_abs"}, {"nx", 0.25}, {"ny", 1}}},
      {RemoteInput::pointerButton(MouseButton::back, true),
       json{{"kind", "pointer_button"}, {"button", "back"}, {"pressed", true}}},
      {RemoteInput::scrollHiRes(0, -120), json{{"kind", "scroll_hi_res"}, {"dx", 0}, {"dy", -120}}},
      {RemoteInput::keyCode(30, false), json{{"kind", "key_code"}, {"evdev_code", 30}, {"pressed", false}}},
      {RemoteInput::textCommit("h\xC3\xA9llo"), json{{"kind", "text_commit"}, {"text", "h\xC3\xA9llo"}}},
      {RemoteInput::keySym(0xFF0D, true), json{{"kind", "key_sym"}, {"keysym", 65293}, {"pressed", true}}},
      {RemoteInput::mediaKey(MediaAction::volumeDown), json{{"kind", "media_key"}, {"action", "volume_down"}}},
      {RemoteInput::gesture(GnomeGesture::showApps), json{{"kind", "gesture"}, {"gesture", "show_apps"}}},
      {RemoteInput::releaseAll(), json{{"kind", "release_all"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.input.toJson(), c.expected) << c.expected.dump();
}

TEST(RemoteInputEncodingTest, FloatsAreWrittenWithTheirShortestDecimals) {
  // The keys come out in alphabetical order because the library's default object type sorts them.
  EXPECT_EQ(RemoteInput::pointerRel(0.1f, 1e-7f).toJson().dump(), R"({"dx":0.1,"dy":1e-07,"kind":"pointer_rel"})");
  json written = json::parse(RemoteInput::pointerAbs(0.3f, 0.7f).toJson().dump());
  // Narrowing the parsed double must return the very float that was written, so the short text
  // loses nothing.
  EXPECT_EQ(static_cast<float>(written["nx"].get<double>()), 0.3f);
  EXPECT_EQ(static_cast<float>(written["ny"].get<double>()), 0.7f);
}

// Invalid JSON throws in json::parse before the reader runs, so the texts below must be
// well-formed even when the event in them is wrong.
std::optional<HostInputEvent> read(const char* text) { return RemoteInputReader::read(json::parse(text)); }

HostInputEvent input(RemoteInput remote) { return HostInputEvent{std::move(remote)}; }

TEST(RemoteInputReaderTest, ReadsEveryCaseTheViewerWrites) {
  // key_sym is missing from this list because the reader gives nullopt for it, as the fallback
  // table below shows.
  const RemoteInput written[] = {
      RemoteInput::pointerRel(1.5f, -2),
      RemoteInput::pointerRawRel(-0.25f, 8),
      RemoteInput::pointerAbs(0.5f, 1),
      RemoteInput::pointerButton(MouseButton::forward, false),
      RemoteInput::scrollHiRes(0, -120),
      RemoteInput::keyCode(30, true),
      RemoteInput::textCommit("\xE2\x9C\x93 ok"),
      RemoteInput::mediaKey(MediaAction::prevTrack),
      RemoteInput::gesture(GnomeGesture::workspaceLeft),
      RemoteInput::releaseAll(),
  };
  for (const RemoteInput& event : written)
    EXPECT_EQ(RemoteInputReader::read(json::parse(event.toJson().dump())), input(event)) << event.toJson().dump();
}

TEST(RemoteInputReaderTest, FallbacksKeyByKey) {
  struct Case {
    const char* event;
    std::optional<HostInputEvent> read;
  };
  // A missing or mistyped number becomes 0, and pointer_abs values are held between 0 and 1, so
  // 1.5 gives 1 and -0.2 gives 0. A key code must be a whole number within 16 bits: 30.0 reads as
  // 30, while 30.5 and 70000 become 0. For key_code a missing or mistyped pressed counts as false,
  // but a button event without a proper boolean is dropped. Names match exactly, including case,
  // and unknown extra keys are ignored.
  const Case cases[] = {
      {R"({"kind": "pointer_rel"})", input(RemoteInput::pointerRel(0, 0))},
      {R"({"kind": "pointer_rel", "dx": "3", "dy": true})", input(RemoteInput::pointerRel(0, 0))},
      {R"({"kind": "scroll_hi_res", "dy": 2})", input(RemoteInput::scrollHiRes(0, 2))},
      {R"({"kind": "pointer_abs", "nx": 1.5, "ny": -0.2})", input(RemoteInput::pointerAbs(1, 0))},
      {R"({"kind": "pointer_abs"})", input(RemoteInput::pointerAbs(0, 0))},
      {R"({"kind": "pointer_abs", "nx": 1e300, "ny": -1e300})", input(RemoteInput::pointerAbs(1, 0))},
      {R"({"kind": "pointer_button", "button": "left"})", std::nullopt},
      {R"({"kind": "pointer_button", "button": "left", "pressed": true})",
       input(RemoteInput::pointerButton(MouseButton::left, true))},
      {R"({"kind": "pointer_button", "button": "left", "pressed": 1})", std::nullopt},
      {R"({"kind": "pointer_button", "button": "side", "pressed": true})", std::nullopt},
      {R"({"kind": "pointer_button", "button": "Left", "pressed": true})", std::nullopt},
      {R"({"kind": "key_code", "evdev_code": 30})", input(RemoteInput::keyCode(30, false))},
      {R"({"kind": "key_code", "pressed": true})", input(RemoteInput::keyCode(0, true))},
      {R"({"kind": "key_code", "evdev_code": 70000, "pressed": true})", input(RemoteInput::keyCode(0, true))},
      {R"({"kind": "key_code", "evdev_code": 30.5, "pressed": "yes"})", input(RemoteInput::keyCode(0, false))},
      {R"({"kind": "key_code", "evdev_code": 30.0, "pressed": true})", input(RemoteInput::keyCode(30, true))},
      {R"({"kind": "key_sym", "keysym": 65, "pressed": true})", std::nullopt},
      {R"({"kind": "text_commit"})", std::nullopt},
      {R"({"kind": "text_commit", "text": 5})", std::nullopt},
      {R"({"kind": "text_commit", "text": ""})", input(RemoteInput::textCommit(""))},
      {R"({"kind": "media_key", "action": "previous_track"})", std::nullopt},
      {R"({"kind": "media_key"})", std::nullopt},
      {R"({"kind": "gesture", "gesture": "overview"})", input(RemoteInput::gesture(GnomeGesture::overview))},
      {R"({"kind": "gesture", "gesture": ["overview"]})", std::nullopt},
      {R"({"kind": "release_all", "extra": 1})", input(RemoteInput::releaseAll())},
      {R"({"kind": "Release_All"})", std::nullopt},
      {R"({"kind": 3})", std::nullopt},
      {R"({"dx": 3})", std::nullopt},
      {R"([{"kind": "release_all"}])", std::nullopt},
      {R"("release_all")", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.event), c.read) << c.event;
}

TEST(RemoteInputReaderTest, KeyChordNeedsAnArrayOfSixteenBitCodes) {
  // The order of the codes is kept, and an empty array is a valid chord with no keys.
  EXPECT_EQ(read(R"({"kind": "key_chord", "evdev_codes": [29, 56, 111]})"), (HostInputEvent{KeyChord{{29, 56, 111}}}));
  EXPECT_EQ(read(R"({"kind": "key_chord", "evdev_codes": []})"), (HostInputEvent{KeyChord{}}));
  // One bad code drops the whole chord. This is stricter than key_code, where a bad number becomes
  // 0, and it keeps a chord from being played with a wrong key.
  for (const char* bad :
       {R"({"kind": "key_chord"})", R"({"kind": "key_chord", "evdev_codes": 29})",
        R"({"kind": "key_chord", "evdev_codes": [29, 70000]})", R"({"kind": "key_chord", "evdev_codes": [29, 1.5]})",
        R"({"kind": "key_chord", "evdev_codes": [29, "56"]})", R"({"kind": "key_chord", "evdev_codes": [-1]})"})
    EXPECT_EQ(read(bad), std::nullopt) << bad;
  // The direct call takes an object that names itself under type instead of kind, which read would
  // not accept.
  EXPECT_EQ(RemoteInputReader::readKeyChord(json::parse(R"({"type": "key_chord", "evdev_codes": [125, 32]})")),
            (KeyChord{{125, 32}}));
}

}  // namespace
}  // namespace varnox
