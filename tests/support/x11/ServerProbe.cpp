#include "tests/support/x11/ServerProbe.hpp"

#include <X11/Xlib.h>

#include <fstream>

namespace varnox::test {
namespace {

// The server writes its process id into the lock file before it listens.
bool holdsLock(pid_t pid, int number) {
  std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
  long holder = 0;
  return static_cast<bool>(lock >> holder) && holder == pid;
}

}  // namespace

bool servesDisplay(pid_t pid, int number) {
  if (!holdsLock(pid, number)) return false;
  Display* connection = XOpenDisplay((":" + std::to_string(number)).c_str());
  if (connection == nullptr) return false;
  XCloseDisplay(connection);
  return holdsLock(pid, number);
}

}  // namespace varnox::test
