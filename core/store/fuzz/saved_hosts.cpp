// The saved hosts and the preferences as the viewer reads them from its
// defaults file. The first byte picks what the rest is: the whole file as it
// lies on disk, or the text stored under the hosts key, which the harness
// writes into a file beside other entries, or the text stored under the
// preferences key, written the same way (so that mutations reach the records
// rather than the file's hex). Whatever the file holds: what loads
// is stored again and loads back the same, through a fresh store as well; a
// save changes no other entry; and a damaged file is set aside byte for
// byte before it is replaced.
#include <filesystem>
#include <string>

#include "core/store/HostStore.hpp"
#include "platform/store/DefaultsFile.hpp"
#include "platform/store/fuzz/ScratchFolder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace varnox;
using platform::DefaultsFile;

using fuzz::contentOf;
using fuzz::require;
using fuzz::write;

const fs::path& scratch() { return fuzz::scratch("saved-hosts"); }

// A file with the text under the key, among entries a save must keep.
std::string fileAround(std::string_view key, std::string_view text) {
  nlohmann::json entries = nlohmann::json::object();
  entries[std::string(key)] = DefaultsFile::dataEntry(asBytes(text));
  entries["varnox.mac.host.enabled"] = DefaultsFile::booleanEntry(true);
  entries["other"] = {{"string", "kept"}};
  return DefaultsFile::encode(entries).value_or("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  fs::remove_all(scratch());
  fs::create_directories(scratch());
  fs::permissions(scratch(), fs::perms::owner_all, fs::perm_options::replace);
  const fs::path file = scratch() / "defaults.json";
  const std::string original = data[0] % 3 == 0   ? std::string(rest)
                               : data[0] % 3 == 1 ? fileAround(HostStore::hostsKey, rest)
                                                  : fileAround(HostStore::prefsKey, rest);
  write(file, original);
  const std::optional<nlohmann::json> before = DefaultsFile::parse(asBytes(original));

  platform::DefaultsStore defaults(file);
  HostStore store(defaults);
  const std::vector<HostProfile> hosts = store.loadHosts();
  const UserPreferences preferences = store.loadPreferences();
  store.saveHosts(hosts);
  store.savePreferences(preferences);
  require(store.loadHosts() == hosts);
  require(store.loadPreferences() == preferences);

  platform::DefaultsStore reopened(file);
  require(HostStore(reopened).loadHosts() == hosts);
  require(HostStore(reopened).loadPreferences() == preferences);

  const std::optional<nlohmann::json> after = DefaultsFile::parse(asBytes(contentOf(file)));
  require(after.has_value());
  if (before) {
    for (const auto& [key, entry] : before->items()) {
      if (key != HostStore::hostsKey && key != HostStore::prefsKey)
        require(after->contains(key) && (*after)[key] == entry);
    }
  } else {
    require(contentOf(scratch() / "defaults.json.unreadable") == original);
  }
  return 0;
}
