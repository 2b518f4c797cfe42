#pragma once

#include <memory>
#include <string>

#include "host/media/MacPasteboard.hpp"
#include "platform/x11/X11Clipboard.hpp"

namespace varnox {

// The X11 CLIPBOARD selection as a pasteboard.
class MacPasteboardX11 final : public MacPasteboard {
 public:
  // Throws DomainError ("VarnoxMacHost", 3, "Linux clipboard error: <cause>")
  // when the display cannot be opened. With images false, PNG contents of
  // other programs are not fetched (the host's watcher needs text only).
  MacPasteboardX11(const std::string& displayName, bool images);

  std::int64_t changeCount() override;
  std::optional<std::string> text() override;
  std::optional<Bytes> png() override;
  void setText(const std::string& text) override;
  bool setPng(const Bytes& png) override;

 private:
  std::unique_ptr<platform::X11Clipboard> clipboard_;
};

}  // namespace varnox
