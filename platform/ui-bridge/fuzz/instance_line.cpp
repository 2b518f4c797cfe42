// What a sender on the single-instance socket says, as the running program
// reads it: the bytes after the first arrive in pieces of 1 to 1,024 bytes
// (as one receive takes them), whose sizes the first byte chooses. The line
// read is exactly the first line when it ends within the message limit, and
// nothing otherwise; the reader is done no later than that line's end or the
// limit, and wants nothing once done.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/ui-bridge/InstanceLineReader.hpp"
#include "platform/ui-bridge/LocalInstanceChannel.hpp"

namespace {

using varnox::platform::InstanceLineReader;
using varnox::platform::LocalInstanceChannel;

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr std::size_t limit = LocalInstanceChannel::maxMessageBytes;
  const std::string_view said(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t feed = said.find('\n');
  const bool heard = feed != std::string_view::npos && feed <= limit;
  // The reader must be done once the line has ended or the limit is passed.
  const std::size_t doneBy = feed == std::string_view::npos ? limit + 1 : std::min(feed + 1, limit + 1);

  InstanceLineReader reader(limit);
  std::size_t offset = 0;
  std::size_t piece = data[0] % 7 == 0 ? 1024 : 1 + data[0] * 37 % 1024;
  InstanceLineReader::Step step;
  while (offset < said.size() && !step.done) {
    const std::size_t take = std::min(piece, said.size() - offset);
    step = reader.add(said.substr(offset, take));
    offset += take;
    piece = 1 + (piece * 131 + 17) % 1024;
    // Done exactly in the piece that reached the line's end or the limit.
    require(step.done == (offset >= doneBy));
  }
  if (heard) {
    require(step.done && step.line && *step.line == said.substr(0, feed));
  } else {
    require(!step.line);
  }
  return 0;
}
