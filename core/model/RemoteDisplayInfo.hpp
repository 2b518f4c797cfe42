#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace varnox {

// One display of the remote host, as listed in a display_list message.
struct RemoteDisplayInfo {
  std::string id;
  std::string name;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double scale = 1.0;
  bool is_virtual = false;
  bool is_primary = false;

  nlohmann::json toJson() const;
  // Every key is required with its JSON type; throws the strict reader's error otherwise.
  static RemoteDisplayInfo fromJson(const nlohmann::json& object);

  bool operator==(const RemoteDisplayInfo&) const = default;
};

// The content of a display_list message: the host's displays in its order and
// the identifier of the one being streamed.
struct DisplayList {
  std::vector<RemoteDisplayInfo> displays;
  std::string activeId;

  // Nothing when "displays" is missing, not an array, or holds an entry that
  // does not decode: the message is then ignored as a whole.
  static std::optional<DisplayList> fromMessage(const nlohmann::json& message);

  bool operator==(const DisplayList&) const = default;
};

}  // namespace varnox
