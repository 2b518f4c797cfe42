/*
 * Checks the text and byte forms of the model enums: each listed case is turned into its text and
 * read back, and chosen texts, labels and wire bytes are pinned as literals. One template does the
 * round trip for seven enums, given the array of cases and the matching reader. The literals catch
 * what the round trip alone would miss, since a writer and a reader could change together and
 * still agree.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/model/InputMode.hpp"
#include "core/model/KeyboardLayoutMode.hpp"
#include "core/model/QualityPreset.hpp"
#include "core/model/RemoteInput.hpp"
#include "core/model/VideoCodec.hpp"

namespace varnox {
namespace {

// Every case reads back from its own text, and no case from the text in capitals.
template <typename Enum, std::size_t N, typename FromRaw>
void expectTextsRoundTrip(const std::array<Enum, N>& cases, FromRaw fromRaw) {
  for (Enum value : cases) {
    std::string text(rawValue(value));
    EXPECT_EQ(fromRaw(text), value) << text;
    std::string upper = text;
    // The cast to unsigned char comes first because toupper is undefined for negative char values.
    // Each text needs at least one lower-case letter, otherwise upper equals text and the next
    // check fails.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(fromRaw(upper), std::nullopt) << upper;
  }
  EXPECT_EQ(fromRaw(""), std::nullopt);
}

TEST(TextEnumTest, ExactTextFormsOnly) {
  expectTextsRoundTrip(allVideoCodecs, videoCodecFromRaw);
  expectTextsRoundTrip(allQualityPresets, qualityPresetFromRaw);
  expectTextsRoundTrip(allInputModes, inputModeFromRaw);
  expectTextsRoundTrip(allKeyboardLayoutModes, keyboardLayoutModeFromRaw);
  expectTextsRoundTrip(allMouseButtons, mouseButtonFromRaw);
  expectTextsRoundTrip(allMediaActions, mediaActionFromRaw);
  expectTextsRoundTrip(allGnomeGestures, gnomeGestureFromRaw);

  EXPECT_EQ(videoCodecFromRaw("vp9"), std::nullopt);
  EXPECT_EQ(mouseButtonFromRaw("Back"), std::nullopt);
  EXPECT_EQ(mouseButtonFromRaw("side"), std::nullopt);
  EXPECT_EQ(mediaActionFromRaw("prev_track"), MediaAction::prevTrack);
  // Fixes prevTrack as the last element, so a new action goes in front of it.
  EXPECT_EQ(allMediaActions.back(), MediaAction::prevTrack);
  EXPECT_EQ(mediaActionFromRaw("previous_track"), std::nullopt);
}

TEST(TextEnumTest, VideoCodecLabelsAndWireBytes) {
  EXPECT_EQ(rawValue(VideoCodec::hevc444), "hevc_444");
  EXPECT_EQ(rawValue(VideoCodec::hevc420), "hevc_420");
  EXPECT_EQ(rawValue(VideoCodec::h264420), "h264_420");
  EXPECT_EQ(displayName(VideoCodec::hevc420), "HEVC 4:2:0 (Balanced)");
  EXPECT_EQ(shortName(VideoCodec::hevc420), "HEVC");
  EXPECT_EQ(shortName(VideoCodec::h264420), "H.264");
  for (int byte = 0; byte < 256; ++byte) {
    auto codec = videoCodecFromWireByte(static_cast<std::uint8_t>(byte));
    if (byte >= 1 && byte <= 3) {
      // ASSERT leaves the test here, because the next line dereferences the optional.
      ASSERT_TRUE(codec) << byte;
      EXPECT_EQ(wireByte(*codec), byte);
    } else {
      EXPECT_EQ(codec, std::nullopt) << byte;
    }
  }
  EXPECT_EQ(videoCodecFromWireByte(3), VideoCodec::h264420);
}

TEST(TextEnumTest, PresetAndModeLabels) {
  const char* shortLabels[] = {"Auto", "120Hz", "4:4:4", "Balanced", "Low BW"};
  const char* texts[] = {"auto", "gaming_120", "crisp_444", "balanced", "low_bw"};
  // Labels and texts are matched by position, so the order of the presets is fixed here and a new
  // preset needs an entry in both lists.
  for (std::size_t i = 0; i < allQualityPresets.size(); ++i) {
    EXPECT_EQ(shortLabel(allQualityPresets[i]), shortLabels[i]);
    EXPECT_EQ(rawValue(allQualityPresets[i]), texts[i]);
  }
  EXPECT_EQ(displayName(QualityPreset::lowBandwidth), "Low Bandwidth (4 Mbps)");
  EXPECT_EQ(label(InputMode::directTouch), "Touch");
  EXPECT_EQ(iconName(InputMode::trackpad), "cursorarrow.motionlines");
  EXPECT_EQ(label(KeyboardLayoutMode::floatingPan), "Overlay + Pan");
  EXPECT_EQ(label(KeyboardLayoutMode::miniLaptopSplit), "Mini-Laptop Split");
}

}  // namespace
}  // namespace varnox
