/*
 * Exercises the account sheet by typing and clicking in its widgets, with a real account manager
 * behind it and a cloud whose routes a test can hold, release or make fail. A click starts an
 * operation in the account; its result comes back through the event loop, so tests pump events
 * until idle() or until a line, badge or dismissal appears. Completed sign-ins, sign-out and
 * deletion ask to be dismissed once, whereas failures leave the sheet open with their text.
 * Holding a route freezes an operation midway, which makes busy states and late results
 * observable.
 */
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/ui/sheets/SheetTesting.hpp"
#include "ui/sheets/CloudAuthSheet.hpp"
#include "ui/sheets/SheetWidgets.hpp"

namespace varnox::test {
namespace {

constexpr char login[] = "/v1/auth/login";
constexpr char registration[] = "/v1/auth/register";

// The account sheet on the program's account manager and the stand-in cloud.
class AccountSheetTest : public ::testing::Test {
 protected:
  AccountSheetTest() { sheetTestMain(); }
  ~AccountSheetTest() override {
    // The sheet goes before the events are drained: whatever is still queued then runs without it,
    // but while the account and the cloud still exist.
    sheet_.reset();
    fixture.cloud.clearFailures();
    drainQtEvents();
  }

  ui::CloudAuthSheet& open() {
    // The callback hides the sheet and does not destroy it, since the sheet's own code may be what
    // is calling. The count goes up even with no sheet left, so a late dismissal is noticed in the
    // tests that close it early.
    sheet_ = std::make_unique<ui::CloudAuthSheet>(fixture.account(), [this] {
      ++dismissals;
      if (sheet_) sheet_->hide();
    });
    sheet_->show();
    return *sheet_;
  }
  // Signed in as an earlier run left it, then the sheet.
  ui::CloudAuthSheet& openSignedIn() {
    fixture.signInEarlier();
    fixture.account();
    return open();
  }

  ui::CloudAuthSheet& sheet() { return *sheet_; }
  VarnoxAccountManager& account() { return fixture.account(); }
  QLineEdit& field(const char* name) { return child<QLineEdit>(*sheet_, name); }
  ui::SheetButton& button(const char* name) { return child<ui::SheetButton>(*sheet_, name); }
  QLabel& label(const char* name) { return child<QLabel>(*sheet_, name); }
  // Replaces the whole text in one step, also in a field that is hidden at the time. setText()
  // raises textChanged but not textEdited.
  void type(const char* name, const std::string& text) { field(name).setText(QString::fromStdString(text)); }
  // The account tells its observers on the main thread's next turn.
  void click(const char* name) {
    // Tests that must see the sheet before those observers run call QTest::mouseClick directly and
    // skip the drain.
    QTest::mouseClick(&button(name), Qt::LeftButton);
    drainQtEvents();
  }
  // Runs no events afterwards; the caller drains or waits.
  void pressReturn(const char* name) { QTest::keyClick(&field(name), Qt::Key_Return); }
  std::string title() { return textOf(label("title")); }
  void closeSheet() { sheet_.reset(); }
  // True at once when nothing runs, false if the account stays busy. The password change does not
  // set isBusy, so its tests wait for a line of the card instead.
  bool idle() {
    return runQtEventsUntil([&] { return !account().isBusy.get(); });
  }
  void setUser(std::optional<std::string> name, std::optional<std::string> email,
               std::optional<std::vector<std::string>> providers = std::nullopt) {
    // Needs a signed-in user. Fields not named here keep their values, but the providers are
    // overwritten even when the argument is left out, which makes the list absent rather than
    // unchanged.
    CloudUser user = *account().user.get();
    user.name = std::move(name);
    user.email = std::move(email);
    user.linked_providers = std::move(providers);
    account().user.set(user);
    drainQtEvents();
  }

  CloudAccountFixture fixture;
  int dismissals = 0;

