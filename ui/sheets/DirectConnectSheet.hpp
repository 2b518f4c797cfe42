#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "core/model/HostProfile.hpp"
#include "ui/sheets/PairingClient.hpp"

class QLabel;
class QLineEdit;

namespace varnox::ui {

class SheetButton;

// The direct pairing sheet, 460 points wide: pairs this viewer with a host on
// the local network by its address, control port and the 6-character PIN the
// host shows, or by the host's pairing link pasted whole, which fills those
// fields and pins the host key it carries. The profile of a successful
// pairing goes to `onPaired`, also when the sheet was closed while the
// pairing ran; the sheet stores nothing itself. A failure shows its message
// in red under the PIN field; one that arrives after the sheet is gone is
// dropped.
//
// `dismiss` asks the presenter to close the sheet; it is called last in the
// sheet's handlers, so the presenter hides the sheet and destroys it later
// (deleteLater), never at once. `onPaired` must stay safe to call after the
// sheet is gone.
//
// Controls, by object name: "title", "close", "pairingUri", "hostAddress",
// "port", "pin", "error", "cancel", "pairHost" (its spinner "spinner").
class DirectConnectSheet final : public QWidget {
 public:
  static constexpr int sheetWidth = 460;

  struct Options {
    // This computer's name, read at each pairing and sent to the host as the
    // viewer's; an empty name is sent as "Computer".
    std::function<std::string()> computerName;

    // The name the system gives this computer.
    static Options forThisComputer();
  };

  DirectConnectSheet(PairingClient& client, std::function<void(const HostProfile&)> onPaired,
                     std::function<void()> dismiss, Options options, QWidget* parent = nullptr);

  // The sheet's state, for the presenter and for tests.
  bool isPairing() const { return isPairing_; }
  const std::optional<std::string>& expectedPubB64() const { return expectedPubB64_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }

 private:
  void pastedLinkChanged();
  void performPairing();
  void render();
  bool pairEnabled() const;

  PairingClient& client_;
  std::function<void(const HostProfile&)> onPaired_;
  std::function<void()> dismiss_;
  std::function<std::string()> computerName_;

  std::optional<std::string> expectedPubB64_;
  bool isPairing_ = false;
  std::optional<std::string> errorMessage_;

  QLineEdit* pairingUriField_ = nullptr;
  QLineEdit* hostField_ = nullptr;
  QLineEdit* portField_ = nullptr;
  QLineEdit* pinField_ = nullptr;
  QLabel* errorLine_ = nullptr;
  SheetButton* pairButton_ = nullptr;
};

}  // namespace varnox::ui
