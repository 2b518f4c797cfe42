#pragma once

#include <string>
#include <string_view>

#include "core/model/VideoCodec.hpp"

// The toast texts of a viewer session, in one place.
namespace varnox::session_texts {

inline constexpr std::string_view audioMuted = "Audio Muted";
inline constexpr std::string_view desktopAudioOn = "Desktop Audio On";
inline constexpr std::string_view smartSuperToCtrlOn = "Smart Super → Ctrl On";
inline constexpr std::string_view rawSuperKeys = "Raw Super Keys";
inline constexpr std::string_view gamingPointerLockOn = "Gaming Pointer Lock ON (Ctrl+Alt+G to release)";
inline constexpr std::string_view gamingPointerLockOff = "Gaming Pointer Lock OFF";
inline constexpr std::string_view refreshedVideoFrame = "Refreshed Video Frame";
inline constexpr std::string_view hostUnlocked = "Host Unlocked";
inline constexpr std::string_view syncedImageClipboard = "Synced Image Clipboard";
inline constexpr std::string_view pastedClipboard = "Pasted Clipboard";
inline constexpr std::string_view terminalPasteSent = "Terminal Paste Sent";
inline constexpr std::string_view clipboardTooLarge = "Clipboard Too Large";
inline constexpr std::string_view switchedRemoteDisplay = "Switched Remote Display";

// This build decodes in software, so the switch does not claim hardware.
inline std::string switchedCodec(VideoCodec codec) {
  return "Switched to " + std::string(shortName(codec)) + " decode";
}

inline std::string preset(std::string_view label) { return "Preset: " + std::string(label); }

// The accept button of the dialog that picks files to send.
inline constexpr std::string_view sendFilesPrompt = "Send to Remote Computer";
// The phase a session shows from the moment it starts to connect.
inline std::string connectingTo(std::string_view hostName) {
  return "Connecting to " + std::string(hostName) + "\u2026";
}
inline std::string sending(std::string_view fileName) { return "Sending " + std::string(fileName) + "\u2026"; }
inline std::string fileSent(std::string_view path) { return "File sent to " + std::string(path); }
inline std::string fileTransferError(std::string_view error) { return "File transfer error: " + std::string(error); }

}  // namespace varnox::session_texts
