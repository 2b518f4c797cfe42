/*
 * Builds the answer from a loosely read message.
 */
#include "core/model/FileTransferAck.hpp"

#include <nlohmann/json.hpp>

#include "core/codec/LooseJsonReader.hpp"

namespace varnox {

FileTransferAck FileTransferAck::fromMessage(const nlohmann::json& message) {
  LooseJsonReader reader(message);
  // An absent path or error stays distinct from an empty text.
  return {reader.valueOr<std::string>("transfer_id", ""), reader.valueOr("ok", false),
          reader.get<std::string>("saved_path"), reader.get<std::string>("error")};
}

}  // namespace varnox
