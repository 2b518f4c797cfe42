#pragma once

#include <vector>

#include "cloud/VarnoxAccountManager.hpp"
#include "host/server/HostAccountDirectory.hpp"

namespace varnox::app {

// The host server's view of the signed-in cloud account: the account's
// device directory and this device's access-PIN flag.
class CloudAccountDirectory final : public HostAccountDirectory {
 public:
  explicit CloudAccountDirectory(VarnoxAccountManager& account) : account_(account) {}

  std::vector<CloudDevice> devices() const override { return account_.devices.get(); }
  void setLocalAccessPinEnabled(bool enabled) override { account_.setLocalAccessPinEnabled(enabled); }

 private:
  VarnoxAccountManager& account_;
};

}  // namespace varnox::app
