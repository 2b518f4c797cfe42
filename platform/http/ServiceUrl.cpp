/*
 * Splits an address into the scheme, host, port and request target that a connection needs.
 * `parse` yields nothing for an address it does not accept, `hostHeader` joins the parts again for
 * the Host field, and `isLoopbackHost` judges a host without looking up its name.
 */
#include "platform/http/ServiceUrl.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace varnox::platform {
namespace {

std::optional<ServiceUrl::Scheme> schemeOf(std::string_view scheme) {
  if (scheme == "http") return ServiceUrl::Scheme::http;
  if (scheme == "https") return ServiceUrl::Scheme::https;
  if (scheme == "ws") return ServiceUrl::Scheme::ws;
  if (scheme == "wss") return ServiceUrl::Scheme::wss;
  return std::nullopt;
}

}  // namespace

std::string ServiceUrl::hostHeader() const {
  // A colon marks an IPv6 address, held here without its brackets: `::1` with the explicit port
  // 8080 gives `[::1]:8080`.
  std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return explicitPort ? name + ":" + std::to_string(port) : name;
}

std::optional<ServiceUrl> ServiceUrl::parse(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& url = *parsed;
  std::optional<Scheme> scheme = schemeOf(url.scheme());
  if (!scheme || !url.has_authority() || url.has_userinfo() || url.has_fragment()) return std::nullopt;
  if (url.host_type() == boost::urls::host_type::none || url.host_type() == boost::urls::host_type::ipvfuture)
    return std::nullopt;

  ServiceUrl out;
  out.scheme = *scheme;
  out.host = url.host_address();
  if (out.host.empty()) return std::nullopt;
  if (url.has_port()) {
    // An address may end in a bare colon, which counts as having a port. `port_number` is also 0
    // for a number beyond 16 bits, so 70000 is refused too.
    if (url.port().empty() || url.port_number() == 0) return std::nullopt;
    out.port = url.port_number();
    out.explicitPort = true;
  } else {
    out.port = out.encrypted() ? 443 : 80;
  }
  out.target = std::string(url.encoded_target());
  if (out.target.empty() || out.target.front() != '/') out.target.insert(0, "/");
  return out;
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code error;
  // Only literal addresses parse; another name counts as remote, whatever it would resolve to.
  boost::asio::ip::address address = boost::asio::ip::make_address(std::string(host), error);
  return !error && address.is_loopback();
}

}  // namespace varnox::platform
