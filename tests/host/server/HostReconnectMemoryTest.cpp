// The real host program keeps no session it lost: a viewer whose path is cut
// reconnects five times, and the host then holds no more than one session's
// worth above what it held during the first. Under the sanitizer the host's
// allocator is the sanitizer's, so this finds sessions or buffers still
// referenced; bench_reconnect_memory measures the release build's allocator.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/host/server/ReconnectMemory.hpp"

namespace varnox::test {
namespace {

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

TEST(HostReconnectMemoryTest, FiveReconnectsAfterCutPathsLeaveNoSessionBehind) {
  if (auto reason = TestDesktop::unavailableReason()) GTEST_SKIP() << *reason;
  // The sanitizer holds freed memory back for a while to catch late uses;
  // the host must give it back as a release build does.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  const std::string sanitizer = inherited ? inherited : "";
  ::setenv("ASAN_OPTIONS", (sanitizer + (sanitizer.empty() ? "" : ":") + "quarantine_size_mb=0").c_str(), 1);
  const ReconnectMemory memory = ReconnectMemory::measure(6);
  ::setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
  ASSERT_TRUE(memory.failure.empty()) << memory.failure;

  std::printf("host memory: idle %.1f MB, during each session", megabytes(memory.idle));
  for (std::size_t bytes : memory.during) std::printf(" %.1f", megabytes(bytes));
  std::printf(" MB\n");
  EXPECT_LE(memory.keptAfterwards(), memory.oneSession())
      << "the host kept " << megabytes(memory.keptAfterwards()) << " MB after five reconnects; one session takes "
      << megabytes(memory.oneSession()) << " MB";
}

}  // namespace
}  // namespace varnox::test
