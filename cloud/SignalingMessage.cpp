/*
 * Turns one text from the signalling socket into a typed message, or into nothing. The text is
 * parsed as JSON, its "type" picks a reader, and that reader takes its fields through the
 * LooseJsonReader made in parse, while the connection records decode themselves from the whole
 * object. No state is kept between calls, and a caller cannot tell an unknown type from a
 * malformed message, since both come back as nullopt.
 */
#include "cloud/SignalingMessage.hpp"

#include "core/codec/JsonText.hpp"
#include "core/codec/LooseJsonReader.hpp"

namespace varnox::signaling {
namespace {

std::optional<Message> snapshot(const LooseJsonReader& fields) {
  DirectorySnapshot out;
  out.devices = fields.get<std::vector<CloudDevice>>("devices");
  std::optional<std::vector<std::string>> stun = fields.get<std::vector<std::string>>("stun_servers");
  // An empty array stays absent, just like a missing key: "stun_servers": [] gives a snapshot
  // without servers, not one that asks for an empty list.
  if (stun && !stun->empty()) out.stunServers = std::move(stun);
  return out;
}

std::optional<Message> presence(const LooseJsonReader& fields) {
  std::optional<std::string> deviceId = fields.get<std::string>("device_id");
  std::optional<bool> online = fields.get<bool>("online");
  // This tests whether "online" was read, not whether it is true, so an explicit false still
  // yields a message.
  if (!deviceId || !online) return std::nullopt;
  return DevicePresence{std::move(*deviceId), *online, fields.get<std::int64_t>("last_seen_ms")};
}

std::optional<Message> updated(const LooseJsonReader& fields) {
  std::optional<CloudDevice> device = fields.get<CloudDevice>("device");
  if (!device) return std::nullopt;
  return DeviceUpdated{std::move(*device)};
}

std::optional<Message> removed(const LooseJsonReader& fields) {
  std::optional<std::string> deviceId = fields.get<std::string>("device_id");
  if (!deviceId) return std::nullopt;
  return DeviceRemoved{std::move(*deviceId)};
}

std::optional<Message> connectError(const LooseJsonReader& fields) {
  // No field is required here: a bare {"type": "connect_error"} still gives a message, with an
  // empty session identifier and the code "error".
  return ConnectError{fields.valueOr<std::string>("session_id", ""), fields.valueOr<std::string>("code", "error"),
                      fields.valueOr<std::string>("message", "Connection error")};
}

template <typename Record>
std::optional<Message> record(const nlohmann::json& message) {
  std::optional<Record> value = Record::fromMessage(message);
  if (!value) return std::nullopt;
  return Message(std::move(*value));
}

}  // namespace

std::optional<Message> parse(std::string_view text) {
  std::optional<nlohmann::json> message = parseJsonText(text);
  if (!message || !message->is_object()) return std::nullopt;
  LooseJsonReader fields(*message);
  std::optional<std::string> type = fields.get<std::string>("type");
  if (!type) return std::nullopt;
  if (*type == "directory_snapshot") return snapshot(fields);
  if (*type == "device_presence") return presence(fields);
  if (*type == "device_updated") return updated(fields);
  if (*type == "device_removed") return removed(fields);
  if (*type == "incoming_connect") return record<CloudIncomingConnect>(*message);
  if (*type == "connect_offer_sent") return record<CloudConnectOfferAck>(*message);
  if (*type == "connect_answer") return record<CloudConnectAnswer>(*message);
  if (*type == "connect_error") return connectError(fields);
  return std::nullopt;
}

}  // namespace varnox::signaling
