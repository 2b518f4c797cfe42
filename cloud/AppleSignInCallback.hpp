#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnox {

// What the browser flow of the Apple sign-in hands back.
struct AppleWebOAuthResult {
  // Never empty; passed to the cloud unread.
  std::string idToken;
  // May be present and empty.
  std::optional<std::string> authorizationCode;
  std::optional<std::string> name;
};

// The loopback listener's reading of the browser's request and its answers.
namespace AppleSignInCallback {

inline constexpr std::string_view faviconPath = "/favicon.ico";

// The request target of a request head: nothing when the bytes are not
// UTF-8, there is no request line (empty lines before it are skipped) or the
// line has fewer than two space-separated pieces. Any bytes are safe to pass.
std::optional<std::string> requestTarget(std::string_view head);

// The callback's outcome for the attempt with this state, on the listener's
// port. Throws the sign-in's "VarnoxCloud" 400 errors: an invalid callback,
// an error the callback reports, a state mismatch, a missing identity token.
AppleWebOAuthResult outcome(std::string_view target, std::uint16_t port, std::string_view state);

// The exact answers: the not-found answer (64 bytes), the page that tells
// the browser the sign-in is done, and the page for one that failed.
const std::string& notFoundAnswer();
const std::string& signedInAnswer();
const std::string& failedAnswer();

}  // namespace AppleSignInCallback
}  // namespace varnox
