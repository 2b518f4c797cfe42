// The memory the release build of the host program keeps of the sessions it
// lost: a paired viewer streams a 1080p desktop in use, its path is cut, and
// it reconnects five times, each new session taking over from the one the
// host still holds. Printed: the host's anonymous memory while idle and
// during each session, and the ratio of what the first session took to what
// the five later ones kept on top of it (at least 1 MB, so that keeping
// nothing reads as a large ratio rather than a division by zero). Goal: at
// least 1, that is, five reconnects keep no more than one session's worth.
#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/host/server/ReconnectMemory.hpp"

namespace {

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

int main() {
  using varnox::test::ReconnectMemory;
  if (auto reason = varnox::test::TestDesktop::unavailableReason()) {
    std::printf("ratio host memory, one session / kept after five reconnects: not measured (%s)\n", reason->c_str());
    return 1;
  }
  const ReconnectMemory memory = ReconnectMemory::measure(6);
  if (!memory.failure.empty()) {
    std::printf("ratio host memory, one session / kept after five reconnects: not measured\n%s\n",
                memory.failure.c_str());
    return 1;
  }
  std::string during;
  for (std::size_t bytes : memory.during) {
    char figure[32];
    std::snprintf(figure, sizeof figure, " %.1f", megabytes(bytes));
    during += figure;
  }
  const double ratio = static_cast<double>(memory.oneSession()) /
                       static_cast<double>(std::max<std::size_t>(memory.keptAfterwards(), 1 << 20));
  std::printf(
      "ratio host memory, one session / kept after five reconnects: %.3f (idle %.1f MB, during each session%s MB; "
      "goal >= 1.00: %s)\n",
      ratio, megabytes(memory.idle), during.c_str(), ratio >= 1 ? "met" : "NOT met");
  return 0;
}
