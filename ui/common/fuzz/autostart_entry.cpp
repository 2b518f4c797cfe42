#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/common/AutostartEntry.hpp"

// The user's autostart entry is a file anyone with the user's rights may
// have edited: reading it must never go wrong, and an entry written for a
// program must read back as one that starts it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  varnox::ui::AutostartEntry::startsAtLogin(content);
  if (auto entry = varnox::ui::AutostartEntry::forExecutable(std::string("/") + std::string(content))) {
    if (!varnox::ui::AutostartEntry::startsAtLogin(*entry)) __builtin_trap();
  }
  return 0;
}
