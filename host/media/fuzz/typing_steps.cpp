// Text that a viewer commits for typing on the host, turned into key steps.
#include <cstdlib>
#include <string_view>

#include "host/media/InputInjector.hpp"

namespace {

using namespace varnox;

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<InputInjector::TypingStep> steps = InputInjector::typingSteps(text);
  // Two bounds hold at once: the typing limit, and at most one step for each input byte, so empty
  // input must give no steps.
  require(steps.size() <= InputInjector::maxTypedCharacters && steps.size() <= size);
  for (const InputInjector::TypingStep& step : steps) {
    if (const auto* key = std::get_if<InputInjector::TypedKey>(&step)) {
      require(key->evdevCode == 28 || key->evdevCode == 15);
      continue;
    }
    char32_t c = std::get<char32_t>(step);
    // Line breaks and tabs may come only as the keys checked above, never as characters.
    require(c != U'\n' && c != U'\r' && c != U'\t');
    require(c <= 0x10ffff && (c < 0xd800 || c > 0xdfff));
  }
  return 0;
}
