#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/ui/sheets/SheetTesting.hpp"
#include "ui/sheets/MacCloudAuthSheet.hpp"
#include "ui/sheets/SheetWidgets.hpp"

namespace varnox::test {
namespace {

// The account sheet on the program's account manager and the stand-in
// cloud; the sign-ins, links, password and deletion are scripted.
class AccountSheetTest : public ::testing::Test {
 protected:
  AccountSheetTest() { sheetTestMain(); }
  // The sheet goes first, and the drain then runs what is still queued while the sign-in and the
  // fixture exist. Left for later, those events could meet destroyed objects.
  ~AccountSheetTest() override {
    sheet_.reset();
    drainQtEvents();
  }

  // Can be called again within a test: a new sheet replaces the old one, while the scripted
  // sign-in with its calls and the count of dismissals carry on.
  ui::MacCloudAuthSheet& open() {
    if (!signIn_) signIn_ = std::make_unique<ScriptedSignIn>(fixture.account());
    sheet_ = std::make_unique<ui::MacCloudAuthSheet>(fixture.account(), *signIn_, [this] {
      ++dismissals;
      // Only hides the sheet, since the request comes from the sheet's own code, which still has
      // to return.
      if (sheet_) sheet_->hide();
    });
    sheet_->show();
    return *sheet_;
  }
  // Signed in as an earlier run left it, then the sheet.
  ui::MacCloudAuthSheet& openSignedIn(std::optional<CloudUser> user = std::nullopt) {
    // The order counts. The earlier sign-in is put in place before the account is first asked for,
    // and a given user is set before the sheet is built, so the sheet opens on that user.
    fixture.signInEarlier();
    fixture.account();
    if (user) fixture.account().user.set(*user);
    return open();
  }

  // Valid between `open` and `closeSheet`; outside of that there is no sheet to refer to.
  ui::MacCloudAuthSheet& sheet() { return *sheet_; }
  ScriptedSignIn& signIn() { return *signIn_; }
  QLineEdit& field(const char* name) { return child<QLineEdit>(*sheet_, name); }
  ui::SheetButton& button(const char* name) { return child<ui::SheetButton>(*sheet_, name); }
  QLabel& label(const char* name) { return child<QLabel>(*sheet_, name); }
  void type(const char* name, const std::string& text) { field(name).setText(QString::fromStdString(text)); }
  // The account tells its observers on the main thread's next turn.
  void click(const char* name) {
    QTest::mouseClick(&button(name), Qt::LeftButton);
    drainQtEvents();
  }
  // Unlike `click`, this does not drain events, so what follows sees just what the key handler did
  // by itself.
  void pressReturn(const char* name) { QTest::keyClick(&field(name), Qt::Key_Return); }
  std::string title() { return textOf(label("title")); }
  // Leaves the scripted sign-in alive, so a test can still complete a call whose sheet is gone.
  void closeSheet() { sheet_.reset(); }

  CloudAccountFixture fixture;
  int dismissals = 0;

