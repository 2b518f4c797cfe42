#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/ui-bridge/LocalInstanceChannel.hpp"

namespace varnox::app {

// What a later start asks of the running program: to show its main window.
inline constexpr std::string_view showWindowMessage = "show";

// $XDG_RUNTIME_DIR/varnox, or <user data folder>/varnox/run without one.
std::filesystem::path defaultInstanceFolder();

struct InstanceClaim {
  // This process is the program: requests of later starts arrive here. Empty
  // also when the folder could not be had at all (said on stderr): the
  // program then runs without the guard rather than not at all.
  std::unique_ptr<platform::LocalInstanceChannel> channel;
  // Set when another instance holds the folder: the request was handed to
  // it (0) or could not be (1, said on stderr), and this process ends.
  std::optional<int> exitCode;
};

// Makes `folder` private to the user and claims it; when another instance
// holds it, hands it `request`.
InstanceClaim claimProgramInstance(const std::filesystem::path& folder, std::string_view request,
                                   platform::LocalInstanceChannel::Handler handler);

}  // namespace varnox::app
