/*
 * Formats records as one line of text for assertion messages. A constrained template serves types
 * that offer toJson, and plain overloads write the fields of the others by hand. Both rest on a
 * few helpers that shorten long bytes, mark absent values and turn lists into JSON arrays. The
 * overloads must stay in the namespace of the records, since argument-dependent lookup finds them
 * there.
 */
#pragma once

// How the core's records print when an assertion on them fails: by their
// fields, not as the bytes of the object. GoogleTest finds these through the
// records' namespace.

#include <algorithm>
#include <concepts>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/cloud/CloudConnectAnswer.hpp"
#include "core/cloud/CloudConnectOfferAck.hpp"
#include "core/cloud/CloudIncomingConnect.hpp"
#include "core/cloud/HostAndPort.hpp"
#include "core/media/CursorPosDecoder.hpp"
#include "core/media/FastInputDecoder.hpp"
#include "core/media/NetFeedbackPacket.hpp"
#include "core/media/ReassembledVideoFrame.hpp"
#include "core/media/ReassemblerWindowStats.hpp"
#include "core/media/VideoPacketHeaders.hpp"
#include "core/model/CursorShapePacket.hpp"
#include "core/model/FileTransferAck.hpp"
#include "core/model/PairingURI.hpp"
#include "core/model/RemoteDisplayInfo.hpp"
#include "core/model/VideoCodec.hpp"
#include "platform/base/Hex.hpp"

