#pragma once

#include <filesystem>
#include <string>

namespace varnox::platform {

// The name this computer shows to people: the pretty host name the user gave
// it (PRETTY_HOSTNAME in machine-info), else the kernel's host name. Always
// valid UTF-8, ill-formed bytes replaced by U+FFFD, since the name travels
// in JSON. Empty when the system has neither.
std::string computerName(const std::filesystem::path& machineInfo = "/etc/machine-info");

// The value of PRETTY_HOSTNAME in the text of a machine-info file, quotes
// and escapes of its shell-like syntax removed; empty when it is not there.
std::string prettyHostName(std::string_view machineInfo);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string withValidUtf8(std::string_view text);

}  // namespace varnox::platform
