// This device's registration and flags, renaming and removing devices, and
// what the directory offers the dashboard.

#include "cloud/CloudAddresses.hpp"
#include "cloud/DeviceDirectory.hpp"
#include "cloud/VarnoxAccountManager.hpp"
#include "core/codec/Base64.hpp"
#include "platform/text/UnicodeText.hpp"
#include "transport/VarnoxUdpBroker.hpp"

namespace varnox {

using platform::Outcome;

void VarnoxAccountManager::configureLocalPresence(std::string role, bool hostEnabled, bool accessPinEnabled) {
  currentRole_ = std::move(role);
  currentHostEnabled_ = hostEnabled;
  currentAccessPinEnabled_ = accessPinEnabled;
}

void VarnoxAccountManager::registerOrUpdateThisDevice(Done done) {
  ClientIdentity identity = env_.keychain->loadOrCreateClientIdentity();
  platform::Key32 publicKey = identity.signingKey.publicKeyRaw();
  nlohmann::json lanAddrs = nlohmann::json::array();
  for (const std::string& address : VarnoxUdpBroker::localLanIPv4Addresses(*env_.interfaces)) {
    lanAddrs.push_back(address + ":" + std::to_string(env_.mediaUdpPort));
  }
  nlohmann::json body = {
      {"device_id", localDeviceId_},
      {"name", env_.device.name},
      {"os", env_.device.os},
      {"arch", env_.device.arch},
      {"role", currentRole_},
      {"ed25519_pub_b64", base64Encode(publicKey)},
      {"host_enabled", currentHostEnabled_},
      {"access_pin_enabled", currentAccessPinEnabled_},
      {"lan_addrs", std::move(lanAddrs)},
      {"app_version", env_.device.appVersion},
  };
  // Whatever the cloud answers, the next registration repeats it.
  sendRequest("POST", "/v1/devices/register", std::move(body), true, true,
              [done = std::move(done)](Outcome<std::string>) {
                if (done) done();
              });
}

void VarnoxAccountManager::pushFlag(std::string_view key, bool value, Done done) {
  if (!isSignedIn()) return later(std::move(done));
  sendRequest("PATCH", CloudAddresses::devicePath(localDeviceId_), nlohmann::json{{std::string(key), value}}, true,
              true, [this, done = std::move(done)](Outcome<std::string>) { refreshMe(done); });
}

void VarnoxAccountManager::setLocalHostEnabled(bool enabled, Done done) {
  currentHostEnabled_ = enabled;
  pushFlag("host_enabled", enabled, std::move(done));
}

void VarnoxAccountManager::setLocalAccessPinEnabled(bool enabled, Done done) {
  currentAccessPinEnabled_ = enabled;
  pushFlag("access_pin_enabled", enabled, std::move(done));
}

void VarnoxAccountManager::renameDevice(const std::string& deviceId, const std::string& name, Finished finished) {
  std::string trimmed(platform::trimWhiteSpace(name));
  if (!isSignedIn() || trimmed.empty()) {
    return later([finished = std::move(finished)] { finished(nullptr); });
  }
  sendRequest("PATCH", CloudAddresses::devicePath(deviceId), nlohmann::json{{"name", trimmed}}, true, true,
              [this, finished = std::move(finished)](Outcome<std::string> reply) {
                if (!reply.ok()) return finished(reply.error());
                // The new name comes into the directory from the cloud.
                refreshMe([finished] { finished(nullptr); });
              });
}

void VarnoxAccountManager::removeDevice(const std::string& deviceId, Done done) {
  if (!isSignedIn()) return later(std::move(done));
  sendRequest("DELETE", CloudAddresses::devicePath(deviceId), std::nullopt, true, true,
              [this, deviceId, done = std::move(done)](Outcome<std::string>) {
                std::vector<CloudDevice> remaining = devices.get();
                DeviceDirectory::remove(remaining, deviceId);
                devices.set(std::move(remaining));
                if (done) done();
              });
}

std::vector<CloudDevice> VarnoxAccountManager::remoteComputers() const {
  return DeviceDirectory::remoteComputers(devices.get(), localDeviceId_);
}

HostProfile VarnoxAccountManager::hostProfile(const CloudDevice& device) {
  return DeviceDirectory::hostProfile(device);
}

}  // namespace varnox
