#pragma once

#include <QColor>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/ConnectionPhase.hpp"
#include "core/model/SessionStats.hpp"

// What the session's floating surfaces show, worked out from the engine's
// state: the figures as text and the colour each one is drawn in.
namespace varnox::ui::session {

// The named colours the session surfaces draw their figures in; `plain` is
// the surface's own text colour.
enum class Tint { plain, green, cyan, orange, red, purple, gray, blue };
QColor tintColor(Tint tint);

// A figure shown as a whole number, rounded half away from zero (59.5 is 60).
// A value that is not a number shows as 0, one beyond the 64-bit range as
// the nearest end of it.
long long roundedFigure(double value);

// Green only for the exact tier "LAN"; every other text is cyan.
Tint tierTint(std::string_view transportTier);
// Orange while connecting or reconnecting, red after a failure, green when
// connected, gray when disconnected.
Tint statusTint(const ConnectionPhase& phase);

// One figure of the statistics line.
struct StatsItem {
  std::string text;
  Tint tint = Tint::plain;
  bool operator==(const StatsItem&) const = default;
};
// The statistics line, item by item (the separators stand between them):
// tier, codec, frame rates, bitrate, round trip, then loss, recoveries and
// the pointer lock only when they apply.
std::vector<StatsItem> statsLine(const SessionStats& stats, std::int64_t effectiveBitrateMbps, bool gamingMode);
// The line's bitrate in Mbit/s: the measured one when there is one, else
// the one the session asks for.
double statsLineBitrateMbps(const SessionStats& stats, std::int64_t effectiveBitrateMbps);

// The expanded pill's round-trip figure, only once one was measured.
std::optional<std::string> pillRoundTrip(const SessionStats& stats);
// The expanded pill's stream size and picture rate, only once the host
// reported a size.
std::optional<std::string> pillStreamSize(const SessionStats& stats);
// The collapsed pill's label: the host's name, and how to leave the pointer
// lock while it is on.
std::string collapsedPillLabel(std::string_view hostName, bool gamingMode);
// The pill is small only while it may hide: connected, not revealed and the
// settings closed.
bool showsCollapsedPill(bool pillExpanded, const ConnectionPhase& phase, bool settingsOpen);

// The stream settings' one-line summary of the stream in effect.
std::string settingsFooter(const SessionStats& stats, std::int64_t effectiveBitrateMbps);

// The engine's stream is sized with the backing scale of the window the
// session is in, else that of the main screen, else 2.
double backingScaleFor(std::optional<double> windowScale, std::optional<double> screenScale);

}  // namespace varnox::ui::session
