#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/model/PairingURI.hpp"
#include "platform/base/Check.hpp"
#include "platform/text/UnicodeText.hpp"

// Any pasted text: parse must return, and what it accepts must hold its promises.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto link = varnox::PairingURI::parse(text);
  if (link) {
    VARNOX_CHECK(!link->host.empty());
    VARNOX_CHECK(varnox::platform::graphemeCount(link->pin) == 6);
    VARNOX_CHECK(varnox::platform::isValidUtf8(link->host) && varnox::platform::isValidUtf8(link->name));
  }
  return 0;
}
