#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/VarnoxAccountManager.hpp"
#include "core/cloud/CloudUser.hpp"

class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QMessageBox;
class QScrollArea;

namespace varnox::ui {

class ElidedLabel;
class SheetButton;
class SheetHeader;

// The cloud account sheet, 460 points wide. While nobody is signed in it
// shows the sign-in form (Apple, Google, or e-mail with a password, to sign
// in or to create an account); while a user is signed in, the signed-in card
// (who, the live connection, linked sign-in methods, the password editor,
// deletion, sign-out). The face follows the account live.
//
// The sheet only observes the account manager and calls it; every failure of
// a call it makes is shown in its red error line as the failure's message, except
// the user's own cancel of a browser sign-in. A completion that arrives after
// the sheet is gone changes nothing; the account finishes the work itself.
//
// `dismiss` asks the presenter to close the sheet. It is called from the
// sheet's own handlers, last, so the presenter hides the sheet and destroys
// it later (deleteLater), never at once.
//
// Controls, by object name: "title", "close"; the form: "continueWithApple",
// "continueWithGoogle", "modeSignIn", "modeCreate", "displayName", "email",
// "password", "formError", "submit"; while a Google sign-in waits for the
// browser: "googleWait" with "cancelGoogle"; the card: "userTitle",
// "userSubtitle", "liveBadge", "badgeApple", "badgeGoogle", "badgePassword"
// (property "linked"), "linkApple", "linkGoogle", "passwordToggle",
// "currentPassword", "newPassword", "cancelPassword", "savePassword",
// "cardStatus", "cardError", "deleteAccount", "signOut", "done"; the
// deletion dialog "deleteConfirm" with "deleteForever" and "cancelDelete".
class CloudAuthSheet final : public QWidget {
 public:
  static constexpr int sheetWidth = 460;
  static constexpr int cardMaxHeight = 520;

  CloudAuthSheet(VarnoxAccountManager& account, std::function<void()> dismiss, QWidget* parent = nullptr);

  // The sheet's state, for the presenter and for tests.
  bool isCreatingAccount() const { return isCreatingAccount_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  const std::optional<std::string>& statusMessage() const { return statusMessage_; }
  bool showsSignedInCard() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fitCardScroll();
  class ProviderBadge;

  QWidget* authFormBody();
  QWidget* signedInBody();
  QWidget* googleWaitRow(const char* objectName);

  void render();
  void renderForm();
  void renderCard(const CloudUser& user);
  bool submitEnabled() const;

  // The form.
  void handleAppleSignInWeb();
  void handleGoogleSignIn();
  void submitAuth();
  void setCreatingAccount(bool creating);
  // The card.
  void handleAppleLinkWeb();
  void handleGoogleLink();
  void togglePasswordEditor();
  void cancelPasswordEditor();
  void submitSetPassword();
  void askToDelete();
  void deleteAccountForever();
  void signOut();

  // Completions of the account's work: each runs only while the sheet exists.
  // The user's cancel of a browser sign-in is silent where `cancelIsSilent`;
  // `google` counts the call among those that wait for the browser.
  VarnoxAccountManager::Finished signInFinished(bool cancelIsSilent, bool google);
  VarnoxAccountManager::Finished linkFinished(std::string_view linkedText, bool google);
  void showFailure(const std::exception_ptr& failure);
  void dismissSheet();

  VarnoxAccountManager& account_;
  std::function<void()> dismiss_;

  bool isCreatingAccount_ = false;
  std::optional<std::string> errorMessage_;
  std::optional<std::string> statusMessage_;
  bool showDeleteConfirm_ = false;
  bool showPasswordEditor_ = false;
  // Google sign-ins and links started here that still wait for their end.
  int googleWaits_ = 0;

  SheetHeader* header_ = nullptr;
  QWidget* form_ = nullptr;
  SheetButton* appleButton_ = nullptr;
  SheetButton* googleButton_ = nullptr;
  QWidget* formGoogleWait_ = nullptr;
  QLineEdit* nameField_ = nullptr;
  QLineEdit* emailField_ = nullptr;
  QLineEdit* passwordField_ = nullptr;
  QLabel* formError_ = nullptr;
  SheetButton* submitButton_ = nullptr;
  SheetButton* modeSignIn_ = nullptr;
  SheetButton* modeCreate_ = nullptr;

  QScrollArea* cardScroll_ = nullptr;
  QWidget* card_ = nullptr;
  ElidedLabel* userTitle_ = nullptr;
  ElidedLabel* userSubtitle_ = nullptr;
  QLabel* liveDot_ = nullptr;
  QLabel* liveText_ = nullptr;
  ProviderBadge* appleBadge_ = nullptr;
  ProviderBadge* googleBadge_ = nullptr;
  ProviderBadge* passwordBadge_ = nullptr;
  SheetButton* linkApple_ = nullptr;
  SheetButton* linkGoogle_ = nullptr;
  SheetButton* passwordToggle_ = nullptr;
  QWidget* cardGoogleWait_ = nullptr;
  QWidget* passwordEditor_ = nullptr;
  QLineEdit* currentPassword_ = nullptr;
  QLineEdit* newPassword_ = nullptr;
  SheetButton* savePassword_ = nullptr;
  QLabel* cardStatus_ = nullptr;
  QLabel* cardError_ = nullptr;
  QPointer<QMessageBox> deleteConfirm_;
};

}  // namespace varnox::ui
