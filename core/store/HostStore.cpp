/*
 * Keeps two independent records in the defaults store, going from record to JSON value to text
 * bytes on a save and back on a load. Nothing is cached, so each load decodes afresh what the
 * store holds at that moment.
 */
#include "core/store/HostStore.hpp"

#include <nlohmann/json.hpp>

#include "core/codec/JsonText.hpp"

namespace varnox {
namespace {

// The JSON value held as text in a data value of the store.
std::optional<nlohmann::json> storedJson(const platform::DefaultsStore& defaults, std::string_view key) {
  std::optional<Bytes> data = defaults.data(key);
  if (!data) return std::nullopt;
  return parseJsonText(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

void storeJson(platform::DefaultsStore& defaults, std::string_view key, const nlohmann::json& value) {
  std::optional<std::string> text = dumpJsonText(value);
  // Returning before setData leaves the earlier value under the key in place.
  if (!text) return;
  defaults.setData(key, asBytes(*text));
}

}  // namespace

// Only the address is kept, so the defaults store must outlive this object.
HostStore::HostStore(platform::DefaultsStore& defaults) : defaults_(&defaults) {}

HostStore& HostStore::shared() {
  static HostStore store(platform::DefaultsStore::standard());
  return store;
}

std::vector<HostProfile> HostStore::loadHosts() const {
  std::optional<nlohmann::json> stored = storedJson(*defaults_, hostsKey);
  // An object must be refused here, since the loop below would otherwise walk its values as if
  // they were hosts.
  if (!stored || !stored->is_array()) return {};
  std::vector<HostProfile> hosts;
  hosts.reserve(stored->size());
  for (const nlohmann::json& entry : *stored)
    if (std::optional<HostProfile> host = tryDecodeJson<HostProfile>(entry)) hosts.push_back(std::move(*host));
  return hosts;
}

void HostStore::saveHosts(const std::vector<HostProfile>& hosts) {
  nlohmann::json list = nlohmann::json::array();
  // The whole list is replaced: if one of three stored entries was damaged, loading gives two, and
  // saving those removes the third.
  for (const HostProfile& host : hosts) list.push_back(host.toJson());
  storeJson(*defaults_, hostsKey, list);
}

UserPreferences HostStore::loadPreferences() const {
  std::optional<nlohmann::json> stored = storedJson(*defaults_, prefsKey);
  if (!stored) return {};
  // Decoding is all or nothing, unlike the hosts: one bad field gives up every stored preference
  // for the defaults.
  return tryDecodeJson<UserPreferences>(*stored).value_or(UserPreferences{});
}

void HostStore::savePreferences(const UserPreferences& preferences) {
  storeJson(*defaults_, prefsKey, preferences.toJson());
}

}  // namespace varnox
