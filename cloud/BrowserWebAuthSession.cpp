/*
 * Runs one browser sign-in at a time: start stores the completion and opens the browser, and
 * cancel or a matching callback URL ends the attempt. A callback may come as a program argument,
 * which instanceMessageFor wraps into a prefixed message and acceptInstanceMessage unwraps for
 * deliver. The stored completion doubles as the mark of a running attempt. No lock guards it or
 * the scheme, so calls on one session must not overlap.
 */
#include "cloud/BrowserWebAuthSession.hpp"

#include <filesystem>

#include <boost/url/parse.hpp>

#include "platform/system/UrlSchemeHandler.hpp"

namespace varnox {
namespace {

constexpr std::string_view messagePrefix = "web-auth-callback ";

std::string lowered(std::string_view text) {
  std::string out(text);
  // Only ASCII letters change, so the result does not depend on the locale.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool hasControlCharacter(std::string_view text) {
  // The unsigned type matters: where char is signed, the UTF-8 byte 0xC3 would be -61 and pass for
  // a control character.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The scheme of an absolute URL that may be a callback; nothing otherwise.
std::optional<std::string> callbackSchemeOf(std::string_view url) {
  if (url.empty() || url.size() > BrowserWebAuthSession::maxCallbackBytes || hasControlCharacter(url)) {
    return std::nullopt;
  }
  // parse_uri demands a scheme, so relative references and plain file paths such as "/tmp/a" are
  // turned away.
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  return lowered(parsed->scheme());
}

}  // namespace

DomainError webAuthCancelledError() {
  return DomainError(std::string(webAuthErrorDomain), webAuthCancelledCode, "The sign-in was cancelled.");
}

bool isWebAuthCancelled(const std::exception_ptr& failure) {
  if (!failure) return false;
  // An exception_ptr can't be inspected directly, so it is rethrown here to reach the domain and
  // code.
  try {
    std::rethrow_exception(failure);
  } catch (const DomainError& error) {
    return error.domain() == webAuthErrorDomain && error.code() == webAuthCancelledCode;
  } catch (...) {
    return false;
  }
}

BrowserWebAuthSession::BrowserWebAuthSession(std::shared_ptr<platform::BrowserOpener> browser,
                                             SchemeRegistrar registrar)
    : browser_(std::move(browser)), registrar_(std::move(registrar)) {}

BrowserWebAuthSession& BrowserWebAuthSession::shared() {
  // Never released: the account manager that uses it lives as long.
  static auto* session =
      new BrowserWebAuthSession(std::make_shared<platform::XdgBrowserOpener>(), [](const std::string& scheme) {
        std::error_code unreadable;
        std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", unreadable);
        if (unreadable) return false;
        return !platform::installUrlSchemeHandler(scheme, program, "varnox-sign-in.desktop");
      });
  return *session;
}

bool BrowserWebAuthSession::start(const std::string& url, const std::string& callbackScheme, Completion done) {
  if (done_ || callbackScheme.empty()) return false;
  // Without a registrar this step is skipped; a failed registration leaves the session idle.
  if (registrar_ && !registrar_(callbackScheme)) return false;
  scheme_ = lowered(callbackScheme);
  done_ = std::move(done);
  if (!browser_->open(url)) {
    // Clearing the completion frees the session for another start; it is not called, so false is
    // the caller's only notice.
    done_ = nullptr;
    return false;
  }
  return true;
}

void BrowserWebAuthSession::cancel() {
  // Emptied before the call, so the completion runs at most once and may itself start a new
  // attempt.
  Completion done = std::exchange(done_, nullptr);
  if (done) done(platform::Outcome<std::string>::failure(std::make_exception_ptr(webAuthCancelledError())));
}

std::optional<std::string> BrowserWebAuthSession::instanceMessageFor(std::string_view argument) {
  if (!callbackSchemeOf(argument)) return std::nullopt;
  return std::string(messagePrefix) + std::string(argument);
}

bool BrowserWebAuthSession::acceptInstanceMessage(std::string_view message) {
  if (!message.starts_with(messagePrefix)) return false;
  // The result of deliver is dropped: true means the message was of this kind, not that an attempt
  // took it.
  deliver(message.substr(messagePrefix.size()));
  return true;
}

bool BrowserWebAuthSession::deliver(std::string_view callbackUrl) {
  if (!done_) return false;
  std::optional<std::string> scheme = callbackSchemeOf(callbackUrl);
  if (!scheme || *scheme != scheme_) return false;
  Completion done = std::exchange(done_, nullptr);
  done(platform::Outcome<std::string>::success(std::string(callbackUrl)));
  return true;
}

}  // namespace varnox