 private:
  // Declared before `sheet_`, which is built on it, so that it is destroyed after the sheet.
  std::unique_ptr<ScriptedSignIn> signIn_;
  std::unique_ptr<ui::MacCloudAuthSheet> sheet_;
};

// Absent providers and an empty list are different inputs here: the first leaves
// `linked_providers` unset, the second sets it to a list with nothing in it.
CloudUser userWith(std::optional<std::string> name, std::optional<std::string> email,
                   std::optional<std::vector<std::string>> providers = std::nullopt) {
  CloudUser user;
  user.user_id = "user-1";
  user.name = std::move(name);
  user.email = std::move(email);
  user.linked_providers = std::move(providers);
  return user;
}

TEST_F(AccountSheetTest, TheFaceAndTitleFollowTheAccountAndTheMode) {
  open();
  EXPECT_EQ(title(), "Sign In to Varnox");
  EXPECT_FALSE(sheet().showsSignedInCard());
  EXPECT_FALSE(shown(field("displayName")));
  EXPECT_EQ(button("submit").caption().toStdString(), "Sign In");
  saveScreenshot(sheet(), "account-sign-in");

  // The same form and submit button serve both modes. Switching shows the name field and changes
  // the title and the caption.
  click("modeCreate");
  EXPECT_EQ(title(), "Create Varnox Account");
  EXPECT_TRUE(shown(field("displayName")));
  EXPECT_EQ(button("submit").caption().toStdString(), "Create Account");
  saveScreenshot(sheet(), "account-create");
}

TEST_F(AccountSheetTest, TheSubmitButtonsRuleTrimsSpacesAndTabsAndCountsCharacters) {
  open();
  struct Case {
    const char* email;
    const char* password;
    bool enabled;
  };
  // The email must not be blank after trimming spaces and tabs, and the password needs eight
  // characters, untrimmed. Eight emoji pass. Four emoji fail although they take 16 bytes and eight
  // UTF-16 units, so counting either of those would wrongly enable the button.
  const Case cases[] = {
      {"ada@example.com", "12345678", true},
      {"ada@example.com", "1234567", false},
      {" \t ", "12345678", false},
      {"\n", "12345678", true},  // line breaks count as text here
      {"  ada@example.com  ", "12345678", true},
      {"", "12345678", false},
      {"not an address", "        ", true},  // no format rule of its own
      {"ada@example.com",
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
       true},
      {"ada@example.com", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", false},
  };
  for (const Case& item : cases) {
    type("email", item.email);
    type("password", item.password);
    EXPECT_EQ(button("submit").isEnabled(), item.enabled) << "'" << item.email << "' '" << item.password << "'";
  }
  // Busy disables the three buttons, never the fields or the mode.
  click("continueWithApple");
  EXPECT_FALSE(button("submit").isEnabled());
  // The Apple sign-in was started, yet the submit button shows the progress: being busy belongs to
  // the account, not to the button that was clicked.
  EXPECT_TRUE(button("submit").isBusy());
  EXPECT_FALSE(button("continueWithApple").isEnabled());
  EXPECT_FALSE(button("continueWithGoogle").isEnabled());
  EXPECT_TRUE(field("email").isEnabled());
  EXPECT_TRUE(button("modeCreate").isEnabled());
  saveScreenshot(sheet(), "account-busy");
}

TEST_F(AccountSheetTest, SubmitSendsTheFieldsAsTypedAndTheNameOnlyWhenCreating) {
  open();
  // The button's rule trims the email just to judge it. What is sent keeps the spaces and the line
  // break, as does the password.
  type("email", "  ada@example.com\n");
  type("password", " pass word ");
  click("submit");
  ASSERT_EQ(signIn().calls.size(), 1u);
  EXPECT_EQ(signIn().last().operation, "loginEmail");
  EXPECT_EQ(signIn().last().email, "  ada@example.com\n");
  EXPECT_EQ(signIn().last().password, " pass word ");
  // Completing the call frees the account; while it is busy, the next click on submit would do
  // nothing. A failure is used because success would close the sheet.
  signIn().completeLast(failure("VarnoxCloud", 401, "Invalid email or password"));

  click("modeCreate");
  struct Case {
    const char* name;
    std::optional<std::string> sent;
  };
  // An empty name is sent as no name, but three spaces are sent as three spaces: only emptiness
  // counts, and nothing is trimmed or escaped.
  for (const Case& item : {Case{"", std::nullopt}, Case{"   ", "   "}, Case{"Ada <b>L</b>", "Ada <b>L</b>"}}) {
    type("displayName", item.name);
    click("submit");
    EXPECT_EQ(signIn().last().operation, "registerEmail");
    EXPECT_EQ(signIn().last().name, item.sent) << "'" << item.name << "'";
    signIn().completeLast(failure("VarnoxCloud", 409, "Email already registered"));
  }
  // Back in sign-in mode the name is not sent, and it is still there afterwards.
  click("modeSignIn");
  click("submit");
  EXPECT_EQ(signIn().last().operation, "loginEmail");
  // The name field still holds text at this point, so it is the mode that decides whether a name
  // goes along.
  EXPECT_EQ(signIn().last().name, std::nullopt);
  signIn().completeLast(failure("VarnoxCloud", 401, "Invalid email or password"));
  click("modeCreate");
  EXPECT_EQ(textOf(field("displayName")), "Ada <b>L</b>");
}

TEST_F(AccountSheetTest, ReturnSubmitsFromThePasswordFieldOnlyAndNeverWhileBusy) {
  open();
  type("displayName", "Ada");
  type("email", "ada@example.com");
  pressReturn("email");
  pressReturn("displayName");
  // Return in these two fields sends nothing, even though an email is already filled in.
  EXPECT_TRUE(signIn().calls.empty());

  // Not held to the button's rule: a short password still goes to the cloud.
  type("password", "short");
  ASSERT_FALSE(button("submit").isEnabled());
  pressReturn("password");
  ASSERT_EQ(signIn().calls.size(), 1u);
  EXPECT_EQ(signIn().last().password, "short");

  // A second Return while the first runs starts nothing.
  pressReturn("password");
  // The button is disabled anyway, so this shows that the Return handler has its own check for a
  // busy account.
  EXPECT_EQ(signIn().calls.size(), 1u);
  signIn().completeLast(failure("VarnoxCloud", 400, "Password must be at least 8 characters"));
  EXPECT_EQ(textOf(label("formError")), "Password must be at least 8 characters");
}

TEST_F(AccountSheetTest, FailuresShowTheirTextPlainAndKeepTheFields) {
  open();
  type("email", "ada@example.com");
  type("password", "correct horse");
  click("submit");
  // The tags must come out as typed characters. Text from the cloud is not to be read as markup.
  signIn().completeLast(failure("VarnoxCloud", 401, "<b>Invalid</b> email or password"));
  ASSERT_TRUE(shown(label("formError")));
  EXPECT_EQ(textOf(label("formError")), "<b>Invalid</b> email or password");
  EXPECT_EQ(label("formError").textFormat(), Qt::PlainText);
  EXPECT_EQ(textOf(field("email")), "ada@example.com");
  EXPECT_EQ(textOf(field("password")), "correct horse");
  EXPECT_EQ(dismissals, 0);
  saveScreenshot(sheet(), "account-sign-in-failed");

  // Each action clears the old line first; only the browser's own cancel stays silent.
  struct Case {
    const char* button;
    std::exception_ptr failure;
    std::optional<std::string> shownText;
  };
  // Silence depends on the kind of error, not on its words: the browser's own cancel shows
  // nothing, while a cloud error that also says "cancelled" is shown.
  const Case cases[] = {
      {"continueWithGoogle", webAuthCancel(), std::nullopt},
      {"continueWithApple", webAuthCancel(), std::nullopt},
      {"continueWithGoogle", failure("VarnoxCloud", 400, "Google sign-in was cancelled."),
       "Google sign-in was cancelled."},
      {"continueWithApple", failure("VarnoxCloud", 408, "Timed out waiting for Apple sign-in in browser."),
       "Timed out waiting for Apple sign-in in browser."},
      {"continueWithGoogle", failure("VarnoxWebAuth", 2, "The browser could not be opened."),
       "The browser could not be opened."},
  };
  for (const Case& item : cases) {
    click(item.button);
    // Checked before the call is completed, so the line is cleared by the start of the action and
    // not by its result. The first round finds the password failure from above still showing.
    EXPECT_FALSE(shown(label("formError"))) << item.button;
    signIn().completeLast(item.failure);
    EXPECT_EQ(shown(label("formError")), item.shownText.has_value()) << item.button;
    if (item.shownText) {
      EXPECT_EQ(textOf(label("formError")), *item.shownText);
    }
  }
}

TEST_F(AccountSheetTest, TheGoogleWaitCanBeCancelledFromTheSheet) {
  open();
  EXPECT_FALSE(shown(child<QWidget>(sheet(), "googleWait")));
  click("continueWithGoogle");
  EXPECT_TRUE(shown(child<QWidget>(sheet(), "googleWait")));
  saveScreenshot(sheet(), "account-google-wait");
  QTest::mouseClick(&child<QAbstractButton>(child<QWidget>(sheet(), "googleWait"), "cancelGoogle"), Qt::LeftButton);
  // The cancel is passed on to the sign-in, which then holds no open call. The sheet has to return
  // to rest on its own: no wait panel, no error and an account that is free again.
  EXPECT_EQ(signIn().cancels, 1);
  EXPECT_TRUE(signIn().calls.empty());
  EXPECT_FALSE(shown(child<QWidget>(sheet(), "googleWait")));
  EXPECT_FALSE(shown(label("formError")));
  EXPECT_FALSE(fixture.account().isBusy.get());
  EXPECT_TRUE(button("continueWithGoogle").isEnabled());
}

TEST_F(AccountSheetTest, ASuccessfulSignInClosesTheSheetAndALateOneChangesNothing) {
  open();
  click("continueWithApple");
  // Without an argument the call succeeds, and the sheet asks to be closed.
  signIn().completeLast();
  EXPECT_EQ(dismissals, 1);

  open();
  type("email", "ada@example.com");
  type("password", "correct horse");
  click("submit");
  // The callback is copied out so that it can be called directly once the sheet is destroyed.
  ScriptedSignIn::Finished late = signIn().last().finished;
  closeSheet();
  // A null error means success, which would raise the count to 2 if it still reached a sheet. The
  // failure after it must find no label to write to either.
  late(nullptr);
  late(failure("VarnoxCloud", 500, "Server returned HTTP 500"));
  EXPECT_EQ(dismissals, 1);
}

TEST_F(AccountSheetTest, TheCardNamesTheUser) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::string title;
    std::optional<std::string> subtitle;
  };
  // The title is the name, else the email, else "Varnox User". A missing value moves on to the
  // next, an empty one does not: the name "" gives an empty title. The subtitle is the email, even
  // when the title already shows it, and is hidden without one.
  const Case cases[] = {
      {"Ada", "ada@example.com", "Ada", "ada@example.com"},
      {std::nullopt, "ada@example.com", "ada@example.com", "ada@example.com"},
      {std::nullopt, std::nullopt, "Varnox User", std::nullopt},
      {"", "ada@example.com", "", "ada@example.com"},
      {"<i>Ada</i>\nLovelace", std::nullopt, "<i>Ada</i>\nLovelace", std::nullopt},
  };
  openSignedIn();
  EXPECT_EQ(title(), "Varnox Account");
  EXPECT_TRUE(sheet().showsSignedInCard());
  for (const Case& item : cases) {
    fixture.account().user.set(userWith(item.name, item.email));
    // Observers hear of the new user on the next turn, so without this the labels would still name
    // the previous one.
    drainQtEvents();
    EXPECT_EQ(textOf(label("userTitle")), item.title);
    EXPECT_EQ(label("userTitle").textFormat(), Qt::PlainText);
    EXPECT_EQ(shown(label("userSubtitle")), item.subtitle.has_value());
    if (item.subtitle) {
      EXPECT_EQ(textOf(label("userSubtitle")), *item.subtitle);
    }
  }
}

TEST_F(AccountSheetTest, TheLinkedMethodsDecideTheBadgesAndButtons) {
  struct Case {
    std::optional<std::vector<std::string>> providers;
    bool apple, google, password;
  };
  // An unset list and an empty one look the same on the card. Provider names are matched without
  // regard to case, and an unknown one such as "github" changes nothing.
  const Case cases[] = {
      {std::nullopt, false, false, false},
      {std::vector<std::string>{}, false, false, false},
      {std::vector<std::string>{"Apple", "GOOGLE"}, true, true, false},
      {std::vector<std::string>{"password", "github"}, false, false, true},
  };
  openSignedIn();
  for (const Case& item : cases) {
    fixture.account().user.set(userWith("Ada", "ada@example.com", item.providers));
    drainQtEvents();
    // Opens the editor, as the field for the current password can be seen only there; the click at
    // the end of the round closes it again for the next user.
    click("passwordToggle");
    EXPECT_EQ(child<QWidget>(sheet(), "badgeApple").property("linked").toBool(), item.apple);
    EXPECT_EQ(child<QWidget>(sheet(), "badgeGoogle").property("linked").toBool(), item.google);
    EXPECT_EQ(child<QWidget>(sheet(), "badgePassword").property("linked").toBool(), item.password);
    EXPECT_EQ(shown(button("linkApple")), !item.apple);
    EXPECT_EQ(shown(button("linkGoogle")), !item.google);
    EXPECT_EQ(button("passwordToggle").caption().toStdString(), item.password ? "Change Password" : "Set Password");
    // An account without a password has no current one to ask for, so the field is left out.
    EXPECT_EQ(shown(field("currentPassword")), item.password);
    saveScreenshot(sheet(), item.password ? "account-card-password" : "account-card");
    click("passwordToggle");
  }
}

TEST_F(AccountSheetTest, TheLiveBadgeFollowsTheSignallingSocket) {
  openSignedIn();
  // Being signed in is not enough for the live badge: no socket has been connected yet.
  EXPECT_EQ(textOf(label("liveText")), "Reconnecting…");
  fixture.account().connectWebSocket();
  ASSERT_TRUE(runQtEventsUntil([&] { return textOf(label("liveText")) == "Cloud Live"; }));
  saveScreenshot(sheet(), "account-card-live");
  // The cloud ends the connection here, not the account, so the badge must notice the loss by
  // itself.
  fixture.cloud.dropSockets();
  ASSERT_TRUE(runQtEventsUntil([&] { return textOf(label("liveText")) == "Reconnecting…"; }));
  // Lets go of the socket before the fixture is torn down.
  fixture.account().disconnectWebSocket();
}

TEST_F(AccountSheetTest, LinkingReportsInTheCardsLines) {
  openSignedIn(userWith("Ada", "ada@example.com", std::vector<std::string>{"password"}));
  click("passwordToggle");
  // With 14 characters the password passes the rule of eight, so in the loop Save Password can be
  // disabled only by the busy account.
  type("newPassword", "a new password");
  struct Case {
    const char* button;
    std::exception_ptr failure;
    std::optional<std::string> status;
    std::optional<std::string> error;
  };
  // The order mixes errors, successes and a silent cancel, so that a success follows an error and
  // an error follows a success. A line left over from the round before would show up.
  const Case cases[] = {
      {"linkApple", failure("VarnoxCloud", 409, "Apple ID already linked to another account"), std::nullopt,
       "Apple ID already linked to another account"},
      {"linkGoogle", nullptr, "Google account linked.", std::nullopt},
      {"linkGoogle", webAuthCancel(), std::nullopt, std::nullopt},
      {"linkApple", nullptr, "Apple ID linked.", std::nullopt},
      {"linkGoogle", failure("VarnoxCloud", 400, "Google sign-in was cancelled."), std::nullopt,
       "Google sign-in was cancelled."},
  };
  for (const Case& item : cases) {
    click(item.button);
    // Both lines are cleared, and the links and Save Password wait for the account.
    EXPECT_FALSE(shown(label("cardStatus")));
    EXPECT_FALSE(shown(label("cardError")));
    EXPECT_FALSE(button("linkApple").isEnabled());
    EXPECT_FALSE(button("linkGoogle").isEnabled());
    EXPECT_FALSE(button("savePassword").isEnabled());
    // The editor can still be opened and closed while a link is running; it is the actions that
    // wait.
    EXPECT_TRUE(button("passwordToggle").isEnabled());
    signIn().completeLast(item.failure);
    drainQtEvents();
    EXPECT_EQ(shown(label("cardStatus")), item.status.has_value()) << item.button;
    if (item.status) {
      EXPECT_EQ(textOf(label("cardStatus")), *item.status);
    }
    EXPECT_EQ(shown(label("cardError")), item.error.has_value()) << item.button;
    if (item.error) {
      EXPECT_EQ(textOf(label("cardError")), *item.error);
    }
    EXPECT_TRUE(button("savePassword").isEnabled());
  }
  // The refreshed user lists the provider: its badge turns and its button goes.
  fixture.account().user.set(userWith("Ada", "ada@example.com", std::vector<std::string>{"password", "google"}));
  // The Google link already succeeded in the loop and its button was still used afterwards. Badges
  // and buttons follow the user's list of providers, not the result of the linking call.
  drainQtEvents();
  EXPECT_FALSE(shown(button("linkGoogle")));
  EXPECT_TRUE(child<QWidget>(sheet(), "badgeGoogle").property("linked").toBool());
}

TEST_F(AccountSheetTest, ThePasswordEditorSavesWhatWasTypedAndKeepsItOnFailure) {
  openSignedIn(userWith("Ada", "ada@example.com", std::vector<std::string>{"password"}));
  click("passwordToggle");
  struct Case {
    const char* typed;
    bool enabled;
  };
  // Seven "é" take 14 bytes and still fail, eight pass: characters are counted. Spaces count like
  // any other character.
  for (const Case& item : {Case{"1234567", false}, Case{"12345678", true}, Case{"        ", true},
                           Case{"ééééééé", false}, Case{"éééééééé", true}}) {
    type("newPassword", item.typed);
    EXPECT_EQ(button("savePassword").isEnabled(), item.enabled) << item.typed;
  }
  // Closing with the toggle keeps the fields; Cancel empties them.
  type("currentPassword", "old one");
  click("passwordToggle");
  click("passwordToggle");
  EXPECT_EQ(textOf(field("currentPassword")), "old one");
  click("cancelPassword");
  EXPECT_FALSE(shown(field("newPassword")));
  click("passwordToggle");
  EXPECT_EQ(textOf(field("currentPassword")), "");
  EXPECT_EQ(textOf(field("newPassword")), "");

  // An empty current password is not sent; a failure keeps the editor as typed.
  type("newPassword", " new pass ");
  click("savePassword");
  ASSERT_EQ(signIn().last().operation, "setPassword");
  EXPECT_EQ(signIn().last().password, " new pass ");
  // The field was emptied by Cancel above, and an empty field is sent as no value instead of an
  // empty string.
  EXPECT_EQ(signIn().last().currentPassword, std::nullopt);
  EXPECT_TRUE(button("savePassword").isEnabled());  // the password change does not make the account busy
  // The fields stay open for typing during the call, so the failure must keep this newer text and
  // not put back what was sent.
  type("newPassword", "changed meanwhile");
  signIn().completeLast(failure("VarnoxCloud", 403, "Current password is incorrect"));
  EXPECT_EQ(textOf(label("cardError")), "Current password is incorrect");
  EXPECT_TRUE(shown(field("newPassword")));
  EXPECT_EQ(textOf(field("newPassword")), "changed meanwhile");
  saveScreenshot(sheet(), "account-password-failed");

  type("currentPassword", "correct horse");
  click("savePassword");
  EXPECT_EQ(signIn().last().currentPassword, std::optional<std::string>("correct horse"));
  // The old error goes when saving starts, before its result is known.
  EXPECT_FALSE(shown(label("cardError")));
  signIn().completeLast();
  // Success closes the editor and empties both fields, so no password is left in them when it is
  // opened again.
  EXPECT_FALSE(shown(field("newPassword")));
  EXPECT_EQ(textOf(label("cardStatus")), "Password updated.");
  click("passwordToggle");
  EXPECT_EQ(textOf(field("currentPassword")), "");
  EXPECT_EQ(textOf(field("newPassword")), "");
}

TEST_F(AccountSheetTest, SignOutShowsTheFormWhileTheCloudIsToldThenCloses) {
  openSignedIn();
  // Holds back the cloud's answer, which keeps the state between the click and the reply in place
  // long enough to be checked.
  fixture.cloud.holdRoute("POST", "/v1/auth/logout");
  click("signOut");
  EXPECT_FALSE(sheet().showsSignedInCard());
  EXPECT_TRUE(shown(child<QWidget>(sheet(), "authForm")));
  EXPECT_EQ(title(), "Sign In to Varnox");
  ASSERT_TRUE(runQtEventsUntil([&] { return fixture.cloud.heldCount("POST", "/v1/auth/logout") == 1; }));
  // The request has arrived but is unanswered, so the sheet must still be open, already showing
  // the sign-in form.
  EXPECT_EQ(dismissals, 0);
  fixture.cloud.releaseRoute("POST", "/v1/auth/logout");
  ASSERT_TRUE(runQtEventsUntil([&] { return dismissals == 1; }));
  EXPECT_FALSE(fixture.account().isSignedIn());
}

TEST_F(AccountSheetTest, DeletionAsksFirstAndReportsAFailureInTheCard) {
  openSignedIn();
  click("deleteAccount");
  // The click has returned with the dialog still open, so the sheet must not wait inside the click
  // handler for an answer; if it did, the test would hang there.
  QMessageBox* dialog = sheet().findChild<QMessageBox*>("deleteConfirm");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->text().toStdString(), "Permanently delete your Varnox account?");
  // Return and Escape keep the account.
  EXPECT_EQ(dialog->defaultButton()->objectName().toStdString(), "cancelDelete");
  // Return presses the default button, so a hasty key press must not start a deletion.
  QTest::keyClick(dialog, Qt::Key_Return);
  drainQtEvents();
  EXPECT_TRUE(signIn().calls.empty());

