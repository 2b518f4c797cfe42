/*
 * Turns update failures into exceptions that pair a numeric code with a finished sentence for the
 * user, and turns a caught exception back into such a sentence.
 */
#include "app/update/UpdateError.hpp"

#include "ui/common/UiText.hpp"

namespace varnox {

UpdateError::UpdateError(Code code, const std::string& message)
    : DomainError(std::string(domainName), static_cast<int>(code), message) {}

UpdateError UpdateError::sizeMismatch(std::uint64_t actual, std::uint64_t expected) {
  return UpdateError(Code::sizeMismatch, ui::text::update::sizeMismatch(actual, expected));
}

UpdateError UpdateError::digestMismatch() {
  return UpdateError(Code::digestMismatch, std::string(ui::text::update::digestMismatch));
}

UpdateError UpdateError::tooManyRedirects() {
  return UpdateError(Code::tooManyRedirects, std::string(ui::text::update::tooManyRedirects));
}

UpdateError UpdateError::unsafeFileName() {
  return UpdateError(Code::unsafeFileName, std::string(ui::text::update::unsafeFileName));
}

UpdateError UpdateError::fileSystem(std::string_view what, std::error_code error) {
  // For ENOSPC and "Could not write the update" the user reads "Could not write the update: No
  // space left on device."
  return UpdateError(Code::fileSystem, std::string(what) + ": " + error.message() + ".");
}

std::string describeFailure(const std::exception_ptr& failure) {
  try {
    // A null pointer here is undefined behaviour, so the caller must hold a real exception.
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return std::string(ui::text::update::unknownError);
  }
}

}  // namespace varnox
