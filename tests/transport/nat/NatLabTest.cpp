#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>

#include "platform/net/UdpSocket.hpp"
#include "tests/support/NatLab.hpp"
#include "transport/VarnoxPosixUdp.hpp"

namespace varnox {
namespace {

using test::NatLab;

// The fixture other namespace tests build on: it must leave nothing behind
// and its loss must really drop datagrams.
TEST(NatLabTest, LossDropsDatagramsAndTheLabLeavesNoNamespaceBehind) {
  if (auto reason = NatLab::unavailableReason()) GTEST_SKIP() << *reason;
  std::vector<std::string> names;
  {
    NatLab lab;
    names = {lab.publicNs(), lab.routerNs(NatLab::Side::a), lab.routerNs(NatLab::Side::b), lab.hostNs(NatLab::Side::a),
             lab.hostNs(NatLab::Side::b)};
    for (const auto& name : names) EXPECT_TRUE(std::filesystem::exists("/run/netns/" + name)) << name;

    std::string method = lab.addUdpLoss(lab.hostNs(NatLab::Side::a), 50);
    EXPECT_TRUE(method == "netem" || method == "nftables");
    auto receiver = lab.runIn(lab.publicNs(), [] { return VarnoxPosixUdp::bindEphemeral(); });
    auto sender = lab.runIn(lab.hostNs(NatLab::Side::a), [] { return VarnoxPosixUdp::bindEphemeral(); });
    auto target = VarnoxPosixUdp::resolveIPv4(NatLab::serverAddress, receiver.localPort).value();
    constexpr int sent = 400;
    const std::array<std::uint8_t, 4> data{1, 2, 3, 4};
    const std::array<std::uint8_t, 4> marker{0xFF, 0xFF, 0xFF, 0xFF};
    int received = 0;
    bool markerSeen = false;
    std::array<std::uint8_t, 64> buffer;
    auto readWaiting = [&] {
      while (auto got = platform::udp::receiveFrom(receiver.fd.get(), buffer)) {
        if (got->size == marker.size() && std::equal(marker.begin(), marker.end(), buffer.begin())) {
          markerSeen = true;
        } else {
          ++received;
        }
      }
    };
    for (int i = 0; i < sent; ++i) {
      VarnoxPosixUdp::send(sender.fd.get(), data, target);
      // Read as we go so the receive buffer never overflows.
      readWaiting();
    }
    // The datagrams may still be on their way (the loss queue can hold them
    // back). They all take one path in order, so once a marker sent after
    // them arrives, every one that survived has arrived; markers are lost
    // like the rest, so one goes out per wait until one gets through.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!markerSeen && std::chrono::steady_clock::now() < giveUp) {
      VarnoxPosixUdp::send(sender.fd.get(), marker, target);
      pollfd waiting{receiver.fd.get(), POLLIN, 0};
      ::poll(&waiting, 1, 20);
      readWaiting();
    }
    ASSERT_TRUE(markerSeen);
    // Half of them lost, give or take what chance allows (far beyond 6 sigma).
    EXPECT_GT(received, sent / 4);
    EXPECT_LT(received, sent * 3 / 4);
  }
  for (const auto& name : names) EXPECT_FALSE(std::filesystem::exists("/run/netns/" + name)) << name;
}

}  // namespace
}  // namespace varnox
