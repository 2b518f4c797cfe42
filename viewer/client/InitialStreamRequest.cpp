/*
 * Builds the start_session message from the stored request, limiting the bitrate on the way out
 * and leaving the request itself unchanged.
 */
#include "viewer/client/InitialStreamRequest.hpp"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

namespace varnox {

// 0 gives 300 and 250000 gives 100000.
std::int64_t clampBitrateKbps(std::int64_t kbps) {
  return std::clamp(kbps, InitialStreamRequest::minBitrateKbps, InitialStreamRequest::maxBitrateKbps);
}

// The JSON library makes an object of this list because each element is a pair that starts with a
// string.
nlohmann::json InitialStreamRequest::startSessionMessage() const {
  return {
      {"type", "start_session"},
      {"width", width},
      {"height", height},
      {"scale", scale},
      {"max_fps", maxFps},
      {"codec", std::string(rawValue(codec))},
      {"bitrate_kbps", clampBitrateKbps(bitrateKbps)},
      {"auto_bitrate", autoBitrate},
      {"audio_enabled", audioEnabled},
      {"tv_trackpad_mode", tvTrackpadMode},
      {"client_cursor", clientCursor},
  };
}

}  // namespace varnox
