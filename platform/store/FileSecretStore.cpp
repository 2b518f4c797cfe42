#include "platform/store/FileSecretStore.hpp"

#include "platform/store/XdgDirectories.hpp"

namespace varnox::platform {
namespace {

bool keepsAsIs(char c, bool first) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') return true;
  return c == '.' && !first;
}

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path FileSecretStore::defaultRoot() {
  std::filesystem::path data = userDataDirectory();
  return data.empty() ? data : data / applicationFolderName / "secrets";
}

std::string FileSecretStore::fileNameFor(std::string_view text) {
  if (text.empty()) return "%";
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string name;
  name.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (keepsAsIs(c, i == 0)) {
      name.push_back(c);
    } else {
      auto byte = static_cast<unsigned char>(c);
      name.push_back('%');
      name.push_back(digits[byte >> 4]);
      name.push_back(digits[byte & 0x0F]);
    }
  }
  return name;
}

std::filesystem::path FileSecretStore::itemPath(std::string_view service, std::string_view account) const {
  return root_ / fileNameFor(service) / fileNameFor(account);
}

SecretStore::Read FileSecretStore::read(std::string_view service, std::string_view account) const {
  return readPrivateFile(itemPath(service, account));
}

bool FileSecretStore::replace(std::string_view service, std::string_view account, ByteView value) {
  std::filesystem::path item = itemPath(service, account);
  if (makePrivateDirectory(root_) != 0 || makePrivateDirectory(item.parent_path()) != 0) return false;
  return replacePrivateFile(item, value, 0600) == 0;
}

bool FileSecretStore::remove(std::string_view service, std::string_view account) {
  return removePrivateFile(itemPath(service, account)) == 0;
}

}  // namespace varnox::platform
