/*
 * Refuses a non-object on construction, so lookups need no type check; it keeps only a pointer, so
 * the object must outlive the reader.
 */
#include "core/codec/StrictJsonReader.hpp"

namespace varnox {

StrictJsonReader::StrictJsonReader(const nlohmann::json& object) : object_(&object) {
  if (!object.is_object()) throw JsonDecodeError("expected an object");
}

bool StrictJsonReader::has(std::string_view key) const { return find(key) != nullptr; }

const nlohmann::json* StrictJsonReader::find(std::string_view key) const {
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace varnox
