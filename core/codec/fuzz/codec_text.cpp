// Feeds outside text to the Base64, UUID and JSON readers. Whatever one of
// them accepts must come back unchanged through its writer.
#include <cstdlib>
#include <string_view>

#include "core/codec/Base64.hpp"
#include "core/codec/JsonText.hpp"
#include "core/codec/Uuid.hpp"

using namespace varnox;

namespace {

// Changes ASCII letters only, whatever the locale, which is enough for hexadecimal digits.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (std::optional<Bytes> decoded = base64Decode(text)) {
    std::string encoded = base64Encode(*decoded);
    // Compares length and bytes rather than the text, because the decoder drops the spare low bits
    // of a padded group and two texts can therefore give the same bytes.
    if (encoded.size() != text.size() || base64Decode(encoded) != decoded) std::abort();
  }
  base64Encode(ByteView(data, size));

  if (std::optional<Uuid> uuid = Uuid::parse(text)) {
    std::string expected(text);
    for (char& c : expected) c = lower(c);
    // The writers fix the letter case, so mixed-case input can only be compared after lowering it.
    if (uuid->lowerText() != expected || Uuid::parse(uuid->upperText()) != uuid) std::abort();
  }

  if (std::optional<nlohmann::json> value = parseJsonText(text)) {
    std::optional<std::string> compact = dumpJsonText(*value);
    if (!compact || parseJsonText(*compact) != value) std::abort();
    // The results do not matter: a wrong shape or range must end as an empty optional, not as an
    // escaping exception.
    tryDecodeJson<std::vector<std::int64_t>>(*value);
    tryDecodeJson<std::uint16_t>(*value);
  }
  return 0;
}
