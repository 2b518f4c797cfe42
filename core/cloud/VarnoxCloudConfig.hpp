#pragma once

#include <cstdint>
#include <string>

// The cloud service's built-in settings. The texts are fixed when the program
// is built (CMake cache variables of this folder); an environment variable of
// the same name, read once on first use, replaces one for a run, so that a
// test or a private deployment can point the program at another service.
// The update host follows the same rule (runSetting).
namespace varnox::VarnoxCloudConfig {

inline constexpr std::uint16_t defaultTcpPort = 48110;
inline constexpr std::uint16_t defaultUdpPort = 48111;
inline constexpr std::uint16_t defaultStunPort = 3478;

// Absolute base URL of the REST API ("/v1/me" and the other paths are
// appended); the signalling socket and the Apple start page derive from it.
// Environment: VARNOX_CLOUD_API_BASE_URL.
const std::string& apiBaseURL();

// Host of the built-in STUN server, then ":3478". Environment: VARNOX_CLOUD_STUN_HOST.
const std::string& defaultStunServer();

// The OAuth client identifier for Google sign-in. Environment: VARNOX_GOOGLE_CLIENT_ID.
const std::string& googleIOSClientID();

// The same rule for a built-in setting of another part of the program:
// `builtIn`, unless the environment variable `environmentName` is set and
// not empty, whose value then replaces it for this run.
std::string runSetting(const char* environmentName, const char* builtIn);

}  // namespace varnox::VarnoxCloudConfig
