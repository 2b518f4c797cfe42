#include "platform/store/DefaultsFile.hpp"

#include "platform/base/Hex.hpp"

namespace varnox::platform {
namespace {

// Copying, comparing and writing a JSON value recurse once per level, so a
// file nested deeper is read as damaged rather than overflow the stack. The
// entries this store writes are three levels deep.
constexpr int maxDepth = 64;

constexpr const char* dataKind = "data";
constexpr const char* stringKind = "string";
constexpr const char* booleanKind = "bool";
constexpr const char* dictionaryKind = "dictionary";

// The value of an entry of the given kind, or nullptr.
const nlohmann::json* valueOfKind(const nlohmann::json& entry, const char* kind) {
  if (!entry.is_object() || entry.size() != 1) return nullptr;
  auto it = entry.find(kind);
  return it == entry.end() ? nullptr : &*it;
}

}  // namespace

std::optional<nlohmann::json> DefaultsFile::parse(ByteView content) {
  bool tooDeep = false;
  auto limitDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > maxDepth) tooDeep = true;
    return !tooDeep;
  };
  nlohmann::json parsed = nlohmann::json::parse(content.begin(), content.end(), limitDepth, false);
  if (tooDeep || parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<std::string> DefaultsFile::encode(const nlohmann::json& entries) {
  std::string text;
  try {
    text = entries.dump(2);
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;
  }
  text.push_back('\n');
  return text;
}

nlohmann::json DefaultsFile::dataEntry(ByteView value) { return nlohmann::json{{dataKind, toHex(value)}}; }

nlohmann::json DefaultsFile::stringEntry(std::string_view value) {
  return nlohmann::json{{stringKind, std::string(value)}};
}

nlohmann::json DefaultsFile::booleanEntry(bool value) { return nlohmann::json{{booleanKind, value}}; }

nlohmann::json DefaultsFile::dictionaryEntry(const Dictionary& value) {
  nlohmann::json texts = nlohmann::json::object();
  for (const auto& [name, text] : value) texts[name] = text;
  return nlohmann::json{{dictionaryKind, std::move(texts)}};
}

std::optional<Bytes> DefaultsFile::data(const nlohmann::json& entry) {
  const nlohmann::json* value = valueOfKind(entry, dataKind);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return fromHex(value->get<std::string>());
}

std::optional<std::string> DefaultsFile::string(const nlohmann::json& entry) {
  const nlohmann::json* value = valueOfKind(entry, stringKind);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> DefaultsFile::boolean(const nlohmann::json& entry) {
  const nlohmann::json* value = valueOfKind(entry, booleanKind);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<DefaultsFile::Dictionary> DefaultsFile::dictionary(const nlohmann::json& entry) {
  const nlohmann::json* value = valueOfKind(entry, dictionaryKind);
  if (value == nullptr || !value->is_object()) return std::nullopt;
  Dictionary out;
  // A value that is not a text is damage to that entry alone: the others still read.
  for (const auto& [name, text] : value->items())
    if (text.is_string()) out.emplace(name, text.get<std::string>());
  return out;
}

}  // namespace varnox::platform
