#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/model/TextEnum.hpp"

namespace varnox {

// The three stream codecs. The text form travels in control messages and the
// stored preferences; the wire byte only in binary video headers.
enum class VideoCodec { hevc444, hevc420, h264420 };

inline constexpr std::array<VideoCodec, 3> allVideoCodecs = {VideoCodec::hevc444, VideoCodec::hevc420,
                                                             VideoCodec::h264420};

constexpr std::string_view rawValue(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::hevc444:
      return "hevc_444";
    case VideoCodec::hevc420:
      return "hevc_420";
    case VideoCodec::h264420:
      return "h264_420";
  }
  return {};
}

constexpr std::uint8_t wireByte(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::hevc444:
      return 1;
    case VideoCodec::hevc420:
      return 2;
    case VideoCodec::h264420:
      return 3;
  }
  return 0;
}

constexpr std::string_view displayName(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::hevc444:
      return "HEVC 4:4:4 (Crisp Text)";
    case VideoCodec::hevc420:
      return "HEVC 4:2:0 (Balanced)";
    case VideoCodec::h264420:
      return "H.264 (Compatibility)";
  }
  return {};
}

constexpr std::string_view shortName(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::hevc444:
      return "HEVC 4:4:4";
    case VideoCodec::hevc420:
      return "HEVC";
    case VideoCodec::h264420:
      return "H.264";
  }
  return {};
}

// Exact text forms only: "HEVC_420" is not a codec.
constexpr std::optional<VideoCodec> videoCodecFromRaw(std::string_view text) {
  return caseFromRaw(allVideoCodecs, text);
}

// Read for every video datagram, so an index rather than a search: the wire
// bytes are 1 to 3 in the order of allVideoCodecs.
constexpr std::optional<VideoCodec> videoCodecFromWireByte(std::uint8_t byte) {
  if (byte < 1 || byte > allVideoCodecs.size()) return std::nullopt;
  return allVideoCodecs[byte - 1];
}

static_assert([] {
  for (std::size_t i = 0; i < allVideoCodecs.size(); ++i)
    if (wireByte(allVideoCodecs[i]) != i + 1) return false;
  return true;
}());

}  // namespace varnox
