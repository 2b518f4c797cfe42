#pragma once

#include <filesystem>

namespace varnox::bench {

// The program `varnox` as the glass-to-glass benchmark's viewer: its real
// entry in this process, driven through its windows as a user would. It
// pairs with the host the benchmark names, then, for each "connect-<n>",
// connects from the dashboard, shows the session full screen and posts
// "connected-<n>"; for each "disconnect-<n>" it disconnects and posts
// "disconnected-<n>"; on "quit" it quits. Apart from the benchmark's Xlib
// code, whose macros would break Qt's headers.
int runGlassViewer(const std::filesystem::path& exchange, char* program);

}  // namespace varnox::bench
