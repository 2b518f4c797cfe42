/*
 * Turns session statistics and connection state into the texts, colours and visibility choices of
 * the floating surfaces. The functions keep no state and depend on their arguments alone, so they
 * can be called in any order. statsLine() combines several of the others: tierTint() for the first
 * colour, roundedFigure() for whole numbers and statsLineBitrateMbps() for the rate. The wording
 * itself comes from the ui::text::session helpers.
 */
#include "ui/session/SessionFormatting.hpp"

#include <cmath>
#include <limits>

#include "ui/common/Theme.hpp"
#include "ui/common/UiText.hpp"

namespace varnox::ui::session {

namespace says = ui::text::session;

QColor tintColor(Tint tint) {
  switch (tint) {
    case Tint::plain:
      return Qt::white;
    case Tint::green:
      return theme::color::green;
    case Tint::cyan:
      return theme::color::cyan;
    case Tint::orange:
      return theme::color::orange;
    case Tint::red:
      return theme::color::red;
    case Tint::purple:
      return theme::color::purple;
    case Tint::gray:
      return theme::color::gray;
    case Tint::blue:
      return theme::color::blue;
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new tint is left out.
  return Qt::white;
}

long long roundedFigure(double value) {
  // Has to come first: comparisons with NaN are false, so it would pass both range checks and
  // reach llround.
  if (std::isnan(value)) return 0;
  // 2^63 is the first double past the range; llround is undefined from there.
  constexpr double limit = 9223372036854775808.0;
  if (value >= limit) return std::numeric_limits<long long>::max();
  // Strictly less, unlike the upper check, because -2^63 itself fits in the result type.
  if (value < -limit) return std::numeric_limits<long long>::min();
  return std::llround(value);
}

Tint tierTint(std::string_view transportTier) { return transportTier == "LAN" ? Tint::green : Tint::cyan; }

Tint statusTint(const ConnectionPhase& phase) {
  switch (phase.kind()) {
    case ConnectionPhase::Case::connecting:
    case ConnectionPhase::Case::reconnecting:
      return Tint::orange;
    case ConnectionPhase::Case::failed:
      return Tint::red;
    case ConnectionPhase::Case::connected:
      return Tint::green;
    case ConnectionPhase::Case::disconnected:
      return Tint::gray;
  }
  return Tint::gray;
}

double statsLineBitrateMbps(const SessionStats& stats, std::int64_t effectiveBitrateMbps) {
  // A measured 8500 kbit/s gives 8.5. Zero or less counts as not measured, and the session's own
  // figure, already in Mbit/s, is used instead.
  if (stats.bitrateKbps > 0) return static_cast<double>(stats.bitrateKbps) / 1000.0;
  return static_cast<double>(effectiveBitrateMbps);
}

// The first five items are present even when their figures are zero; up to three more follow, so
// the line holds five to eight items.
std::vector<StatsItem> statsLine(const SessionStats& stats, std::int64_t effectiveBitrateMbps, bool gamingMode) {
  std::vector<StatsItem> items{
      {stats.transportTier, tierTint(stats.transportTier)},
      {std::string(shortName(stats.activeCodec)), Tint::plain},
      {says::frameRates(roundedFigure(stats.decoderFps), roundedFigure(stats.encoderFps)), Tint::plain},
      {says::megabits(statsLineBitrateMbps(stats, effectiveBitrateMbps)), Tint::plain},
      {says::milliseconds(roundedFigure(stats.rttMs)), Tint::plain},
  };
  // A loss of exactly 0.05 is still left out; only a larger one adds the item.
  if (stats.lossPct > 0.05) items.push_back({says::loss(stats.lossPct), Tint::orange});
  if (stats.fecRecovered >= 1) items.push_back({says::fecRecovered(stats.fecRecovered), Tint::green});
  if (gamingMode) items.push_back({std::string(says::gameLock), Tint::purple});
  return items;
}

std::optional<std::string> pillRoundTrip(const SessionStats& stats) {
  // Tests the raw value, not the rounded one: 0.3 counts as measured and is shown as 0. Written as
  // a negation, the test also turns away NaN.
  if (!(stats.rttMs > 0)) return std::nullopt;
  return says::milliseconds(roundedFigure(stats.rttMs));
}

std::optional<std::string> pillStreamSize(const SessionStats& stats) {
  // Only the width decides whether a size was reported; the height is passed on unchecked.
  if (stats.activeWidth < 1) return std::nullopt;
  return says::streamSize(stats.activeWidth, stats.activeHeight, roundedFigure(stats.decoderFps));
}

std::string collapsedPillLabel(std::string_view hostName, bool gamingMode) {
  std::string label(hostName);
  if (gamingMode) label += says::gamingUnlockSuffix;
  return label;
}

bool showsCollapsedPill(bool pillExpanded, const ConnectionPhase& phase, bool settingsOpen) {
  return !pillExpanded && phase.isConnected() && !settingsOpen;
}

std::string settingsFooter(const SessionStats& stats, std::int64_t effectiveBitrateMbps) {
  return says::settingsFooter(shortName(stats.activeCodec), effectiveBitrateMbps, stats.lossPct, stats.fecRecovered);
}

double backingScaleFor(std::optional<double> windowScale, std::optional<double> screenScale) {
  // The window's scale wins even when the screen's is known too: 1.5 and 2.0 give 1.5. A value
  // that is present is returned as it is, with no range check.
  if (windowScale) return *windowScale;
  if (screenScale) return *screenScale;
  return 2.0;
}

}  // namespace varnox::ui::session
