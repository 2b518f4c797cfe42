/*
 * Builds the texts that contain a name, a figure or another value known only at run time. The
 * functions pass their pieces to joined, which copies them into one new string; figures first go
 * through fixed, decimal or to_string. Nothing is kept between calls, and values go in as given,
 * so escaping for markup is left to whoever shows the text.
 */
#include "ui/common/UiText.hpp"

#include <charconv>
#include <system_error>

namespace varnox::ui::text {
namespace {

// Figures are written the same in every locale: the program's locale (which
// the toolkit takes from the environment) must not turn "45.2" into "45,2".
std::string fixed(double value, int decimals) {
  // Room for ordinary figures. A huge value does not fit, as fixed notation writes out its digits:
  // 1e70 with one decimal needs 73 characters, so the conversion fails and a dash is returned.
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return "–";
  // The conversion writes no terminating zero, so the string is bounded by the returned end.
  return std::string(buffer, end);
}

std::string decimal(long long value) { return std::to_string(value); }

// The views need to live only until the call returns. Temporary strings made inside the braces,
// such as decimal(5), last that long; the result holds its own copy.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

}  // namespace

namespace tray {
std::string streamingTo(std::string_view clientName, std::string_view resolution) {
  return joined({"Streaming to ", clientName, " (", resolution, ")"});
}
std::string hostKey(std::string_view fingerprint) { return joined({"Key ", fingerprint}); }
std::string pairingPin(std::string_view pin) { return joined({"Pairing PIN: ", pin}); }
}  // namespace tray

namespace update {
std::string checkFailed(std::string_view description) { return joined({"Update check failed: ", description}); }
std::string couldNotReach(std::string_view updateHost) { return joined({"Could not reach ", updateHost, " updates."}); }
std::string available(std::string_view version) { return joined({"Varnox ", version, " is available"}); }
std::string upToDate(std::string_view currentVersion) { return joined({"Up to date (v", currentVersion, ")"}); }
std::string downloading(std::string_view version) { return joined({"Downloading Varnox ", version, "…"}); }
std::string failed(std::string_view description) { return joined({"Update failed: ", description}); }
std::string noInstaller(std::string_view packagePath) {
  return joined({"Verified SHA-256, but no installer could open it. The package is saved at ", packagePath});
}
// Mind the order, as both arguments have the same type: 1000 and 2000 read "(1000 vs 2000 bytes)",
// received first. The figures skip decimal, whose signed parameter cannot hold the upper half of
// this range.
std::string sizeMismatch(std::uint64_t actualBytes, std::uint64_t expectedBytes) {
  return joined(
      {"Downloaded size mismatch (", std::to_string(actualBytes), " vs ", std::to_string(expectedBytes), " bytes)."});
}
}  // namespace update

namespace session {
std::string couldNotConnectTo(std::string_view hostName) { return joined({"Could Not Connect to ", hostName}); }
// Decoder before encoder: 58 and 60 give "58/60 FPS".
std::string frameRates(long long decoderFps, long long encoderFps) {
  return joined({decimal(decoderFps), "/", decimal(encoderFps), " FPS"});
}
// For measured rates, with one decimal: 12.34 gives "12.3 Mbps". Whole-number rates use mbpsValue.
std::string megabits(double mbps) { return joined({fixed(mbps, 1), " Mbps"}); }
std::string milliseconds(long long ms) { return joined({decimal(ms), "ms"}); }
// Expects a percentage and not a fraction: 0.5 is shown as "0.5% loss".
std::string loss(double lossPct) { return joined({fixed(lossPct, 1), "% loss"}); }
std::string fecRecovered(long long count) { return joined({"FEC ", decimal(count)}); }
// Begins with a separator, so it is meant to follow other text: 1920, 1080 and 60 give "·
// 1920×1080 · 60fps".
std::string streamSize(long long width, long long height, long long decoderFps) {
  return joined({"· ", decimal(width), "×", decimal(height), " · ", decimal(decoderFps), "fps"});
}
std::string mbpsValue(long long mbps) { return joined({decimal(mbps), " Mbps"}); }
std::string settingsFooter(std::string_view codecShortName, long long effectiveMbps, double lossPct,
                           long long fecRecovered) {
  return joined({codecShortName, " · ", decimal(effectiveMbps), " Mbps · ", fixed(lossPct, 1), "%", " loss · FEC ",
                 decimal(fecRecovered)});
}
std::string pinLocked(std::string_view hostName) { return joined({hostName, " is PIN-Locked"}); }
}  // namespace session

namespace pairingQr {
std::string addressLine(std::string_view address, std::uint16_t port, std::string_view fingerprint) {
  return joined({address, ":", std::to_string(port), "  ·  Key ", fingerprint});
}
std::string expiryLine(long long remainingSeconds) {
  // A code past its time shows 0:00; a negative count would otherwise put minus signs into the
  // clock.
  long long seconds = remainingSeconds < 0 ? 0 : remainingSeconds;
  std::string secondsText = decimal(seconds % 60);
  // Pads the seconds to two digits, so 125 reads 2:05. Minutes are neither padded nor carried into
  // hours: 3700 reads 61:40.
  if (secondsText.size() < 2) secondsText.insert(0, "0");
  return joined({"Expires in ", decimal(seconds / 60), ":", secondsText, " · Ed25519 + X25519 mutual auth"});
}
}  // namespace pairingQr

namespace dashboard {
std::string removeDeviceTitle(std::string_view deviceName) {
  return joined({"Remove ", deviceName, " from your Varnox account?"});
}
std::string updateAvailableTitle(std::string_view version) {
  return joined({"Varnox ", version, " Available (Ed25519 Verified)"});
}
std::string hostStreamingTo(std::string_view clientName, std::string_view resolution) {
  return joined({"Streaming to ", clientName, " · ", resolution});
}
std::string pairedCount(long long count) { return joined({"Paired (", decimal(count), ")"}); }
std::string noOtherComputers(const std::optional<std::string>& email) {
  return joined({"No other computers signed in yet. Install Varnox on your Linux or Windows PC and sign into ",
                 email ? std::string_view(*email) : std::string_view("this account"), "."});
}
std::string deviceStatus(std::string_view osDisplayName, std::string_view statusWord) {
  return joined({osDisplayName, " · ", statusWord});
}
// The same two pieces that lan and key give singly; a change of wording belongs in all three.
std::string lanAndKey(std::string_view host, std::string_view fingerprint) {
  return joined({"LAN ", host, " · Key ", fingerprint});
}
std::string lan(std::string_view host) { return joined({"LAN ", host}); }
std::string key(std::string_view fingerprint) { return joined({"Key ", fingerprint}); }
std::string hostAddress(std::string_view address, std::uint16_t port) {
  return joined({address, ":", std::to_string(port)});
}
}  // namespace dashboard

namespace preferences {
// Two decimals, trailing zeros included: 1.5 gives "1.50×".
std::string scrollSpeedValue(double multiplier) { return joined({fixed(multiplier, 2), "×"}); }
}  // namespace preferences

}  // namespace varnox::ui::text
