#pragma once

#include <string>

namespace varnox::platform {

// Shows a web address in the user's default browser.
class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // True when the request was handed to the desktop; whether a browser then
  // shows the page is not known.
  virtual bool open(const std::string& url) = 0;
};

// The desktop's own opener, xdg-open, found on the PATH. It runs detached
// from this process: open() returns at once and leaves no child behind.
class XdgBrowserOpener final : public BrowserOpener {
 public:
  bool open(const std::string& url) override;
};

}  // namespace varnox::platform
