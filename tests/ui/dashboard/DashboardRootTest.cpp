#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "tests/ui/common/Screenshots.hpp"
#include "tests/ui/dashboard/DashboardFixture.hpp"
#include "ui/common/HostingFlag.hpp"
#include "ui/dashboard/DashboardSheets.hpp"
#include "ui/dashboard/DashboardView.hpp"

namespace varnox::test {
namespace {

using ui::ActiveViewerSession;
using ui::DashboardState;
using ui::DashboardView;

// Builds a profile whose UDP port is the TCP port plus one, so 48110 gives 48111; the cast brings
// the int sum back to 16 bits. The id is random on each call, so two profiles with equal address
// and port still differ, and a match between them cannot rest on the id.
HostProfile host(std::string name, std::string address, std::uint16_t tcpPort) {
  HostProfile profile;
  profile.id = Uuid::random();
  profile.name = std::move(name);
  profile.address = std::move(address);
  profile.tcpPort = tcpPort;
  profile.udpPort = static_cast<std::uint16_t>(tcpPort + 1);
  profile.fingerprint = "AB:CD";
  return profile;
}

// Keeps the order of the list, so comparing the result checks position as well as membership.
std::vector<std::string> names(const std::vector<HostProfile>& hosts) {
  std::vector<std::string> result;
  for (const HostProfile& profile : hosts) result.push_back(profile.name);
  return result;
}

// The views of other folders, counted: what the dashboard made and when.
struct CountingViews {
  int sessionViews = 0;
  int accountSheets = 0;
  int pairingSheets = 0;
  int qrSheets = 0;
  std::function<void()> closeSession;
  std::function<void(const HostProfile&)> paired;
  std::optional<ActiveViewerSession> lastSession;
  UserPreferences lastPreferences;

  // The lambdas capture this object by pointer, so it must neither move nor die while a dashboard
  // holds them.
  ui::DashboardViews views() {
    ui::DashboardViews views;
    // Copies what it is shown and keeps the close callback of the latest session only: a second
    // session replaces the first one's callback and data.
    views.sessionView = [this](const ActiveViewerSession& session, const UserPreferences& preferences,
                               std::function<void()> onClose) {
      ++sessionViews;
      lastSession = session;
      lastPreferences = preferences;
      closeSession = std::move(onClose);
      auto* view = new QWidget;
      view->setObjectName("sessionView");
      return view;
    };
    // The close callback is dropped, so this sheet cannot dismiss itself; a test closes it through
    // its flag or the Escape key.
    views.accountSheet = [this](std::function<void()>) {
      ++accountSheets;
      return named("accountSheet");
    };
    // Only the pairing callback is kept. Calling it reports a host but closes nothing, so the
    // sheet's flag stays up afterwards.
    views.directPairingSheet = [this](std::function<void(const HostProfile&)> onPaired, std::function<void()>) {
      ++pairingSheets;
      paired = std::move(onPaired);
      return named("directPairingSheet");
    };
    views.pairingQrSheet = [this](std::function<void()>) {
      ++qrSheets;
      return named("pairingQrSheet");
    };
    return views;
  }

  // Returned without a parent, so the receiver has to take ownership. The fixed size gives an
  // otherwise empty widget an extent in the sheet and in screenshots.
  static QWidget* named(const char* name) {
    auto* widget = new QWidget;
    widget->setObjectName(name);
    widget->setFixedSize(200, 100);
    return widget;
  }
};

class DashboardRootTest : public DashboardTest {
 protected:
  // Builds the view on the first call and returns the same one afterwards. Calling services()
  // creates the account and the host server, so signedIn() has to run before anything that reaches
  // this method, state() included.
  DashboardView& dashboard() {
    if (!view_) {
      view_ = std::make_unique<DashboardView>(services(), counted.views());
      view_->resize(960, 660);
    }
    return *view_;
  }
  DashboardState& state() { return dashboard().state(); }

  // The view goes before the counters its lambdas point into, and before the base destructor stops
  // the server and drains the events still queued.
  ~DashboardRootTest() override { view_.reset(); }

  CountingViews counted;

