#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace varnox {

// Every failure the system reports carries a domain, an integer code and the
// user-readable message, which the UI shows unchanged.
class DomainError : public std::runtime_error {
 public:
  DomainError(std::string domain, int code, const std::string& message)
      : std::runtime_error(message), domain_(std::move(domain)), code_(code) {}

  const std::string& domain() const noexcept { return domain_; }
  int code() const noexcept { return code_; }

 private:
  std::string domain_;
  int code_;
};

// The text the user is shown for a failure: its message, whatever threw it.
inline std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace varnox
