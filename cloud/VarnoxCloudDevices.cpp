// This device's registration and flags, renaming and removing devices, and
// what the directory offers the dashboard.

#include <utility>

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
  ++hostFlag_.inFlight;
  ++accessPinFlag_.inFlight;
  sendRequest("POST", "/v1/devices/register", std::move(body), true, true,
              [this, epoch = signInEpoch_, hostEnabled = currentHostEnabled_,
               accessPinEnabled = currentAccessPinEnabled_, done = std::move(done)](Outcome<std::string> reply) {
                flagAnswered(hostFlag_, epoch, reply.ok(), hostEnabled);
                flagAnswered(accessPinFlag_, epoch, reply.ok(), accessPinEnabled);
                if (done) done();
              });
}

void VarnoxAccountManager::flagAnswered(FlagState& flag, std::uint64_t epoch, bool acknowledged, bool value) {
  // A sign-out in between started the flags over.
  if (epoch != signInEpoch_) return;
  --flag.inFlight;
  if (acknowledged) flag.acknowledged = value;
  if (flag.inFlight > 0 || !std::exchange(flag.recheck, false)) return;
  if (wsReady_) resendIfUnacknowledged(flag);
}

void VarnoxAccountManager::pushFlag(std::string_view key, bool value, Done done) {
  if (!isSignedIn()) return later(std::move(done));
  FlagState& flag = key == hostFlag_.key ? hostFlag_ : accessPinFlag_;
  ++flag.inFlight;
  sendRequest("PATCH", CloudAddresses::devicePath(localDeviceId_), nlohmann::json{{std::string(key), value}}, true,
              true, [this, &flag, value, epoch = signInEpoch_, done = std::move(done)](Outcome<std::string> reply) {
                flagAnswered(flag, epoch, reply.ok(), value);
                refreshMe(done);
              });
}

bool VarnoxAccountManager::currentValue(const FlagState& flag) const {
  return &flag == &hostFlag_ ? currentHostEnabled_ : currentAccessPinEnabled_;
}

// A change made while the cloud could not be reached was lost with its
// request; other devices would show this one as it was (a paused host as
// "Online") until the next sign-in. The signalling socket coming back is the
// sign that the cloud can be reached again.
void VarnoxAccountManager::resendUnacknowledgedFlags() {
  if (!isSignedIn()) return;
  resendIfUnacknowledged(hostFlag_);
  resendIfUnacknowledged(accessPinFlag_);
}

void VarnoxAccountManager::resendIfUnacknowledged(FlagState& flag) {
  const bool value = currentValue(flag);
  if (flag.acknowledged == value) return;
  // A change still under way says itself whether the cloud took it.
  if (flag.inFlight > 0) {
    flag.recheck = true;
    return;
  }
  pushFlag(flag.key, value, {});
}

void VarnoxAccountManager::setLocalHostEnabled(bool enabled, Done done) {
  currentHostEnabled_ = enabled;
  pushFlag(hostFlag_.key, enabled, std::move(done));
}

void VarnoxAccountManager::setLocalAccessPinEnabled(bool enabled, Done done) {
  currentAccessPinEnabled_ = enabled;
  pushFlag(accessPinFlag_.key, enabled, std::move(done));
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
