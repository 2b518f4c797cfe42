/*
 * Keeps three published values in step with what the capability probe and the login item report.
 * Each refresh asks both again and sets all three. A permission request only starts a delayed
 * poll, which refreshes and schedules itself again until the host permissions are granted or
 * stop() ends the loop.
 */
#include "ui/common/PermissionState.hpp"

#include <QtGlobal>

#include "platform/base/Check.hpp"

namespace varnox::ui {
namespace {

std::shared_ptr<PermissionState>& sharedInstance() {
  // Never destroyed: it lives until the process ends.
  static auto* instance = new std::shared_ptr<PermissionState>;
  return *instance;
}

}  // namespace

std::shared_ptr<PermissionState> PermissionState::create(Environment environment) {
  auto state = std::make_shared<PermissionState>(Passkey{}, std::move(environment));
  // Replaces the initial false values before anyone else holds the object.
  state->refresh();
  return state;
}

void PermissionState::makeShared(Environment environment) {
  VARNOX_CHECK(!sharedInstance());
  sharedInstance() = create(std::move(environment));
}

PermissionState& PermissionState::shared() {
  VARNOX_CHECK(sharedInstance());
  return *sharedInstance();
}

PermissionState::PermissionState(Passkey, Environment environment)
    : env_(std::move(environment)),
      screenRecordingGranted_(*env_.main, false),
      accessibilityGranted_(*env_.main, false),
      launchAtLoginEnabled_(*env_.main, false) {
  VARNOX_CHECK(env_.scheduler != nullptr && env_.capabilities && env_.loginItem);
}

PermissionState::~PermissionState() { stop(); }

void PermissionState::refresh() {
  HostCapabilityReport report = env_.capabilities->probe();
  screenRecordingGranted_.set(report.screenCapture);
  accessibilityGranted_.set(report.inputInjection);
  launchAtLoginEnabled_.set(env_.loginItem->isEnabled());
}

void PermissionState::setLaunchAtLogin(bool enabled) {
  if (std::error_code error = env_.loginItem->setEnabled(enabled)) {
    qWarning("varnox: launch at login could not be switched %s: %s", enabled ? "on" : "off", error.message().c_str());
  }
  // Runs after a failure too, so the value shows the login item's real state and not the requested
  // one.
  refresh();
}

void PermissionState::startPollingWhileNeeded() {
  stop();
  // Read after stop() has raised the number, so that only polls of this new loop match it.
  std::uint64_t loop = pollLoop_;
  pollTask_ = env_.scheduler->after(pollInterval, [weak = weak_from_this(), loop] {
    if (auto state = weak.lock()) state->pollOnce(loop);
  });
}

void PermissionState::pollOnce(std::uint64_t loop) {
  // Ends a poll that still runs after its loop was stopped: one scheduled under 4 finds 5 here and
  // neither refreshes nor schedules another.
  if (loop != pollLoop_) return;
  refresh();
  if (allHostPermissionsGranted()) return;
  pollTask_ = env_.scheduler->after(pollInterval, [weak = weak_from_this(), loop] {
    if (auto state = weak.lock()) state->pollOnce(loop);
  });
}

void PermissionState::requestScreenRecording() { startPollingWhileNeeded(); }

void PermissionState::requestAccessibility() { startPollingWhileNeeded(); }

void PermissionState::stop() {
  ++pollLoop_;
  if (pollTask_) pollTask_->cancel();
  pollTask_.reset();
}

}  // namespace varnox::ui
