#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace varnox {

// One platform's release in the update manifest. Only the version, the
// platform key, the digest and the size are covered by the signature.
struct PlatformEntry {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::string signature;

  // Throws JsonDecodeError unless all four keys hold values of their type.
  static PlatformEntry fromJson(const nlohmann::json& value);
};

// The update manifest, "/downloads/latest.json" on the update host. Keys are
// matched exactly and other keys ignored; a malformed entry of any platform
// makes the whole manifest unreadable.
struct UpdateManifestPayload {
  std::optional<std::int64_t> schemaVersion;
  std::string version;
  std::optional<std::string> notes;
  std::map<std::string, PlatformEntry> platforms;

  static UpdateManifestPayload fromJson(const nlohmann::json& value);

  // The manifest in a reply body. Throws JsonDecodeError, whose text says
  // where and why, when the body is not a JSON object of this shape (invalid
  // UTF-8 included). A platform key the text names is cut to a few dozen
  // characters: the text is shown to the user.
  static UpdateManifestPayload read(std::string_view body);
  // The same, or nothing instead of the error.
  static std::optional<UpdateManifestPayload> decode(std::string_view body);
};

}  // namespace varnox
