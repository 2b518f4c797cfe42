/*
 * Holds the interface wording as compile-time views of string literals, and declares functions for
 * the texts that need a value filled in at run time. The literals live as long as the program, so
 * a constant can be kept or passed on freely, while each function hands back a std::string that
 * its caller owns. One nested namespace per window or sheet lets names such as cancel and done
 * repeat with their own wording, so callers should qualify them. Being inline, the constants can
 * be included from many source files without duplicate definitions.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Every text the windows, sheets and menus show, in one place, so that the
// wording can be read and checked together. Texts that name a Mac where this
// computer is meant say "Computer", modifier glyphs are spelled as the keys of
// a Linux keyboard (Command is Super), and Apple product words are gone.
// Texts that come from elsewhere (errors, device names, the host server's
// status) are not here: they are shown as they come.
namespace varnox::ui::text {

// The other texts spell the name out again instead of building on this constant, so changing it
// here renames nothing else.
inline constexpr std::string_view productName = "Varnox";

// The tray menu.
namespace tray {
// The middle dot takes two bytes in UTF-8, so size() gives 24 for these 23 visible characters.
// Measure or cut such texts only after converting them to Qt's or another character type.
inline constexpr std::string_view headerListening = "Varnox Host · Listening";
inline constexpr std::string_view headerPaused = "Varnox Host · Paused";
// The result is a temporary string: keep it as std::string, since a string_view made straight from
// the call dangles at the end of the statement. Both parameters have the same type, so the
// compiler does not notice a swapped client name and resolution.
std::string streamingTo(std::string_view clientName, std::string_view resolution);
std::string hostKey(std::string_view fingerprint);
inline constexpr std::string_view disconnectActiveClient = "Disconnect Active Client";
// The dashboard's switch has a shorter text of its own, dashboard::allowRemoteAccess, so a change
// of wording has to be made in both.
inline constexpr std::string_view allowRemoteAccess = "Allow Remote Access to This Computer";
inline constexpr std::string_view launchAtLogin = "Launch at Login";
// The PIN comes as text, not as a number, because leading zeros count: 004217 held as an integer
// would print as 4217.
std::string pairingPin(std::string_view pin);
inline constexpr std::string_view openWindow = "Open Varnox Window";
inline constexpr std::string_view generatePairingPin = "Generate 6-Digit Pairing PIN";
inline constexpr std::string_view settings = "Settings…";
// The same combination is written out again in dashboard::preferencesHelp, so a changed shortcut
// has to be changed there too.
inline constexpr std::string_view settingsKeys = "Super+,";
inline constexpr std::string_view quit = "Quit Varnox";
// Repeated as preferences::hotkeyQuitKeys; the two must stay the same.
inline constexpr std::string_view quitKeys = "Super+Q";
}  // namespace tray

// The program's windows.
namespace shell {
inline constexpr std::string_view mainWindowTitle = "Varnox";
inline constexpr std::string_view settingsWindowTitle = "Varnox Settings";
// This makes a promise about behaviour: it fits only where closing the main window really ends the
// program, so it must change together with the close handling.
inline constexpr std::string_view noTray =
    "This desktop shows no tray icons, so this window is the way in to Varnox: closing it quits Varnox.";
}  // namespace shell

// Notes of the update check and download.
namespace update {
std::string checkFailed(std::string_view description);
std::string couldNotReach(std::string_view updateHost);
inline constexpr std::string_view unsupportedSchema = "Unsupported update manifest schema.";
inline constexpr std::string_view noReleaseForPlatform = "No Linux release listed.";
// One text for two causes, so a user who reports it has not said whether the URL or the size was
// refused.
inline constexpr std::string_view untrustedUrlOrSize = "Rejected untrusted update URL or size.";
inline constexpr std::string_view signatureFailed = "Update manifest signature failed verification.";
std::string available(std::string_view version);
std::string upToDate(std::string_view currentVersion);
std::string downloading(std::string_view version);
// About a size beyond what is accepted at all, unlike sizeMismatch, which compares two sizes with
// each other.
inline constexpr std::string_view sizeOutsideLimits = "Update package size outside safety limits.";
std::string failed(std::string_view description);
inline constexpr std::string_view downloadFailed = "Download failed (untrusted redirect or server error).";
// The actual size comes first and the expected one second; both are the same integer type, so a
// swapped call still compiles and reports the opposite. With 900 bytes received of 1000 announced,
// the call is sizeMismatch(900, 1000). The 64-bit type also holds sizes past 4 GiB.
std::string sizeMismatch(std::uint64_t actualBytes, std::uint64_t expectedBytes);
// The wording says the update has stopped, so it belongs only on a path that goes no further with
// the package.
inline constexpr std::string_view digestMismatch = "SHA-256 verification failed — update aborted.";
// States that the digest matched, so it may be shown only after that comparison has succeeded and
// before the installer is opened.
inline constexpr std::string_view verifiedOpening = "Verified SHA-256 — opening installer…";
std::string noInstaller(std::string_view packagePath);
// This text and the next four have no closing period, unlike the fixed notes around them, which
// leaves room for a detail after them. A new text for this group should end the same way.
inline constexpr std::string_view couldNotPrepareFolder = "Could not prepare the update folder";
inline constexpr std::string_view couldNotCreateDownload = "Could not create the download";
inline constexpr std::string_view couldNotWriteDownload = "Could not write the download";
inline constexpr std::string_view couldNotReadDownload = "Could not read the downloaded update";
inline constexpr std::string_view couldNotSaveUpdate = "Could not save the update";
inline constexpr std::string_view tooManyRedirects = "The server redirected too many times.";
inline constexpr std::string_view unsafeFileName = "The update package has no safe file name.";
inline constexpr std::string_view unknownError = "Unknown error.";
}  // namespace update

// The session view and its overlays.
namespace session {
std::string couldNotConnectTo(std::string_view hostName);
inline constexpr std::string_view retry = "Retry";
inline constexpr std::string_view back = "Back";
inline constexpr std::string_view disconnected = "Disconnected";

// The statistics line.
inline constexpr std::string_view separator = "·";
// Decoder rate first, encoder rate second. The types are equal, so only the order tells the
// viewer's side from the host's.
std::string frameRates(long long decoderFps, long long encoderFps);
// Takes a fraction, while mbpsValue further down takes whole megabits; passing a measured 7.8 to
// that one would cut it to 7.
std::string megabits(double mbps);
// Whole milliseconds only: a floating-point 0.6 passed here is truncated to 0 by the conversion,
// so round before the call if that matters.
std::string milliseconds(long long ms);
std::string loss(double lossPct);
std::string fecRecovered(long long count);
inline constexpr std::string_view gameLock = "GAME LOCK";

// The control pill.
inline constexpr std::string_view gamingUnlockSuffix = " · Ctrl+Alt+G Unlock";
// Width, height and frame rate share one type and are told apart by position alone, as in
// streamSize(1920, 1080, 60).
std::string streamSize(long long width, long long height, long long decoderFps);
// This and superRaw name the two modes of one setting; superToCtrlHelp below describes only the
// remapping one.
inline constexpr std::string_view superToCtrl = "Super→Ctrl";
inline constexpr std::string_view superRaw = "Super Raw";
inline constexpr std::string_view superToCtrlHelp = "Remap Super shortcuts to Control on Linux/Windows";
// Ctrl+Alt+G is spelled in three places: here, in gamingUnlockSuffix and in
// preferences::hotkeyGamingLockKeys. Change them together, or the user is told two different ways
// to release the mouse.
inline constexpr std::string_view gamingLockHelp = "Gaming Raw Mouse Lock (Ctrl+Alt+G)";
inline constexpr std::string_view desktopAudioHelp = "Toggle Desktop Audio";
inline constexpr std::string_view switchMonitorHelp = "Switch Remote Monitor";
inline constexpr std::string_view sendFileHelp = "Send File to Remote Computer";
inline constexpr std::string_view pasteHelp = "Paste Local Clipboard";
// Ctrl+Alt+S also stands in liveStatsToggle and in preferences::hotkeyStatsKeys, and has to agree
// in all three.
inline constexpr std::string_view statsHelp = "Toggle Live Stats HUD (Ctrl+Alt+S)";
inline constexpr std::string_view fullScreenHelp = "Toggle Fullscreen (Ctrl+Super+F)";
inline constexpr std::string_view streamSettingsHelp = "Stream Quality & Settings";
inline constexpr std::string_view disconnect = "Disconnect";

// The stream settings popover.
inline constexpr std::string_view settingsTitle = "Stream Quality & Engine";
inline constexpr std::string_view codec = "Codec";
inline constexpr std::string_view maxFps = "Max FPS";
// The frame rate and scale labels are words only; the numbers they stand for are not taken from
// them. Adding a choice therefore needs a label here and its value wherever the choices are built.
inline constexpr std::string_view fps30 = "30 FPS";
inline constexpr std::string_view fps60 = "60 FPS";
inline constexpr std::string_view fps90 = "90 FPS";
// The preferences form has its own labels for the same choices, and two differ: 120 FPS adds
// "(Gaming)" and 2.0× adds "(Sharp)" there.
inline constexpr std::string_view fps120 = "120 FPS";
inline constexpr std::string_view hidpiScale = "HiDPI Scale";
// The sign after the number is the multiplication sign ×, not the letter x, which matters when
// searching for or comparing these labels.
inline constexpr std::string_view scale10 = "1.0× (Native)";
inline constexpr std::string_view scale15 = "1.5×";
inline constexpr std::string_view scale20 = "2.0×";
inline constexpr std::string_view bitrateCap = "Bitrate Cap";
// For a bitrate in whole megabits, such as a cap of 50; use megabits for a measured value with a
// fraction.
std::string mbpsValue(long long mbps);
inline constexpr std::string_view adaptiveBitrate = "Dual-Regime Adaptive Bitrate";
inline constexpr std::string_view hardwareCursor = "0ms Hardware Cursor";
inline constexpr std::string_view liveStatsToggle = "Live Stats HUD (Ctrl+Alt+S)";
std::string settingsFooter(std::string_view codecShortName, long long effectiveMbps, double lossPct,
                           long long fecRecovered);
inline constexpr std::string_view keyframe = "Keyframe";

// The host PIN prompt.
std::string pinLocked(std::string_view hostName);
// Names the cipher to the user, so it has to be reworded if the session's encryption changes.
inline constexpr std::string_view pinExplanation =
    "Enter the Host Access PIN to unlock viewing and input. Verified over ChaCha20-Poly1305 E2EE.";
// The access PIN is not the pairing PIN: dashboard::accessPinPlaceholder gives it 4 to 32
// characters, while a pairing PIN has six digits. Keep the two terms apart in any new text.
inline constexpr std::string_view pinPlaceholder = "Host Access PIN";
inline constexpr std::string_view cancel = "Cancel";
inline constexpr std::string_view unlock = "Unlock";
}  // namespace session

// The account sheet: frame, sign-in form and signed-in card.
namespace account {
// The sheet has three titles: this one once signed in, and the next two for the modes of the form
// before that.
inline constexpr std::string_view titleSignedIn = "Varnox Account";
inline constexpr std::string_view titleCreate = "Create Varnox Account";
inline constexpr std::string_view titleSignIn = "Sign In to Varnox";
// Mac stays here on purpose of meaning: it is one of several kinds of device in a list, not a name
// for this computer.
inline constexpr std::string_view subtitle = "Auto-discover and E2EE-pair your Mac, Linux, Windows, iPhone, and iPad.";
inline constexpr std::string_view continueWithApple = "Continue with Apple";
inline constexpr std::string_view continueWithGoogle = "Continue with Google";
inline constexpr std::string_view orWithEmail = "or with email";
// The mode labels and the submit labels further down read the same but are separate constants, so
// the button can be reworded without touching the mode choice.
inline constexpr std::string_view modeSignIn = "Sign In";
inline constexpr std::string_view modeCreate = "Create Account";
inline constexpr std::string_view displayNamePlaceholder = "Display Name (optional)";
inline constexpr std::string_view emailPlaceholder = "Email address";
// The minimum length is written here and again in newPasswordPlaceholder; a new minimum has to
// reach both.
inline constexpr std::string_view passwordPlaceholder = "Password (8+ characters)";
inline constexpr std::string_view encryptionNote =
    "End-to-end encrypted — zero password or desktop plaintext ever reaches Varnox Cloud.";
inline constexpr std::string_view submitSignIn = "Sign In";
inline constexpr std::string_view submitCreate = "Create Account";
inline constexpr std::string_view deleteConfirmTitle = "Permanently delete your Varnox account?";
inline constexpr std::string_view deleteForever = "Delete Account Forever";
// The compiler joins the adjacent literals with nothing between them, so the space at the end of
// the first piece is needed: without it the text would read "at once.Direct LAN".
inline constexpr std::string_view deleteConfirmMessage =
    "Deleting removes your account, its device directory and its sign-in tokens from Varnox Cloud at once. "
    "Direct LAN pairing keeps working without an account.";
inline constexpr std::string_view cancel = "Cancel";

inline constexpr std::string_view fallbackUserName = "Varnox User";
inline constexpr std::string_view cloudLive = "Cloud Live";
inline constexpr std::string_view reconnecting = "Reconnecting…";
inline constexpr std::string_view linkedMethods = "Linked Sign-In Methods";
inline constexpr std::string_view providerApple = "Apple";
inline constexpr std::string_view providerGoogle = "Google";
inline constexpr std::string_view providerPassword = "Password";
inline constexpr std::string_view linkApple = "Link Apple";
inline constexpr std::string_view linkGoogle = "Link Google";
// "Change" presumes a password that exists, "Set" an account that has none yet, such as one that
// signs in only through Apple or Google.
inline constexpr std::string_view changePassword = "Change Password";
inline constexpr std::string_view setPassword = "Set Password";
inline constexpr std::string_view currentPasswordPlaceholder = "Current Password";
inline constexpr std::string_view newPasswordPlaceholder = "New Password (8+ characters)";
inline constexpr std::string_view savePassword = "Save Password";
inline constexpr std::string_view appleLinked = "Apple ID linked.";
inline constexpr std::string_view googleLinked = "Google account linked.";
inline constexpr std::string_view passwordUpdated = "Password updated.";
// Only leads to the question in deleteConfirmTitle; deleteForever is the label that confirms the
// deletion.
inline constexpr std::string_view deleteAccount = "Delete Account…";
inline constexpr std::string_view signOut = "Sign Out";
inline constexpr std::string_view done = "Done";
}  // namespace account

// The account sheet while a Google sign-in or link waits for the browser:
// the user can end it here, since the browser may never come back.
namespace accountBrowserWait {
inline constexpr std::string_view waitingForGoogle = "Waiting for Google in your browser…";
inline constexpr std::string_view cancel = "Cancel";
}  // namespace accountBrowserWait

// The direct pairing sheet.
namespace directPair {
inline constexpr std::string_view title = "Pair Computer Directly (LAN)";
inline constexpr std::string_view subtitle = "Connect directly to Linux, Windows, or a Mac with zero cloud required.";
inline constexpr std::string_view pasteCaption = "Quick Paste Pairing URI (optional)";
// Shows the shape of the URI, with dots in place of the values. It should stay in line with what
// the pairing code reads and writes.
inline constexpr std::string_view pastePlaceholder = "varnox://pair?host=...&pin=...";
inline constexpr std::string_view hostCaption = "Host IP / Hostname";
inline constexpr std::string_view hostPlaceholder = "192.168.1.50 or quills-desktop";
inline constexpr std::string_view portCaption = "Port";
// A placeholder is only a hint: a Qt field left empty still returns empty text, not this number,
// so any default port has to be applied by the code that reads the field.
inline constexpr std::string_view portPlaceholder = "48110";
inline constexpr std::string_view pinCaption = "6-Digit Pairing PIN";
inline constexpr std::string_view pinPlaceholder = "000000";
// Where the PIN comes from: this program's own way to open a pairing window.
inline constexpr std::string_view hint =
    "On the host, open \u201CShow Host QR / PIN\u2026\u201D in Varnox\u2019s tools menu.";
inline constexpr std::string_view cancel = "Cancel";
inline constexpr std::string_view pairHost = "Pair Host";
// The name this computer gives itself when the system reports none.
inline constexpr std::string_view fallbackClientName = "Computer";
}  // namespace directPair

// The host pairing QR sheet.
namespace pairingQr {
inline constexpr std::string_view title = "Pair a Device to This Computer";
inline constexpr std::string_view subtitle = "Scan from Varnox on iPhone/iPad or enter the 6-digit PIN.";
// The capitals are part of the text, not of a font style, unlike directPair::pinCaption, which has
// the same words in mixed case.
inline constexpr std::string_view pinCaption = "6-DIGIT PAIRING PIN";
// The port is 16 bits wide, so check a wider number before the call: 70000 would silently become
// 4464.
std::string addressLine(std::string_view address, std::uint16_t port, std::string_view fingerprint);
// "Expires in m:ss · ..." for the whole seconds left.
std::string expiryLine(long long remainingSeconds);
inline constexpr std::string_view copyUri = "Copy Pairing URI";
// Confirms a finished copy, so it should replace copyUri only once the URI is on the clipboard.
inline constexpr std::string_view copiedUri = "Copied URI!";
inline constexpr std::string_view newPin = "New PIN";
inline constexpr std::string_view done = "Done";
inline constexpr std::string_view expired = "Pairing PIN Expired";
inline constexpr std::string_view generateNewPin = "Generate New PIN";
}  // namespace pairingQr

// The dashboard: root, header, banners, host card and the computer sections.
namespace dashboard {
inline constexpr std::string_view renameTitle = "Rename Computer";
inline constexpr std::string_view renamePlaceholder = "Computer Name";
inline constexpr std::string_view cancel = "Cancel";
inline constexpr std::string_view save = "Save";
// The pending device's name; "Computer" when none is pending.
std::string removeDeviceTitle(std::string_view deviceName);
// The same word as directPair::fallbackClientName but for another purpose, so each can change
// alone.
inline constexpr std::string_view removeDeviceFallbackName = "Computer";
// Tells the user that removal can be undone by signing in again, in contrast to the account
// deletion text, which calls itself permanent.
inline constexpr std::string_view removeDeviceMessage =
    "This unregisters the computer from your account directory. You can sign in again on that computer at any time.";
inline constexpr std::string_view removeFromAccount = "Remove from Account";

inline constexpr std::string_view brandTitle = "Varnox";
inline constexpr std::string_view brandSubtitle = "120Hz End-to-End Encrypted Remote Desktop";
inline constexpr std::string_view preferencesHelp = "Stream & Viewer Preferences (Super+,)";
inline constexpr std::string_view toolsHelp = "Direct LAN Pairing & Tools";
inline constexpr std::string_view pairLanHost = "Pair LAN Host (IP / PIN)…";
// directPair::hint quotes this label word for word to lead the user here, so renaming it means
// editing that sentence too.
inline constexpr std::string_view showHostQr = "Show Host QR / PIN…";
inline constexpr std::string_view checkForUpdates = "Check for Updates";
inline constexpr std::string_view accountFallback = "Account";
inline constexpr std::string_view signIn = "Sign In";
std::string updateAvailableTitle(std::string_view version);
// Qt button and menu texts treat a single ampersand as the mark of a shortcut letter. To show the
// sign itself, the widget has to be given a doubled one; the constant holds it plain.
inline constexpr std::string_view verifyAndInstall = "Verify & Install";
inline constexpr std::string_view dismiss = "Dismiss";

// This computer's host card.
inline constexpr std::string_view thisComputer = "This Computer";
inline constexpr std::string_view hostTag = "HOST";
std::string hostStreamingTo(std::string_view clientName, std::string_view resolution);
inline constexpr std::string_view disconnectClient = "Disconnect Client";
inline constexpr std::string_view allowRemoteAccess = "Allow Remote Access";
// Screen recording and accessibility correspond to the two abilities X11SessionProbe reports,
// screenCapture and inputInjection. Each has a plain label, a label for when it is missing, and a
// help text.
inline constexpr std::string_view screenRecording = "Screen Recording";
inline constexpr std::string_view accessibility = "Accessibility";
// A Linux desktop grants no permissions: what is missing is the session itself.
inline constexpr std::string_view screenRecordingMissing = "Screen Recording needs an X11 session";
inline constexpr std::string_view screenRecordingMissingHelp =
    "Varnox captures the screen of an X11 desktop session. A Wayland session cannot be captured: log out and "
    "choose an X11 (Xorg) session at the login screen.";
inline constexpr std::string_view accessibilityMissing = "Accessibility needs XTEST";
inline constexpr std::string_view accessibilityMissingHelp =
    "Varnox types and clicks for the viewer through the X server's XTEST extension, which this X server does not "
    "offer.";
inline constexpr std::string_view separateVirtualDisplay = "Separate Virtual Display";
// Names the default to the user, so it must be reworded if the setting ever starts out switched
// on.
inline constexpr std::string_view separateVirtualDisplayHelp =
    "Off (default): stream your computer's main display so you can pick up right where you left off with all open "
    "windows. On: create a separate secondary virtual display.";
inline constexpr std::string_view launchAtLogin = "Launch at Login";
std::string pairedCount(long long count);
// A constant here but a function in session, so importing both namespaces with using-directives
// makes the plain name ambiguous.
inline constexpr std::string_view pinLocked = "PIN Locked";
inline constexpr std::string_view accessPin = "Access PIN";
inline constexpr std::string_view pairedDevicesTitle = "Directly Paired Devices";
inline constexpr std::string_view revoke = "Revoke";
inline constexpr std::string_view accessPinTitle = "Host Access PIN";
inline constexpr std::string_view accessPinExplanation =
    "Optional extra PIN required before any device can view or control this computer.";
inline constexpr std::string_view accessPinPlaceholder = "Enter 4–32 char PIN";
inline constexpr std::string_view removePin = "Remove PIN";
inline constexpr std::string_view savePin = "Save PIN";

// The cloud computers.
inline constexpr std::string_view yourComputers = "Your Computers";
inline constexpr std::string_view refresh = "Refresh";
// With the signed-in user's e-mail, or "this account" without one.
std::string noOtherComputers(const std::optional<std::string>& email);
inline constexpr std::string_view discoveryTitle = "Zero-Config Device Discovery";
inline constexpr std::string_view discoveryText =
    "Sign in with the same Varnox account on your Mac, Linux PC, Windows PC, and iPhone/iPad — your computers appear "
    "automatically with zero IP addresses or pairing codes.";
// One of three status words, the kind deviceStatus takes as its second argument after the system's
// name.
inline constexpr std::string_view online = "Online";
inline constexpr std::string_view pausedOnHost = "Paused on host";
inline constexpr std::string_view offline = "Offline";
std::string deviceStatus(std::string_view osDisplayName, std::string_view statusWord);
// Three forms for what is known of a computer: address and key, address alone, or key alone. There
// is none for neither, so the caller picks the form and leaves the line out when both are missing.
std::string lanAndKey(std::string_view host, std::string_view fingerprint);
std::string lan(std::string_view host);
std::string key(std::string_view fingerprint);
inline constexpr std::string_view protectedByPin = "Protected by Host Access PIN";
inline constexpr std::string_view connect = "Connect";
inline constexpr std::string_view renameComputer = "Rename Computer…";

// The directly paired computers.
inline constexpr std::string_view directComputers = "Direct / LAN Computers";
std::string hostAddress(std::string_view address, std::uint16_t port);
// Concerns a directly paired host; removeFromAccount is the counterpart for a computer in the
// account's directory.
inline constexpr std::string_view removeHost = "Remove Host";
}  // namespace dashboard

// The preferences sheet and form.
namespace preferences {
inline constexpr std::string_view sheetTitle = "Stream & Viewer Preferences";
inline constexpr std::string_view done = "Done";
inline constexpr std::string_view presetsSection = "Quick Quality Presets";
inline constexpr std::string_view videoSection = "Video & Zero-Latency Streaming";
inline constexpr std::string_view preferredCodec = "Preferred Codec";
inline constexpr std::string_view maxFrameRate = "Max Frame Rate";
inline constexpr std::string_view fps30 = "30 FPS";
inline constexpr std::string_view fps60 = "60 FPS";
inline constexpr std::string_view fps90 = "90 FPS";
inline constexpr std::string_view fps120 = "120 FPS (Gaming)";
inline constexpr std::string_view hidpiScale = "HiDPI Scale";
inline constexpr std::string_view scale10 = "1.0× (Native)";
inline constexpr std::string_view scale15 = "1.5×";
inline constexpr std::string_view scale20 = "2.0× (Sharp)";
inline constexpr std::string_view bitrateCap = "Bitrate Cap";
inline constexpr std::string_view adaptiveBitrate = "Dual-Regime Adaptive Bitrate (ABR)";
inline constexpr std::string_view cursorMirroring = "0ms Hardware Cursor Mirroring";
inline constexpr std::string_view statsByDefault = "Show Live Stats HUD by Default";
inline constexpr std::string_view audioSection = "Audio & Connectivity";
// States the codec and sample rate, so it has to follow any change to the audio stream's format.
inline constexpr std::string_view remoteAudio = "Stream Remote Desktop Audio (48kHz Opus)";
inline constexpr std::string_view autoReconnect = "Auto-Reconnect on Network Switch";
inline constexpr std::string_view scrollSpeed = "Scroll Speed";
// The value is a factor, so 1.0 stands for unchanged scrolling and 2.0 for twice the distance.
std::string scrollSpeedValue(double multiplier);
inline constexpr std::string_view hotkeysSection = "Viewer Hotkeys";
// Each hotkey is a pair, the action and its keys, so a new row needs both constants.
inline constexpr std::string_view hotkeyGamingLock = "Toggle Gaming Pointer Lock";
inline constexpr std::string_view hotkeyGamingLockKeys = "Ctrl+Alt+G";
inline constexpr std::string_view hotkeyStats = "Toggle Live Stats HUD";
inline constexpr std::string_view hotkeyStatsKeys = "Ctrl+Alt+S";
inline constexpr std::string_view hotkeyFullScreen = "Toggle Fullscreen";
// Lists two ways to switch, while session::fullScreenHelp mentions only the first.
inline constexpr std::string_view hotkeyFullScreenKeys = "Ctrl+Super+F, F11";
inline constexpr std::string_view hotkeyQuit = "Quit Varnox";
inline constexpr std::string_view hotkeyQuitKeys = "Super+Q";
}  // namespace preferences

}  // namespace varnox::ui::text
