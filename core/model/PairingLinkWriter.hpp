#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/model/HostProfile.hpp"

namespace varnox {

// The pairing link a host shows while its pairing window is open, read back
// by PairingURI::parse:
//   varnox://pair?host=<address>&port=<control port>&pub=<key>&pin=<PIN>&name=<name>
// in this key order. The address, the key (standard Base64) and the name are
// percent-encoded, keeping Unicode letters, marks and numbers and "-_.~"; the
// PIN is written as it is, the port in decimal (48110 for a port of 0).
// Nothing when a text of the profile is not valid UTF-8.
std::optional<std::string> writePairingLink(const HostProfile& host, std::string_view pin);

}  // namespace varnox
