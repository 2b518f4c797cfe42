/*
 * Builds a tiny Debian package by laying out its tree in a scratch folder and running dpkg-deb
 * over it, and reads the version back from a package file with the same tool. The finished package
 * is returned as bytes, so nothing of the build stays on disk.
 */
#include "tests/support/update/TestDebPackage.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/ChildProcess.hpp"

namespace varnox::testupdate {
namespace {

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // A failed open leaves the stream in a failed state too, so this one check covers both.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnox-deb-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    // The overload with an error code does not throw on a failed removal, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

Bytes buildTestDeb(const std::string& version) {
  ScratchFolder scratch;
  std::filesystem::path root = scratch.path() / "root";
  std::filesystem::create_directories(root / "DEBIAN");
  std::filesystem::create_directories(root / "usr/share/doc/varnox-test");
  writeText(root / "DEBIAN/control", "Package: varnox-test\nVersion: " + version +
                                         "\nArchitecture: amd64\nMaintainer: Varnox tests <tests@varnox.invalid>\n"
                                         "Description: Package made by the update tests\n");
  writeText(root / "usr/share/doc/varnox-test/README", "Built for the update tests, version " + version + ".\n");
  std::filesystem::path package = scratch.path() / "varnox-test.deb";
  // Files in the package belong to root, whichever user runs the tests.
  test::runChecked({"dpkg-deb", "--root-owner-group", "--build", root.string(), package.string()});
  std::ifstream in(package, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string debVersionOf(const std::string& path) {
  test::CommandResult result = test::runCommand({"dpkg-deb", "--field", path, "Version"});
  if (result.exitCode != 0) return {};
  // dpkg-deb ends the field with a newline, which would spoil a comparison with the plain version.
  std::string version = result.output;
  while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
  return version;
}

}  // namespace varnox::testupdate