namespace varnox {

namespace printing {

// The record's own JSON form, with any ill-formed text replaced.
inline std::string jsonText(const nlohmann::json& value) {
  // The indent of -1 keeps the text on one line. The default error handler would throw on invalid
  // UTF-8, and the failure message would be lost with it.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An absent value prints as none without quotes, so it differs from an empty string, printed as
// "", and from the string "none".
template <typename T>
std::string optionalText(const std::optional<T>& value) {
  if (!value) return "none";
  // The branch not chosen is discarded at compile time, so a string needs no toJson; another type
  // must have one.
  if constexpr (std::same_as<T, std::string>)
    return '"' + *value + '"';
  else
    return jsonText(value->toJson());
}

// Long byte strings show their length and their first bytes.
inline std::string bytesText(ByteView bytes) {
  // A view of 20 bytes prints its size, the first 16 bytes in hex and "..."; one of 16 bytes
  // prints whole. The min keeps first() within a shorter view.
  constexpr std::size_t shown = 16;
  std::string out = std::to_string(bytes.size()) + " bytes " + toHex(bytes.first(std::min(bytes.size(), shown)));
  return bytes.size() > shown ? out + "..." : out;
}

// Starting from an explicit array makes an empty list print as [] and not as null.
template <typename T>
std::string listText(const std::vector<T>& records) {
  nlohmann::json list = nlohmann::json::array();
  for (const T& record : records) list.push_back(record.toJson());
  return jsonText(list);
}

}  // namespace printing

// Every record that writes itself as JSON prints as that JSON.
template <typename T>
requires requires(const T& record) {
  { record.toJson() } -> std::convertible_to<nlohmann::json>;
}
// Takes part only for types whose toJson can be called on a const record. For the same record type
// a plain overload wins over this template, so adding one replaces the JSON output.
void PrintTo(const T& record, std::ostream* os) { *os << printing::jsonText(record.toJson()); }

// The key and full-range marks appear only when set, so their absence means false.
inline void PrintTo(const VideoFrameHeader& frame, std::ostream* os) {
  *os << "{frame " << frame.frameId << ' ' << rawValue(frame.codec) << (frame.isKeyframe ? " key" : "")
      << (frame.fullRangeBT709 ? " full-range" : "") << ' ' << frame.width << 'x' << frame.height << " pts "
      << frame.ptsUs << "us}";
}

// Shows the same fields as the frame header, then the payload through bytesText, so a large frame
// does not flood the test log.
inline void PrintTo(const ReassembledVideoFrame& frame, std::ostream* os) {
  *os << "{frame " << frame.frameId << ' ' << rawValue(frame.codec) << (frame.isKeyframe ? " key" : "")
      << (frame.fullRangeBT709 ? " full-range" : "") << ' ' << frame.width << 'x' << frame.height << " pts "
      << frame.ptsUs << "us, " << printing::bytesText(frame.data) << '}';
}

inline void PrintTo(const ReassemblerWindowStats& stats, std::ostream* os) {
  *os << "{completed " << stats.completedFrames << ", dropped " << stats.droppedFrames << ", fecRecovered "
      << stats.fecRecovered << ", fragsReceived " << stats.fragsReceived << ", fragsMissing " << stats.fragsMissing
      << ", rxBytes " << stats.rxBytes << '}';
}

// The X10 and permille figures print as stored, without scaling, so they match the numbers in the
// assertion. The int braces make the flags print as a number, where a character type would print
// as a character, and refuse a narrowing conversion.
inline void PrintTo(const NetFeedbackPacket& packet, std::ostream* os) {
  *os << "{rtt " << packet.rttMsX10 << ", minRtt " << packet.minRttMsX10 << ", loss " << packet.lossPermille
      << "permille, fecRecovered " << packet.fecRecovered << ", dropped " << packet.droppedFrames << ", decodeFps "
      << packet.decodeFpsX10 << ", rx " << packet.rxKbps << "kbps, flags " << int{packet.flags} << '}';
}

inline void PrintTo(const CursorPos& cursor, std::ostream* os) {
  *os << '{' << (cursor.visible ? "visible" : "hidden") << " at " << cursor.nx << ", " << cursor.ny << '}';
}

// The cast shows the type as its number; the two values follow as they are, without being
// interpreted for that type.
inline void PrintTo(const FastInput& input, std::ostream* os) {
  *os << "{type " << static_cast<int>(input.type) << ": " << input.first << ", " << input.second << '}';
}

// Width, height and the byte count stand together, so pixel data that does not fit the size can be
// spotted.
inline void PrintTo(const CursorShapePacket& cursor, std::ostream* os) {
  *os << '{' << cursor.width << 'x' << cursor.height << " hotspot " << cursor.hotspotX << ", " << cursor.hotspotY
      << (cursor.visible ? " visible, " : " hidden, ") << printing::bytesText(cursor.rgbaData) << '}';
}

// Path and error both print whatever the outcome, so an answer with a contradictory pair is
// visible.
inline void PrintTo(const FileTransferAck& ack, std::ostream* os) {
  *os << "{transfer \"" << ack.transferId << "\" " << (ack.ok ? "ok" : "failed") << ", saved at "
      << printing::optionalText(ack.savedPath) << ", error " << printing::optionalText(ack.error) << '}';
}

// The active id stands beside the full list, which shows whether it names one of the displays.
inline void PrintTo(const DisplayList& list, std::ostream* os) {
  *os << "{active \"" << list.activeId << "\", displays " << printing::listText(list.displays) << '}';
}

// Quotes around the text fields make empty values and stray spaces visible.
inline void PrintTo(const PairingURI& link, std::ostream* os) {
  *os << "{host \"" << link.host << "\" port " << link.port << ", pin \"" << link.pin << "\", name \"" << link.name
      << "\", key " << printing::optionalText(link.serverPubB64) << '}';
}

inline void PrintTo(const HostAndPort& endpoint, std::ostream* os) { *os << endpoint.text(); }

inline void PrintTo(const CloudConnectOfferAck& ack, std::ostream* os) {
  *os << "{session \"" << ack.sessionId << "\", target \"" << ack.targetDeviceId << "\", host key \""
      << ack.hostEd25519PubB64 << "\", fingerprint \"" << ack.hostFingerprint << "\", relay "
      << printing::optionalText(ack.relay) << '}';
}

// The reason prints for accepted answers too, and the candidates form one JSON array, [] when
// there are none.
inline void PrintTo(const CloudConnectAnswer& answer, std::ostream* os) {
  *os << "{session \"" << answer.sessionId << "\", host \"" << answer.hostDeviceId << "\", "
      << (answer.accepted ? "accepted" : "declined") << ", reason " << printing::optionalText(answer.reason)
      << ", candidates " << printing::listText(answer.candidates) << '}';
}

// Viewer key, punch nonce and relay are optional, and each prints as none when absent, so a
// missing field differs from an empty one.
inline void PrintTo(const CloudIncomingConnect& incoming, std::ostream* os) {
  *os << "{session \"" << incoming.sessionId << "\", viewer \"" << incoming.viewerDeviceId << "\", viewer key "
      << printing::optionalText(incoming.viewerEd25519PubB64) << ", punch nonce "
      << printing::optionalText(incoming.punchNonceB64) << ", candidates " << printing::listText(incoming.candidates)
      << ", relay " << printing::optionalText(incoming.relay) << '}';
}

}  // namespace varnox
