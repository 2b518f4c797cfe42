#pragma once

#include <string_view>
#include <vector>

#include "cloud/SignalingMessage.hpp"
#include "core/cloud/CloudDevice.hpp"
#include "core/model/HostProfile.hpp"

// The account's device directory, in the cloud's order, and the live changes
// the signalling socket brings to it.
namespace varnox::DeviceDirectory {

// The first device with that identifier takes the presence; the last-seen
// time only when the message has one. No such device: nothing changes.
void applyPresence(std::vector<CloudDevice>& devices, const signaling::DevicePresence& presence);
// Replaces the first device with the same identifier in place, or puts the
// device first when the directory lacks it.
void applyUpdate(std::vector<CloudDevice>& devices, const CloudDevice& device);
// Every device with that identifier (exact text) goes; the others keep their order.
void remove(std::vector<CloudDevice>& devices, std::string_view deviceId);

// The computers this device can open a session to: every other device whose
// role is exactly "host" or "both", online or not, hosting or not.
std::vector<CloudDevice> remoteComputers(const std::vector<CloudDevice>& devices, std::string_view localDeviceId);

// The profile a viewer session to a cloud computer starts with: its first
// LAN address for the direct attempt (none: empty address, port 48110), the
// UDP port one above the control port (48111 when that is 65535), a new
// identifier and the current time each time.
HostProfile hostProfile(const CloudDevice& device);

}  // namespace varnox::DeviceDirectory
