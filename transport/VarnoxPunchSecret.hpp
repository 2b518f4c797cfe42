#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Bytes.hpp"

// The secret both ends of a cloud-path session derive their punch tags from.
// The viewer draws it and sends it with its offer; the host takes it from the
// offer, so both arrive at the same bytes.
namespace varnox::VarnoxPunchSecret {

inline constexpr std::size_t viewerSecretBytes = 24;

// A new viewer secret: 24 bytes from the secure random source.
Bytes make();

// What the host punches with: the offer's nonce decoded as strict standard
// Base64 when that gives at least one byte, otherwise (absent, undecodable
// or empty) the UTF-8 bytes of the session identifier.
Bytes fromOffer(const std::optional<std::string>& punchNonceB64, std::string_view sessionId);

}  // namespace varnox::VarnoxPunchSecret