 private:
  std::unique_ptr<ui::CloudAuthSheet> sheet_;
};

TEST_F(AccountSheetTest, TheFaceAndTitleFollowTheAccountAndTheMode) {
  open();
  EXPECT_EQ(title(), "Sign In to Varnox");
  EXPECT_FALSE(sheet().showsSignedInCard());
  EXPECT_FALSE(shown(field("displayName")));
  EXPECT_EQ(button("submit").caption().toStdString(), "Sign In");
  saveScreenshot(sheet(), "account-sign-in");

  click("modeCreate");
  EXPECT_EQ(title(), "Create Varnox Account");
  EXPECT_TRUE(shown(field("displayName")));
  EXPECT_EQ(button("submit").caption().toStdString(), "Create Account");
  saveScreenshot(sheet(), "account-create");
}

TEST_F(AccountSheetTest, CreatingAnAccountSignsInAndClosesTheSheet) {
  open();
  click("modeCreate");
  // The markup has to travel as plain characters to the cloud and back into the user's name.
  type("displayName", "Ada <b>L</b>");
  type("email", "  ada@example.com\n");
  type("password", " correct horse ");
  click("submit");
  EXPECT_TRUE(button("submit").isBusy());
  ASSERT_TRUE(runQtEventsUntil([&] { return dismissals == 1; }));
  EXPECT_TRUE(account().isSignedIn());
  EXPECT_EQ(account().user.get()->name, std::optional<std::string>("Ada <b>L</b>"));
  // The sheet passes what was typed; the account trims the address and never the password.
  const nlohmann::json body = fixture.lastBody(registration);
  EXPECT_EQ(body["email"], "ada@example.com");
  EXPECT_EQ(body["password"], " correct horse ");
  EXPECT_EQ(body["name"], "Ada <b>L</b>");
  EXPECT_FALSE(account().isBusy.get());
}

TEST_F(AccountSheetTest, TheNameGoesOnlyWithARegistrationAndOnlyWhenTyped) {
  // A count of -1 keeps a refusal in force, and this test needs that: it registers twice. Refusals
  // also keep the sheet open, so all attempts go through the same fields.
  fixture.cloud.failRoute("POST", registration, 409, "Email already registered", -1);
  fixture.cloud.failRoute("POST", login, 401, "Invalid email or password", -1);
  open();
  type("email", "ada@example.com");
  type("password", "correct horse");
  click("modeCreate");
  // A name of blanks counts as not typed, so the key is left out of the body and not sent empty.
  for (const char* name : {"", "   "}) {
    type("displayName", name);
    click("submit");
    ASSERT_TRUE(idle());
    EXPECT_FALSE(fixture.lastBody(registration).contains("name")) << "'" << name << "'";
    EXPECT_EQ(textOf(label("formError")), "Email already registered");
  }
  // Back in sign-in mode the name is not sent, and it is still there afterwards.
  type("displayName", "Ada");
  click("modeSignIn");
  click("submit");
  ASSERT_TRUE(idle());
  EXPECT_FALSE(fixture.lastBody(login).contains("name"));
  EXPECT_EQ(textOf(label("formError")), "Invalid email or password");
  click("modeCreate");
  EXPECT_EQ(textOf(field("displayName")), "Ada");
}

TEST_F(AccountSheetTest, AWrongPasswordShowsTheCloudsTextPlainAndKeepsTheFields) {
  fixture.cloud.createAccount("ada@example.com", "correct horse", "Ada");
  open();
  type("email", "ada@example.com");
  type("password", "wrong horse");
  click("submit");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(shown(label("formError")));
  // The cloud words this refusal itself, so just its presence is checked.
  EXPECT_FALSE(textOf(label("formError")).empty());
  EXPECT_EQ(textOf(field("email")), "ada@example.com");
  EXPECT_EQ(textOf(field("password")), "wrong horse");
  EXPECT_EQ(dismissals, 0);
  EXPECT_FALSE(account().isSignedIn());

  fixture.cloud.failRoute("POST", login, 401, "<b>Invalid</b> email or password", 1);
  // No drain here: the old error has to vanish within the click, before any reply could hide or
  // replace it.
  QTest::mouseClick(&button("submit"), Qt::LeftButton);
  EXPECT_FALSE(shown(label("formError")));  // cleared as the attempt starts
  ASSERT_TRUE(idle());
  EXPECT_EQ(textOf(label("formError")), "<b>Invalid</b> email or password");
  EXPECT_EQ(label("formError").textFormat(), Qt::PlainText);
  saveScreenshot(sheet(), "account-sign-in-failed");

  // The forced refusal was for one request; this one reaches the real password check.
  type("password", "correct horse");
  click("submit");
  ASSERT_TRUE(runQtEventsUntil([&] { return dismissals == 1; }));
  EXPECT_TRUE(account().isSignedIn());
}

TEST_F(AccountSheetTest, TheSubmitButtonsRuleTrimsSpacesAndTabsAndCountsCharacters) {
  open();
  struct Case {
    const char* email;
    const char* password;
    bool enabled;
  };
  // The email needs something left after spaces and tabs are cut from its ends. The password needs
  // eight characters, untrimmed, and an emoji counts as one: eight emoji pass, while four are
  // refused although they make 8 UTF-16 units and 16 bytes, so neither QString::size() nor the
  // byte length would do.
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
  fixture.cloud.holdRoute("POST", login);
  type("email", "ada@example.com");
  type("password", "correct horse");
  click("submit");
  ASSERT_TRUE(account().isBusy.get());
  EXPECT_FALSE(button("submit").isEnabled());
  EXPECT_TRUE(button("submit").isBusy());
  EXPECT_FALSE(button("continueWithApple").isEnabled());
  EXPECT_FALSE(button("continueWithGoogle").isEnabled());
  EXPECT_TRUE(field("email").isEnabled());
  EXPECT_TRUE(button("modeCreate").isEnabled());
  saveScreenshot(sheet(), "account-busy");
  fixture.cloud.releaseRoute("POST", login);
  ASSERT_TRUE(idle());
}

TEST_F(AccountSheetTest, ReturnSubmitsFromThePasswordFieldOnlyAndNeverWhileBusy) {
  open();
  type("displayName", "Ada");
  type("email", "ada@example.com");
  pressReturn("email");
  pressReturn("displayName");
  drainQtEvents();
  EXPECT_EQ(fixture.cloud.requestCount("POST", login), 0);

  // Not held to the button's rule: a short password still goes to the cloud.
  fixture.cloud.holdRoute("POST", login);
  type("password", "short");
  // Makes sure the button itself would refuse, so the request below can come only from Return.
  ASSERT_FALSE(button("submit").isEnabled());
  pressReturn("password");
  // Waits until the first request is at the cloud, so the second Return surely falls into the busy
  // time.
  ASSERT_TRUE(runQtEventsUntil([&] { return fixture.cloud.heldCount("POST", login) == 1; }));
  // A second Return while the first runs starts nothing.
  pressReturn("password");
  fixture.cloud.releaseRoute("POST", login);
  ASSERT_TRUE(idle());
  EXPECT_EQ(fixture.cloud.requestCount("POST", login), 1);
  EXPECT_EQ(fixture.lastBody(login)["password"], "short");
  EXPECT_TRUE(shown(label("formError")));
}

TEST_F(AccountSheetTest, GoogleSignsInThroughTheBrowserAndItsCancelIsSilent) {
  open();
  fixture.browser->follows = false;  // the user leaves the page open
  click("continueWithGoogle");
  EXPECT_TRUE(shown(child<QWidget>(sheet(), "googleWait")));
  EXPECT_FALSE(button("continueWithApple").isEnabled());
  saveScreenshot(sheet(), "account-google-wait");
  // Looked up inside its own wait row, because the linking row of the card, linkGoogleWait, has a
  // cancelGoogle button too.
  QTest::mouseClick(&child<QAbstractButton>(child<QWidget>(sheet(), "googleWait"), "cancelGoogle"), Qt::LeftButton);
  ASSERT_TRUE(idle());
  drainQtEvents();
  EXPECT_FALSE(shown(child<QWidget>(sheet(), "googleWait")));
  // A cancel by the user is no failure, so it leaves no error, unlike the refusal further down.
  EXPECT_FALSE(shown(label("formError")));
  EXPECT_TRUE(button("continueWithGoogle").isEnabled());
  EXPECT_EQ(dismissals, 0);

  // The cloud's refusal is shown as it says it.
  fixture.browser->follows = true;
  // Refused once; the third attempt then goes through with the same browser.
  fixture.cloud.failRoute("POST", "/v1/auth/oauth", 403, "Google account is not allowed", 1);
  click("continueWithGoogle");
  ASSERT_TRUE(runQtEventsUntil([&] { return shown(label("formError")); }));
  EXPECT_EQ(textOf(label("formError")), "Google account is not allowed");

  click("continueWithGoogle");
  EXPECT_FALSE(shown(label("formError")));
  ASSERT_TRUE(runQtEventsUntil([&] { return dismissals == 1; }));
  EXPECT_TRUE(account().isSignedIn());
  EXPECT_EQ(account().user.get()->linked_providers, std::optional<std::vector<std::string>>({"google"}));
}

TEST_F(AccountSheetTest, AppleSignsInThroughTheBrowser) {
  open();
  click("continueWithApple");
  ASSERT_TRUE(runQtEventsUntil([&] { return dismissals == 1; }));
  EXPECT_TRUE(account().isSignedIn());
  EXPECT_EQ(account().user.get()->linked_providers, std::optional<std::vector<std::string>>({"apple"}));
}

TEST_F(AccountSheetTest, ASignInThatEndsAfterTheSheetClosedCompletesInTheAccount) {
  fixture.cloud.createAccount("ada@example.com", "correct horse", "Ada");
  // Held so that the sheet can be closed and destroyed while the request is still under way.
  fixture.cloud.holdRoute("POST", login);
  open();
  type("email", "ada@example.com");
  type("password", "correct horse");
  click("submit");
  ASSERT_TRUE(runQtEventsUntil([&] { return fixture.cloud.heldCount("POST", login) == 1; }));
  QTest::mouseClick(&child<QAbstractButton>(sheet(), "close"), Qt::LeftButton);
  EXPECT_EQ(dismissals, 1);
  closeSheet();
  fixture.cloud.releaseRoute("POST", login);
  ASSERT_TRUE(runQtEventsUntil([&] { return account().isSignedIn() && !account().isBusy.get(); }));
  // The finished sign-in would normally dismiss the sheet. With the sheet destroyed, its callback
  // must not be called a second time.
  EXPECT_EQ(dismissals, 1);
}

TEST_F(AccountSheetTest, TheCardNamesTheUser) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::string title;
    std::optional<std::string> subtitle;
  };
  // The title is the name if there is one, else the email, else "Varnox User". Only an absent name
  // falls through: an empty one is shown as it is, giving an empty title. The subtitle is the
  // email whenever present, even when the title already shows it.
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
  // One open sheet goes through all cases, so each also checks that nothing is left over from the
  // one before.
  for (const Case& item : cases) {
    setUser(item.name, item.email);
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
  // Provider names match regardless of case, unknown ones such as "github" are passed over, and an
  // absent list acts like an empty one.
  const Case cases[] = {
      {std::nullopt, false, false, false},
      {std::vector<std::string>{}, false, false, false},
      {std::vector<std::string>{"Apple", "GOOGLE"}, true, true, false},
      {std::vector<std::string>{"password", "github"}, false, false, true},
  };
  openSignedIn();
  for (const Case& item : cases) {
    setUser("Ada", "ada@example.com", item.providers);
    // Opens the editor so the current-password field can be judged; it appears just where there is
    // a password to replace. The toggle at the end of the pass closes it, or the next case would
    // start with it open and close it here.
    click("passwordToggle");
    EXPECT_EQ(child<QWidget>(sheet(), "badgeApple").property("linked").toBool(), item.apple);
    EXPECT_EQ(child<QWidget>(sheet(), "badgeGoogle").property("linked").toBool(), item.google);
    EXPECT_EQ(child<QWidget>(sheet(), "badgePassword").property("linked").toBool(), item.password);
    EXPECT_EQ(shown(button("linkApple")), !item.apple);
    EXPECT_EQ(shown(button("linkGoogle")), !item.google);
    EXPECT_EQ(button("passwordToggle").caption().toStdString(), item.password ? "Change Password" : "Set Password");
    EXPECT_EQ(shown(field("currentPassword")), item.password);
    saveScreenshot(sheet(), item.password ? "account-card-password" : "account-card");
    click("passwordToggle");
  }
}

TEST_F(AccountSheetTest, TheLiveBadgeFollowsTheSignallingSocket) {
  openSignedIn();
  // Being signed in is not enough for the live badge: without a signalling socket it shows the
  // reconnecting text.
  EXPECT_EQ(textOf(label("liveText")), "Reconnecting…");
  account().connectWebSocket();
  ASSERT_TRUE(runQtEventsUntil([&] { return textOf(label("liveText")) == "Cloud Live"; }));
  saveScreenshot(sheet(), "account-card-live");
  fixture.cloud.dropSockets();
  ASSERT_TRUE(runQtEventsUntil([&] { return textOf(label("liveText")) == "Reconnecting…"; }));
}

TEST_F(AccountSheetTest, LinkingReportsInTheCardsLinesAndTheRefreshedUserTurnsTheBadge) {
  openSignedIn();
  click("passwordToggle");
  // Long enough to enable Save on its own, so a disabled Save below is due to the running link.
  type("newPassword", "a new password");

  // The user closes Google's page: nothing is said.
  fixture.browser->follows = false;
  click("linkGoogle");
  EXPECT_FALSE(button("linkApple").isEnabled());
  EXPECT_FALSE(button("linkGoogle").isEnabled());
  EXPECT_FALSE(button("savePassword").isEnabled());
  EXPECT_TRUE(button("passwordToggle").isEnabled());
  QTest::mouseClick(&child<QAbstractButton>(child<QWidget>(sheet(), "linkGoogleWait"), "cancelGoogle"), Qt::LeftButton);
  ASSERT_TRUE(idle());
  drainQtEvents();
  EXPECT_FALSE(shown(label("cardStatus")));
  EXPECT_FALSE(shown(label("cardError")));

  // A refusal shows in red; the next link clears it and shows its success in green.
  fixture.browser->follows = true;
  fixture.cloud.failRoute("POST", "/v1/auth/link-oauth", 409, "Apple ID already linked to another account", 1);
  click("linkApple");
  ASSERT_TRUE(runQtEventsUntil([&] { return shown(label("cardError")); }));
  EXPECT_EQ(textOf(label("cardError")), "Apple ID already linked to another account");
  click("linkGoogle");
  EXPECT_FALSE(shown(label("cardError")));
  ASSERT_TRUE(runQtEventsUntil([&] { return shown(label("cardStatus")); }));
  EXPECT_EQ(textOf(label("cardStatus")), "Google account linked.");
  // Linking brings a refreshed user, and the button and badge follow from its providers; the test
  // sets neither.
  EXPECT_FALSE(shown(button("linkGoogle")));
  EXPECT_TRUE(child<QWidget>(sheet(), "badgeGoogle").property("linked").toBool());
  EXPECT_TRUE(button("savePassword").isEnabled());

  click("linkApple");
  // The line has already shown Google's success, so the wait is for the text and not merely for a
  // visible line.
  ASSERT_TRUE(runQtEventsUntil([&] { return textOf(label("cardStatus")) == "Apple ID linked."; }));
  EXPECT_FALSE(shown(button("linkApple")));
  saveScreenshot(sheet(), "account-card-linked");
}

TEST_F(AccountSheetTest, ThePasswordEditorSavesWhatWasTypedAndKeepsItOnFailure) {
  openSignedIn();
  click("passwordToggle");
  ASSERT_TRUE(shown(field("currentPassword")));  // the account was made with a password
  struct Case {
    const char* typed;
    bool enabled;
  };
  // Eight characters again, with no trimming: eight spaces pass. Seven é are refused although they
  // take 14 bytes in UTF-8.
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

  // A wrong current password fails with the cloud's text; the editor keeps both fields.
  type("currentPassword", "wrong horse");
  type("newPassword", " new pass ");
  click("savePassword");
  EXPECT_TRUE(button("savePassword").isEnabled());  // the password change does not make the account busy
  ASSERT_TRUE(runQtEventsUntil([&] { return shown(label("cardError")); }));
  EXPECT_EQ(fixture.lastBody("/v1/auth/password")["password"], " new pass ");
  EXPECT_TRUE(shown(field("newPassword")));
  EXPECT_EQ(textOf(field("newPassword")), " new pass ");
  EXPECT_EQ(textOf(field("currentPassword")), "wrong horse");
  saveScreenshot(sheet(), "account-password-failed");

  // The new password is still in its field from the failed attempt and is sent again as it stands.
  type("currentPassword", "correct horse");
  click("savePassword");
  EXPECT_FALSE(shown(label("cardError")));
  ASSERT_TRUE(runQtEventsUntil([&] { return shown(label("cardStatus")); }));
  EXPECT_EQ(textOf(label("cardStatus")), "Password updated.");
  EXPECT_EQ(fixture.lastBody("/v1/auth/password")["current_password"], "correct horse");
  // Success closes the editor and empties both fields, unlike a failure or the toggle.
  EXPECT_FALSE(shown(field("newPassword")));
  click("passwordToggle");
  EXPECT_EQ(textOf(field("currentPassword")), "");
  EXPECT_EQ(textOf(field("newPassword")), "");
}

TEST_F(AccountSheetTest, AnEmptyCurrentPasswordIsNotSent) {
  fixture.cloud.failRoute("POST", "/v1/auth/password", 400, "Current password required", 1);
  openSignedIn();
  click("passwordToggle");
  type("newPassword", "a new password");
  click("savePassword");
  ASSERT_TRUE(runQtEventsUntil([&] { return shown(label("cardError")); }));
  EXPECT_EQ(textOf(label("cardError")), "Current password required");
  // The key is missing altogether; an empty string would claim that a password was given.
  EXPECT_FALSE(fixture.lastBody("/v1/auth/password").contains("current_password"));
}

TEST_F(AccountSheetTest, SignOutShowsTheFormWhileTheCloudIsToldThenCloses) {
  openSignedIn();
  // Holding the logout separates two moments: the form comes back at once, while the dismissal
  // waits for the cloud's answer.
  fixture.cloud.holdRoute("POST", "/v1/auth/logout");
  click("signOut");
  EXPECT_FALSE(sheet().showsSignedInCard());
  EXPECT_TRUE(shown(child<QWidget>(sheet(), "authForm")));
  EXPECT_EQ(title(), "Sign In to Varnox");
  ASSERT_TRUE(runQtEventsUntil([&] { return fixture.cloud.heldCount("POST", "/v1/auth/logout") == 1; }));
  EXPECT_EQ(dismissals, 0);
  fixture.cloud.releaseRoute("POST", "/v1/auth/logout");
  ASSERT_TRUE(runQtEventsUntil([&] { return dismissals == 1; }));
  EXPECT_FALSE(account().isSignedIn());
}

TEST_F(AccountSheetTest, DeletionAsksFirstAndReportsAFailureInTheCard) {
  openSignedIn();
  click("deleteAccount");
  // The click has returned with the question still open, so the dialog runs without an event loop
  // of its own; exec() would block the test here.
  QMessageBox* dialog = sheet().findChild<QMessageBox*>("deleteConfirm");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->text().toStdString(), "Permanently delete your Varnox account?");
  // Return and Escape keep the account.
  EXPECT_EQ(dialog->defaultButton()->objectName().toStdString(), "cancelDelete");
  QTest::keyClick(dialog, Qt::Key_Return);
  drainQtEvents();
  // Return pressed the default button, which cancels, so no request was made.
  EXPECT_EQ(fixture.cloud.requestCount("DELETE", "/v1/auth/account"), 0);

