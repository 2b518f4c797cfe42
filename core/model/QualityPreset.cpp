/*
 * Carries a preset over to the preferences by copying three values of its entry, with automatic
 * bitrate always switched on.
 */
#include "core/model/QualityPreset.hpp"

#include "core/model/UserPreferences.hpp"

namespace varnox {

void apply(QualityPreset preset, UserPreferences& preferences) {
  QualityPresetInfo settings = presetInfo(preset);
  preferences.preferredCodec = settings.codec;
  preferences.bitrateMbps = settings.bitrateMbps;
  preferences.autoBitrate = true;
  preferences.maxFps = settings.maxFps;
}

}  // namespace varnox
