// Reads outside text as the three signalling messages that carry connection
// offers and answers; nothing may crash, and a message that is read keeps
// the values of its required keys unchanged.
#include <cstdlib>
#include <string_view>

#include "core/cloud/CloudConnectAnswer.hpp"
#include "core/cloud/CloudConnectOfferAck.hpp"
#include "core/cloud/CloudIncomingConnect.hpp"
#include "core/codec/JsonText.hpp"

using namespace varnox;

namespace {

bool holdsText(const nlohmann::json& message, const char* key, const std::string& value) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() && it->get<std::string>() == value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<nlohmann::json> message = parseJsonText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;

  if (auto incoming = CloudIncomingConnect::fromMessage(*message)) {
    if (!holdsText(*message, "session_id", incoming->sessionId) ||
        !holdsText(*message, "viewer_device_id", incoming->viewerDeviceId))
      std::abort();
  }
  if (auto ack = CloudConnectOfferAck::fromMessage(*message)) {
    if (!holdsText(*message, "host_ed25519_pub", ack->hostEd25519PubB64)) std::abort();
    if (ack->relay) ack->relay->token.compactJsonText();
  }
  if (auto answer = CloudConnectAnswer::fromMessage(*message)) {
    auto accepted = message->find("accepted");
    bool explicitDecline = accepted != message->end() && accepted->is_boolean() && !accepted->get<bool>();
    if (answer->accepted == explicitDecline) std::abort();
  }
  return 0;
}
