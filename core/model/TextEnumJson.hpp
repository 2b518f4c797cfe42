#pragma once

#include <string>

#include "core/codec/JsonValue.hpp"
#include "core/model/InputMode.hpp"
#include "core/model/KeyboardLayoutMode.hpp"
#include "core/model/RemoteInput.hpp"
#include "core/model/TextEnum.hpp"
#include "core/model/VideoCodec.hpp"

namespace varnox {

// The cases of an enumeration that is written in JSON as its text form.
template <typename Enum>
struct TextEnumCases;

template <>
struct TextEnumCases<VideoCodec> {
  static constexpr const auto& all = allVideoCodecs;
};
template <>
struct TextEnumCases<InputMode> {
  static constexpr const auto& all = allInputModes;
};
template <>
struct TextEnumCases<KeyboardLayoutMode> {
  static constexpr const auto& all = allKeyboardLayoutModes;
};
template <>
struct TextEnumCases<MouseButton> {
  static constexpr const auto& all = allMouseButtons;
};
template <>
struct TextEnumCases<MediaAction> {
  static constexpr const auto& all = allMediaActions;
};
template <>
struct TextEnumCases<GnomeGesture> {
  static constexpr const auto& all = allGnomeGestures;
};

template <typename Enum>
concept TextEnumeration = requires {
  TextEnumCases<Enum>::all;
};

// A string that is exactly one case's text form; any other text, or a value
// that is no string, fails to decode.
template <TextEnumeration Enum>
struct JsonDecode<Enum> {
  static Enum decode(const nlohmann::json& value) {
    std::string text = JsonDecode<std::string>::decode(value);
    if (auto found = caseFromRaw(TextEnumCases<Enum>::all, text)) return *found;
    throw JsonDecodeError("unknown value \"" + text + "\"");
  }
};

}  // namespace varnox
