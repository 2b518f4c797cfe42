/*
 * Builds the update addresses for one host and decides which URLs lie under its download folder.
 * The work is done on text and parsed URLs alone, with no network access. Resolving a redirect and
 * confining it are separate steps, so a resolved target still has to go through confines before it
 * counts as allowed.
 */
#include "app/update/UpdateOrigin.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace varnox {
namespace {

// The needle must already be lower-case; only letters of the text are folded.
bool containsIgnoringCase(std::string_view text, std::string_view lowerNeedle) {
  if (text.size() < lowerNeedle.size()) return false;
  for (std::size_t i = 0; i + lowerNeedle.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < lowerNeedle.size() && same; ++j) {
      char c = text[i + j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == lowerNeedle[j];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

std::string UpdateOrigin::manifestURL() const { return allowedDownloadPrefix() + "latest.json"; }

std::string UpdateOrigin::allowedDownloadPrefix() const { return "https://" + host_ + "/downloads/"; }

bool UpdateOrigin::confines(std::string_view url) const {
  // The prefix fixes the scheme, the authority and the first segment; what
  // follows must not climb out of it.
  if (!url.starts_with(allowedDownloadPrefix())) return false;
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || parsed->has_fragment()) return false;
  for (auto segment : parsed->encoded_segments()) {
    // Checked on the raw segment: "a%2F..%2Fb" is a single segment that decodes to "a/../b", which
    // the comparison with ".." below would let pass.
    if (containsIgnoringCase(segment, "%2f") || containsIgnoringCase(segment, "%5c")) return false;
    std::string decoded = segment.decode();
    if (decoded == "." || decoded == "..") return false;
  }
  return true;
}

std::optional<std::string> resolveRedirect(std::string_view from, std::string_view location) {
  auto base = boost::urls::parse_absolute_uri(from);
  auto reference = boost::urls::parse_uri_reference(location);
  if (!base || !reference) return std::nullopt;
  boost::urls::url target;
  if (!boost::urls::resolve(*base, *reference, target)) return std::nullopt;
  return std::string(target.buffer());
}

std::optional<std::string> lastPathComponent(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::nullopt;
  std::optional<std::string> last;
  for (auto segment : parsed->encoded_segments()) {
    // A trailing slash leaves an empty last segment, so ".../a.deb/" still yields "a.deb".
    if (!segment.empty()) last = segment.decode();
  }
  return last;
}

}  // namespace varnox
