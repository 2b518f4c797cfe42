/*
 * Applies live changes to the device list in place and derives from it what a viewer needs: the
 * computers it can reach and a starting profile for one of them. The functions keep no state; the
 * caller owns the list.
 */
#include "cloud/DeviceDirectory.hpp"

#include <algorithm>

#include "core/cloud/VarnoxCloudConfig.hpp"

namespace varnox::DeviceDirectory {

void applyPresence(std::vector<CloudDevice>& devices, const signaling::DevicePresence& presence) {
  auto device = std::find_if(devices.begin(), devices.end(),
                             [&](const CloudDevice& entry) { return entry.device_id == presence.deviceId; });
  if (device == devices.end()) return;
  device->online = presence.online;
  // Without a time in the message the earlier last-seen value stays, rather than being cleared.
  if (presence.lastSeenMs) device->last_seen_ms = *presence.lastSeenMs;
}

void applyUpdate(std::vector<CloudDevice>& devices, const CloudDevice& device) {
  auto known = std::find_if(devices.begin(), devices.end(),
                            [&](const CloudDevice& entry) { return entry.device_id == device.device_id; });
  if (known != devices.end()) {
    *known = device;
  } else {
    devices.insert(devices.begin(), device);
  }
}

// The identifier must not be a view into the list itself, since erasing moves later devices over
// removed ones while the comparison still reads it.
void remove(std::vector<CloudDevice>& devices, std::string_view deviceId) {
  std::erase_if(devices, [&](const CloudDevice& entry) { return entry.device_id == deviceId; });
}

std::vector<CloudDevice> remoteComputers(const std::vector<CloudDevice>& devices, std::string_view localDeviceId) {
  std::vector<CloudDevice> computers;
  for (const CloudDevice& device : devices) {
    if (device.device_id != localDeviceId && device.isDesktopHost()) computers.push_back(device);
  }
  return computers;
}

HostProfile hostProfile(const CloudDevice& device) {
  std::optional<HostAndPort> direct = device.primaryLanHostAndPort();
  HostProfile profile;
  profile.id = Uuid::random();
  profile.name = device.name;
  // An empty address marks that there is no direct route; the cloud identifier set below still
  // names the computer.
  profile.address = direct ? direct->host : std::string();
  profile.tcpPort = direct ? direct->port : VarnoxCloudConfig::defaultTcpPort;
  // Port 5000 gives 5001, but 65535 + 1 would wrap to 0 in sixteen bits, so that case takes the
  // default.
  profile.udpPort =
      profile.tcpPort == 65535 ? VarnoxCloudConfig::defaultUdpPort : static_cast<std::uint16_t>(profile.tcpPort + 1);
  profile.serverEd25519PubB64 = device.ed25519_pub_b64;
  profile.fingerprint = device.fingerprint;
  profile.lastConnectedAt = Date::now();
  profile.cloudDeviceId = device.device_id;
  return profile;
}

}  // namespace varnox::DeviceDirectory
