// Decodes outside text as each record the viewer stores in its defaults: the
// saved hosts, the preferences and what they hold. Whatever decodes must be
// written to text and read back, as the store does, to an equal value.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/codec/Date.hpp"
#include "core/codec/JsonText.hpp"
#include "core/model/CustomShortcut.hpp"
#include "core/model/HostProfile.hpp"
#include "core/model/UserPreferences.hpp"

using namespace varnox;

namespace {

template <typename T>
void roundTrip(const nlohmann::json& value) {
  std::optional<T> record = tryDecodeJson<T>(value);
  if (!record) return;
  std::optional<std::string> text = dumpJsonText(record->toJson());
  if (!text || decodeJsonText<T>(*text) != record) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<nlohmann::json> value = parseJsonText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  roundTrip<HostProfile>(*value);
  roundTrip<UserPreferences>(*value);
  roundTrip<CustomShortcut>(*value);
  roundTrip<Date>(*value);
  // The saved hosts are a list of which each entry decodes on its own.
  if (value->is_array())
    for (const nlohmann::json& entry : *value) roundTrip<HostProfile>(entry);
  return 0;
}
