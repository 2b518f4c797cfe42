#pragma once

#include <string_view>

// The texts the host shows its user and sends to viewers, which show them
// unchanged; identifiers that peers parse ("virtual", "phys:<id>") are not here.
namespace varnox::HostTexts {

// This computer's name when the system gives none.
inline constexpr std::string_view defaultHostName = "Computer";

// Status notes of the server.
inline constexpr std::string_view stopped = "Stopped";
inline constexpr std::string_view listeningPrefix = "Listening on LAN :";
inline constexpr std::string_view failedStartingPrefix = "Failed starting host: ";
inline constexpr std::string_view hostErrorPrefix = "Host error: ";
inline constexpr std::string_view paused = "Remote access paused";
inline constexpr std::string_view activityReason = "Varnox Remote Desktop Hosting";

// Pairing.
inline constexpr std::string_view noPairingWindow = "No active pairing window on this computer";
inline constexpr std::string_view invalidPairingPin = "Invalid pairing PIN";
inline constexpr std::string_view pairedWithPrefix = "Paired with ";

// Authentication.
inline constexpr std::string_view notPaired = "Device not paired or not on your Varnox account";
inline constexpr std::string_view signatureFailed = "Client signature verification failed";

// The access PIN.
inline constexpr std::string_view accessPinDomain = "VarnoxHost";
inline constexpr std::string_view accessPinLength = "Access PIN must be 4\u201332 characters.";
inline constexpr std::string_view accessPinNotStored = "Could not store the access PIN.";
inline constexpr std::string_view incorrectAccessPin = "Incorrect Host Access PIN.";
inline constexpr std::string_view lockoutPrefix = "Too many failed PIN attempts. Retry in ";
inline constexpr std::string_view lockoutSuffix = "s.";

// Displays and capture.
inline constexpr std::string_view virtualDisplayLabel = "Linux-Virtual";
inline constexpr std::string_view pinnedDisplayLabelPrefix = "Linux-Display-";
inline constexpr std::string_view virtualDisplayName = "Virtual Display (Auto-Match)";
inline constexpr std::string_view primaryDisplayPrefix = "Computer Primary Display (";
inline constexpr std::string_view externalDisplayPrefix = "External Display ";
inline constexpr std::string_view captureErrorPrefix = "Linux capture error: ";
inline constexpr std::string_view captureStoppedPrefix = "Linux capture stopped: ";
// The host's sound, while its picture goes on.
inline constexpr std::string_view soundStoppedPrefix = "Sound stopped: ";

}  // namespace varnox::HostTexts
