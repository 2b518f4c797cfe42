#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/dispatch/MainExecutor.hpp"
#include "platform/dispatch/Observable.hpp"
#include "platform/ui-bridge/MainScheduler.hpp"
#include "ui/common/HostCapabilities.hpp"
#include "ui/common/XdgAutostart.hpp"

namespace varnox::ui {

// What hosting needs of the desktop, and launch at login, as observable
// flags on the main thread. A Linux desktop grants no permissions: screen
// recording stands for "the X11 session can be captured" and accessibility
// for "received input can be injected" (see HostCapabilities); on Wayland
// both are false. The requests therefore have nothing to ask the system for
// and no settings pane to open; they start the poll that notices when the
// session changes. Used on the main thread only.
class PermissionState : public std::enable_shared_from_this<PermissionState> {
  struct Passkey {};

 public:
  static constexpr std::chrono::milliseconds pollInterval{1500};

  struct Environment {
    platform::MainExecutor* main = nullptr;
    platform::MainScheduler* scheduler = nullptr;
    std::shared_ptr<HostCapabilities> capabilities;
    std::shared_ptr<LoginItem> loginItem;
  };

  // Reads the flags once before returning.
  static std::shared_ptr<PermissionState> create(Environment environment);
  // The process-wide state: made once by the application, then reached from
  // everywhere until the process ends.
  static void makeShared(Environment environment);
  static PermissionState& shared();

  PermissionState(Passkey, Environment environment);
  ~PermissionState();
  PermissionState(const PermissionState&) = delete;
  PermissionState& operator=(const PermissionState&) = delete;

  // Written only by refresh; observers hear of flips only.
  const platform::Observable<bool>& screenRecordingGranted() const { return screenRecordingGranted_; }
  const platform::Observable<bool>& accessibilityGranted() const { return accessibilityGranted_; }
  const platform::Observable<bool>& launchAtLoginEnabled() const { return launchAtLoginEnabled_; }
  bool allHostPermissionsGranted() const { return screenRecordingGranted_.get() && accessibilityGranted_.get(); }

  // Reads the three flags from the system again.
  void refresh();
  // Switches the login item, ignoring a refusal, then refreshes, so the flag
  // shows what the system really did.
  void setLaunchAtLogin(bool enabled);
  // Replaces any running poll with one that refreshes every pollInterval,
  // the first time one interval from now, until both permissions hold.
  void startPollingWhileNeeded();
  // Nothing to ask the system for and no settings pane to open on this
  // desktop: each only starts the poll.
  void requestScreenRecording();
  void requestAccessibility();

  // Ends the poll; for the program's orderly exit.
  void stop();

 private:
  void pollOnce(std::uint64_t loop);

  Environment env_;
  platform::Observable<bool> screenRecordingGranted_;
  platform::Observable<bool> accessibilityGranted_;
  platform::Observable<bool> launchAtLoginEnabled_;
  std::shared_ptr<platform::ScheduledWork> pollTask_;
  // Tells the current poll loop from one a newer start replaced.
  std::uint64_t pollLoop_ = 0;
};

}  // namespace varnox::ui
