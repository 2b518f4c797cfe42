/*
 * Moves a thread into a named namespace, and waits for a device in one by running ip there, which
 * leaves the waiting thread where it is.
 */
#include "tests/support/NetworkNamespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/base/UniqueFd.hpp"
#include "tests/support/ChildProcess.hpp"

namespace varnox::test {

void enterNetworkNamespace(const std::string& name) {
  std::string path = "/run/netns/" + name;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  // Moves the calling thread alone; the other threads keep their namespace.
  if (::setns(fd.get(), CLONE_NEWNET) != 0)
    throw std::runtime_error("cannot enter " + name + ": " + std::strerror(errno));
}

void awaitOperationalLink(const std::string& ns, const std::string& device, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    CommandResult shown = runCommand({"ip", "-o", "link", "show", "dev", device}, ns);
    // The match includes "state" because the flags in angle brackets show UP as soon as the device
    // is switched on, before it is operational.
    if (shown.exitCode == 0 && shown.output.find(" state UP ") != std::string::npos) return;
    // Checked after a look at the device, so even a limit of zero gives one try.
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error(device + " in " + ns + " never became operational: " + shown.output);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace varnox::test
