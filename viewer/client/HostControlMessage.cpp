/*
 * Turns the decrypted bytes of one control message into a typed value, or into nothing. The text
 * must parse as a JSON object with a string "type"; that string picks a branch, and the branch
 * pulls out and checks the fields its alternative needs. Reading keeps no state between messages,
 * so each result depends on its payload alone. Callers cannot tell a malformed message from an
 * unknown one, since both give nothing.
 */
#include "viewer/client/HostControlMessage.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/codec/Base64.hpp"
#include "core/codec/JsonText.hpp"
#include "core/codec/LooseJsonReader.hpp"

namespace varnox {
namespace {

// Any JSON number taken as an unsigned 64-bit count, the fraction dropped.
std::optional<std::uint64_t> timestampOf(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  // The unsigned test has to come first, because is_number_integer also holds for unsigned values.
  // A parsed 1500 is stored as unsigned and returns here, so only negative integers reach the next
  // test.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) return std::nullopt;  // negative
  if (value->is_number_float()) {
    // The range is checked before the cast, since converting an out-of-range double is undefined.
    // 12.9 gives 12, while -0.5 and 1e20 give nothing.
    double number = value->get<double>();
    // 2^64 is exact as a double; everything below it truncates into range.
    if (number >= 0 && number < 18446744073709551616.0) return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The size test guards std::equal, which would otherwise read past the end of a short buffer. Only
// the eight signature bytes are compared; the rest of the picture is not examined.
bool isPng(const Bytes& bytes) {
  return bytes.size() >= pngSignature.size() && std::equal(pngSignature.begin(), pngSignature.end(), bytes.begin());
}

}  // namespace

std::optional<HostControlMessage> HostControlMessage::parse(ByteView payload) {
  std::optional<nlohmann::json> parsed =
      parseJsonText(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const LooseJsonReader reader(*parsed);
  const std::optional<std::string> type = reader.get<std::string>("type");
  if (!type) return std::nullopt;

  // A pong without a usable time is still a pong, with tsUs left empty.
  if (*type == "pong") return HostControlMessage{Pong{timestampOf(reader.find("ts_us"))}};
  // Moves the whole document out instead of copying it; that is fine because this branch returns
  // at once and parsed is not read again.
  if (*type == "session_status") return HostControlMessage{SessionStatus{std::move(*parsed)}};
  if (*type == "host_lock_required") return HostControlMessage{HostLockRequired{reader.get<std::string>("error")}};
  if (*type == "host_unlocked") return HostControlMessage{HostUnlocked{}};
  if (*type == "clipboard_set") {
    std::optional<std::string> text = reader.get<std::string>("text");
    if (!text || text->empty()) return std::nullopt;
    return HostControlMessage{ClipboardSet{std::move(*text)}};
  }
  if (*type == "clipboard_image") {
    std::optional<std::string> text = reader.get<std::string>("data_b64");
    // A missing text and undecodable Base64 both end as an empty image, so one test below covers
    // them.
    std::optional<Bytes> image = text ? base64Decode(*text) : std::nullopt;
    // Only a PNG picture goes to the local clipboard as one.
    if (!image || !isPng(*image)) return std::nullopt;
    return HostControlMessage{ClipboardImage{std::move(*image)}};
  }
  if (*type == "display_list") {
    std::optional<DisplayList> list = DisplayList::fromMessage(*parsed);
    if (!list) return std::nullopt;
    return HostControlMessage{Displays{std::move(*list)}};
  }
  // This branch and the next have no refusal of their own: whatever fromMessage returns is
  // wrapped.
  if (*type == "file_ack") return HostControlMessage{FileAck{FileTransferAck::fromMessage(*parsed)}};
  if (*type == "cursor_shape") return HostControlMessage{CursorShape{CursorShapePacket::fromMessage(*parsed)}};
  if (*type == "error") {
    std::optional<std::string> message = reader.get<std::string>("message");
    // Unlike a clipboard text, an empty error text is accepted; only a missing or non-string one
    // is refused.
    if (!message) return std::nullopt;
    return HostControlMessage{Error{std::move(*message)}};
  }
  if (*type == "disconnect") return HostControlMessage{Disconnect{}};
  return std::nullopt;
}

}  // namespace varnox
