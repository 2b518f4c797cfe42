#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/WebAuthSession.hpp"
#include "platform/system/BrowserOpener.hpp"

namespace varnox {

// The browser sign-in of this desktop. The page opens in the default
// browser; the desktop hands the address of the callback scheme to this
// program through a desktop entry that is the scheme's handler, which starts
// the program a second time with that address as its argument. That start
// passes it to the running program as one message over the program's
// private instance channel (the program's own), and the running program
// gives the message to acceptInstanceMessage. The user ends a session that
// never comes back with the Cancel of the program's own window.
//
// Every call is on the main thread.
class BrowserWebAuthSession final : public WebAuthSession {
 public:
  // Makes this program the desktop's handler of the scheme; false when it cannot.
  using SchemeRegistrar = std::function<bool(const std::string& scheme)>;

  // The longest callback address carried; a longer one is not a sign-in's.
  static constexpr std::size_t maxCallbackBytes = 4000;

  BrowserWebAuthSession(std::shared_ptr<platform::BrowserOpener> browser, SchemeRegistrar registrar);

  // The program's own: xdg-open, and a hidden desktop entry
  // ("varnox-sign-in.desktop") that starts this executable.
  static BrowserWebAuthSession& shared();

  bool start(const std::string& url, const std::string& callbackScheme, Completion done) override;
  void cancel() override;

  // The message a second start of the program sends the running one when
  // the desktop started it with `argument`: nothing unless the argument is
  // an absolute URL of at most maxCallbackBytes without control characters.
  static std::optional<std::string> instanceMessageFor(std::string_view argument);
  // A message from a second start. True when it was a callback message
  // (consumed, whether or not a sign-in waited for it); a waiting session
  // whose scheme it has completes with it. Any text is safe to pass.
  bool acceptInstanceMessage(std::string_view message);
  // The callback address itself, as the desktop hands it over: completes the
  // waiting session when the scheme is its own (compared without case);
  // false when nothing took it.
  bool deliver(std::string_view callbackUrl);

  bool waiting() const { return static_cast<bool>(done_); }

 private:
  std::shared_ptr<platform::BrowserOpener> browser_;
  SchemeRegistrar registrar_;
  std::string scheme_;
  Completion done_;
};

}  // namespace varnox
