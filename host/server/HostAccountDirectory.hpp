#pragma once

#include <vector>

#include "core/cloud/CloudDevice.hpp"

namespace varnox {

// What the host server uses of the signed-in cloud account: its device
// directory, whose keys admit the account's own devices without pairing, and
// the access-PIN flag it publishes. The directory is read from any thread
// (a session looks a viewer up on its own queue); the flag is set on the
// main thread.
class HostAccountDirectory {
 public:
  virtual ~HostAccountDirectory() = default;
  // In the order the cloud sent them; empty while no one is signed in.
  virtual std::vector<CloudDevice> devices() const = 0;
  // Records the flag and tells the cloud in the background; never fails.
  virtual void setLocalAccessPinEnabled(bool enabled) = 0;
};

}  // namespace varnox
