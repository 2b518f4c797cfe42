/*
 * Drives the dashboard's computer sections through their widgets and state, from device and host
 * lists to cards, sessions and stored hosts. Tests prepare the account or the host store, show the
 * lazily built view, then run Qt events until the cards have caught up. Cloud devices appear in
 * "cloudGrid" and saved hosts in "directGrid", and both lead to an active session when Connect is
 * clicked. Two plain tests check the status wording and the guess at a remote system without
 * building a view.
 */
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <chrono>

#include "tests/ui/common/Screenshots.hpp"
#include "tests/ui/dashboard/DashboardFixture.hpp"
#include "ui/dashboard/ComputerGrid.hpp"
#include "ui/dashboard/DashboardPresentation.hpp"
#include "ui/dashboard/DashboardView.hpp"
#include "ui/dashboard/DashboardWidgets.hpp"

namespace varnox::test {
namespace {

using ui::dashboard::PlainLabel;
using ui::dashboard::Tone;

// A Linux host with a key and no LAN address. Tests change the role, PIN or addresses where a case
// needs it.
CloudDevice device(std::string id, std::string name, bool online, bool hosting) {
  CloudDevice d;
  d.device_id = std::move(id);
  d.name = std::move(name);
  d.os = "linux";
  d.role = "host";
  d.fingerprint = "12:34:56";
  d.online = online;
  d.host_enabled = hosting;
  d.ed25519_pub_b64 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  return d;
}

// The ports are left at their defaults, and the id is random, so two profiles differ even with
// equal names.
HostProfile saved(std::string name, std::string address = "192.168.1.50") {
  HostProfile profile;
  profile.id = Uuid::random();
  profile.name = std::move(name);
  profile.address = std::move(address);
  profile.fingerprint = "AB:CD";
  return profile;
}

class ComputerSectionsTest : public DashboardTest {
 protected:
  // Built on first use, so that a test can sign in or save hosts before the view exists.
  ui::DashboardView& dashboard() {
    if (!view_) {
      view_ = std::make_unique<ui::DashboardView>(services(), ui::DashboardViews{});
      view_->resize(1000, 700);
    }
    return *view_;
  }
  // Takes the view down while the services it was built with, which belong to the base fixture,
  // are still there.
  ~ComputerSectionsTest() override { view_.reset(); }

  // Returns just the cards that exist now. The cloud grid builds cards for the part in view, so
  // with a long list this is far fewer than the computers listed.
  std::vector<QWidget*> cards(const char* grid) {
    std::vector<QWidget*> found;
    for (QWidget* card :
         child(&dashboard(), grid)->findChildren<QWidget*>("computerCard", Qt::FindDirectChildrenOnly)) {
      found.push_back(card);
    }
    return found;
  }

