#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnox {

// One item of a URL's query, as URL components read it: the name and value
// percent-decoded ("+" stays "+"), and no value when the item has no "=".
struct QueryItem {
  std::string name;
  std::optional<std::string> value;
};

// The items of a URL's query in their order; nothing when the text does not
// split into URL components (an unescaped space, a bad percent escape, ...).
std::optional<std::vector<QueryItem>> queryItemsOf(std::string_view url);

// The first item of exactly that name.
const QueryItem* firstQueryItem(const std::vector<QueryItem>& items, std::string_view name);

// The text with every byte but letters, digits, "-", ".", "_" and "~"
// percent-encoded: safe as a query or form value and as a path segment.
std::string percentEncodedStrictly(std::string_view text);

// "name=value" pairs joined by "&", both sides strictly percent-encoded.
std::string formEncoded(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace varnox
