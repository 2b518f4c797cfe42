#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnox {

// A parsed pairing link:
//   varnox://pair?host=<address>&port=<port>&pub=<key>&pin=<PIN>&name=<name>
// with percent-encoded values, in any order; only host and pin are required.
struct PairingURI {
  static constexpr std::uint16_t defaultPort = 48110;

  std::string host;
  std::uint16_t port = defaultPort;
  // The host's Ed25519 public key in Base64 as written in the link; it is
  // checked against the key the host presents when pairing, not here.
  std::optional<std::string> serverPubB64;
  // Exactly 6 user-perceived characters; nothing checks that they are digits.
  std::string pin;
  std::string name;

  // Accepts any text; nothing for every text that is not a pairing link. A name
  // given twice keeps its first value.
  static std::optional<PairingURI> parse(std::string_view text);

  bool operator==(const PairingURI&) const = default;
};

}  // namespace varnox
