/*
 * Republishes the checker's available update as an observable of its own, reduced to version and
 * notes, converting once at construction and again whenever the checker's value changes.
 */
#include "app/DashboardUpdateChecker.hpp"

namespace varnox::app {

DashboardUpdateChecker::DashboardUpdateChecker(platform::MainExecutor& main, UpdateChecker& checker)
    : checker_(checker), offered_(main, offer(checker.availableUpdate.get())) {
  following_ = checker_.availableUpdate.observe(
      [this](const std::optional<VerifiedUpdate>& update) { offered_.set(offer(update)); });
}

std::optional<ui::OfferedRelease> DashboardUpdateChecker::offer(const std::optional<VerifiedUpdate>& update) {
  if (!update) return std::nullopt;
  return ui::OfferedRelease{update->version, update->notes};
}

}  // namespace varnox::app
