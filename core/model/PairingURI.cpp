/*
 * Takes a text apart into the fields of a pairing link, or yields nothing when it is not one. The
 * text is trimmed, checked for UTF-8 and made pure ASCII so that Boost.URL can parse it. After the
 * scheme and the host part have been checked, the query is split into a map of decoded items, from
 * which the fields are filled. Splitting comes before decoding, so an encoded "&" or "=" inside a
 * value does not cut it in two.
 */
#include "core/model/PairingURI.hpp"

#include <cctype>
#include <charconv>
#include <map>

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/url_view.hpp>

#include "platform/base/Hex.hpp"
#include "platform/text/UnicodeText.hpp"

namespace varnox {

namespace {

// Only the first text is folded, so the second must be given without capitals.
bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lowerCase) {
  if (text.size() != lowerCase.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerCase[i]) return false;
  }
  return true;
}

// Links carry Unicode letters unencoded, as the host writes them; the URL
// grammar takes only ASCII, so the bytes of every other character are
// percent-encoded first. ASCII stays as it is and must follow the grammar.
std::string encodeNonAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the ASCII test without
    // this cast. An "é", bytes C3 A9, becomes "%C3%A9".
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
      continue;
    }
    const std::string digits = toHex(ByteView(&byte, 1));
    out.push_back('%');
    for (char digit : digits) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(digit))));
  }
  return out;
}

// Percent-decodes one query name or value; "+" stays a plus sign. Nothing
// when the decoded bytes are not UTF-8 text.
std::optional<std::string> decodeComponent(std::string_view encoded) {
  auto view = boost::urls::make_pct_string_view(encoded);
  if (!view) return std::nullopt;
  std::string decoded = view->decode();
  if (!platform::isValidUtf8(decoded)) return std::nullopt;
  return decoded;
}

// Query items that have a value, by name; the first of a repeated name wins.
std::map<std::string, std::string, std::less<>> queryItems(std::string_view query) {
  std::map<std::string, std::string, std::less<>> items;
  while (true) {
    std::size_t end = query.find('&');
    std::string_view item = query.substr(0, end);
    // Only the first "=" separates, so unencoded Base64 padding at the end of a key stays in the
    // value.
    std::size_t equals = item.find('=');
    if (equals != std::string_view::npos) {
      auto name = decodeComponent(item.substr(0, equals));
      auto value = decodeComponent(item.substr(equals + 1));
      // An item that does not decode is dropped alone, and a later item of the same name can still
      // take its place.
      if (name && value) items.try_emplace(std::move(*name), std::move(*value));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return items;
}

// The whole text has to be a decimal number that fits 16 bits: "70000" overflows and "80x" stops
// early, so both give the default.
std::uint16_t portOrDefault(const std::string* text) {
  if (text == nullptr || text->empty()) return PairingURI::defaultPort;
  std::uint16_t port = 0;
  const char* end = text->data() + text->size();
  auto [stop, error] = std::from_chars(text->data(), end, port);
  if (error != std::errc() || stop != end) return PairingURI::defaultPort;
  return port;
}

// The pointer leads into the map, so it is valid only while the map lives; parse copies the texts
// out.
const std::string* find(const std::map<std::string, std::string, std::less<>>& items, std::string_view name) {
  auto found = items.find(name);
  return found == items.end() ? nullptr : &found->second;
}

}  // namespace

std::optional<PairingURI> PairingURI::parse(std::string_view text) {
  std::string_view trimmed = platform::trimWhiteSpace(text);
  if (!platform::isValidUtf8(trimmed)) return std::nullopt;
  // The parsed URL is a view into this string, which therefore has to outlive it.
  std::string encoded = encodeNonAscii(trimmed);
  auto url = boost::urls::parse_uri(encoded);
  if (!url) return std::nullopt;
  if (!equalsIgnoringAsciiCase(url->scheme(), "varnox")) return std::nullopt;
  if (!url->has_authority() || !equalsIgnoringAsciiCase(url->host(), "pair")) return std::nullopt;
  if (!url->has_query()) return std::nullopt;

  auto items = queryItems(url->encoded_query());
  if (items.empty()) return std::nullopt;
  const std::string* host = find(items, "host");
  if (host == nullptr || host->empty()) return std::nullopt;
  const std::string* pin = find(items, "pin");
  if (pin == nullptr || platform::graphemeCount(*pin) != 6) return std::nullopt;

  PairingURI link;
  link.host = *host;
  link.port = portOrDefault(find(items, "port"));
  if (const std::string* pub = find(items, "pub")) link.serverPubB64 = *pub;
  link.pin = *pin;
  const std::string* name = find(items, "name");
  // Only a missing name is replaced by the address; a name given as empty stays empty.
  link.name = name != nullptr ? *name : *host;
  return link;
}

}  // namespace varnox
