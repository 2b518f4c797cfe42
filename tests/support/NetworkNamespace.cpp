#include "tests/support/NetworkNamespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace varnox::test {

void enterNetworkNamespace(const std::string& name) {
  std::string path = "/run/netns/" + name;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  int result = ::setns(fd, CLONE_NEWNET);
  int error = errno;
  ::close(fd);
  if (result != 0) throw std::runtime_error("cannot enter " + name + ": " + std::strerror(error));
}

}  // namespace varnox::test
