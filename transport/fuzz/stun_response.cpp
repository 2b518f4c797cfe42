// Any bytes from any address reach the STUN response reader while candidates
// are gathered.
#include <cstddef>
#include <cstdint>

#include "platform/base/Check.hpp"
#include "transport/VarnoxUdpBroker.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varnox::ByteView input(data, size);
  // The transaction identifier the gatherer expects: the datagram's own
  // bytes 8-19 when there are enough, so the attribute walk is reached.
  std::uint8_t expected[12] = {};
  for (std::size_t i = 0; i < 12 && 8 + i < size; ++i) expected[i] = data[8 + i];
  auto answer = varnox::VarnoxUdpBroker::parseStunBindingResponse(input, expected);
  if (answer) VARNOX_CHECK(answer->first.size() >= 7 && answer->first.size() <= 15);
  varnox::VarnoxUdpBroker::parseStunBindingResponse(input, input.first(size < 12 ? size : 12));
  return 0;
}
