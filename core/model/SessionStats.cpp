/*
 * Merges session status messages into the running statistics. A key that can be read replaces its
 * field and an absent one leaves the previous value standing, so a message may carry just a part
 * of the values. The transport tier is first turned into a short label for display.
 */
#include "core/model/SessionStats.hpp"

#include <nlohmann/json.hpp>

#include "core/codec/LooseJsonReader.hpp"
#include "core/model/TextEnumJson.hpp"

namespace varnox {

namespace {

template <typename T>
void copyIfPresent(const LooseJsonReader& reader, std::string_view key, T& field) {
  if (auto value = reader.get<T>(key)) field = std::move(*value);
}

std::string asciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string transportTierLabel(std::string_view tier) {
  if (tier.empty()) return {};
  std::string lower = asciiLowerCase(tier);
  if (lower == "lan") return "LAN";
  if (lower == "direct_p2p" || lower == "p2p") return "P2P";
  if (lower == "relay") return "Relay";
  // Any other text that is not empty ends up here, whether or not it names a known tier.
  return "Direct";
}

void SessionStats::applySessionStatus(const nlohmann::json& message) {
  LooseJsonReader reader(message);
  copyIfPresent(reader, "active_width", activeWidth);
  copyIfPresent(reader, "active_height", activeHeight);
  copyIfPresent(reader, "active_scale", activeScale);
  copyIfPresent(reader, "active_codec", activeCodec);
  copyIfPresent(reader, "tv_trackpad_mode", tvTrackpadMode);
  copyIfPresent(reader, "encoder_fps", encoderFps);
  copyIfPresent(reader, "bitrate_kbps", bitrateKbps);
  copyIfPresent(reader, "display_connector", displayConnector);
  // An empty tier would give an empty label and wipe out the previous one, so it is skipped.
  if (auto tier = reader.get<std::string>("transport_tier"); tier && !tier->empty())
    transportTier = transportTierLabel(*tier);
}

}  // namespace varnox
