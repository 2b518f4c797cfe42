#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace varnox {

// The host's answer to a file the viewer sent.
struct FileTransferAck {
  std::string transferId;
  bool ok = false;
  std::optional<std::string> savedPath;
  std::optional<std::string> error;

  // Reads a file_ack message key by key; a missing or mistyped key gives the
  // empty identifier, false or no value.
  static FileTransferAck fromMessage(const nlohmann::json& message);

  bool operator==(const FileTransferAck&) const = default;
};

}  // namespace varnox
