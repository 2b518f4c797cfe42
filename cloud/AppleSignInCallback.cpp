/*
 * Turns the raw head of a browser request into a sign-in result and builds the HTTP answers for
 * it. A head passes first through requestTarget, and the target it yields goes to outcome, which
 * rebuilds a full URL and reads the query items. The functions share no state apart from the
 * answer strings, which are built on first use and kept.
 */
#include "cloud/AppleSignInCallback.hpp"

#include <vector>

#include "cloud/CloudError.hpp"
#include "cloud/QueryItems.hpp"
#include "platform/text/UnicodeText.hpp"

namespace varnox::AppleSignInCallback {
namespace {

std::string pageAnswer(std::string_view page) {
  // Content-Length counts bytes, as size() does, so the page must be complete before it gets here.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(page);
}

// Heading and text enter the markup unescaped, so pass only fixed text, as both callers do.
std::string page(std::string_view heading, std::string_view text) {
  return "<!doctype html><html><body style='background:#050507;color:#fff;font-family:-apple-system,sans-serif;"
         "display:flex;align-items:center;justify-content:center;height:100vh;margin:0'>"
         "<div style='text-align:center'><h2>" +
         std::string(heading) + "</h2><p style='color:#9ca3af'>" + std::string(text) + "</p></div></body></html>";
}

}  // namespace

std::optional<std::string> requestTarget(std::string_view head) {
  if (!platform::isValidUtf8(head)) return std::nullopt;
  std::string_view line;
  while (!head.empty()) {
    std::size_t end = head.find("\r\n");
    // Without a line break, end is npos and substr takes all that is left, so an unterminated head
    // still counts as one line.
    line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    if (!line.empty()) break;
  }
  std::vector<std::string_view> pieces;
  while (!line.empty()) {
    std::size_t space = line.find(' ');
    std::string_view piece = line.substr(0, space);
    // Dropping empty pieces makes repeated spaces harmless: "GET  /a HTTP/1.1" still gives "/a" as
    // the second piece.
    if (!piece.empty()) pieces.push_back(piece);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  if (pieces.size() < 2) return std::nullopt;
  return std::string(pieces[1]);
}

AppleWebOAuthResult outcome(std::string_view target, std::uint16_t port, std::string_view state) {
  std::optional<std::vector<QueryItem>> items =
      queryItemsOf("http://127.0.0.1:" + std::to_string(port) + std::string(target));
  if (!items) throw cloudError(400, "Invalid Apple sign-in callback.");
  auto value = [&](std::string_view name) -> std::optional<std::string> {
    const QueryItem* item = firstQueryItem(*items, name);
    // A missing item and one without a value look the same to the checks below.
    return item ? item->value : std::nullopt;
  };
  std::optional<std::string> error = value("error");
  // Checked before the state, so a reported error wins over a mismatch; an empty one counts as no
  // error.
  if (error && !error->empty()) throw cloudError(400, "Apple sign-in failed: " + *error);
  std::optional<std::string> returnedState = value("state");
  if (!returnedState || *returnedState != state) throw cloudError(400, "Apple sign-in state mismatch.");
  std::optional<std::string> idToken = value("id_token");
  if (!idToken || idToken->empty()) throw cloudError(400, "Apple sign-in did not return an identity token.");
  AppleWebOAuthResult result;
  result.idToken = std::move(*idToken);
  result.authorizationCode = value("code");
  // The second name is tried only when the first gave no value; an empty string is a value and is
  // kept.
  if (!result.authorizationCode) result.authorizationCode = value("authorization_code");
  result.name = value("name");
  return result;
}

const std::string& notFoundAnswer() {
  static const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  return answer;
}

const std::string& signedInAnswer() {
  static const std::string answer =
      pageAnswer(page("Signed in to Varnox", "You can close this browser tab and return to Varnox."));
  return answer;
}

const std::string& failedAnswer() {
  static const std::string answer =
      pageAnswer(page("Sign-in to Varnox did not complete", "Close this browser tab and try again in Varnox."));
  return answer;
}

}  // namespace varnox::AppleSignInCallback
