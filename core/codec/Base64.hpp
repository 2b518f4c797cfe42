#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Bytes.hpp"

namespace varnox {

// Standard alphabet (RFC 4648), "=" padding, no line breaks.
std::string base64Encode(ByteView bytes);

// Strict decoding: standard alphabet only, length a multiple of 4, padding
// only at the end and only as much as the length needs; white space, line
// breaks and the URL-safe characters make the text undecodable.
std::optional<Bytes> base64Decode(std::string_view text);

// The URL-safe alphabet ("-" and "_") without padding, for values that travel
// in URLs.
std::string base64UrlEncodeUnpadded(ByteView bytes);

}  // namespace varnox
