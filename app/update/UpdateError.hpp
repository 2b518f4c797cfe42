#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/Error.hpp"

namespace varnox {

// Why an update check or download failed, in the words the user sees after
// "Update failed: " or "Update check failed: ".
class UpdateError : public DomainError {
 public:
  static constexpr std::string_view domainName = "VarnoxUpdate";

  enum class Code {
    sizeMismatch = 1,
    digestMismatch = 2,
    tooManyRedirects = 3,
    unsafeFileName = 4,
    fileSystem = 5,
  };

  static UpdateError sizeMismatch(std::uint64_t actual, std::uint64_t expected);
  static UpdateError digestMismatch();
  static UpdateError tooManyRedirects();
  static UpdateError unsafeFileName();
  // `what` names the step ("Could not write the update"); the system's text follows.
  static UpdateError fileSystem(std::string_view what, std::error_code error);

  Code kind() const { return static_cast<Code>(code()); }

 private:
  UpdateError(Code code, const std::string& message);
};

// The user-readable text of a failure handed on as an exception.
std::string describeFailure(const std::exception_ptr& failure);

}  // namespace varnox
