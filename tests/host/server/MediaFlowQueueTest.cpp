#include <gtest/gtest.h>

#include <vector>

#include "host/server/ActiveHostSession.hpp"
#include "host/server/HostServer.hpp"
#include "host/server/MediaFlowQueue.hpp"

namespace varnox {
namespace {

// A flow known by its number, that remembers being cancelled.
class NumberedFlow final : public MediaFlow {
 public:
  explicit NumberedFlow(int id) : number(id) {}
  void start(const platform::DispatchQueue&, std::function<void(ByteView)>) override {}
  void send(ByteView) override {}
  void sendWaiting(ByteView) override {}
  void cancel() override { ++cancels; }

  const int number;
  int cancels = 0;
};

std::vector<int> numbersOf(const std::deque<std::shared_ptr<MediaFlow>>& flows) {
  std::vector<int> numbers;
  for (const auto& flow : flows) numbers.push_back(static_cast<const NumberedFlow&>(*flow).number);
  return numbers;
}

// The flows parked while no session exists (at most 4) and the flows a
// session keeps before one latches (at most 8): beyond the limit the oldest
// is cancelled, and what is handed on keeps the order of arrival.
TEST(MediaFlowQueueTest, TheOldestFlowsGiveWayAndTheRestGoOnInArrivalOrder) {
  struct Case {
    const char* what;
    std::size_t limit;
    int offered;
    std::vector<int> cancelled;
    std::vector<int> kept;
  };
  const Case cases[] = {
      {"four parked flows", HostServer::maxParkedFlows, 4, {}, {1, 2, 3, 4}},
      {"a fifth parked flow", HostServer::maxParkedFlows, 5, {1}, {2, 3, 4, 5}},
      {"eight unlatched flows", ActiveHostSession::maxUnlatchedFlows, 8, {}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"ten unlatched flows", ActiveHostSession::maxUnlatchedFlows, 10, {1, 2}, {3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MediaFlowQueue queue(c.limit);
    std::vector<std::shared_ptr<NumberedFlow>> flows;
    for (int number = 1; number <= c.offered; ++number) {
      flows.push_back(std::make_shared<NumberedFlow>(number));
      queue.add(flows.back());
    }
    std::vector<int> cancelled;
    for (const auto& flow : flows)
      if (flow->cancels > 0) cancelled.push_back(flow->number);
    EXPECT_EQ(cancelled, c.cancelled);
    EXPECT_EQ(queue.size(), c.kept.size());
    // Handed over: in arrival order, none cancelled, none left behind.
    EXPECT_EQ(numbersOf(queue.takeAll()), c.kept);
    EXPECT_EQ(queue.size(), 0u);
    queue.cancelAll();
    for (const auto& flow : flows) EXPECT_LE(flow->cancels, 1) << flow->number;
  }
}

TEST(MediaFlowQueueTest, ALatchedFlowLeavesAndTheOthersAreCancelledAtTheEnd) {
  MediaFlowQueue queue(ActiveHostSession::maxUnlatchedFlows);
  std::vector<std::shared_ptr<NumberedFlow>> flows;
  for (int number = 1; number <= 3; ++number) {
    flows.push_back(std::make_shared<NumberedFlow>(number));
    queue.add(flows.back());
  }
  queue.remove(flows[1]);
  queue.cancelAll();
  EXPECT_EQ(flows[0]->cancels, 1);
  EXPECT_EQ(flows[1]->cancels, 0);
  EXPECT_EQ(flows[2]->cancels, 1);
  EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace varnox
