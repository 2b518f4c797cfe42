#pragma once

#include <nlohmann/json.hpp>

namespace varnox::test {

// The golden vectors freeze the fixed labels and every wire format of the
// session protocol. `protocolVectorInputs` holds fixed inputs only;
// `withProtocolOutputs` computes every output field from a document's inputs.
nlohmann::ordered_json protocolVectorInputs();
nlohmann::ordered_json withProtocolOutputs(nlohmann::ordered_json document);

}  // namespace varnox::test
