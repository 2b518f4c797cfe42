#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnox {

// The update host and the addresses under it that the updater may fetch.
class UpdateOrigin {
 public:
  // A host name, optionally with ":port" ("127.0.0.1:8443" in tests).
  explicit UpdateOrigin(std::string host) : host_(std::move(host)) {}

  const std::string& host() const { return host_; }
  // "https://" + host + "/downloads/latest.json".
  std::string manifestURL() const;
  // "https://" + host + "/downloads/".
  std::string allowedDownloadPrefix() const;

  // Whether the URL text stays under the download folder of this host: it
  // begins with the prefix, and once parsed it is an https address of exactly
  // this host and port whose path holds no "." or ".." segment (also
  // percent-encoded), no encoded "/" or "\" and no fragment. A server that
  // normalises the path can then never serve it from outside "/downloads/".
  bool confines(std::string_view url) const;

 private:
  std::string host_;
};

// The target of a redirect: the Location header's reference resolved against
// the address that answered with it. Nothing for a malformed reference.
std::optional<std::string> resolveRedirect(std::string_view from, std::string_view location);

// The URL's last non-empty path segment, percent-decoded; nothing when the
// URL does not parse or has no such segment.
std::optional<std::string> lastPathComponent(std::string_view url);

}  // namespace varnox
