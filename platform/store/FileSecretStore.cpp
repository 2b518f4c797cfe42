/*
 * Stores each secret in a file two folders deep, named by the encoded service and account. Reading
 * and removing open the existing folders and create nothing, while replacing makes them as needed.
 * The file work goes through PrivateFolder, one path component at a time from the root down.
 */
#include "platform/store/FileSecretStore.hpp"

#include <cctype>

#include "platform/base/Hex.hpp"
#include "platform/store/XdgDirectories.hpp"

namespace varnox::platform {
namespace {

// The ranges are spelled out so that the locale cannot change a name. "%" is not kept, which makes
// every "%" in a name the start of an escape or the whole name of the empty text.
bool keepsAsIs(char c, bool first) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') return true;
  return c == '.' && !first;
}

// The service's folder below the root, as it is: nothing is created.
SysResult<PrivateFolder> openServiceFolder(const std::filesystem::path& root, std::string_view service) {
  SysResult<PrivateFolder> top = PrivateFolder::open(root);
  if (!top) return top;
  return top->openFolder(FileSecretStore::fileNameFor(service));
}

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path FileSecretStore::defaultRoot() {
  std::filesystem::path data = userDataDirectory();
  return data.empty() ? data : data / applicationFolderName / "secrets";
}

// Works byte by byte: "a/b" becomes "a%2Fb", ".." becomes "%2E.", and "%" becomes "%25", distinct
// from the empty text's "%".
std::string FileSecretStore::fileNameFor(std::string_view text) {
  if (text.empty()) return "%";
  std::string name;
  name.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (keepsAsIs(c, i == 0)) {
      name.push_back(c);
    } else {
      auto byte = static_cast<std::uint8_t>(c);
      name.push_back('%');
      // Upper case, as the names already stored have it.
      for (char digit : toHex(ByteView(&byte, 1))) name.push_back(static_cast<char>(std::toupper(digit)));
    }
  }
  return name;
}

std::filesystem::path FileSecretStore::itemPath(std::string_view service, std::string_view account) const {
  return root_ / fileNameFor(service) / fileNameFor(account);
}

SecretStore::Read FileSecretStore::read(std::string_view service, std::string_view account) const {
  SysResult<PrivateFolder> folder = openServiceFolder(root_, service);
  if (!folder) {
    int error = folder.error().value();
    // A missing root or service folder means the same as a missing item; other errors keep their
    // number.
    return error == ENOENT ? FileRead::notFound() : FileRead::failed(error);
  }
  return folder->read(fileNameFor(account), FileAccess::ownerOnly, maxItemBytes);
}

bool FileSecretStore::replace(std::string_view service, std::string_view account, ByteView value) {
  SysResult<PrivateFolder> top = PrivateFolder::make(root_);
  if (!top) return false;
  SysResult<PrivateFolder> folder = top->makeFolder(fileNameFor(service));
  return folder && !folder->replace(fileNameFor(account), value, 0600);
}

// Succeeds when the item or its folder is already gone. The service folder stays, even if empty.
bool FileSecretStore::remove(std::string_view service, std::string_view account) {
  SysResult<PrivateFolder> folder = openServiceFolder(root_, service);
  if (!folder) return folder.error().value() == ENOENT;
  return !folder->remove(fileNameFor(account));
}

}  // namespace varnox::platform
