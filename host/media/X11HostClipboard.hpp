#pragma once

#include <memory>
#include <string>

#include "host/media/HostClipboard.hpp"
#include "platform/x11/X11Clipboard.hpp"

namespace varnox {

// The X11 CLIPBOARD selection as a pasteboard.
class X11HostClipboard final : public HostClipboard {
 public:
  // Throws DomainError ("VarnoxMacHost", 3, "Linux clipboard error: <cause>")
  // when the display cannot be opened. With images false, PNG contents of
  // other programs are not fetched (the host's watcher needs text only).
  X11HostClipboard(const std::string& displayName, bool images);

  std::int64_t changeCount() override;
  std::optional<std::string> text() override;
  std::optional<Bytes> png() override;
  void setText(const std::string& text) override;
  bool setPng(const Bytes& png) override;

 private:
  std::unique_ptr<platform::X11Clipboard> clipboard_;
};

}  // namespace varnox
