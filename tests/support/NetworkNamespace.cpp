#include "tests/support/NetworkNamespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/base/UniqueFd.hpp"

namespace varnox::test {

void enterNetworkNamespace(const std::string& name) {
  std::string path = "/run/netns/" + name;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  if (::setns(fd.get(), CLONE_NEWNET) != 0)
    throw std::runtime_error("cannot enter " + name + ": " + std::strerror(errno));
}

}  // namespace varnox::test
