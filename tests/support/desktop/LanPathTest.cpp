#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "tests/support/desktop/LanPath.hpp"
#include "tests/support/desktop/UdpProbe.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;
using Side = LanPath::Side;

// Numbers from here on mark the end of a run, one of their own for each run.
constexpr std::uint32_t firstMarker = 0x80000000u;

struct Ends {
  UdpProbe host;
  UdpProbe viewer;

  explicit Ends(const LanPath& path)
      : host(UdpProbe::openIn(path.ns(Side::host))), viewer(UdpProbe::openIn(path.ns(Side::viewer))) {}

  const UdpProbe& at(Side side) const { return side == Side::host ? host : viewer; }
  platform::Ipv4SocketAddress addressOf(Side side) const {
    return UdpProbe::at(LanPath::address(side), at(side).port());
  }
};

Side other(Side side) { return side == Side::host ? Side::viewer : Side::host; }

// Sends datagrams 0..count-1 from one side to the other, then markers until
// one arrives. The path keeps their order, so by then every datagram that
// survived has arrived: the answer is the numbers that did not. Any other
// datagram that arrives meanwhile fails the test.
std::set<std::uint32_t> lostOnTheWay(const Ends& ends, Side from, std::uint32_t count) {
  static std::uint32_t runs = 0;
  const std::uint32_t marker = firstMarker + runs++;
  const UdpProbe& sender = ends.at(from);
  const UdpProbe& receiver = ends.at(other(from));
  const auto to = ends.addressOf(other(from));
  std::set<std::uint32_t> lost;
  for (std::uint32_t number = 0; number < count; ++number) lost.insert(number);
  bool markerSeen = false;
  auto take = [&](std::chrono::milliseconds wait) {
    while (auto datagram = receiver.receive(wait)) {
      wait = 0ms;
      EXPECT_EQ(datagram->from.addressText(), LanPath::address(from));
      if (datagram->number == marker) {
        markerSeen = true;
      } else if (datagram->number < count) {
        lost.erase(datagram->number);
      } else if (datagram->number < firstMarker) {
        ADD_FAILURE() << "datagram " << datagram->number << " arrived";
      }
    }
  };
  for (std::uint32_t number = 0; number < count; ++number) {
    sender.send(number, to);
    take(0ms);
  }
  auto giveUp = std::chrono::steady_clock::now() + 30s;
  while (!markerSeen && std::chrono::steady_clock::now() < giveUp) {
    sender.send(marker, to);
    take(20ms);
  }
  EXPECT_TRUE(markerSeen);
  return lost;
}

std::vector<pid_t> processesIn(const std::string& ns) {
  CommandResult listed = runCommand({"ip", "netns", "pids", ns});
  std::istringstream list(listed.output);
  std::vector<pid_t> pids;
  pid_t pid;
  while (list >> pid) pids.push_back(pid);
  return pids;
}

std::string commandLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LanPathTest, LossDropsTheSameSeededDatagramsEachTimeInEachDirection) {
  if (auto reason = LanPath::unavailableReason()) GTEST_SKIP() << *reason;
  LanPath path;
  Ends ends(path);
  for (Side from : {Side::host, Side::viewer}) {
    SCOPED_TRACE(from == Side::host ? "host to viewer" : "viewer to host");
    EXPECT_TRUE(lostOnTheWay(ends, from, 1000).empty());

    path.setLoss(2, 7);
    std::set<std::uint32_t> first = lostOnTheWay(ends, from, 1000);
    EXPECT_EQ(first.size(), 20u);
    path.setLoss(2, 7);
    EXPECT_EQ(lostOnTheWay(ends, from, 1000), first);
    path.setLoss(2, 8);
    std::set<std::uint32_t> otherSeed = lostOnTheWay(ends, from, 1000);
    EXPECT_EQ(otherSeed.size(), 20u);
    EXPECT_NE(otherSeed, first);
    // The pattern repeats every thousand datagrams.
    path.setLoss(25, 3);
    std::set<std::uint32_t> twoCycles = lostOnTheWay(ends, from, 2000);
    EXPECT_EQ(twoCycles.size(), 500u);
    for (std::uint32_t number : twoCycles) {
      if (number < 1000) {
        EXPECT_TRUE(twoCycles.count(number + 1000)) << number;
      }
    }
    path.setLoss(0);
  }
}

