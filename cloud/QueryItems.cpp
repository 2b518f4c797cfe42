#include "cloud/QueryItems.hpp"

#include <boost/url/parse.hpp>

namespace varnox {

std::optional<std::vector<QueryItem>> queryItemsOf(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return std::nullopt;
  std::vector<QueryItem> items;
  if (!parsed->has_query()) return items;
  // The encoded view: the decoded one would read "+" as a space.
  for (auto param : parsed->encoded_params()) {
    QueryItem item;
    item.name = param.key.decode();
    if (param.has_value) item.value = param.value.decode();
    items.push_back(std::move(item));
  }
  return items;
}

const QueryItem* firstQueryItem(const std::vector<QueryItem>& items, std::string_view name) {
  for (const QueryItem& item : items)
    if (item.name == name) return &item;
  return nullptr;
}

std::string percentEncodedStrictly(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0f]);
    }
  }
  return out;
}

std::string formEncoded(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += percentEncodedStrictly(name) + "=" + percentEncodedStrictly(value);
  }
  return out;
}

}  // namespace varnox
