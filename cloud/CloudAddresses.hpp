#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where the account manager sends its requests, all derived from the API
// base URL.
namespace varnox::CloudAddresses {

// The base URL with `path` ("/v1/me", already percent-encoded) appended to
// its own path as path components: "https://x/api" gives "https://x/api/v1/me".
// Nothing when the base is not an absolute URL.
std::optional<std::string> restUrl(std::string_view base, std::string_view path);

// "/v1/devices/" and the identifier as one path segment, every byte but
// letters, digits, "-", "_" and "~" percent-encoded, so that no identifier
// the directory holds can reach another route ("../auth/account" stays one
// segment).
std::string devicePath(std::string_view deviceId);

// The signalling socket: "ws" when the base's scheme is exactly "http",
// otherwise "wss"; the base's host and port; the path "/v1/ws" in place of the
// base's own; the query `device_id`, then `role`. Nothing when the base has no host.
std::optional<std::string> webSocketUrl(std::string_view base, std::string_view deviceId, std::string_view role);

// The Apple sign-in's start page: the base's scheme, host and port, the path
// "/v1/auth/apple/start" in place of the base's own, and the query `port`,
// then `state`. Nothing when the base has no host.
std::optional<std::string> appleStartUrl(std::string_view base, std::uint16_t port, std::string_view state);

}  // namespace varnox::CloudAddresses
