/*
 * Keeps the choice under one key; value_or(true) makes a missing answer count as enabled.
 */
#include "ui/common/HostingFlag.hpp"

namespace varnox::ui {

bool HostingFlag::read(const platform::DefaultsStore& defaults) { return defaults.boolean(key).value_or(true); }

bool HostingFlag::write(platform::DefaultsStore& defaults, bool enabled) { return defaults.setBoolean(key, enabled); }

}  // namespace varnox::ui
