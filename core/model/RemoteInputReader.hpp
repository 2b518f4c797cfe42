#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model/RemoteInput.hpp"

namespace varnox {

// Keys pressed together in the given order and released in reverse.
struct KeyChord {
  std::vector<std::uint16_t> evdevCodes;
  bool operator==(const KeyChord&) const = default;
};

// What the host injects for one input event of a viewer.
using HostInputEvent = std::variant<RemoteInput, KeyChord>;

// The host's reading of input from a viewer, key by key.
class RemoteInputReader {
 public:
  // The "event" object of an input_event message. Nothing for an event to
  // ignore: no text "kind", a kind this host does not handle (key symbols
  // among them), a button, action or gesture that is no known text, a
  // pointer_button without a Boolean "pressed", a text_commit without text.
  // Missing or non-numeric coordinates read as 0 and positions are held to
  // 0 ... 1; a key_code without a 16-bit code reads as code 0, without a
  // Boolean "pressed" as a release.
  static std::optional<HostInputEvent> read(const nlohmann::json& event);

  // The "evdev_codes" of a key_chord, from an input event or a control message
  // of its own: every element must be an unsigned 16-bit integer, else nothing.
  static std::optional<KeyChord> readKeyChord(const nlohmann::json& object);
};

}  // namespace varnox
