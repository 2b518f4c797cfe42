/*
 * Checks how the query of a URL is split into names and optional values, with percent codes
 * decoded, and which URLs are refused as a whole.
 */
#include <gtest/gtest.h>

#include "cloud/QueryItems.hpp"

namespace varnox::test {
namespace {

std::vector<std::pair<std::string, std::optional<std::string>>> itemsOf(std::string_view url) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  std::optional<std::vector<QueryItem>> items = queryItemsOf(url);
  // value() throws if the URL was refused, so a case meant to parse cannot pass as an empty list.
  for (const QueryItem& item : items.value()) out.emplace_back(item.name, item.value);
  return out;
}

TEST(QueryItemsTest, ItemsAreSplitAndDecodedAsTheyStand) {
  using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;
  struct Case {
    std::string url;
    Items items;
  };
  // Only the first "=" splits, so a=1=2 gives "1=2". A name without "=" has no value, and "+"
  // stays a plus.
  const std::vector<Case> cases = {
      {"x:/cb?state=a%2Db&code=4%2F0A+b", {{"state", "a-b"}, {"code", "4/0A+b"}}},
      {"/?flag&empty=&=v", {{"flag", std::nullopt}, {"empty", ""}, {"", "v"}}},
      {"/?a=1=2#frag", {{"a", "1=2"}}},
      {"/no-query#frag", {}},
      // An empty query before a fragment once read past the end of the text.
      {")?#t", {}},
      {"/?#", {}},
      {"/?&", {{"", std::nullopt}, {"", std::nullopt}}},
  };
  for (const Case& c : cases) EXPECT_EQ(itemsOf(c.url), c.items) << c.url;
  EXPECT_FALSE(queryItemsOf("/?bad=%zz").has_value());
  EXPECT_FALSE(queryItemsOf("http://[::1").has_value());
}

}  // namespace
}  // namespace varnox::test
