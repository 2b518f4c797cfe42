/*
 * Builds the account's errors in two domains, one for HTTP-style codes and one for JSON trouble,
 * and turns failures back into text for the user.
 */
#include "cloud/CloudError.hpp"

#include "core/codec/JsonText.hpp"
#include "core/codec/LooseJsonReader.hpp"

namespace varnox {

DomainError cloudError(int code, const std::string& message) {
  return DomainError(std::string(cloudErrorDomain), code, message);
}

std::optional<std::string> serverMessage(std::string_view body) {
  std::optional<nlohmann::json> reply = parseJsonText(body);
  if (!reply || !reply->is_object()) return std::nullopt;
  const nlohmann::json* error = LooseJsonReader(*reply).find("error");
  if (error == nullptr || !error->is_object()) return std::nullopt;
  return LooseJsonReader(*error).get<std::string>("message");
}

// The status stays the code even when the server supplies its own text, so callers can branch on
// the number whatever the message says.
DomainError replyStatusError(unsigned status, std::string_view body) {
  int code = static_cast<int>(status);
  return cloudError(code, serverMessage(body).value_or("Server returned HTTP " + std::to_string(code)));
}

DomainError unwritableBodyError() {
  return DomainError(std::string(cloudJsonErrorDomain), 1, "The request holds text that is not valid UTF-8.");
}

DomainError unreadableReplyError() {
  return DomainError(std::string(cloudJsonErrorDomain), 2, "The cloud's reply could not be read.");
}

std::string failureMessage(const std::exception_ptr& failure) {
  // Rethrowing a null exception_ptr is undefined, so it is answered before the try.
  if (!failure) return "The operation failed.";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    // The text is copied into the returned string here, while the exception that owns it is still
    // alive.
    return error.what();
  } catch (...) {
    return "The operation failed.";
  }
}

}  // namespace varnox
