/*
 * Checks the account pill, the message banner and the update banner, first as plain results and
 * then in a live view. The pill is a function of user, sign-in and socket, so a table covers it
 * without a window. The message text is picked from three sources held by the dashboard state, the
 * account and the updater, and dismissing clears them together. The last test changes the same
 * observables under a shown view and runs Qt events until the banners follow.
 */
#include <QPushButton>

#include "tests/ui/common/Screenshots.hpp"
#include "tests/ui/dashboard/DashboardFixture.hpp"
#include "ui/dashboard/DashboardPresentation.hpp"
#include "ui/dashboard/DashboardView.hpp"
#include "ui/dashboard/DashboardWidgets.hpp"

namespace varnox::test {
namespace {

using ui::dashboard::AccountPill;
using ui::dashboard::Tone;

// Either text may be missing, which the pill's fallbacks need.
CloudUser user(std::optional<std::string> email, std::optional<std::string> name) {
  CloudUser result;
  result.user_id = "u1";
  result.email = std::move(email);
  result.name = std::move(name);
  return result;
}

TEST(AccountPillTest, TheDotFollowsTheSignInAndTheLabelTheUser) {
  struct Case {
    const char* what;
    std::optional<CloudUser> user;
    bool signedIn;
    bool wsConnected;
    AccountPill expected;
  };
  // Grey goes with not being signed in, even with the socket up. Once signed in, the socket
  // decides between orange and green. The label takes the e-mail, then the name, then "Account",
  // and the last flag is set just where there is no user.
  const std::vector<Case> cases = {
      {"signed out", std::nullopt, false, false, {Tone::grey, "Sign In", true}},
      {"signed in, socket not ready",
       user("ada@example.com", "Ada"),
       true,
       false,
       {Tone::orange, "ada@example.com", false}},
      {"signed in and live", user("ada@example.com", "Ada"), true, true, {Tone::green, "ada@example.com", false}},
      {"no e-mail: the name", user(std::nullopt, "Ada"), true, true, {Tone::green, "Ada", false}},
      {"neither", user(std::nullopt, std::nullopt), true, true, {Tone::green, "Account", false}},
      {"a user without a token",
       user("ada@example.com", std::nullopt),
       false,
       true,
       {Tone::grey, "ada@example.com", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ui::dashboard::accountPill(c.user, c.signedIn, c.wsConnected), c.expected);
  }
}

class DashboardBannersTest : public DashboardTest {};

TEST_F(DashboardBannersTest, TheMessageBannerShowsOneSourceInOrderAndDismissClearsAll) {
  struct Case {
    const char* what;
    std::optional<std::string> own;
    std::optional<std::string> accountError;
    std::optional<std::string> note;
    bool updateAvailable;
    std::optional<std::string> shown;
  };
  // The dashboard's own message comes first, then the account's error, then the updater's note. An
  // offered release silences the note but not the error. A source counts once it holds a value, so
  // an empty string is still shown.
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}, false, {}},
      {"own before the account", "Rename failed", "Cloud down", "Up to date (v1.0.0)", false, "Rename failed"},
      {"account before the note", {}, "Cloud down", "Up to date (v1.0.0)", false, "Cloud down"},
      {"the note", {}, {}, "Up to date (v1.0.0)", false, "Up to date (v1.0.0)"},
      {"no note beside an offered release", {}, {}, "Varnox 2.0.0 is available", true, {}},
      {"an account error beside a release", {}, "Cloud down", {}, true, "Cloud down"},
      {"an empty text is a text", "", {}, {}, false, ""},
  };
  // One state serves all the cases, so each round sets every source anew, and the dismissal is
  // tested on what that round put in.
  ui::DashboardState state(services());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state.bannerMessage.set(c.own);
    account().lastError.set(c.accountError);
    updater.note.set(c.note);
    updater.available.set(c.updateAvailable ? std::optional<ui::OfferedRelease>({"2.0.0", ""}) : std::nullopt);
    EXPECT_EQ(state.messageBannerText(), c.shown);
    state.dismissMessages();
    // If dismissing cleared just the text on show, the next source would step forward: after
    // "Rename failed", "Cloud down" would appear.
    EXPECT_FALSE(state.messageBannerText());
    EXPECT_FALSE(state.bannerMessage.get());
    EXPECT_FALSE(account().lastError.get());
    EXPECT_FALSE(updater.note.get());
  }
}

