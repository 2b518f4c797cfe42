#include "viewer/session/SessionController.hpp"

// The session's clipboard, the host's displays, its access PIN and the files
// sent to it.

#include "viewer/session/SessionTexts.hpp"

namespace varnox {
namespace {

bool isSendableImage(const Bytes& png) {
  return !png.empty() && png.size() <= SessionController::maxClipboardImageBytes && HostClipboard::hasPngSignature(png);
}

}  // namespace

void SessionController::startClipboardWatcher() {
  if (clipboardTimer_) clipboardTimer_->cancel();
  // What the clipboard held before the session is not the user's to share.
  lastChangeCount_ = pasteboard_.changeCount();
  armClipboardTimer();
}

void SessionController::armClipboardTimer() {
  clipboardTimer_ = scheduler_.after(clipboardPollInterval, [weak = weak_from_this()] {
    std::shared_ptr<SessionController> controller = weak.lock();
    // Stopped meanwhile.
    if (!controller || !controller->clipboardTimer_) return;
    controller->clipboardTick();
    controller->armClipboardTimer();
  });
}

void SessionController::clipboardTick() {
  // A change while not connected stays unseen until the connection is back.
  if (!phase_.get().isConnected()) return;
  std::int64_t count = pasteboard_.changeCount();
  if (count == lastChangeCount_) return;
  lastChangeCount_ = count;
  std::optional<std::string> text = pasteboard_.text();
  if (text && !text->empty() && *text != lastSyncedClipboard_) {
    // It would not fit in one control message; neither it nor an image
    // beside it goes.
    if (text->size() > HostClipboard::maxTextBytes) {
      showToast(std::string(session_texts::clipboardTooLarge));
      return;
    }
    lastSyncedClipboard_ = *text;
    client_->sendClipboard(*text, false);
    return;
  }
  std::optional<Bytes> png = pasteboard_.png();
  if (png && isSendableImage(*png)) client_->sendClipboardImage(*png);
}

void SessionController::remoteClipboardText(const std::string& text) {
  if (text.size() > HostClipboard::maxTextBytes) return;
  lastSyncedClipboard_ = text;
  pasteboard_.setText(text);
  // Our own write is no news for the watcher.
  lastChangeCount_ = pasteboard_.changeCount();
}

void SessionController::remoteClipboardImage(const Bytes& png) {
  // Other programs read what lands on the clipboard: only PNG goes there.
  if (!isSendableImage(png) || !pasteboard_.setPng(png)) return;
  lastChangeCount_ = pasteboard_.changeCount();
  showToast(std::string(session_texts::syncedImageClipboard));
}

void SessionController::pasteLocalClipboard(bool shift) {
  std::string text = pasteboard_.text().value_or("");
  if (text.size() > HostClipboard::maxTextBytes) {
    showToast(std::string(session_texts::clipboardTooLarge));
    return;
  }
  if (!text.empty()) lastSyncedClipboard_ = text;
  client_->sendPasteText(text, shift);
  showToast(std::string(shift ? session_texts::terminalPasteSent : session_texts::pastedClipboard));
}

void SessionController::refreshDisplays() { client_->listDisplays(); }

void SessionController::selectDisplay(const std::string& displayId) {
  activeDisplayId_.set(displayId);
  client_->selectDisplay(displayId);
  showToast(std::string(session_texts::switchedRemoteDisplay));
}

void SessionController::unlockHost(const std::string& pin) {
  isVerifyingPin_.set(true);
  hostPinError_.set(std::nullopt);
  client_->sendUnlockHost(pin);
}

void SessionController::pickAndSendFiles() {
  for (const std::filesystem::path& file : fileChooser_.chooseFiles()) sendFile(file);
}

void SessionController::sendDroppedFile(const std::filesystem::path& file) { sendFile(file); }

void SessionController::sendFile(const std::filesystem::path& file) {
  showToast(session_texts::sending(file.filename().string()));
  client_->sendFile(file, false);
}

}  // namespace varnox
