#pragma once

#include <string_view>
#include <vector>

#include "core/model/HostProfile.hpp"
#include "core/model/UserPreferences.hpp"
#include "platform/store/DefaultsStore.hpp"

namespace varnox {

// The saved hosts and the viewer preferences, each kept as UTF-8 JSON text in
// a data value of the defaults store. Loads never fail: what is missing or
// cannot be read gives the empty list or the default preferences. Saves that
// cannot encode write nothing. Observers of the defaults store hear of every
// change under the two keys.
class HostStore {
 public:
  static constexpr std::string_view hostsKey = "varnox.hosts.v1";
  static constexpr std::string_view prefsKey = "varnox.prefs.v1";

  explicit HostStore(platform::DefaultsStore& defaults);

  // The process-wide store on the standard defaults file.
  static HostStore& shared();

  platform::DefaultsStore& defaults() const { return *defaults_; }

  // The saved profiles that decode, in their stored order: a damaged entry
  // drops only itself.
  std::vector<HostProfile> loadHosts() const;
  void saveHosts(const std::vector<HostProfile>& hosts);

  UserPreferences loadPreferences() const;
  void savePreferences(const UserPreferences& preferences);

 private:
  platform::DefaultsStore* defaults_;
};

}  // namespace varnox