 private:
  std::unique_ptr<ui::DashboardView> view_;
};

TEST(DeviceStatusTest, OnlineAndHostingDecideTheDotTheWordAndConnect) {
  struct Case {
    bool online;
    bool hosting;
    ui::dashboard::DeviceStatus expected;
    const char* line;
  };
  // Being offline outweighs the hosting flag, so both offline rows expect the same result. Connect
  // needs both flags.
  for (Case c : {Case{true, true, {Tone::green, "Online", true}, "Linux · Online"},
                 Case{true, false, {Tone::orange, "Paused on host", false}, "Linux · Paused on host"},
                 Case{false, true, {Tone::grey, "Offline", false}, "Linux · Offline"},
                 Case{false, false, {Tone::grey, "Offline", false}, "Linux · Offline"}}) {
    CloudDevice d = device("d", "Desk", c.online, c.hosting);
    EXPECT_EQ(ui::dashboard::deviceStatus(d), c.expected);
    EXPECT_EQ(ui::dashboard::deviceStatusLine(d), c.line);
  }
  CloudDevice lan = device("d", "Desk", true, true);
  EXPECT_EQ(ui::dashboard::deviceAddressLine(lan), "Key 12:34:56");
  lan.lan_addrs = {"[fe80::1]:48111", "192.168.1.20:48111"};
  EXPECT_EQ(ui::dashboard::deviceAddressLine(lan), "LAN 192.168.1.20 · Key 12:34:56");
}

TEST(RemoteOsTest, ASavedHostsSystemIsGuessedFromItsName) {
  // Upper case makes no difference, a name without a hint counts as Linux, and "macwin", which
  // holds both hints, goes to macOS.
  for (auto [name, os] : {std::pair{"Studio-MAC", "macos"}, std::pair{"win11-pc", "windows"},
                          std::pair{"build-server", "linux"}, std::pair{"macwin", "macos"}}) {
    EXPECT_EQ(ui::DashboardState::remoteOsForSavedHost(name), os) << name;
  }
}

TEST_F(ComputerSectionsTest, SignedOutTheSectionOffersSignInAndSignedInItListsTheOtherHosts) {
  dashboard().show();
  drainQtEvents();
  EXPECT_TRUE(child(&dashboard(), "discoveryCard")->isVisible());
  EXPECT_FALSE(child(&dashboard(), "computerCount")->isVisible());
  EXPECT_FALSE(child(&dashboard(), "refreshComputers")->isVisible());
  child<QPushButton>(&dashboard(), "signIn")->click();
  EXPECT_TRUE(dashboard().state().showAuthSheet.get());
  saveScreenshot(dashboard(), "dashboard-signed-out");
}

TEST_F(ComputerSectionsTest, TheGridListsRemoteHostsOnlyAndConnectStartsASessionWithoutSavingIt) {
  signedIn();
  dashboard().show();
  waitForCloudResume();
  // With the e-mail taken away, the text for an empty list has to speak of "this account".
  CloudUser withoutEmail = *account().user.get();
  withoutEmail.email.reset();
  account().user.set(withoutEmail);
  account().devices.set({});
  ASSERT_TRUE(runQtEventsUntil([&] {
    return child(&dashboard(), "noOtherComputers")->isVisible() &&
           child<QLabel>(&dashboard(), "noOtherComputersText")->text() ==
               "No other computers signed in yet. Install Varnox on your Linux or Windows PC and sign into this "
               "account.";
  }));
  EXPECT_EQ(child<QLabel>(&dashboard(), "computerCount")->text(), "0");

  // Of the four devices two get a card: this computer is left out by its id and the tablet by its
  // role. The paused one stays listed, with Connect off.
  CloudDevice self = device(account().localDeviceId(), "This one", true, true);
  CloudDevice viewerOnly = device("viewer-1", "Tablet", true, true);
  viewerOnly.role = "viewer";
  CloudDevice desk = device("desk-1", "Desk", true, true);
  desk.access_pin_enabled = true;
  desk.lan_addrs = {"192.168.1.20:48111"};
  CloudDevice paused = device("paused-1", "Paused", true, false);
  account().devices.set({self, viewerOnly, desk, paused});
  ASSERT_TRUE(runQtEventsUntil([&] { return cards("cloudGrid").size() == 2; }));
  EXPECT_EQ(child<QLabel>(&dashboard(), "computerCount")->text(), "2");
  saveScreenshot(dashboard(), "dashboard-cloud-computers");

  QWidget* deskCard = nullptr;
  for (QWidget* card : cards("cloudGrid")) {
    if (card->property("deviceId") == "desk-1") deskCard = card;
    auto* connect = child<QPushButton>(card, "connect");
    EXPECT_EQ(connect->isEnabled(), card->property("deviceId") == "desk-1");
  }
  ASSERT_TRUE(deskCard);
  EXPECT_TRUE(deskCard->findChild<QLabel*>("pinLock"));
  EXPECT_EQ(child<PlainLabel>(deskCard, "deviceAddress")->fullText(), "LAN 192.168.1.20 · Key 12:34:56");

  dashboard().state().bannerMessage.set("old news");
  child<QPushButton>(deskCard, "connect")->click();
  // Read without draining events, so the click must have set the session by the time it returns.
  auto session = dashboard().state().activeSession.get();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->host.address, "192.168.1.20");
  // The port in the LAN address, 48111, turns up as the UDP port, while TCP uses 48110.
  EXPECT_EQ(session->host.tcpPort, 48110);
  EXPECT_EQ(session->host.udpPort, 48111);
  EXPECT_EQ(session->host.cloudDeviceId, "desk-1");
  EXPECT_EQ(session->remoteOs, "linux");
  EXPECT_FALSE(dashboard().state().bannerMessage.get()) << "a cloud connect clears the banner";
  EXPECT_TRUE(hostStore.loadHosts().empty()) << "not saved";
}

TEST_F(ComputerSectionsTest, ASavedHostConnectsStampedInPlaceAndRemoveHostForgetsIt) {
  HostProfile first = saved("First", "192.168.1.50");
  HostProfile second = saved("Studio-MAC", "10.0.0.9");
  hostStore.saveHosts({first, second});
  dashboard().show();
  ASSERT_TRUE(runQtEventsUntil([&] { return cards("directGrid").size() == 2; }));
  QWidget* firstCard = nullptr;
  QWidget* secondCard = nullptr;
  // The card's property holds the id in upper case. A card that does not match the first host is
  // taken as the second, so if neither or both matched, one pointer would stay null and the
  // assertion below would stop the test.
  for (QWidget* card : cards("directGrid")) {
    (card->property("hostId").toString().toStdString() == first.id.upperText() ? firstCard : secondCard) = card;
  }
  ASSERT_TRUE(firstCard && secondCard);
  EXPECT_EQ(child<PlainLabel>(firstCard, "hostAddress")->fullText(), "192.168.1.50:48110");
  EXPECT_EQ(child<PlainLabel>(firstCard, "hostKey")->fullText(), "Key AB:CD");

  dashboard().state().bannerMessage.set("kept");
  child<QPushButton>(secondCard, "connect")->click();
  std::vector<HostProfile> stored = hostStore.loadHosts();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, first.id) << "not reordered";
  EXPECT_FALSE(stored[0].lastConnectedAt);
  // Connecting stamps the chosen host where it stands in the list and leaves the other one
  // unstamped.
  EXPECT_TRUE(stored[1].lastConnectedAt);
  EXPECT_EQ(dashboard().state().activeSession.get()->remoteOs, "macos");
  EXPECT_EQ(dashboard().state().activeSession.get()->host, second);
  // A saved host's connect leaves the banner alone, unlike a cloud connect.
  EXPECT_EQ(dashboard().state().bannerMessage.get(), "kept");

