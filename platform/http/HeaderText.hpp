#pragma once

#include <string_view>

namespace varnox::platform {

// A header field name: one or more token characters.
bool isHeaderName(std::string_view name);
// A header value that cannot end the field or start another: no CR, LF or NUL.
bool isHeaderValue(std::string_view value);

}  // namespace varnox::platform
