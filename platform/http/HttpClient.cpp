/*
 * Scans a reply's headers in order and hands back a copy of the value, or nothing when none
 * matches.
 */
#include "platform/http/HttpClient.hpp"

#include <boost/beast/core/string.hpp>

namespace varnox::platform {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (boost::beast::iequals(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace varnox::platform