  dashboard().state().closeSession();
  dashboard().state().removeSavedHost(first.id);
  dashboard().state().removeSavedHost(second.id);
  EXPECT_TRUE(hostStore.loadHosts().empty());
  // With no saved host left, the whole section is hidden.
  ASSERT_TRUE(runQtEventsUntil([&] { return !child(&dashboard(), "directSavedComputersSection")->isVisible(); }));
}

TEST_F(ComputerSectionsTest, NamesWithMarkupOrTenThousandCharactersArePlainAndClipped) {
  signedIn();
  std::string markup = "<b>Boss</b><img src=x onerror=alert(1)>";
  std::string huge(10'000, 'W');
  // Both names go into both grids, since cloud and saved cards take their names from different
  // sources.
  hostStore.saveHosts({saved(huge), saved(markup)});
  dashboard().show();
  waitForCloudResume();
  account().devices.set({device("markup", markup, true, true), device("huge", huge + " tail", false, false)});
  ASSERT_TRUE(runQtEventsUntil([&] { return cards("cloudGrid").size() == 2 && cards("directGrid").size() == 2; }));
  // A QLabel left on Qt's automatic format would render the tags, so each label in the dashboard
  // has to be set to plain text.
  for (auto* label : dashboard().findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
  bool sawMarkup = false;
  for (auto* label : dashboard().findChildren<PlainLabel*>("deviceName")) {
    if (label->fullText().toStdString() == markup) {
      sawMarkup = true;
      QString shown = label->text();
      // A shortened label ends in an ellipsis that is not part of the name. Once it is taken off,
      // what remains must be the beginning of the raw markup.
      shown.chop(shown.endsWith(QChar(0x2026)) ? 1 : 0);
      EXPECT_TRUE(QString::fromStdString(markup).startsWith(shown)) << "the characters as typed, no markup applied";
    } else {
      EXPECT_LT(label->text().size(), 300) << "clipped";
      // The cloud name is 10,000 letters plus the five characters of " tail", so the tool tip must
      // hold 10,005.
      EXPECT_EQ(label->toolTip().size(), static_cast<qsizetype>(huge.size() + 5)) << "whole in the tool tip";
    }
  }
  EXPECT_TRUE(sawMarkup);
  EXPECT_LE(dashboard().width(), 1000) << "a long name does not widen the window";
  // The removal dialog shows a device name too, so it gets the same long one and must not outgrow
  // the window.
  dashboard().state().requestRemove(device("huge", huge, false, false));
  ASSERT_TRUE(runQtEventsUntil([&] { return dashboard().findChild<QWidget*>("removeDeviceDialog") != nullptr; }));
  EXPECT_LE(child(&dashboard(), "removeDeviceDialog")->width(), 1000);
  saveScreenshot(dashboard(), "dashboard-long-and-markup-names");
}

TEST_F(ComputerSectionsTest, HundredsOfComputersBuildOnlyTheCardsInView) {
  signedIn();
  std::vector<CloudDevice> many;
  for (int i = 0; i < 600; ++i)
    many.push_back(device("d" + std::to_string(i), "Computer " + std::to_string(i), true, i % 3 != 0));
  dashboard().show();
  waitForCloudResume();
  account().devices.set(many);
  auto* grid = child<ui::dashboard::ComputerGrid>(&dashboard(), "cloudGrid");
  ASSERT_TRUE(runQtEventsUntil([&] { return grid->builtCardCount() > 0; }));
  EXPECT_EQ(child<QLabel>(&dashboard(), "computerCount")->text(), "600");
  EXPECT_LT(grid->builtCardCount(), 40) << "a screenful, not six hundred";
  // Division rounded up, so a last row that is only partly filled still counts: with 7 columns,
  // 606 / 7 gives 86 rows.
  int rows = (600 + ui::dashboard::ComputerGrid::columnsFor(grid->width()) - 1) /
             ui::dashboard::ComputerGrid::columnsFor(grid->width());
  const int cardHeight = grid->findChild<QWidget*>("computerCard")->height();
  EXPECT_GE(cardHeight, 78);
  // The grid is as tall as if every card existed, with a gap of 14 between rows and none after the
  // last. With 200 rows of 78 that is 15,600 + 199 × 14 = 18,386. The scroll range depends on this
  // height.
  EXPECT_EQ(grid->height(), rows * cardHeight + (rows - 1) * 14);

  // Scrolled to the end, the last computer has its card.
  auto* scroll = child<QScrollArea>(&dashboard(), "dashboardScroll");
  // The scroll bar learns the new height only after layout. Moving it earlier would clamp the
  // value to the old, shorter range and miss the end.
  ASSERT_TRUE(runQtEventsUntil([&] { return scroll->verticalScrollBar()->maximum() > grid->height() / 2; }));
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  drainQtEvents();
  bool lastBuilt = false;
  for (QWidget* card : cards("cloudGrid")) lastBuilt |= card->property("deviceId") == "d599";
  EXPECT_TRUE(lastBuilt);
  // The count stays small after the jump, so cards that left the view must not pile up.
  EXPECT_LT(grid->builtCardCount(), 40);
  saveScreenshot(dashboard(), "dashboard-six-hundred-computers-end");
}

}  // namespace
}  // namespace varnox::test
