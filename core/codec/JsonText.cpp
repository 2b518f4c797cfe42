/*
 * Turns outside text into a JSON value and back, reporting the library's failures as an empty
 * optional.
 */
#include "core/codec/JsonText.hpp"

namespace varnox {

std::optional<nlohmann::json> parseJsonText(std::string_view text) {
  bool tooDeep = false;
  auto limitDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    bool opens =
        event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start;
    // The outermost container opens at depth 0, so 64 nested arrays pass and a 65th sets the flag.
    if (opens && static_cast<std::size_t>(depth) >= maxJsonDepth) tooDeep = true;
    // Dropping what lies too deep keeps the refused value small.
    return !tooDeep;
  };
  try {
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), limitDepth, false);
    // With exceptions off, a syntax error gives a discarded value. A value dropped by the callback
    // can come back as null instead, so the flag is needed as well.
    if (tooDeep || value.is_discarded()) return std::nullopt;
    return value;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> dumpJsonText(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;
  }
}

}  // namespace varnox
