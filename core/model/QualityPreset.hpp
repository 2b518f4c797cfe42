/*
 * Keeps the values of each quality preset in one constexpr lookup, presetInfo, on which the rest
 * builds. The text accessors pick single fields out of it, qualityPresetFromRaw goes from a stored
 * text back to the preset, and apply copies the codec, bitrate and frame rate into the
 * preferences.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/model/TextEnum.hpp"
#include "core/model/VideoCodec.hpp"

namespace varnox {

// A declaration is enough here, as apply takes the preferences by reference.
struct UserPreferences;

// Named quality settings, in the order the pickers show them. Only their
// effect on the preferences is stored.
enum class QualityPreset { autoPreset, gaming120, crisp444, balanced, lowBandwidth };

struct QualityPresetInfo {
  std::string_view rawValue;
  std::string_view displayName;
  std::string_view shortLabel;
  VideoCodec codec;
  std::int64_t bitrateMbps;
  std::int64_t maxFps;
};

// Kept by hand beside the enum: a preset missing here is not found by qualityPresetFromRaw, even
// if presetInfo knows it.
inline constexpr std::array<QualityPreset, 5> allQualityPresets = {QualityPreset::autoPreset, QualityPreset::gaming120,
                                                                   QualityPreset::crisp444, QualityPreset::balanced,
                                                                   QualityPreset::lowBandwidth};

constexpr QualityPresetInfo presetInfo(QualityPreset preset) {
  switch (preset) {
    case QualityPreset::autoPreset:
      return {"auto", "Auto (Dual-Regime ABR)", "Auto", VideoCodec::hevc420, 40, 120};
    case QualityPreset::gaming120:
      return {"gaming_120", "Gaming 120Hz (65 Mbps)", "120Hz", VideoCodec::hevc420, 65, 120};
    case QualityPreset::crisp444:
      return {"crisp_444", "Crisp Text 4:4:4 (40 Mbps)", "4:4:4", VideoCodec::hevc444, 40, 60};
    case QualityPreset::balanced:
      return {"balanced", "Balanced 60Hz (25 Mbps)", "Balanced", VideoCodec::hevc420, 25, 60};
    case QualityPreset::lowBandwidth:
      return {"low_bw", "Low Bandwidth (4 Mbps)", "Low BW", VideoCodec::hevc420, 4, 30};
  }
  // Reached only for a value outside the enumerators, which gets empty texts and zero numbers.
  return {};
}

constexpr std::string_view rawValue(QualityPreset preset) { return presetInfo(preset).rawValue; }
constexpr std::string_view displayName(QualityPreset preset) { return presetInfo(preset).displayName; }
constexpr std::string_view shortLabel(QualityPreset preset) { return presetInfo(preset).shortLabel; }

constexpr std::optional<QualityPreset> qualityPresetFromRaw(std::string_view text) {
  return caseFromRaw(allQualityPresets, text);
}

// Writes the preset's codec, bitrate and frame-rate cap and turns automatic
// bitrate on; the other preferences stay as they are.
void apply(QualityPreset preset, UserPreferences& preferences);

}  // namespace varnox
