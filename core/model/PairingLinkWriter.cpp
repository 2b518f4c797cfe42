/*
 * Builds a pairing link from a host profile and a PIN, percent-encoding the profile's texts first
 * and joining the parts only when every one has passed.
 */
#include "core/model/PairingLinkWriter.hpp"

#include "core/model/PairingURI.hpp"
#include "platform/text/UnicodeText.hpp"

namespace varnox {

std::optional<std::string> writePairingLink(const HostProfile& host, std::string_view pin) {
  using platform::percentEncodeKeepingAlphanumerics;
  std::optional<std::string> address = percentEncodeKeepingAlphanumerics(host.address);
  std::optional<std::string> key = percentEncodeKeepingAlphanumerics(host.serverEd25519PubB64);
  std::optional<std::string> name = percentEncodeKeepingAlphanumerics(host.name);
  if (!address || !key || !name || !platform::isValidUtf8(pin)) return std::nullopt;
  // PairingURI::parse hands back a written port of 0 as it stands, so the default is put in before
  // writing.
  const std::uint16_t port = host.tcpPort == 0 ? PairingURI::defaultPort : host.tcpPort;
  std::string link = "varnox://pair?host=" + *address;
  link += "&port=" + std::to_string(port);
  link += "&pub=" + *key;
  link += "&pin=";
  link += pin;
  link += "&name=" + *name;
  return link;
}

}  // namespace varnox
