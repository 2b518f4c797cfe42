#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "core/model/VideoCodec.hpp"

namespace varnox {

// The stream the viewer asks for. The client keeps the last one, follows the
// resizes and reconfigurations made since, and states it in a start_session
// message after every handshake and every unlock of the host.
struct InitialStreamRequest {
  static constexpr std::int64_t minBitrateKbps = 300;
  static constexpr std::int64_t maxBitrateKbps = 100000;

  InitialStreamRequest(std::int64_t widthPx, std::int64_t heightPx, double backingScale, std::int64_t fpsCap,
                       VideoCodec videoCodec, std::int64_t kbps, bool adaptiveBitrate, bool withAudio,
                       bool trackpadMode, bool viewerDrawsCursor)
      : width(widthPx),
        height(heightPx),
        scale(backingScale),
        maxFps(fpsCap),
        codec(videoCodec),
        bitrateKbps(kbps),
        autoBitrate(adaptiveBitrate),
        audioEnabled(withAudio),
        tvTrackpadMode(trackpadMode),
        clientCursor(viewerDrawsCursor) {}

  std::int64_t width;
  std::int64_t height;
  double scale;
  std::int64_t maxFps;
  VideoCodec codec;
  // Kept as asked; only the message carries it clamped.
  std::int64_t bitrateKbps;
  bool autoBitrate;
  bool audioEnabled;
  bool tvTrackpadMode;
  bool clientCursor;

  // The start_session message of this request.
  nlohmann::json startSessionMessage() const;

  bool operator==(const InitialStreamRequest&) const = default;
};

// 300 to 100,000 kbit/s: what the host is ever asked for.
std::int64_t clampBitrateKbps(std::int64_t kbps);

}  // namespace varnox