TEST(LanPathTest, BlockedPathDropsEverythingUntilItIsOpenedAgain) {
  if (auto reason = LanPath::unavailableReason()) GTEST_SKIP() << *reason;
  LanPath path;
  Ends ends(path);
  path.setBlocked(false);
  path.setBlocked(true);
  ends.host.send(100, ends.addressOf(Side::viewer));
  ends.viewer.send(200, ends.addressOf(Side::host));
  path.setBlocked(false);
  // Datagrams sent while blocked are gone for good (the runs below would
  // meet them first); the ones after arrive.
  EXPECT_TRUE(lostOnTheWay(ends, Side::host, 3).empty());
  EXPECT_TRUE(lostOnTheWay(ends, Side::viewer, 3).empty());
}

TEST(LanPathTest, DelayAndJitterHoldEachDatagramBackAndTheWireLeavesNothingBehind) {
  LanPath::Options options{.delayMs = 30, .jitterMs = 10, .reorder = false};
  if (auto reason = LanPath::unavailableReason(options)) GTEST_SKIP() << *reason;
  std::vector<std::string> namespaces;
  std::vector<pid_t> wire;
  {
    LanPath path(options);
    namespaces = {path.ns(Side::host), path.ns(Side::viewer), path.wireNs()};
    wire = processesIn(path.wireNs());
    EXPECT_EQ(wire.size(), 2u);
    Ends ends(path);

    // The first round trip also waits for the neighbours' addresses.
    std::vector<double> roundTrips;
    for (std::uint32_t number = 0; number <= 20; ++number) {
      auto sent = std::chrono::steady_clock::now();
      ends.host.send(number, ends.addressOf(Side::viewer));
      auto there = ends.viewer.receive(30s);
      ASSERT_TRUE(there);
      ends.viewer.send(there->number, ends.addressOf(Side::host));
      auto back = ends.host.receive(30s);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->number, number);
      if (number > 0)
        roundTrips.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
    }
    // Each direction waits at least delay - jitter (the wire counts whole
    // milliseconds); twenty round trips of two draws each spread out.
    auto [shortest, longest] = std::minmax_element(roundTrips.begin(), roundTrips.end());
    EXPECT_GE(*shortest, 2 * (options.delayMs - options.jitterMs) - 2);
    EXPECT_GE(*longest - *shortest, 5.0);

    // Without reordering, a burst keeps its order through the jitter.
    for (std::uint32_t number = 0; number < 50; ++number) ends.host.send(number, ends.addressOf(Side::viewer));
    for (std::uint32_t number = 0; number < 50; ++number) {
      auto datagram = ends.viewer.receive(30s);
      ASSERT_TRUE(datagram);
      EXPECT_EQ(datagram->number, number);
    }
  }
  for (const auto& name : namespaces) EXPECT_FALSE(std::filesystem::exists("/run/netns/" + name)) << name;
  for (pid_t pid : wire) EXPECT_EQ(commandLineOf(pid).find("vde"), std::string::npos) << pid;
  CommandResult links = runCommand({"ip", "-o", "link", "show"});
  EXPECT_EQ(links.output.find("tap-host"), std::string::npos);
  EXPECT_EQ(links.output.find("br-viewer"), std::string::npos);
}

TEST(LanPathTest, ReorderingLetsALaterDatagramOvertakeAnEarlierOne) {
  LanPath::Options options{.delayMs = 30, .jitterMs = 20, .reorder = true};
  if (auto reason = LanPath::unavailableReason(options)) GTEST_SKIP() << *reason;
  LanPath path(options);
  Ends ends(path);
  for (std::uint32_t number = 0; number < 100; ++number) ends.host.send(number, ends.addressOf(Side::viewer));
  std::vector<std::uint32_t> arrived;
  while (arrived.size() < 100) {
    auto datagram = ends.viewer.receive(30s);
    ASSERT_TRUE(datagram);
    arrived.push_back(datagram->number);
  }
  // A hundred datagrams sent within a millisecond or so, each held back for
  // a time drawn between 10 and 50 ms: arriving in order is out of reach.
  EXPECT_FALSE(std::is_sorted(arrived.begin(), arrived.end()));
  std::sort(arrived.begin(), arrived.end());
  EXPECT_EQ(std::adjacent_find(arrived.begin(), arrived.end()), arrived.end());
}

TEST(LanPathTest, RefusesJitterBeyondTheDelay) {
  EXPECT_THROW(LanPath(LanPath::Options{.delayMs = 5, .jitterMs = 6}), std::invalid_argument);
  EXPECT_THROW(LanPath(LanPath::Options{.delayMs = -1}), std::invalid_argument);
}

}  // namespace
}  // namespace varnox::test
