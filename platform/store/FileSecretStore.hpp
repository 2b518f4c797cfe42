#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/store/SecretStore.hpp"

namespace varnox::platform {

// Secrets as files: <root>/<service>/<account>, each file 0600 and each
// folder 0700, so only this user can read them and they never leave the
// machine with a synchronised folder. File names are derived from the texts
// by an encoding that no text can turn into a path outside its folder, and a
// link in the place of the root, a service folder or an item is never
// followed. An item that another user owns, that group or others may use,
// or that has a second name (a hard link), is not read (FileRead::notPrivate);
// nor is one larger than any secret (FileRead::tooLarge).
class FileSecretStore final : public SecretStore {
 public:
  // Keys, tokens and the signed-in user take a few kilobytes.
  static constexpr std::size_t maxItemBytes = 1024 * 1024;

  explicit FileSecretStore(std::filesystem::path root);

  // <user data directory>/varnox/secrets.
  static std::filesystem::path defaultRoot();

  // ASCII letters, digits, "-", "_" and "." stay, except a "." at the start;
  // every other byte becomes "%XX" and the empty text is "%". Distinct texts
  // give distinct names, none of them "." or ".." or holding a "/".
  static std::string fileNameFor(std::string_view text);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path itemPath(std::string_view service, std::string_view account) const;

  Read read(std::string_view service, std::string_view account) const override;
  bool replace(std::string_view service, std::string_view account, ByteView value) override;
  bool remove(std::string_view service, std::string_view account) override;

 private:
  std::filesystem::path root_;
};

}  // namespace varnox::platform
