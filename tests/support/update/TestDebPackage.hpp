#pragma once

#include <string>

#include "platform/base/Bytes.hpp"

namespace varnox::testupdate {

// A small but real Debian package of the given version, built with dpkg-deb:
// a control file and one documentation file. Throws std::runtime_error when
// dpkg-deb fails.
Bytes buildTestDeb(const std::string& version);

// The Version field of a package file, as dpkg-deb reads it; empty when it
// cannot read the file as a package.
std::string debVersionOf(const std::string& path);

}  // namespace varnox::testupdate
