/*
 * Turns an input event into its JSON object. Both kind and toJson dispatch on the variant through
 * a visitor made of one lambda per alternative, and toJson starts from the kind text before adding
 * the keys of the event. A new alternative must be handled in both visitors, or the code does not
 * compile.
 */
#include "core/model/RemoteInput.hpp"

#include <nlohmann/json.hpp>

#include "core/model/FloatConversion.hpp"

namespace varnox {

namespace {

// Inherits the call operators of the lambdas given to it, so that overload resolution picks the
// one for the alternative the variant holds.
template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// JSON numbers are held as double, and 0.1f widened directly would read 0.10000000149011612, so
// both values go through shortestDouble.
void setPair(nlohmann::json& out, const char* firstKey, float first, const char* secondKey, float second) {
  out[firstKey] = shortestDouble(first);
  out[secondKey] = shortestDouble(second);
}

}  // namespace

std::string_view RemoteInput::kind() const {
  return std::visit(Overloaded{
                        [](const PointerRel&) { return "pointer_rel"; },
                        [](const PointerRawRel&) { return "pointer_raw_rel"; },
                        [](const PointerAbs&) { return "pointer_abs"; },
                        [](const PointerButton&) { return "pointer_button"; },
                        [](const ScrollHiRes&) { return "scroll_hi_res"; },
                        [](const KeyCode&) { return "key_code"; },
                        [](const TextCommit&) { return "text_commit"; },
                        [](const KeySym&) { return "key_sym"; },
                        [](const MediaKey&) { return "media_key"; },
                        [](const Gesture&) { return "gesture"; },
                        [](const ReleaseAll&) { return "release_all"; },
                    },
                    event);
}

nlohmann::json RemoteInput::toJson() const {
  // A list of one pair that starts with a text becomes a JSON object, not an array; the keyed
  // writes below depend on that. A ReleaseAll adds nothing to it.
  nlohmann::json out = {{"kind", kind()}};
  std::visit(Overloaded{
                 [&](const PointerRel& e) { setPair(out, "dx", e.dx, "dy", e.dy); },
                 [&](const PointerRawRel& e) { setPair(out, "dx", e.dx, "dy", e.dy); },
                 [&](const PointerAbs& e) { setPair(out, "nx", e.nx, "ny", e.ny); },
                 [&](const PointerButton& e) { out["button"] = rawValue(e.button), out["pressed"] = e.pressed; },
                 [&](const ScrollHiRes& e) { setPair(out, "dx", e.dx, "dy", e.dy); },
                 [&](const KeyCode& e) { out["evdev_code"] = e.evdevCode, out["pressed"] = e.pressed; },
                 [&](const TextCommit& e) { out["text"] = e.text; },
                 [&](const KeySym& e) { out["keysym"] = e.keysym, out["pressed"] = e.pressed; },
                 [&](const MediaKey& e) { out["action"] = rawValue(e.action); },
                 [&](const Gesture& e) { out["gesture"] = rawValue(e.gesture); },
                 [](const ReleaseAll&) {},
             },
             event);
  return out;
}

}  // namespace varnox
