/*
 * Checks the rules that turn the cloud's device list into host profiles and a list of remote
 * computers, and that fold live changes into it. The DeviceDirectory functions are called directly
 * on vectors built in the tests, with no account or network behind them. Results are mostly
 * reduced to their ids, which shows membership and order at once.
 */
#include <gtest/gtest.h>

#include "cloud/DeviceDirectory.hpp"

namespace varnox {
namespace {

CloudDevice device(std::string id, std::string role = "both", std::vector<std::string> lan = {}) {
  CloudDevice out;
  out.device_id = std::move(id);
  out.name = "Desk " + out.device_id;
  out.os = "linux";
  out.role = std::move(role);
  out.ed25519_pub_b64 = "key-" + out.device_id;
  out.fingerprint = "AAAA:BBBB:CCCC:DDDD";
  out.lan_addrs = std::move(lan);
  return out;
}

std::vector<std::string> ids(const std::vector<CloudDevice>& devices) {
  std::vector<std::string> out;
  for (const CloudDevice& entry : devices) out.push_back(entry.device_id);
  return out;
}

TEST(DeviceDirectoryTest, HostProfilesComeFromTheFirstUsableLanAddress) {
  struct Case {
    std::vector<std::string> lan;
    std::string address;
    std::uint16_t tcp;
    std::uint16_t udp;
  };
  // The advertised port is the UDP one and TCP lies one below it, so 53001 gives 53000 and 53001.
  // A port that is no number, is above 65535 or, like 1, would leave TCP at 0 falls back to 48110
  // and 48111, while the address is kept. Entries with a bracketed address or without a colon are
  // passed over.
  const Case cases[] = {
      {{}, "", 48110, 48111},
      {{"192.168.1.20:48111"}, "192.168.1.20", 48110, 48111},
      {{"192.168.1.20:53001"}, "192.168.1.20", 53000, 53001},
      {{"192.168.1.20:65536"}, "192.168.1.20", 48110, 48111},
      {{"192.168.1.20:http"}, "192.168.1.20", 48110, 48111},
      {{"192.168.1.20:1"}, "192.168.1.20", 48110, 48111},
      {{"[fe80::1]:48111", "no-colon", "10.0.0.7:48111"}, "10.0.0.7", 48110, 48111},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lan.empty() ? std::string("no address") : c.lan.back());
    CloudDevice host = device("host-1", "host", c.lan);
    HostProfile profile = DeviceDirectory::hostProfile(host);
    EXPECT_EQ(profile.address, c.address);
    EXPECT_EQ(profile.tcpPort, c.tcp);
    EXPECT_EQ(profile.udpPort, c.udp);
    EXPECT_EQ(profile.name, host.name);
    EXPECT_EQ(profile.serverEd25519PubB64, host.ed25519_pub_b64);
    EXPECT_EQ(profile.fingerprint, host.fingerprint);
    EXPECT_EQ(profile.cloudDeviceId, host.device_id);
    EXPECT_TRUE(profile.lastConnectedAt.has_value());
  }

  // Two calls for one device give different ids, so id and time are levelled before the rest is
  // compared.
  CloudDevice host = device("host-1", "host", {"192.168.1.20:48111"});
  HostProfile first = DeviceDirectory::hostProfile(host);
  HostProfile second = DeviceDirectory::hostProfile(host);
  EXPECT_NE(first.id, second.id);
  second.id = first.id;
  second.lastConnectedAt = first.lastConnectedAt;
  EXPECT_EQ(first, second);
}

TEST(DeviceDirectoryTest, RemoteComputersAreTheOtherDesktopHosts) {
  std::vector<CloudDevice> directory = {device("me", "both"), device("viewer", "viewer"), device("host", "host"),
                                        device("both", "both"), device("odd", "Host")};
  // Being offline or not hosting hides no computer; the own id, the viewer role and a role in
  // other letter case do.
  directory[2].online = false;
  directory[2].host_enabled = false;
  EXPECT_EQ(ids(DeviceDirectory::remoteComputers(directory, "me")), (std::vector<std::string>{"host", "both"}));
}

TEST(DeviceDirectoryTest, LiveChangesFollowTheDirectoryRules) {
  std::vector<CloudDevice> directory = {device("a"), device("b"), device("a")};

  // The id "a" is listed twice, and presence changes the first match only.
  DeviceDirectory::applyPresence(directory, {"a", true, 1234});
  EXPECT_TRUE(directory[0].online);
  EXPECT_EQ(directory[0].last_seen_ms, 1234);
  EXPECT_FALSE(directory[2].online);
  // Without a time, the last seen value stays as it was, here 0.
  DeviceDirectory::applyPresence(directory, {"b", true, std::nullopt});
  EXPECT_TRUE(directory[1].online);
  EXPECT_EQ(directory[1].last_seen_ms, 0);
  std::vector<CloudDevice> before = directory;
  DeviceDirectory::applyPresence(directory, {"unknown", true, 99});
  EXPECT_EQ(directory, before);

  CloudDevice renamed = device("b");
  renamed.name = "Renamed";
  DeviceDirectory::applyUpdate(directory, renamed);
  EXPECT_EQ(ids(directory), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(directory[1].name, "Renamed");
  // An unknown id goes to the front, whereas a known one is replaced in its place.
  DeviceDirectory::applyUpdate(directory, device("c"));
  EXPECT_EQ(ids(directory), (std::vector<std::string>{"c", "a", "b", "a"}));

  // Removal takes out both entries named "a", not just the first.
  DeviceDirectory::remove(directory, "a");
  EXPECT_EQ(ids(directory), (std::vector<std::string>{"c", "b"}));
}

}  // namespace
}  // namespace varnox
