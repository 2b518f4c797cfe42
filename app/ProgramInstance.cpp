#include "app/ProgramInstance.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/store/PrivateFiles.hpp"
#include "platform/store/XdgDirectories.hpp"

namespace varnox::app {
namespace {

using namespace std::chrono_literals;

// How long a later start waits for a first one that has only just started.
constexpr auto handOverPatience = 5s;

}  // namespace

std::filesystem::path defaultInstanceFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && std::filesystem::path(runtime).is_absolute()) {
    return std::filesystem::path(runtime) / platform::applicationFolderName;
  }
  return platform::userDataDirectory() / platform::applicationFolderName / "run";
}

InstanceClaim claimProgramInstance(const std::filesystem::path& folder, std::string_view request,
                                   platform::LocalInstanceChannel::Handler handler) {
  // Private, so that nobody else can put a lock or a socket of their own there.
  auto made = platform::PrivateFolder::make(folder);
  std::error_code error = made ? std::error_code() : made.error();
  if (made) {
    auto claimed = platform::LocalInstanceChannel::claim(folder, std::move(handler));
    if (claimed) return {std::move(claimed.value()), std::nullopt};
    error = claimed.error();
  }
  if (error == std::errc::operation_would_block) {
    if (std::error_code sent = platform::LocalInstanceChannel::send(folder, request, handOverPatience)) {
      std::fprintf(stderr, "varnox: Varnox is already running but does not answer (%s)\n", sent.message().c_str());
      return {nullptr, 1};
    }
    return {nullptr, 0};
  }
  std::fprintf(stderr, "varnox: cannot make sure that Varnox runs only once (%s: %s)\n", folder.c_str(),
               error.message().c_str());
  return {nullptr, std::nullopt};
}

}  // namespace varnox::app
