#include "platform/system/BrowserOpener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace varnox::platform {

bool XdgBrowserOpener::open(const std::string& url) {
  // A short-lived shell starts xdg-open in the background and exits, so the
  // opener is never this process's child and nothing waits for the browser.
  // The address reaches xdg-open as an argument of its own, never as shell text.
  const char* argv[] = {"/bin/sh",
                        "-c",
                        "command -v xdg-open >/dev/null 2>&1 || exit 127; "
                        "xdg-open \"$1\" </dev/null >/dev/null 2>&1 &",
                        "varnox-open",
                        url.c_str(),
                        nullptr};
  pid_t shell = 0;
  if (::posix_spawn(&shell, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  int status = 0;
  while (::waitpid(shell, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace varnox::platform
