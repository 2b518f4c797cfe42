#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/video/BandWorkers.hpp"

namespace varnox::platform {
namespace {

TEST(BandWorkersTest, EveryBandOfEveryJobRunsExactlyOnceBeforeRunReturns) {
  for (unsigned threads : {1u, 2u, 5u}) {
    BandWorkers workers(threads);
    EXPECT_EQ(workers.threads(), threads);
    // Many short jobs back to back: a worker still busy with one job must
    // not take bands of the next with the old job's function.
    for (unsigned job = 0; job < 500; ++job) {
      unsigned bands = job % 17;
      std::vector<std::atomic<int>> runs(bands);
      workers.run(bands, [&](unsigned band) { runs[band].fetch_add(1); });
      for (unsigned band = 0; band < bands; ++band)
        ASSERT_EQ(runs[band].load(), 1) << threads << " " << job << " " << band;
    }
  }
}

}  // namespace
}  // namespace varnox::platform
