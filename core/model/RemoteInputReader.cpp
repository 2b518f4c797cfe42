/*
 * Decodes one input event from JSON into what the host is to inject. The kind text is read first
 * and compared with the known kinds in turn, and the matching branch reads only its own keys.
 * Numbers fall back to defaults, while a missing button, action, gesture, text or chord drops the
 * event. A key chord goes through readKeyChord and comes back as a KeyChord, the other kinds as a
 * RemoteInput.
 */
#include "core/model/RemoteInputReader.hpp"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "core/codec/LooseJsonReader.hpp"
#include "core/model/FloatConversion.hpp"
#include "core/model/TextEnumJson.hpp"

namespace varnox {

namespace {

// The fallback 0.0 makes this a read of a double, which toFloat then narrows.
float coordinate(const LooseJsonReader& reader, std::string_view key) { return toFloat(reader.valueOr(key, 0.0)); }

// Holds a position inside the display: 1.7 becomes 1 and -0.2 becomes 0.
float fraction(const LooseJsonReader& reader, std::string_view key) {
  return std::clamp(coordinate(reader, key), 0.0f, 1.0f);
}

std::optional<HostInputEvent> event(RemoteInput input) { return HostInputEvent{std::move(input)}; }

}  // namespace

std::optional<HostInputEvent> RemoteInputReader::read(const nlohmann::json& object) {
  LooseJsonReader reader(object);
  auto kind = reader.get<std::string>("kind");
  if (!kind) return std::nullopt;

  if (*kind == "pointer_rel") return event(RemoteInput::pointerRel(coordinate(reader, "dx"), coordinate(reader, "dy")));
  if (*kind == "pointer_raw_rel")
    return event(RemoteInput::pointerRawRel(coordinate(reader, "dx"), coordinate(reader, "dy")));
  if (*kind == "pointer_abs") return event(RemoteInput::pointerAbs(fraction(reader, "nx"), fraction(reader, "ny")));
  if (*kind == "scroll_hi_res")
    return event(RemoteInput::scrollHiRes(coordinate(reader, "dx"), coordinate(reader, "dy")));
  if (*kind == "pointer_button") {
    auto button = reader.get<MouseButton>("button");
    auto pressed = reader.get<bool>("pressed");
    // There is no fallback for a button, so an incomplete event is dropped instead of acting on a
    // guessed one.
    if (!button || !pressed) return std::nullopt;
    return event(RemoteInput::pointerButton(*button, *pressed));
  }
  if (*kind == "key_code") {
    auto code = reader.valueOr<std::uint16_t>("evdev_code", 0);
    // With release as the fallback, an event without a usable flag does not start a key press.
    return event(RemoteInput::keyCode(code, reader.valueOr("pressed", false)));
  }
  if (*kind == "key_chord") {
    auto chord = readKeyChord(object);
    if (!chord) return std::nullopt;
    return HostInputEvent{std::move(*chord)};
  }
  if (*kind == "text_commit") {
    auto text = reader.get<std::string>("text");
    if (!text) return std::nullopt;
    return event(RemoteInput::textCommit(std::move(*text)));
  }
  if (*kind == "media_key") {
    auto action = reader.get<MediaAction>("action");
    if (!action) return std::nullopt;
    return event(RemoteInput::mediaKey(*action));
  }
  if (*kind == "gesture") {
    auto gesture = reader.get<GnomeGesture>("gesture");
    if (!gesture) return std::nullopt;
    return event(RemoteInput::gesture(*gesture));
  }
  if (*kind == "release_all") return event(RemoteInput::releaseAll());
  return std::nullopt;
}

std::optional<KeyChord> RemoteInputReader::readKeyChord(const nlohmann::json& object) {
  auto codes = LooseJsonReader(object).get<std::vector<std::uint16_t>>("evdev_codes");
  if (!codes) return std::nullopt;
  return KeyChord{std::move(*codes)};
}

}  // namespace varnox
