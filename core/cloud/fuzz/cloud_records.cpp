// Decodes outside text as every cloud account and signalling record. Whatever
// decodes must encode again and decode to an equal value; nothing may crash.
#include <cstdlib>
#include <string_view>

#include "core/cloud/CloudAuthResponse.hpp"
#include "core/cloud/CloudMeResponse.hpp"
#include "core/cloud/CloudTransportCandidate.hpp"
#include "core/cloud/HostAndPort.hpp"
#include "core/cloud/RelayGrant.hpp"
#include "core/codec/JsonText.hpp"

using namespace varnox;

namespace {

// A value that does not decode is simply passed over. The second decode uses the throwing
// fromJson, so a record whose own output is refused ends the run just as an unequal one does.
template <typename T>
void roundTrip(const nlohmann::json& value) {
  std::optional<T> record = tryDecodeJson<T>(value);
  if (!record) return;
  if (!(T::fromJson(record->toJson()) == *record)) std::abort();
}

// The list decodes as a whole or not at all; its records are then checked one by one.
template <typename T>
void roundTripList(const nlohmann::json& value) {
  std::optional<std::vector<T>> list = tryDecodeJson<std::vector<T>>(value);
  if (!list) return;
  for (const T& record : *list)
    if (!(T::fromJson(record.toJson()) == record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto endpoint = HostAndPort::parse(text)) {
    // The rebuilt text may be shorter but never longer: "a:0080" parses to port 80 and is written
    // as "a:80".
    if (endpoint->text().size() > text.size() || HostAndPort::parse(endpoint->text()) != endpoint) std::abort();
  }

  std::optional<nlohmann::json> value = parseJsonText(text);
  if (!value) return 0;
  roundTrip<CloudUser>(*value);
  roundTrip<CloudDevice>(*value);
  roundTrip<CloudTransportCandidate>(*value);
  roundTrip<RelayAllocationToken>(*value);
  roundTrip<RelayGrant>(*value);
  roundTripList<CloudTransportCandidate>(*value);
  roundTripList<CloudDevice>(*value);

  if (auto me = tryDecodeJson<CloudMeResponse>(*value)) {
    CloudMeResponse again = CloudMeResponse::fromJson(me->toJson());
    // CloudMeResponse defines no equality, so its three fields are compared separately.
    if (again.user != me->user || again.devices != me->devices || again.stun_servers != me->stun_servers) std::abort();
    for (const CloudDevice& device : me->devices) {
      // Port 0 cannot result, because a published port of 2 or more gives at least 1 and the rest
      // use the default.
      if (auto lan = device.primaryLanHostAndPort(); lan && lan->port == 0) std::abort();
      // Called only to exercise the label lookup with arbitrary tags; the results are dropped.
      device.sfSymbol();
      device.osDisplayName();
    }
  }
  if (auto auth = tryDecodeJson<CloudAuthResponse>(*value)) {
    CloudAuthResponse again = CloudAuthResponse::fromJson(auth->toJson());
    if (again.user != auth->user || again.access_token != auth->access_token) std::abort();
  }
  if (auto token = tryDecodeJson<RelayAllocationToken>(*value)) {
    // Each token decoded here must give compact text, and that text must decode to an equal token.
    std::optional<std::string> compact = token->compactJsonText();
    if (!compact || decodeJsonText<RelayAllocationToken>(*compact) != token) std::abort();
  }
  return 0;
}
