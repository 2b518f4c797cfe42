/*
 * Splits and joins host-and-port texts.
 */
#include "core/cloud/HostAndPort.hpp"

#include <charconv>

namespace varnox {

std::optional<std::uint16_t> parseDecimalPort(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Signs, spaces and a trailing unit are refused here, before any conversion.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Digits alone can still be too large: "65536" does not fit 16 bits and is refused, while "0080"
  // gives 80.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

std::optional<HostAndPort> HostAndPort::parse(std::string_view text) {
  if (text.find(']') != std::string_view::npos) return std::nullopt;
  // With "a:b:80" the host is "a:b" and the port 80.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<std::uint16_t> port = parseDecimalPort(text.substr(colon + 1));
  if (!port) return std::nullopt;
  return HostAndPort{std::string(text.substr(0, colon)), *port};
}

std::string HostAndPort::text() const { return host + ":" + std::to_string(port); }

}  // namespace varnox
