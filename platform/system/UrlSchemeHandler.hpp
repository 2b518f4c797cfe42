#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace varnox::platform {

// $XDG_DATA_HOME/applications, or ~/.local/share/applications without it.
std::filesystem::path userApplicationsFolder();

// The text of a hidden desktop entry that starts `program` with the URL it
// is given and declares itself the handler of `scheme` (x-scheme-handler).
std::string urlSchemeDesktopEntry(std::string_view scheme, const std::filesystem::path& program);

// Makes `program` the desktop's handler of URLs with `scheme`: writes the
// entry `entryName` into `applicationsFolder` (replacing it atomically) and
// has xdg-mime make it the default handler, detached from this process.
// EINVAL for a scheme that is not one (RFC 3986) or a program path that a
// desktop entry cannot hold.
std::error_code installUrlSchemeHandler(std::string_view scheme, const std::filesystem::path& program,
                                        std::string_view entryName,
                                        const std::filesystem::path& applicationsFolder = userApplicationsFolder());

}  // namespace varnox::platform
