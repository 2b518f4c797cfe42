#include <gtest/gtest.h>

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
    int received = 0;
    std::array<std::uint8_t, 64> buffer;
    for (int i = 0; i < sent; ++i) {
      VarnoxPosixUdp::send(sender.fd, std::array<std::uint8_t, 4>{1, 2, 3, 4}, target);
      // Read as we go so the receive buffer never overflows.
      while (platform::udp::receiveFrom(receiver.fd, buffer).datagram) ++received;
    }
    for (int spin = 0; spin < 100; ++spin)
      while (platform::udp::receiveFrom(receiver.fd, buffer).datagram) ++received;
    // Half of them lost, give or take what chance allows (far beyond 6 sigma).
    EXPECT_GT(received, sent / 4);
    EXPECT_LT(received, sent * 3 / 4);
    platform::udp::close(sender.fd);
    platform::udp::close(receiver.fd);
  }
  for (const auto& name : names) EXPECT_FALSE(std::filesystem::exists("/run/netns/" + name)) << name;
}

}  // namespace
}  // namespace varnox
