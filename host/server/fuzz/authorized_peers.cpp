// The viewers that paired with this host, as the host reads them from its
// defaults file. The first byte picks what the rest is: the whole file, or
// the dictionary's JSON, which the harness places under the peers' key among
// other entries (so that mutations reach the dictionary itself). Whatever
// the file holds: a peer is known exactly when its stored text is Base64 of
// 32 bytes, with those bytes as its key; a write keeps exactly the known
// peers, which a fresh read finds again; and no other entry is changed.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "core/codec/Base64.hpp"
#include "host/server/AuthorizedPeers.hpp"
#include "platform/store/DefaultsFile.hpp"
#include "platform/store/fuzz/ScratchFolder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace varnox;
using platform::DefaultsFile;

using fuzz::contentOf;
using fuzz::require;
using fuzz::write;

const fs::path& scratch() { return fuzz::scratch("authorized-peers"); }

std::string fileAround(std::string_view dictionary) {
  return "{\"varnox.mac.host.enabled\": {\"bool\": true}, \"" + std::string(AuthorizedPeers::defaultsKey) +
         "\": {\"dictionary\": " + std::string(dictionary) + "}, \"other\": {\"string\": \"kept\"}}";
}

std::map<std::string, platform::Key32> known(const AuthorizedPeers& peers) {
  std::map<std::string, platform::Key32> out;
  for (const std::string& id : peers.ids()) {
    std::optional<platform::Key32> key = peers.key(id);
    require(key.has_value());
    out.emplace(id, *key);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  fs::remove_all(scratch());
  fs::create_directories(scratch());
  fs::permissions(scratch(), fs::perms::owner_all, fs::perm_options::replace);
  const fs::path file = scratch() / "defaults.json";
  const std::string original = data[0] % 2 == 0 ? std::string(rest) : fileAround(rest);
  write(file, original);
  const std::optional<nlohmann::json> before = DefaultsFile::parse(asBytes(original));

  platform::DefaultsStore defaults(file);
  const std::optional<platform::DefaultsStore::Dictionary> stored = defaults.dictionary(AuthorizedPeers::defaultsKey);
  AuthorizedPeers peers(defaults);
  const std::map<std::string, platform::Key32> read = known(peers);

  std::map<std::string, platform::Key32> expected;
  if (stored) {
    for (const auto& [id, text] : *stored) {
      std::optional<Bytes> raw = base64Decode(text);
      if (!raw || raw->size() != 32) continue;
      platform::Key32 key{};
      std::copy(raw->begin(), raw->end(), key.begin());
      expected.emplace(id, key);
    }
  }
  require(read == expected);

  // Revoking a peer that is not there writes the record whole.
  const std::string absent =
      "\x01"
      "absent";
  if (!expected.contains(absent)) {
    peers.revoke(absent);
    std::optional<platform::DefaultsStore::Dictionary> written =
        platform::DefaultsStore(file).dictionary(AuthorizedPeers::defaultsKey);
    require(written && written->size() == expected.size());
    for (const auto& [id, text] : *written) require(text == base64Encode(expected.at(id)));
    platform::DefaultsStore again(file);
    require(known(AuthorizedPeers(again)) == expected);

    const std::optional<nlohmann::json> after = DefaultsFile::parse(asBytes(contentOf(file)));
    require(after.has_value());
    if (before) {
      for (const auto& [key, entry] : before->items())
        if (key != AuthorizedPeers::defaultsKey) require(after->contains(key) && (*after)[key] == entry);
    } else {
      require(contentOf(scratch() / "defaults.json.unreadable") == original);
    }
  }
  return 0;
}
