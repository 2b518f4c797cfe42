#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/Bytes.hpp"

namespace varnox::platform {

// The format of the defaults file: one JSON object from keys to entries, each
// entry an object whose one member names the kind of its value (data as hex,
// text, Boolean, or a dictionary of texts). Entries of other shapes are kept
// as they are and read as no value.
class DefaultsFile {
 public:
  using Dictionary = std::map<std::string, std::string>;

  // The entries of the file's content; nothing when it is not a JSON object
  // or is nested more than 64 levels deep.
  static std::optional<nlohmann::json> parse(ByteView content);
  // The file's content for the entries; nothing when a text is not UTF-8.
  static std::optional<std::string> encode(const nlohmann::json& entries);

  static nlohmann::json dataEntry(ByteView value);
  static nlohmann::json stringEntry(std::string_view value);
  static nlohmann::json booleanEntry(bool value);
  static nlohmann::json dictionaryEntry(const Dictionary& value);

  // The entry's value as one kind; nothing when it holds another kind or is
  // malformed. A dictionary leaves out the values that are not texts.
  static std::optional<Bytes> data(const nlohmann::json& entry);
  static std::optional<std::string> string(const nlohmann::json& entry);
  static std::optional<bool> boolean(const nlohmann::json& entry);
  static std::optional<Dictionary> dictionary(const nlohmann::json& entry);
};

}  // namespace varnox::platform
