#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Bytes.hpp"

namespace varnox {

// The system clipboard as the session's watchers and setters see it: a
// change count that grows with every change of contents (this program's or
// another's), plain text and PNG images. Used on the main thread; tests put
// an in-memory one in its place.
class HostClipboard {
 public:
  // Text beyond this many UTF-8 bytes is never sent to the peer: the control
  // message carrying it could exceed the control frame's limit.
  static constexpr std::size_t maxTextBytes = 256 * 1024;
  static constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

  virtual ~HostClipboard() = default;

  virtual std::int64_t changeCount() = 0;
  // Nothing when the clipboard holds no text (or text that is not UTF-8).
  virtual std::optional<std::string> text() = 0;
  virtual std::optional<Bytes> png() = 0;

  // Replace the whole contents.
  virtual void setText(const std::string& text) = 0;
  // False, changing nothing, for bytes that do not start with the PNG signature.
  virtual bool setPng(const Bytes& png) = 0;

  static bool hasPngSignature(ByteView bytes) {
    if (bytes.size() < pngSignature.size()) return false;
    for (std::size_t i = 0; i < pngSignature.size(); ++i)
      if (bytes[i] != pngSignature[i]) return false;
    return true;
  }
};

}  // namespace varnox
