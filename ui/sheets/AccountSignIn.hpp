#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace varnox::ui {

// The account operations the account sheet starts that change who is signed
// in or how: e-mail registration and login, the browser sign-ins and links,
// the password and the deletion. The sheet reads the account's state from
// the account manager itself; these operations reach the same account.
//
// Every call is made and every completion arrives on the main thread. A
// completion runs once, with null on success or the failure whose message
// the sheet shows. Like the account manager, each operation except
// `setPassword` keeps the manager's `isBusy` raised while it runs.
class AccountSignIn {
 public:
  using Finished = std::function<void(std::exception_ptr)>;

  virtual ~AccountSignIn() = default;

  // The sign-ins end signed in on success. The address is trimmed by the
  // account, the password never.
  virtual void registerEmail(const std::string& email, const std::string& password,
                             const std::optional<std::string>& name, Finished finished) = 0;
  virtual void loginEmail(const std::string& email, const std::string& password, Finished finished) = 0;
  virtual void signInWithGoogle(Finished finished) = 0;
  virtual void signInWithAppleWeb(Finished finished) = 0;
  virtual void linkGoogle(Finished finished) = 0;
  virtual void linkAppleWeb(Finished finished) = 0;
  // Ends a Google sign-in or link that waits for the browser with the
  // user's cancel; nothing when none waits.
  virtual void cancelWebAuthSession() = 0;
  // An empty current password is not sent.
  virtual void setPassword(const std::string& password, const std::optional<std::string>& currentPassword,
                           Finished finished) = 0;
  virtual void deleteAccount(Finished finished) = 0;

  // True for the user's own cancel of a browser sign-in, which the sheet
  // does not report.
  virtual bool isWebAuthCancel(const std::exception_ptr& failure) const = 0;
};

}  // namespace varnox::ui
