/*
 * Puts the platform's X11 clipboard behind the host's pasteboard interface, forwarding each call
 * to the one connection opened in the constructor and treating text that is not valid UTF-8, or an
 * image without a PNG signature, as absent.
 */
#include "host/media/X11HostClipboard.hpp"

#include "platform/base/Error.hpp"
#include "platform/text/UnicodeText.hpp"

namespace varnox {

X11HostClipboard::X11HostClipboard(const std::string& displayName, bool images) {
  std::string whyNot;
  clipboard_ = platform::X11Clipboard::open(
      displayName, images ? platform::X11Clipboard::Reading::textAndImages : platform::X11Clipboard::Reading::textOnly,
      whyNot);
  if (!clipboard_) throw DomainError("VarnoxMacHost", 3, "Linux clipboard error: " + whyNot);
}

std::int64_t X11HostClipboard::changeCount() { return clipboard_->changeCount(); }

std::optional<std::string> X11HostClipboard::text() {
  std::optional<std::string> text = clipboard_->contents().text;
  if (text && !platform::isValidUtf8(*text)) return std::nullopt;
  return text;
}

std::optional<Bytes> X11HostClipboard::png() {
  std::optional<Bytes> png = clipboard_->contents().png;
  if (png && !hasPngSignature(*png)) return std::nullopt;
  return png;
}

void X11HostClipboard::setText(const std::string& text) { clipboard_->setText(text); }

bool X11HostClipboard::setPng(const Bytes& png) {
  // Refused bytes never reach the X11 clipboard, so what it held stays there, and the caller
  // learns of it from the false result.
  if (!hasPngSignature(png)) return false;
  clipboard_->setPng(png);
  return true;
}

}  // namespace varnox
