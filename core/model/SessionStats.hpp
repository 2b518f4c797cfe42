#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/model/VideoCodec.hpp"

namespace varnox {

// Live statistics of one viewer session. Most fields come from the host's
// session_status messages; the rest are measured by the viewer.
struct SessionStats {
  std::int64_t activeWidth = 0;
  std::int64_t activeHeight = 0;
  double activeScale = 2.0;
  VideoCodec activeCodec = VideoCodec::hevc420;
  bool tvTrackpadMode = false;
  double encoderFps = 0;
  double decoderFps = 0;
  std::int64_t bitrateKbps = 0;
  double rttMs = 0;
  std::int64_t fecRecovered = 0;
  std::int64_t droppedFrames = 0;
  double lossPct = 0;
  std::string displayConnector = "Meta-0";
  std::string transportTier = "LAN";

  // Copies every key of a session_status message that is present with the
  // expected type; the other fields keep their values.
  void applySessionStatus(const nlohmann::json& message);

  bool operator==(const SessionStats&) const = default;
};

// The label of a "transport_tier" text: "LAN", "P2P", "Relay" or "Direct";
// empty for the empty text, which leaves the tier as it was.
std::string transportTierLabel(std::string_view tier);

}  // namespace varnox
