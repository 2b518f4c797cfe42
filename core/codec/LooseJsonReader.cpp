/*
 * Looks up keys through a pointer to the caller's message, which must outlive the reader; a null
 * pointer stands for a non-object.
 */
#include "core/codec/LooseJsonReader.hpp"

namespace varnox {

LooseJsonReader::LooseJsonReader(const nlohmann::json& message) : object_(message.is_object() ? &message : nullptr) {}

const nlohmann::json* LooseJsonReader::find(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace varnox
