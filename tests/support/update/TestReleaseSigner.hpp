#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/Bytes.hpp"
#include "platform/crypto/Curve25519.hpp"

namespace varnox::testupdate {

// One platform's package as the publisher lists it.
struct Listing {
  std::string platformKey = "linux-x86_64";
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;

  // The URL with the digest and size of these bytes.
  static Listing of(std::string url, ByteView package, std::string platformKey = "linux-x86_64");
};

// The publishing side of releases, with a key made for one run: it signs
// listings and writes manifests the way a release pipeline would. The signed
// message is written out here on its own, so that a fault in the program's
// copy of the format shows as a failed check.
class TestReleaseSigner {
 public:
  explicit TestReleaseSigner(std::string label = "varnox-update-v1");

  std::string publicKeyB64() const;
  const std::string& label() const { return label_; }

  // Base64 of the signature over the six lines built from exactly these texts.
  std::string sign(const std::string& version, const std::string& platformKey, const std::string& sha256,
                   std::uint64_t size) const;

  // {"schemaVersion": 1, "version", "notes" when given, "platforms"}, each
  // listing signed as listed.
  nlohmann::json manifest(const std::string& version, const std::vector<Listing>& listings,
                          const std::optional<std::string>& notes = std::nullopt) const;

 private:
  std::string label_;
  platform::Ed25519PrivateKey key_;
};

}  // namespace varnox::testupdate
