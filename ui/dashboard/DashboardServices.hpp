#pragma once

#include <string>

#include "cloud/VarnoxAccountManager.hpp"
#include "core/store/HostStore.hpp"
#include "host/server/HostServer.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "platform/store/DefaultsStore.hpp"
#include "ui/common/PermissionState.hpp"
#include "ui/dashboard/DashboardUpdater.hpp"

namespace varnox::ui {

// The process-wide services the dashboard shows and calls. All outlive it.
struct DashboardServices {
  platform::MainExecutor* main = nullptr;
  VarnoxAccountManager* account = nullptr;
  HostServer* hostServer = nullptr;
  PermissionState* permissions = nullptr;
  DashboardUpdater* updater = nullptr;
  // The saved hosts and the preferences.
  HostStore* hostStore = nullptr;
  // Where the hosting flag is kept.
  platform::DefaultsStore* defaults = nullptr;
  // The name people gave this computer; empty shows "This Computer".
  std::string computerName;
};

}  // namespace varnox::ui
