#pragma once

#include <string_view>

#include "platform/store/DefaultsStore.hpp"

namespace varnox::ui {

// Whether this computer accepts viewers, as the user last chose in the tray
// menu or on the host card. Read at launch and each time the dashboard is
// shown; every reader applies the same rule.
class HostingFlag {
 public:
  static constexpr std::string_view key = "varnox.mac.host.enabled";

  // The stored Boolean; enabled when the key is absent, holds a value of
  // another kind, or the store cannot be read.
  static bool read(const platform::DefaultsStore& defaults);
  // False when nothing could be stored.
  static bool write(platform::DefaultsStore& defaults, bool enabled);
};

}  // namespace varnox::ui
