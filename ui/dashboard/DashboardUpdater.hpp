#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/dispatch/Observable.hpp"

namespace varnox::ui {

// A newer release that passed the update checker's checks, as the dashboard
// shows it.
struct OfferedRelease {
  std::string version;
  // Empty when the release has none.
  std::string notes;
  bool operator==(const OfferedRelease&) const = default;
};

// What the dashboard uses of the update checker. The checker itself lives in
// the application, above the windows, which hands the dashboard this view of
// it. Used on the main thread.
class DashboardUpdater {
 public:
  virtual ~DashboardUpdater() = default;
  virtual const platform::Observable<std::optional<OfferedRelease>>& availableUpdate() const = 0;
  virtual const platform::Observable<bool>& isDownloading() const = 0;
  virtual const platform::Observable<std::optional<std::string>>& lastCheckedNote() const = 0;
  // The dashboard's Dismiss: the note goes.
  virtual void clearNote() = 0;
  // `done` runs on the main thread when the check has ended.
  virtual void checkForUpdates(bool silent, std::function<void()> done) = 0;
  virtual void downloadAndOpenVerifiedUpdate() = 0;
};

}  // namespace varnox::ui
