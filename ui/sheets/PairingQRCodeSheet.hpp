#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/InterfaceEnumerator.hpp"
#include "platform/ui-bridge/MainScheduler.hpp"

class QLabel;

namespace varnox {
class HostServer;
}

namespace varnox::ui {

class SheetButton;

// The host pairing QR sheet, 420 points wide: this computer's open pairing
// window as a QR code of the pairing link, the 6-digit PIN, the LAN address
// with the control port and the key fingerprint, and the time left. Each time
// it is shown it starts the host server if it is not listening and opens a
// 300-second window unless one is open; the window stays open on the server
// when the sheet closes. Once the time is up, or the server closes the window
// (a viewer paired, or too many attempts failed), it shows the expired state.
//
// The countdown ticks once a second on the main scheduler while the sheet is
// shown, and reads the time left against `wallClock`.
//
// `dismiss` asks the presenter to close the sheet; it is called last in the
// sheet's handlers, so the presenter hides the sheet and destroys it later
// (deleteLater), never at once.
//
// Controls, by object name: "title", "close"; the open window: "activeWindow"
// with "qrCode" (absent when no image can be made), "pin", "addressLine",
// "expiryLine" (property "warning" at 30 seconds or less), "copyUri",
// "newPin", "done"; the expired state: "expiredState" with "expiredTitle"
// and "generateNewPin".
class PairingQRCodeSheet final : public QWidget {
 public:
  static constexpr int sheetWidth = 420;
  static constexpr double windowSeconds = 300;
  static constexpr int qrSide = 200;
  static constexpr int modulePixels = 8;

  struct Environment {
    platform::MainScheduler* scheduler = nullptr;
    std::function<std::chrono::system_clock::time_point()> wallClock;
    const platform::InterfaceEnumerator* interfaces = nullptr;

    // The system's clock and interfaces, ticking on the given scheduler.
    static Environment forThisComputer(platform::MainScheduler& scheduler);
  };

  PairingQRCodeSheet(HostServer& hostServer, Environment environment, std::function<void()> dismiss,
                     QWidget* parent = nullptr);
  ~PairingQRCodeSheet() override;

  int remainingSeconds() const { return remainingSeconds_; }
  bool copiedUri() const { return copiedUri_; }
  bool showsActiveWindow() const;

  // The text's UTF-8 bytes as a QR code of error correction level M, each
  // module 8 pixels square, black on white without a margin; nothing when the
  // text does not fit in a QR code.
  static std::optional<QImage> generateQRImage(std::string_view text);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void appear();
  void refreshCountdown();
  void scheduleTick();
  void stopTicking();
  void render();
  void copyPairingUri();
  void newPin();
  QPixmap qrPixmap(const std::string& link);

  HostServer& hostServer_;
  Environment environment_;
  std::function<void()> dismiss_;

  bool copiedUri_ = false;
  int remainingSeconds_ = static_cast<int>(windowSeconds);
  std::shared_ptr<platform::ScheduledWork> tick_;
  // The QR code of the link shown, made again only when the link changes.
  std::string qrLink_;
  QPixmap qrPicture_;

  QWidget* active_ = nullptr;
  QWidget* qrFrame_ = nullptr;
  QLabel* qrCode_ = nullptr;
  QLabel* pin_ = nullptr;
  QLabel* addressLine_ = nullptr;
  QLabel* expiryLine_ = nullptr;
  SheetButton* copyButton_ = nullptr;
  QWidget* expired_ = nullptr;
};

}  // namespace varnox::ui
