#include "cloud/QueryItems.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

namespace varnox {

std::optional<std::vector<QueryItem>> queryItemsOf(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return std::nullopt;
  std::vector<QueryItem> items;
  if (!parsed->has_query()) return items;
  // Split here rather than through the library's parameter view, whose
  // iterator reads past an empty query that a fragment follows. The parse
  // has checked the escapes, and no escape holds "&" or "=", so every piece
  // is valid; each is decoded as it stands ("+" stays a plus).
  std::string_view query = parsed->encoded_query();
  if (query.empty()) return items;
  auto decoded = [](std::string_view piece) { return boost::urls::make_pct_string_view(piece).value().decode(); };
  for (;;) {
    std::size_t end = query.find('&');
    std::string_view param = query.substr(0, end);
    QueryItem item;
    std::size_t equals = param.find('=');
    item.name = decoded(param.substr(0, equals));
    if (equals != std::string_view::npos) item.value = decoded(param.substr(equals + 1));
    items.push_back(std::move(item));
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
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
