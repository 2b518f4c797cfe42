#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/update/UpdateChecker.hpp"
#include "platform/dispatch/Observable.hpp"
#include "ui/dashboard/DashboardUpdater.hpp"

namespace varnox::app {

// The update checker as the dashboard sees it: the offered release's version
// and notes, the download flag and the checker's note, kept in step with the
// checker. Used on the main thread; the checker outlives it.
class DashboardUpdateChecker final : public ui::DashboardUpdater {
 public:
  DashboardUpdateChecker(platform::MainExecutor& main, UpdateChecker& checker);

  const platform::Observable<std::optional<ui::OfferedRelease>>& availableUpdate() const override { return offered_; }
  const platform::Observable<bool>& isDownloading() const override { return checker_.isDownloading; }
  const platform::Observable<std::optional<std::string>>& lastCheckedNote() const override {
    return checker_.lastCheckedNote;
  }
  void clearNote() override { checker_.lastCheckedNote.set(std::nullopt); }
  void checkForUpdates(bool silent, std::function<void()> done) override {
    checker_.checkForUpdates(silent, std::move(done));
  }
  void downloadAndOpenVerifiedUpdate() override { checker_.downloadAndOpenVerifiedUpdate(); }

 private:
  static std::optional<ui::OfferedRelease> offer(const std::optional<VerifiedUpdate>& update);

  UpdateChecker& checker_;
  platform::Observable<std::optional<ui::OfferedRelease>> offered_;
  platform::ObservationToken following_;
};

}  // namespace varnox::app
