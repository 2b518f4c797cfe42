#include "core/cloud/VarnoxCloudConfig.hpp"

#include <cstdlib>
#include <utility>

namespace varnox::VarnoxCloudConfig {
namespace {

// Read by blocking loops and pool handlers that may still run while the
// process exits, so the texts are never destroyed.
const std::string& forever(std::string text) { return *new std::string(std::move(text)); }

}  // namespace

std::string runSetting(const char* environmentName, const char* builtIn) {
  const char* value = std::getenv(environmentName);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(builtIn);
}

const std::string& apiBaseURL() {
  static const std::string& value = forever(runSetting("VARNOX_CLOUD_API_BASE_URL", VARNOX_CLOUD_API_BASE_URL));
  return value;
}

const std::string& defaultStunServer() {
  static const std::string& value =
      forever(runSetting("VARNOX_CLOUD_STUN_HOST", VARNOX_CLOUD_STUN_HOST) + ":" + std::to_string(defaultStunPort));
  return value;
}

const std::string& googleIOSClientID() {
  static const std::string& value = forever(runSetting("VARNOX_GOOGLE_CLIENT_ID", VARNOX_GOOGLE_CLIENT_ID));
  return value;
}

}  // namespace varnox::VarnoxCloudConfig
