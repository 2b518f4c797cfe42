// Outside text that reaches the sign-ins: the request head a browser (or
// anything else) sends to the Apple listener, and the callback address that
// the scheme handler passes on for Google. The first byte picks which. Nothing
// may crash, and a callback that is accepted carries what the sign-in needs.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "cloud/AppleSignInCallback.hpp"
#include "cloud/GoogleOAuthFlow.hpp"

using namespace varnox;

namespace {

constexpr std::string_view appleState = "fuzz-state-4f1c";

const GoogleOAuthFlow& googleFlow() {
  static const GoogleOAuthFlow flow(GoogleOAuthSettings{"1234-fuzz.apps.googleusercontent.com",
                                                        "http://127.0.0.1:9/o/oauth2/v2/auth",
                                                        "http://127.0.0.1:9/token", "com.googleusercontent.apps."});
  return flow;
}

void apple(std::string_view head) {
  std::optional<std::string> target = AppleSignInCallback::requestTarget(head);
  if (!target) return;
  try {
    AppleWebOAuthResult result = AppleSignInCallback::outcome(*target, 49152, appleState);
    if (result.idToken.empty()) std::abort();
  } catch (const std::exception&) {
  }
}

void google(std::string_view url) {
  try {
    std::string code = googleFlow().codeFrom(url);
    if (code.empty()) std::abort();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    apple(text);
  } else {
    google(text);
  }
  return 0;
}
