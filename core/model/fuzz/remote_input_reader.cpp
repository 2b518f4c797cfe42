#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/codec/JsonText.hpp"
#include "core/model/RemoteInputReader.hpp"
#include "platform/base/Check.hpp"

// The "event" of an input_event from a viewer: any JSON, any shape.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = varnox::parseJsonText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto event = varnox::RemoteInputReader::read(*value);
  varnox::RemoteInputReader::readKeyChord(*value);
  if (event) {
    if (const auto* input = std::get_if<varnox::RemoteInput>(&*event)) {
      // What the host accepted can be written again.
      VARNOX_CHECK(varnox::dumpJsonText(input->toJson()).has_value());
      if (const auto* abs = std::get_if<varnox::RemoteInput::PointerAbs>(&input->event))
        VARNOX_CHECK(abs->nx >= 0 && abs->nx <= 1 && abs->ny >= 0 && abs->ny <= 1);
    }
  }
  return 0;
}
