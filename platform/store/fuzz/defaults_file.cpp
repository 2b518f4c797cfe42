// The reader of the defaults file: whatever it accepts encodes again, the
// encoded file reads back the same entries, and every value read from an
// entry comes back the same from an entry written for it.
#include <cstdlib>

#include "platform/store/DefaultsFile.hpp"

namespace {

using varnox::platform::DefaultsFile;

void require(bool condition) {
  if (!condition) std::abort();
}

void checkEntry(const nlohmann::json& entry) {
  std::optional<varnox::Bytes> data = DefaultsFile::data(entry);
  std::optional<std::string> text = DefaultsFile::string(entry);
  std::optional<bool> boolean = DefaultsFile::boolean(entry);
  std::optional<DefaultsFile::Dictionary> dictionary = DefaultsFile::dictionary(entry);
  // An entry holds one kind of value at most.
  require(data.has_value() + text.has_value() + boolean.has_value() + dictionary.has_value() <= 1);
  if (data) require(DefaultsFile::data(DefaultsFile::dataEntry(*data)) == data);
  if (text) require(DefaultsFile::stringEntry(*text) == entry);
  if (boolean) require(DefaultsFile::booleanEntry(*boolean) == entry);
  if (dictionary) {
    DefaultsFile::Dictionary texts;
    for (const auto& [name, value] : entry.front().items())
      if (value.is_string()) texts.emplace(name, value.get<std::string>());
    require(*dictionary == texts);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<nlohmann::json> entries = DefaultsFile::parse(varnox::ByteView(data, size));
  if (!entries) return 0;
  require(entries->is_object());
  for (const auto& [key, entry] : entries->items()) checkEntry(entry);

  std::optional<std::string> text = DefaultsFile::encode(*entries);
  require(text.has_value());
  std::optional<nlohmann::json> again = DefaultsFile::parse(varnox::asBytes(*text));
  require(again.has_value() && *again == *entries);
  return 0;
}