 private:
  std::unique_ptr<DashboardView> view_;
};

TEST_F(DashboardRootTest, APairedHostReplacesEverySavedHostAtItsAddressAndPortAndGoesFirst) {
  struct Case {
    const char* what;
    std::vector<HostProfile> saved;
    HostProfile paired;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"nothing saved", {}, host("new", "10.0.0.5", 48110), {"new"}},
      {"same address and port",
       {host("a", "10.0.0.5", 48110), host("b", "10.0.0.6", 48110)},
       host("new", "10.0.0.5", 48110),
       {"new", "b"}},
      {"same address, other port", {host("a", "10.0.0.5", 48120)}, host("new", "10.0.0.5", 48110), {"new", "a"}},
      {"several matches",
       {host("a", "10.0.0.5", 48110), host("b", "x", 1), host("c", "10.0.0.5", 48110)},
       host("new", "10.0.0.5", 48110),
       {"new", "b"}},
      {"address compared with case", {host("a", "Desk.local", 48110)}, host("new", "desk.local", 48110), {"new", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Overwrites what the row before left behind. The older hosts are known only to the store at
    // this point, so the state has to read them from there for the expected list to come out.
    hostStore.saveHosts(c.saved);
    DashboardState state(services());
    state.pairingResult(c.paired);
    EXPECT_EQ(names(state.savedHosts.get()), c.expected);
    EXPECT_EQ(names(hostStore.loadHosts()), c.expected) << "stored at once";
    // The names would agree even if another field had been changed on the way, so the profile
    // itself is compared too.
    EXPECT_EQ(state.savedHosts.get().front(), c.paired);
  }
}

TEST_F(DashboardRootTest, TheDirectPairingSheetHandsItsHostToTheSavedList) {
  dashboard().show();
  state().showDirectPairSheet.set(true);
  // The callback exists only once the dashboard has asked for the sheet; calling the empty
  // std::function before that would throw.
  ASSERT_TRUE(runQtEventsUntil([&] { return counted.pairingSheets == 1; }));
  counted.paired(host("Desk", "192.168.1.50", 48110));
  EXPECT_EQ(names(hostStore.loadHosts()), std::vector<std::string>{"Desk"});
  EXPECT_TRUE(state().showDirectPairSheet.get()) << "the sheet closes itself";
}

// Only a stored boolean false holds hosting back. The string "false" is not a boolean, so it
// counts like an absent value and hosting starts.
TEST_F(DashboardRootTest, TheHostingFlagDecidesWhetherHostingStartsOnArrival) {
  struct Case {
    const char* what;
    std::function<void(platform::DefaultsStore&)> store;
    bool starts;
  };
  const std::vector<Case> cases = {
      {"absent", [](platform::DefaultsStore&) {}, true},
      {"a string", [](platform::DefaultsStore& d) { d.setString(ui::HostingFlag::key, "false"); }, true},
      {"true", [](platform::DefaultsStore& d) { d.setBoolean(ui::HostingFlag::key, true); }, true},
      {"false", [](platform::DefaultsStore& d) { d.setBoolean(ui::HostingFlag::key, false); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share one server and one store, so the server is stopped and the key removed first;
    // otherwise a row could pass on what the one before it left.
    hostServer().stop();
    defaults.remove(ui::HostingFlag::key);
    c.store(defaults);
    DashboardState state(services());
    state.appear();
    if (c.starts) {
      EXPECT_TRUE(runQtEventsUntil([&] { return hostServer().isListening().get(); }));
    } else {
      // There is no event to wait for when nothing should start, so the queue is emptied and the
      // absence checked afterwards.
      drainQtEvents();
      EXPECT_FALSE(hostServer().isListening().get());
      EXPECT_EQ(hostServer().lastStatusNote().get(), "Remote access paused");
    }
    // Waited for in both branches: the update check has to come whether or not hosting starts. The
    // list is cleared below because the next row expects exactly one entry.
    EXPECT_TRUE(runQtEventsUntil([&] { return !updater.checks.empty(); }));
    EXPECT_EQ(updater.checks, std::vector<bool>{true}) << "a silent check after the cloud resume";
    updater.checks.clear();
  }
}

TEST_F(DashboardRootTest, APairingQrRequestIsServedOnceWhereverItFindsTheDashboard) {
  // Asked while the window was closed: arrival shows the sheet, once.
  hostServer().setPendingShowPairingQRSheet(true);
  // Only the server exists so far, so nothing can react to the request while the queue empties,
  // and it is still pending when the dashboard is built.
  drainQtEvents();
  dashboard().show();
  ASSERT_TRUE(runQtEventsUntil([&] { return counted.qrSheets == 1; }));
  EXPECT_FALSE(hostServer().pendingShowPairingQRSheet().get());
  // Gives a second presentation the chance to appear, as would happen if arrival and the watcher
  // both answered the same request.
  drainQtEvents();
  EXPECT_EQ(counted.qrSheets, 1);

  // Asked while on screen: the watcher shows it.
  state().showPairingQRSheet.set(false);
  // Lets the closing of the first sheet take effect before the next request, so that the count of
  // 2 stands for a new presentation.
  drainQtEvents();
  hostServer().setPendingShowPairingQRSheet(true);
  ASSERT_TRUE(runQtEventsUntil([&] { return counted.qrSheets == 2; }));
  EXPECT_FALSE(hostServer().pendingShowPairingQRSheet().get());

  // Asked during a session: the sheet stands over the session view.
  state().showPairingQRSheet.set(false);
  state().connectSavedHost(host("Desk", "10.0.0.5", 48110));
  ASSERT_TRUE(runQtEventsUntil([&] { return dashboard().sessionView() != nullptr; }));
  hostServer().setPendingShowPairingQRSheet(true);
  ASSERT_TRUE(runQtEventsUntil([&] { return counted.qrSheets == 3; }));
  auto* sheet = dashboard().findChild<QWidget*>("pairingQrSheet");
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(dashboard().sessionView()->isVisible());
  saveScreenshot(dashboard(), "qr-sheet-over-session");
}

TEST_F(DashboardRootTest, EachSessionGetsOneViewAndClosingItReloadsThePreferences) {
  dashboard().show();
  HostProfile desk = host("Desk", "10.0.0.5", 48110);
  hostStore.saveHosts({desk});
  // The state was already made by the call to show(), so the list is set in it as well as in the
  // store.
  state().savedHosts.set({desk});
  state().connectSavedHost(desk);
  ASSERT_TRUE(runQtEventsUntil([&] { return dashboard().sessionView() != nullptr; }));
  // Every change of observed state re-evaluates the root; none makes another view.
  state().bannerMessage.set("something");
  state().showAuthSheet.set(true);
  hostServer().setUseVirtualDisplay(true);
  drainQtEvents();
  EXPECT_EQ(counted.sessionViews, 1);
  EXPECT_FALSE(dashboard().dashboardBody()->isVisible());
  EXPECT_EQ(dashboard().minimumSize(), QSize(0, 0)) << "the session fills the window";

  // Written straight to the store, past the state, which can learn of the 120 only by reading the
  // store again when the session closes.
  UserPreferences stored;
  stored.maxFps = 120;
  hostStore.savePreferences(stored);
  counted.closeSession();
  ASSERT_TRUE(runQtEventsUntil([&] { return dashboard().sessionView() == nullptr; }));
  EXPECT_EQ(state().preferences.get(), stored);
  EXPECT_TRUE(dashboard().dashboardBody()->isVisible());

  // A new session is a new view.
  state().connectSavedHost(desk);
  ASSERT_TRUE(runQtEventsUntil([&] { return counted.sessionViews == 2; }));
  // The second view is handed the reloaded preferences, not those the first session began with.
  EXPECT_EQ(counted.lastPreferences, stored);
}

TEST_F(DashboardRootTest, RenamingTrimsTheDraftAndABlankDraftCannotBeSaved) {
  // Has to precede dashboard(), which creates the account: the tokens must be in the keychain by
  // then.
  signedIn();
  dashboard().show();
  CloudDevice desk;
  desk.device_id = "device-1";
  desk.name = "Old Name";
  state().startRename(desk);
  ASSERT_TRUE(runQtEventsUntil([&] { return dashboard().findChild<QLineEdit*>("renameField") != nullptr; }));
  auto* field = child<QLineEdit>(&dashboard(), "renameField");
  auto* save = child<QPushButton>(&dashboard(), "renameSave");
  EXPECT_EQ(field->text(), "Old Name") << "the draft starts as the name";

  for (const char* blank : {"", "   ", "\n \t"}) {
    state().renameDraft.set(blank);
    EXPECT_FALSE(state().canCommitRename()) << blank;
    // Called directly, past the disabled button, so the state itself has to refuse a blank draft.
    state().commitRename();
    EXPECT_TRUE(state().renamingDevice.get()) << "the sheet stays open";
  }
  field->setText("  \n");
  // setText() does not emit textEdited, which Qt keeps for typing by the user, so the signal is
  // sent by hand.
  Q_EMIT field->textEdited(field->text());
  EXPECT_FALSE(save->isEnabled());
  // Return is a second way to save that a disabled button does not block, so it needs its own
  // refusal.
  Q_EMIT field->returnPressed();
  EXPECT_TRUE(state().renamingDevice.get());

  // Cancel keeps the draft; opening again starts from the name.
  state().renameDraft.set("Half typed");
  child<QPushButton>(&dashboard(), "renameCancel")->click();
  EXPECT_FALSE(state().renamingDevice.get());
  EXPECT_EQ(state().renameDraft.get(), "Half typed");
  state().startRename(desk);
  EXPECT_EQ(state().renameDraft.get(), "Old Name");

  state().renameDraft.set("  New Name \n");
  // The sheet closes without waiting for the cloud's answer; the request is awaited separately
  // below.
  state().commitRename();
  EXPECT_FALSE(state().renamingDevice.get()) << "closed at once";
  ASSERT_TRUE(runQtEventsUntil([&] { return cloud.requestCount("PATCH", "/v1/devices/device-1") == 1; }));
  auto requests = cloud.requests();
  auto patch = std::find_if(requests.begin(), requests.end(), [](auto& r) { return r.method == "PATCH"; });
  ASSERT_NE(patch, requests.end());
  // Comparing parsed JSON ignores formatting but fails on any extra field: the body holds the
  // trimmed name and nothing else.
  EXPECT_EQ(nlohmann::json::parse(patch->body), (nlohmann::json{{"name", "New Name"}}));
}

TEST_F(DashboardRootTest, AFailedRenameShowsTheCloudsTextInTheBanner) {
  signedIn();
  cloud.failRoute("PATCH", "/v1/devices/*", 403, "That computer is not yours");
  // No window is needed: the text of the 403 answer has to reach bannerMessage through the account
  // and the state alone.
  DashboardState state(services());
  CloudDevice desk;
  desk.device_id = "device-1";
  desk.name = "Desk";
  state.startRename(desk);
  state.renameDraft.set("Renamed");
  state.commitRename();
  ASSERT_TRUE(runQtEventsUntil([&] { return state.bannerMessage.get().has_value(); }));
  EXPECT_EQ(state.messageBannerText(), "That computer is not yours");
}

TEST_F(DashboardRootTest, RemovingADeviceAsksFirstAndDoesNothingWhileSignedOut) {
  dashboard().show();
  CloudDevice desk;
  desk.device_id = "device-1";
  desk.name = "Desk";
  state().requestRemove(desk);
  EXPECT_EQ(state().removeDeviceTitle(), "Remove Desk from your Varnox account?");
  ASSERT_TRUE(runQtEventsUntil([&] { return dashboard().findChild<QWidget*>("removeDeviceDialog") != nullptr; }));
  saveScreenshot(dashboard(), "remove-device-dialog");
  child<QPushButton>(&dashboard(), "removeConfirm")->click();
  EXPECT_FALSE(state().devicePendingDelete.get());
  drainQtEvents();
  EXPECT_EQ(cloud.requestCount("DELETE", "/v1/devices/device-1"), 0);
  // With no device pending any more, the title falls back to the word "Computer".
  EXPECT_EQ(state().removeDeviceTitle(), "Remove Computer from your Varnox account?");
}

TEST_F(DashboardRootTest, ComingBackOnScreenKeepsALiveSignallingSocket) {
  signedIn();
  dashboard().show();
  waitForCloudResume();
  int socketDrops = 0;
  // Counts each false value, so a drop followed by a quick reconnect is caught, which the last
  // look at wsConnected alone would miss.
  platform::ObservationToken watch = account().wsConnected.observe([&](bool live) { socketDrops += live ? 0 : 1; });
  // Taken after the resume has finished, so that the one further read expected below belongs to
  // the second arrival.
  int directoryReads = cloud.requestCount("GET", "/v1/me");
  dashboard().hide();
  // The first arrival left its check in the list; without clearing it the wait below would end at
  // once.
  updater.checks.clear();
  dashboard().show();
  ASSERT_TRUE(runQtEventsUntil([&] { return !updater.checks.empty(); }));
  EXPECT_EQ(cloud.requestCount("GET", "/v1/me"), directoryReads + 1) << "the directory is read again";
  drainQtEvents();
  EXPECT_EQ(socketDrops, 0);
  EXPECT_TRUE(account().wsConnected.get());
}

TEST_F(DashboardRootTest, EscapeDismissesASheetAndItsFlagFalls) {
  dashboard().show();
  state().showAuthSheet.set(true);
  ASSERT_TRUE(runQtEventsUntil([&] { return dashboard().findChild<QWidget*>("sheetOverlay") != nullptr; }));
  auto* overlay = dashboard().findChild<QWidget*>("sheetOverlay");
  // May live on the stack because sendEvent() does not take ownership, unlike postEvent().
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Delivered directly to the overlay and handled before the call returns, so keyboard focus plays
  // no part and the flag can be checked at once. The overlay's removal is waited for.
  QApplication::sendEvent(overlay, &escape);
  EXPECT_FALSE(state().showAuthSheet.get());
  ASSERT_TRUE(runQtEventsUntil([&] { return dashboard().findChild<QWidget*>("sheetOverlay") == nullptr; }));
  // Each presentation is fresh.
  state().showAuthSheet.set(true);
  // The first presentation made the count 1, so reaching 2 shows that the sheet was built anew and
  // not shown again.
  ASSERT_TRUE(runQtEventsUntil([&] { return counted.accountSheets == 2; }));
}

TEST_F(DashboardRootTest, ThePreferencesSheetLeavesOnlyByDone) {
  dashboard().show();
  state().showPreferencesSheet.set(true);
  ASSERT_TRUE(runQtEventsUntil([&] { return dashboard().findChild<QWidget*>("sheetOverlay") != nullptr; }));
  auto* overlay = dashboard().findChild<QWidget*>("sheetOverlay");
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(overlay, &escape);
  // A dismissal that was only queued would take effect here, so the two checks below cover that as
  // well.
  drainQtEvents();
  EXPECT_TRUE(state().showPreferencesSheet.get());
  EXPECT_NE(dashboard().findChild<QWidget*>("sheetOverlay"), nullptr);
}

TEST_F(DashboardRootTest, ASheetWhoseContentGrowsAfterItOpenedIsGivenTheRoom) {
  QWidget window;
  window.resize(960, 660);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  auto* first = new QWidget;
  first->setFixedSize(300, 40);
  column->addWidget(first);
  // A child of the window on the stack, so it is destroyed with it. The close callback is empty
  // because this test dismisses nothing.
  auto* overlay = new ui::dashboard::SheetOverlay(
      content, [] {}, &window);
  window.show();
  ASSERT_TRUE(runQtEventsUntil([&] { return content->isVisible(); }));
  // What a pairing sheet does once its code has come: a tall part appears.
  auto* code = new QWidget;
  code->setFixedSize(300, 300);
  column->addWidget(code);
  // The fixed parts alone need 40 + 300 = 340 pixels, and layout margins and spacing can only add
  // to that, hence a lower bound. The check after it keeps the grown content within the overlay.
  EXPECT_TRUE(runQtEventsUntil([&] { return content->height() >= 340; })) << content->height();
  EXPECT_LE(content->height(), overlay->height());
}

}  // namespace
}  // namespace varnox::test
