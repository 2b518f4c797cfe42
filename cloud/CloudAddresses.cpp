/*
 * Turns the API base URL into the addresses of individual requests, without any state between
 * calls. REST calls keep the base's own path and extend it, while the socket and the Apple start
 * page replace it and drop user info and fragment. Identifiers, roles and states pass through one
 * strict encoder before they enter a path or query.
 */
#include "cloud/CloudAddresses.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace varnox::CloudAddresses {
namespace {

// The unsigned loop variable keeps bytes above 0x7F non-negative, so both nibbles index the hex
// table within 0 to 15. The dot is encoded too: "a.b/c" gives "a%2Eb%2Fc".
std::string strictlyEncoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool unreserved =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0f]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> restUrl(std::string_view base, std::string_view path) {
  auto parsed = boost::urls::parse_absolute_uri(base);
  if (!parsed) return std::nullopt;
  boost::urls::url url(*parsed);
  // Slashes are trimmed on both sides of the seam so that exactly one joins them: "/api/" and
  // "/v1/me" give "/api/v1/me", and an empty base path gives "/v1/me".
  std::string joined(url.encoded_path());
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  std::string_view rest = path;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  joined += "/";
  joined += rest;
  url.set_encoded_path(joined);
  return std::string(url.buffer());
}

std::string devicePath(std::string_view deviceId) { return "/v1/devices/" + strictlyEncoded(deviceId); }

std::optional<std::string> webSocketUrl(std::string_view base, std::string_view deviceId, std::string_view role) {
  auto parsed = boost::urls::parse_uri_reference(base);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  boost::urls::url url(*parsed);
  url.set_scheme(url.scheme() == "http" ? "ws" : "wss");
  url.set_encoded_path("/v1/ws");
  url.set_encoded_query("device_id=" + strictlyEncoded(deviceId) + "&role=" + strictlyEncoded(role));
  url.remove_fragment();
  url.remove_userinfo();
  return std::string(url.buffer());
}

std::optional<std::string> appleStartUrl(std::string_view base, std::uint16_t port, std::string_view state) {
  auto parsed = boost::urls::parse_uri_reference(base);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  boost::urls::url url(*parsed);
  url.set_encoded_path("/v1/auth/apple/start");
  url.set_encoded_query("port=" + std::to_string(port) + "&state=" + strictlyEncoded(state));
  url.remove_fragment();
  url.remove_userinfo();
  return std::string(url.buffer());
}

}  // namespace varnox::CloudAddresses
