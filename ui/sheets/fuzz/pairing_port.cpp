#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/sheets/SheetInput.hpp"

// The port field of the direct pairing sheet takes whatever the user types
// or pastes: any text reads as a port that can be connected to, and a port
// written back as its digits reads as itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::uint16_t port = varnox::ui::pairingPortFromText(text);
  if (port == 0) __builtin_trap();
  if (varnox::ui::pairingPortFromText(" +" + std::to_string(port) + "\n") != port) __builtin_trap();
  const std::string_view trimmed = varnox::ui::trimSpacesAndTabs(text);
  if (trimmed.size() > text.size()) __builtin_trap();
  return 0;
}
