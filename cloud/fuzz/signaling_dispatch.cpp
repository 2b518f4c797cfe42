// Outside text as the signalling socket delivers it, through the dispatch
// that reads each message and applies it to the device directory. Nothing may
// crash, and every change must keep the directory's rules: a removed
// identifier is gone, an updated device is present as sent, presence changes
// no membership.
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "cloud/DeviceDirectory.hpp"
#include "cloud/SignalingMessage.hpp"

using namespace varnox;

namespace {

std::vector<CloudDevice> startingDirectory() {
  std::vector<CloudDevice> devices(3);
  const char* ids[] = {"d1", "d2", "d1"};
  for (std::size_t i = 0; i < devices.size(); ++i) {
    devices[i].device_id = ids[i];
    devices[i].role = i == 1 ? "viewer" : "both";
    devices[i].lan_addrs = {"192.168.1.20:48111"};
  }
  return devices;
}

bool holds(const std::vector<CloudDevice>& devices, const std::string& id) {
  return std::any_of(devices.begin(), devices.end(), [&](const CloudDevice& device) { return device.device_id == id; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<signaling::Message> message =
      signaling::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  std::vector<CloudDevice> devices = startingDirectory();
  std::visit(
      [&](auto& body) {
        using Body = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<Body, signaling::DevicePresence>) {
          std::size_t before = devices.size();
          DeviceDirectory::applyPresence(devices, body);
          if (devices.size() != before) std::abort();
        } else if constexpr (std::is_same_v<Body, signaling::DeviceUpdated>) {
          DeviceDirectory::applyUpdate(devices, body.device);
          if (std::find(devices.begin(), devices.end(), body.device) == devices.end()) std::abort();
        } else if constexpr (std::is_same_v<Body, signaling::DeviceRemoved>) {
          DeviceDirectory::remove(devices, body.deviceId);
          if (holds(devices, body.deviceId)) std::abort();
        } else if constexpr (std::is_same_v<Body, signaling::DirectorySnapshot>) {
          if (body.stunServers && body.stunServers->empty()) std::abort();
          if (body.devices) devices = *body.devices;
        }
      },
      *message);
  for (const CloudDevice& device : DeviceDirectory::remoteComputers(devices, "d2")) {
    if (!device.isDesktopHost() || device.device_id == "d2") std::abort();
    DeviceDirectory::hostProfile(device);
  }
  return 0;
}