TEST_F(DashboardBannersTest, TheBannersFollowTheServicesAndTheHeaderShowsTheAccount) {
  signedIn();
  // Signing in comes before the view is built, so its dot starts orange for a missing socket and
  // not grey for a missing sign-in.
  ui::DashboardView view(services(), {});
  view.resize(960, 660);
  // Before the dashboard arrives, the signalling socket is not up yet.
  EXPECT_EQ(child<ui::StatusDot>(&view, "accountPillDot")->color(), ui::dashboard::toneColor(Tone::orange));
  view.show();
  waitForCloudResume();
  auto* update = child(&view, "updateBanner");
  auto* message = child(&view, "messageBanner");
  auto* direct = child(&view, "directSavedComputersSection");
  // Pending updates are worked off first, so a banner about to appear would be caught by the
  // checks below.
  drainQtEvents();
  EXPECT_FALSE(update->isVisible());
  EXPECT_FALSE(message->isVisible());
  EXPECT_FALSE(direct->isVisible()) << "no saved hosts, no section";
  auto* pill = child<ui::dashboard::PlainLabel>(&view, "accountPillLabel");
  EXPECT_EQ(pill->fullText(), "ada@example.com");

  updater.available.set(ui::OfferedRelease{"2.1.0", "Faster capture."});
  account().lastError.set("Cloud down");
  // Both banners can stand together, since an account error is not held back by a release.
  ASSERT_TRUE(runQtEventsUntil([&] { return update->isVisible() && message->isVisible(); }));
  EXPECT_EQ(child<ui::dashboard::PlainLabel>(&view, "updateTitle")->fullText(),
            "Varnox 2.1.0 Available (Ed25519 Verified)");
  EXPECT_EQ(child<ui::dashboard::PlainLabel>(&view, "updateSecondLine")->fullText(), "Faster capture.");
  saveScreenshot(view, "update-and-message-banners");

  // Downloading: the checker's note in place of the notes, the button off.
  updater.downloading.set(true);
  updater.note.set("Downloading Varnox 2.1.0…");
  auto* install = child<QPushButton>(&view, "verifyAndInstall");
  ASSERT_TRUE(runQtEventsUntil([&] { return !install->isEnabled(); }));
  ASSERT_TRUE(runQtEventsUntil([&] {
    return child<ui::dashboard::PlainLabel>(&view, "updateSecondLine")->fullText() == "Downloading Varnox 2.1.0…";
  }));
  // The download note stays out of the message banner, where the account's error still has its
  // place.
  EXPECT_EQ(child<ui::dashboard::PlainLabel>(&view, "messageText")->fullText(), "Cloud down");

  child<QPushButton>(&view, "dismissMessage")->click();
  ASSERT_TRUE(runQtEventsUntil([&] { return !message->isVisible(); }));
  // Dismissing cleared the updater's note along with the error, so the second line falls back to
  // the release notes although the download is still marked as running.
  EXPECT_EQ(child<ui::dashboard::PlainLabel>(&view, "updateSecondLine")->fullText(), "Faster capture.")
      << "the notes come back once the note is gone";
  updater.downloading.set(false);
  // The button must be enabled again before the click, because Qt ignores click() on a disabled
  // button and the download count would stay at zero.
  ASSERT_TRUE(runQtEventsUntil([&] { return install->isEnabled(); }));
  install->click();
  EXPECT_EQ(updater.downloads, 1);
}

}  // namespace
}  // namespace varnox::test