  fixture.cloud.failRoute("DELETE", "/v1/auth/account", 500, "Deletion is down for maintenance", 1);
  click("deleteAccount");
  dialog = sheet().findChild<QMessageBox*>("deleteConfirm");
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QAbstractButton*>("deleteForever")->click();
  ASSERT_TRUE(runQtEventsUntil([&] { return shown(label("cardError")); }));
  EXPECT_EQ(textOf(label("cardError")), "Deletion is down for maintenance");
  EXPECT_TRUE(account().isSignedIn());
  EXPECT_EQ(dismissals, 0);
  saveScreenshot(sheet(), "account-delete-failed");

  click("deleteAccount");
  // The forced failure was for one request, so this deletion goes through and, like signing out,
  // closes the sheet.
  sheet().findChild<QMessageBox*>("deleteConfirm")->findChild<QAbstractButton*>("deleteForever")->click();
  // The deletion does not clear the earlier error before it starts.
  EXPECT_TRUE(shown(label("cardError")));
  ASSERT_TRUE(runQtEventsUntil([&] { return dismissals == 1; }));
  EXPECT_FALSE(account().isSignedIn());
}

TEST_F(AccountSheetTest, DoneClosesAtOnceAndALateResultChangesNothing) {
  openSignedIn();
  fixture.cloud.holdRoute("POST", "/v1/auth/link-oauth");
  click("linkGoogle");
  ASSERT_TRUE(runQtEventsUntil([&] { return fixture.cloud.heldCount("POST", "/v1/auth/link-oauth") == 1; }));
  // Done does not wait for the link, which is still held at the cloud.
  click("done");
  EXPECT_EQ(dismissals, 1);
  closeSheet();
  fixture.cloud.releaseRoute("POST", "/v1/auth/link-oauth");
  // The account finishes the link by itself; the destroyed sheet must neither be touched nor
  // dismiss again.
  ASSERT_TRUE(idle());
  EXPECT_EQ(dismissals, 1);
}

}  // namespace
}  // namespace varnox::test
