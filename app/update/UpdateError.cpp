#include "app/update/UpdateError.hpp"

namespace varnox {

UpdateError::UpdateError(Code code, const std::string& message)
    : DomainError(std::string(domainName), static_cast<int>(code), message) {}

UpdateError UpdateError::sizeMismatch(std::uint64_t actual, std::uint64_t expected) {
  return UpdateError(Code::sizeMismatch, "Downloaded size mismatch (" + std::to_string(actual) + " vs " +
                                             std::to_string(expected) + " bytes).");
}

UpdateError UpdateError::digestMismatch() {
  return UpdateError(Code::digestMismatch, "SHA-256 verification failed \u2014 update aborted.");
}

UpdateError UpdateError::tooManyRedirects() {
  return UpdateError(Code::tooManyRedirects, "The server redirected too many times.");
}

UpdateError UpdateError::unsafeFileName() {
  return UpdateError(Code::unsafeFileName, "The update package has no safe file name.");
}

UpdateError UpdateError::fileSystem(std::string_view what, std::error_code error) {
  return UpdateError(Code::fileSystem, std::string(what) + ": " + error.message() + ".");
}

std::string describeFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown error.";
  }
}

}  // namespace varnox
