// Feeds outside text to the update manifest reader and to the rules a listed
// release is held to: the URL confinement, the package file name, the version
// reader and the signed message.
#include <cstdlib>
#include <string_view>

#include "app/update/UpdateChecker.hpp"
#include "app/update/UpdateManifestPayload.hpp"
#include "app/update/UpdateOrigin.hpp"

using namespace varnox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const UpdateOrigin origin("updates.example:8443");

  // The raw text as a version and as an address.
  if (std::optional<Semver> version = UpdateChecker::parseSemver(text)) {
    if (UpdateChecker::isNewerVersion(text, text)) std::abort();
  }
  if (origin.confines(text) && !lastPathComponent(text)) std::abort();
  if (UpdateChecker::isSafePackageFilename(text) && text.find('/') != std::string_view::npos) std::abort();

  std::optional<UpdateManifestPayload> manifest = UpdateManifestPayload::decode(text);
  if (!manifest) return 0;
  for (const auto& [key, entry] : manifest->platforms) {
    if (origin.confines(entry.url)) {
      std::optional<std::string> name = lastPathComponent(entry.url);
      if (!name) std::abort();
      UpdateChecker::isSafePackageFilename(*name);
    }
    std::string message =
        UpdateChecker::signedMessage("varnox-update-v1", manifest->version, key, entry.sha256, entry.size);
    if (message.empty() || message.back() != '\n') std::abort();
  }
  UpdateChecker::isNewerVersion("1.0.0", manifest->version);
  return 0;
}
