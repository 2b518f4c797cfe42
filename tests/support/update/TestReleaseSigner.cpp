/*
 * Signs package listings with an Ed25519 key generated at construction and gathers them into a
 * JSON manifest. Listing::of takes digest and size from the package's bytes, and manifest signs
 * each listing together with the release's version.
 */
#include "tests/support/update/TestReleaseSigner.hpp"

#include "core/codec/Base64.hpp"
#include "platform/base/Hex.hpp"
#include "platform/crypto/Sha256.hpp"

namespace varnox::testupdate {

Listing Listing::of(std::string url, ByteView package, std::string platformKey) {
  return Listing{std::move(platformKey), std::move(url), toHex(platform::sha256(package)), package.size()};
}

TestReleaseSigner::TestReleaseSigner(std::string label)
    : label_(std::move(label)), key_(platform::Ed25519PrivateKey::generate()) {}

std::string TestReleaseSigner::publicKeyB64() const { return base64Encode(key_.publicKeyRaw()); }

std::string TestReleaseSigner::sign(const std::string& version, const std::string& platformKey,
                                    const std::string& sha256, std::uint64_t size) const {
  // Every line ends in a newline, the last one too, and "desktop" is fixed. The verifier must
  // rebuild exactly these bytes, so order and line ends are part of the format.
  std::string message =
      label_ + "\n" + version + "\n" + platformKey + "\n" + "desktop\n" + sha256 + "\n" + std::to_string(size) + "\n";
  return base64Encode(key_.sign(asBytes(message)));
}

nlohmann::json TestReleaseSigner::manifest(const std::string& version, const std::vector<Listing>& listings,
                                           const std::optional<std::string>& notes) const {
  // Made an object at once, so that no listings give {} and not null.
  nlohmann::json platforms = nlohmann::json::object();
  for (const Listing& listing : listings) {
    // A later listing with the same platform key replaces the earlier one.
    platforms[listing.platformKey] = {{"url", listing.url},
                                      {"sha256", listing.sha256},
                                      {"size", listing.size},
                                      {"signature", sign(version, listing.platformKey, listing.sha256, listing.size)}};
  }
  nlohmann::json manifest = {{"schemaVersion", 1}, {"version", version}, {"platforms", platforms}};
  if (notes) manifest["notes"] = *notes;
  return manifest;
}

}  // namespace varnox::testupdate
