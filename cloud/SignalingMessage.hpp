#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/cloud/CloudConnectAnswer.hpp"
#include "core/cloud/CloudConnectOfferAck.hpp"
#include "core/cloud/CloudDevice.hpp"
#include "core/cloud/CloudIncomingConnect.hpp"

namespace varnox {

// One message the cloud sent on the signalling socket, read key by key: a
// required field that is missing or of another type makes the whole message
// unreadable, an optional one of another type counts as absent, and a
// structured field that does not decode as its record counts as absent.
namespace signaling {

struct DirectorySnapshot {
  // Present when "devices" decodes as a whole list of devices.
  std::optional<std::vector<CloudDevice>> devices;
  // Present when "stun_servers" is an array of texts with at least one element.
  std::optional<std::vector<std::string>> stunServers;
};

struct DevicePresence {
  std::string deviceId;
  bool online = false;
  // Present when "last_seen_ms" is a number of exactly integral value in range.
  std::optional<std::int64_t> lastSeenMs;
};

struct DeviceUpdated {
  CloudDevice device;
};

struct DeviceRemoved {
  std::string deviceId;
};

struct ConnectError {
  std::string sessionId;
  std::string code;
  std::string message;
};

using Message = std::variant<DirectorySnapshot, DevicePresence, DeviceUpdated, DeviceRemoved, CloudIncomingConnect,
                             CloudConnectOfferAck, CloudConnectAnswer, ConnectError>;

// Nothing for text that is not a JSON object, a "type" that is missing, not
// a text or not one of the eight handled (a "pong", for one), or a message
// whose required fields do not read. Any text is safe to pass.
std::optional<Message> parse(std::string_view text);

}  // namespace signaling
}  // namespace varnox