  click("deleteAccount");
  // Looked up anew for the second click, because the earlier dialog was closed and its pointer may
  // no longer be valid.
  dialog = sheet().findChild<QMessageBox*>("deleteConfirm");
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QAbstractButton*>("deleteForever")->click();
  drainQtEvents();
  ASSERT_EQ(signIn().last().operation, "deleteAccount");
  signIn().completeLast(failure("VarnoxCloud", 500, "Server returned HTTP 500"));
  EXPECT_EQ(textOf(label("cardError")), "Server returned HTTP 500");
  // After a failed deletion the account still exists, so the card stays open with the reason.
  EXPECT_EQ(dismissals, 0);
  saveScreenshot(sheet(), "account-delete-failed");

  click("deleteAccount");
  sheet().findChild<QMessageBox*>("deleteConfirm")->findChild<QAbstractButton*>("deleteForever")->click();
  drainQtEvents();
  // The deletion does not clear the earlier error before it starts.
  EXPECT_TRUE(shown(label("cardError")));
  // Success closes the sheet even with the earlier error still on the card.
  signIn().completeLast();
  EXPECT_EQ(dismissals, 1);
}

TEST_F(AccountSheetTest, DoneClosesAtOnceAndALateResultChangesNothing) {
  openSignedIn();
  click("linkGoogle");
  // Done works while the link is still running; it does not wait for the account.
  click("done");
  EXPECT_EQ(dismissals, 1);
  closeSheet();
  // The call outlives its sheet. Its end must still free the account, or a sheet opened later
  // would find it busy for good.
  signIn().completeLast(failure("VarnoxCloud", 500, "Server returned HTTP 500"));
  EXPECT_FALSE(fixture.account().isBusy.get());
}

}  // namespace
}  // namespace varnox::test
