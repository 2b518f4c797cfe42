#pragma once

#include <string_view>

#include "platform/base/Bytes.hpp"
#include "platform/store/PrivateFiles.hpp"

namespace varnox::platform {

// Small secrets kept on this machine only, one item per (service, account)
// pair, each a byte string. Reads tell a missing item from one that could not
// be read, so that callers never mistake a passing failure for an absence.
class SecretStore {
 public:
  using Read = FileRead;

  virtual ~SecretStore() = default;

  virtual Read read(std::string_view service, std::string_view account) const = 0;
  // Replaces the item all at once; false when it could not be stored, and the
  // previous value is then kept.
  virtual bool replace(std::string_view service, std::string_view account, ByteView value) = 0;
  // True when no such item remains.
  virtual bool remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace varnox::platform
