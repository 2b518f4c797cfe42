/*
 * Drives the direct-connect sheet through its own widgets: text goes into the fields, a click or
 * Return starts the pairing, and the Qt event loop then runs until the client's result comes back.
 * A good result reaches the profile callback and a failed one the error label. The far end is
 * either a real host server on loopback or a bare listening socket, which shows what the viewer
 * sends and when. Anything that depends on a reply needs the event loop to turn first, while the
 * busy state can be read as soon as the click returns.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/PairingURI.hpp"
#include "platform/base/UniqueFd.hpp"
#include "tests/ui/sheets/SheetTesting.hpp"
#include "ui/sheets/DirectConnectSheet.hpp"
#include "ui/sheets/PairingClient.hpp"
#include "ui/sheets/SheetInput.hpp"
#include "ui/sheets/SheetWidgets.hpp"

namespace varnox::test {
namespace {

// Stands for a host key other than the real host's. It is compared as text and pinned to force a
// mismatch, so it has to stay different from what the fixture's host uses.
constexpr char keyA[] = "MCowBQYDK2VwAyEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// The sheet as the dashboard shows it, with a real pairing client whose
// identity lives in a keychain of the test. The sheet is a window of its
// own; `dismiss` hides it and the test destroys it when it likes.
class DirectSheet {
 public:
  // The profile callback holds its own share of the `paired` list, not a pointer to this object or
  // the sheet, so a result that comes in after the sheet is gone still has a place to go.
  explicit DirectSheet(std::string computerName = "Test Viewer")
      : client_(sheetTestMain(), environment()),
        sheet_(std::make_unique<ui::DirectConnectSheet>(
            client_, [paired = paired](const HostProfile& profile) { paired->push_back(profile); },
            [this] {
              ++dismissals;
              // Hiding is enough here, because the callback is called by the sheet itself and
              // destroying it would pull the object away under its own running code.
              if (sheet_) sheet_->hide();
            },
            ui::DirectConnectSheet::Options{[computerName] { return computerName; }})) {
    sheet_->show();
  }

  ui::DirectConnectSheet& sheet() { return *sheet_; }
  QLineEdit& field(const char* name) { return child<QLineEdit>(*sheet_, name); }
  ui::SheetButton& pairButton() { return child<ui::SheetButton>(*sheet_, "pairHost"); }
  QLabel& error() { return child<QLabel>(*sheet_, "error"); }
  // Replaces the whole text in one step, as a paste does, and does so whether or not the field
  // would take keyboard input.
  void type(const char* name, const std::string& text) { field(name).setText(QString::fromStdString(text)); }
  // Goes around the pair button, so it reaches the pairing code even when the button is disabled.
  void pressReturnInPin() { QTest::keyClick(&field("pin"), Qt::Key_Return); }
  // A destroyed sheet counts as idle, so the wait is also valid after `close`.
  bool waitIdle() {
    return runQtEventsUntil([this] { return !sheet_ || !sheet_->isPairing(); });
  }
  void close() { sheet_.reset(); }

  std::shared_ptr<std::vector<HostProfile>> paired = std::make_shared<std::vector<HostProfile>>();
  int dismissals = 0;

 private:
  PairingEnvironment environment() {
    PairingEnvironment environment;
    // The keychain is captured by address. It is declared before `client_`, so it exists when the
    // client is built and outlives it.
    environment.identity = [keychain = &keychain_] { return keychain->loadOrCreateClientIdentity(); };
    return environment;
  }

  TemporaryFolder home_;
  KeychainStore keychain_{std::make_shared<platform::FileSecretStore>(home_.path() / "secrets")};
  ui::PairingClient client_;
  // Declared last and so destroyed first: the sheet works on `client_`, which must still be there
  // while the sheet goes away.
  std::unique_ptr<ui::DirectConnectSheet> sheet_;
};

// A TCP listener on loopback that accepts nothing by itself.
struct SilentListener {
  // The port is left at zero, so the system picks a free one and tests do not collide. The kernel
  // completes connections into the backlog without `accept`, so a client connects and then waits
  // for an answer that does not come.
  SilentListener() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 8) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    // `getsockname` reads the size of the buffer from `length` and then tells which port was
    // picked; it is in network order until `ntohs`.
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  // A connection waiting to be accepted, after at most `milliseconds`.
  bool pending(int milliseconds) {
    pollfd entry{fd.get(), POLLIN, 0};
    // A timeout gives 0 and an error gives -1, so both count as no connection.
    return ::poll(&entry, 1, milliseconds) == 1;
  }
  // Blocks when nothing is waiting, so callers check `pending` first. The caller owns the
  // connection, and dropping it closes the viewer's side of the talk.
  platform::UniqueFd accept() { return platform::UniqueFd(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC)); }

  platform::UniqueFd fd;
  std::uint16_t port = 0;
};

TEST(DirectPairingSheet, APastedLinkFillsTheFieldsAndPinsItsKey) {
  sheetTestMain();
  DirectSheet direct;
  direct.type("pairingUri", std::string("varnox://pair?host=10.0.0.9&port=48111&pin=4a7b9c&pub=") + keyA + "&name=Den");
  EXPECT_EQ(textOf(direct.field("hostAddress")), "10.0.0.9");
  EXPECT_EQ(textOf(direct.field("port")), "48111");
  EXPECT_EQ(textOf(direct.field("pin")), "4a7b9c");
  EXPECT_EQ(direct.sheet().expectedPubB64(), std::optional<std::string>(keyA));
  // The link stays in its own field after its parts have been copied out.
  EXPECT_EQ(textOf(direct.field("pairingUri")).substr(0, 9), "varnox://");

  // A later link without a key clears the pinned one; without a port it gives the default.
  direct.type("pairingUri", "  VARNOX://PAIR?host=studio.local&pin=123456\n");
  // White space around the link and the case of its scheme and action do not matter.
  EXPECT_EQ(textOf(direct.field("hostAddress")), "studio.local");
  EXPECT_EQ(textOf(direct.field("port")), "48110");
  EXPECT_EQ(direct.sheet().expectedPubB64(), std::nullopt);

  // Texts that are not pairing links change nothing, also on the way to one.
  for (const char* text : {"varnox://pair?host=other&pin=12345", "https://pair?host=other&pin=123456",
                           "varnox://pair?host=&pin=123456", "<b>varnox</b>", "varnox://pa"}) {
    // In order: a PIN of five characters, a foreign scheme, an empty host, markup, and the
    // beginning of a link as it looks while being typed.
    direct.type("pairingUri", text);
    EXPECT_EQ(textOf(direct.field("hostAddress")), "studio.local") << text;
    EXPECT_EQ(textOf(direct.field("pin")), "123456") << text;
  }
  EXPECT_FALSE(shown(direct.error()));
  saveScreenshot(direct.sheet(), "direct-pairing-pasted");
}

// The rule under test: the host must not be blank after trimming spaces and tabs, and the PIN must
// have exactly six characters, untrimmed. So " 12345" enables the button with six, and "123456 "
// disables it with seven.
TEST(DirectPairingSheet, PairHostIsEnabledByTheHostAndTheCharactersOfThePin) {
  sheetTestMain();
  struct Case {
    const char* host;
    const char* pin;
    bool enabled;
  };
  // The row with the emoji tells characters from storage units: it has six characters, but seven
  // UTF-16 units in a QString and 14 bytes in UTF-8. Counting either of those would disable the
  // button.
  const Case cases[] = {
      {"192.168.1.50", "123456", true},
      {"   \t", "123456", false},
      {"\n", "123456", true},  // line breaks are not trimmed for this test
      {"host", "12345", false},
      {"host", "1234567", false},
      {"host", "abcdef", true},
      {"host", " 12345", true},
      {"host", "123456 ", false},
      {"host", "ééééé\xF0\x9F\x98\x80", true},  // six characters, more bytes
      {"", "123456", false},
  };
  DirectSheet direct;
  for (const Case& item : cases) {
    direct.type("hostAddress", item.host);
    direct.type("pin", item.pin);
    EXPECT_EQ(direct.pairButton().isEnabled(), item.enabled) << "'" << item.host << "' '" << item.pin << "'";
  }
}

TEST(DirectPairingSheet, PairsWithTheRealHostAndHandsTheProfileOn) {
  sheetTestMain();
  HostServerFixture host;
  HostServer& server = host.listening();
  server.startPairingWindow(300);
  // Read after the window is opened, because the result is dereferenced without a check.
  const std::string link = *server.activePairingURI().get();

  DirectSheet direct;
  direct.type("pairingUri", link);
  // Stops here if the link was not taken over, as the click would otherwise pair with some other
  // port.
  ASSERT_EQ(textOf(direct.field("port")), std::to_string(server.controlPort()));
  QTest::mouseClick(&direct.pairButton(), Qt::LeftButton);
  // The sheet must be busy by the time the click returns. Without that, a second click could start
  // another attempt before the first one is under way.
  EXPECT_TRUE(direct.sheet().isPairing());
  EXPECT_TRUE(direct.pairButton().isBusy());
  EXPECT_FALSE(direct.pairButton().isEnabled());
  saveScreenshot(direct.sheet(), "direct-pairing-running");

  ASSERT_TRUE(runQtEventsUntil([&] { return !direct.paired->empty(); }));
  const HostProfile& profile = direct.paired->front();
  EXPECT_EQ(profile.name, "Test Host");
  EXPECT_EQ(profile.address, "127.0.0.1");
  EXPECT_EQ(profile.tcpPort, server.controlPort());
  EXPECT_EQ(profile.udpPort, server.mediaPort());
  EXPECT_EQ(profile.serverEd25519PubB64, PairingURI::parse(link)->serverPubB64.value());
  EXPECT_EQ(profile.fingerprint, server.hostFingerprint().get());
  // The wait above ends with the profile, so by then the sheet must also have asked to be closed,
  // once, and have left its pairing state.
  EXPECT_EQ(direct.dismissals, 1);
  EXPECT_FALSE(direct.sheet().isPairing());
  // The window pairs one viewer; the host now knows this one by name.
  EXPECT_EQ(server.activePairingPin().get(), std::nullopt);
  EXPECT_EQ(server.pairedPeerIds().get().size(), 1u);
}

TEST(DirectPairingSheet, AFailedPairingShowsTheClientsTextAndKeepsTheFields) {
  sheetTestMain();
  HostServerFixture host;
  HostServer& server = host.listening();
  server.startPairingWindow(300);
  const std::string pin = *server.activePairingPin().get();
  // Has to differ from the PIN the host drew: a drawn "000000" gives "111111", and every other PIN
  // gives "000000".
  const std::string wrongPin = pin == "000000" ? "111111" : "000000";

  struct Case {
    const char* name;
    std::string link;
    // The host's own refusal, or the client's check of the pinned key.
    const char* message;
  };
  const std::string port = std::to_string(server.controlPort());
  // The second link carries the right PIN, so the pinned key is the one thing wrong with it.
  const Case cases[] = {
      {"wrong PIN", "varnox://pair?host=127.0.0.1&port=" + port + "&pin=" + wrongPin, "Invalid pairing PIN"},
      {"another key pinned", "varnox://pair?host=127.0.0.1&port=" + port + "&pin=" + pin + "&pub=" + keyA,
       "Incorrect pairing PIN or host key mismatch"},
  };
  for (const Case& item : cases) {
    DirectSheet direct;
    direct.type("pairingUri", item.link);
    direct.pressReturnInPin();
    ASSERT_TRUE(direct.waitIdle()) << item.name;
    EXPECT_TRUE(direct.paired->empty()) << item.name;
    EXPECT_EQ(direct.dismissals, 0) << item.name;
    ASSERT_TRUE(shown(direct.error())) << item.name;
    EXPECT_EQ(textOf(direct.error()), item.message) << item.name;
    // The message can come from the other machine, so the label must show it as text and not read
    // it as markup.
    EXPECT_EQ(direct.error().textFormat(), Qt::PlainText);
    EXPECT_EQ(direct.pairButton().caption().toStdString(), "Pair Host");
    // With the fields kept and the button enabled again, the user can retry without typing
    // anything anew.
    EXPECT_TRUE(direct.pairButton().isEnabled()) << item.name;
    EXPECT_EQ(textOf(direct.field("hostAddress")), "127.0.0.1");
    saveScreenshot(direct.sheet(), "direct-pairing-failed");
  }

  // A fresh link clears the message at once.
  DirectSheet direct;
  direct.type("pairingUri", cases[0].link);
  direct.pressReturnInPin();
  ASSERT_TRUE(direct.waitIdle());
  ASSERT_TRUE(shown(direct.error()));
  // Neither Return nor a click follows, so filling the fields alone must remove the message.
  direct.type("pairingUri", "varnox://pair?host=127.0.0.1&pin=222222");
  EXPECT_FALSE(shown(direct.error()));
}

TEST(DirectPairingSheet, ReadsThePortAndTrimsTheHostAndPinBeforePairing) {
  sheetTestMain();
  SilentListener listener;
  // For a listener on port 40123 the two rounds type " 40123 " and "+40123", and both must connect
  // to 40123.
  const std::string listened = std::to_string(listener.port);
  // The port as typed, with spaces or a plus sign, reaches the host; and
  // the host and the PIN are trimmed of white space and line breaks.
  for (const std::string& typed : {" " + listened + " ", "+" + listened}) {
    DirectSheet direct;
    direct.type("hostAddress", " 127.0.0.1\n");
    direct.type("port", typed);
    direct.type("pin", "123456 ");
    EXPECT_FALSE(direct.pairButton().isEnabled());
    direct.pressReturnInPin();  // Return is not held to the button's rule
    EXPECT_TRUE(direct.sheet().isPairing()) << typed;
    // An arriving connection proves that port and host were read correctly; a host with its space
    // and line break left in would not lead here.
    ASSERT_TRUE(listener.pending(20'000)) << typed;
    platform::UniqueFd connection = listener.accept();
    // Closing the connection unanswered makes the attempt fail, which is what the wait below needs
    // to end.
    connection.reset();
    ASSERT_TRUE(direct.waitIdle());
    EXPECT_TRUE(shown(direct.error())) << typed;
  }
}

// The button and the pairing use different rules. " 12345" has six characters and enables the
// button, but pairing trims it to five and quietly gives up, with neither a busy state nor an
// error.
TEST(DirectPairingSheet, APinThatTrimsShortDoesNothing) {
  sheetTestMain();
  DirectSheet direct;
  direct.type("hostAddress", "127.0.0.1");
  direct.type("pin", " 12345");
  ASSERT_TRUE(direct.pairButton().isEnabled());
  QTest::mouseClick(&direct.pairButton(), Qt::LeftButton);
  EXPECT_FALSE(direct.sheet().isPairing());
  EXPECT_FALSE(shown(direct.error()));
}

TEST(DirectPairingSheet, ReturnWhilePairingStartsNoSecondAttempt) {
  sheetTestMain();
  SilentListener listener;
  DirectSheet direct;
  direct.type("hostAddress", "127.0.0.1");
  direct.type("port", std::to_string(listener.port));
  direct.type("pin", "123456");
  direct.pressReturnInPin();
  // The second Return comes before the event loop has been run for a result, so the first attempt
  // is still going. The sheet itself must refuse it, as Return does not ask the button.
  direct.pressReturnInPin();
  QTest::mouseClick(&direct.pairButton(), Qt::LeftButton);
  ASSERT_TRUE(listener.pending(20'000));
  platform::UniqueFd first = listener.accept();
  first.reset();
  ASSERT_TRUE(direct.waitIdle());
  // Closed or reset, as the hello may still be unread.
  EXPECT_TRUE(shown(direct.error()));
  // A second attempt would have left its connection in the backlog, so after the first has ended a
  // look without waiting is enough.
  EXPECT_FALSE(listener.pending(0));
}

TEST(DirectPairingSheet, APairingThatEndsAfterTheSheetClosedStillHandsOnItsProfile) {
  sheetTestMain();
  HostServerFixture host;
  HostServer& server = host.listening();
  server.startPairingWindow(300);

  DirectSheet direct;
  direct.type("pairingUri", *server.activePairingURI().get());
  direct.pressReturnInPin();
  QTest::mouseClick(&child<QAbstractButton>(direct.sheet(), "cancel"), Qt::LeftButton);
  EXPECT_EQ(direct.dismissals, 1);
  // Cancel has only hidden the sheet; this destroys it with the pairing still open. No wait comes
  // between Return and here, so the result has to arrive without a sheet, through the client that
  // lives on in `direct`.
  direct.close();
  ASSERT_TRUE(runQtEventsUntil([&] { return !direct.paired->empty(); }));
  EXPECT_EQ(direct.paired->front().name, "Test Host");
}

TEST(DirectPairingSheet, AComputerWithoutANameSendsTheFallbackName) {
  sheetTestMain();
  SilentListener listener;
  DirectSheet direct("");
  direct.type("hostAddress", "127.0.0.1");
  direct.type("port", std::to_string(listener.port));
  direct.type("pin", "123456");
  direct.pressReturnInPin();
  ASSERT_TRUE(listener.pending(20'000));
  platform::UniqueFd connection = listener.accept();
  // The viewer's hello is the first plain message: a 4-byte big-endian
  // length, then its JSON.
  std::string received;
  char buffer[4096];
  // True once the header and the whole body are there. Header bytes 0, 0, 1, 44 give 1 * 256 + 44
  // = 300, so 304 bytes are needed. The cast to unsigned keeps a byte of 128 or more from turning
  // negative and spoiling the sum.
  const auto whole = [&] {
    if (received.size() < 4) return false;
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i)
      length = length << 8 | static_cast<unsigned char>(received[static_cast<std::size_t>(i)]);
    return received.size() >= 4 + length;
  };
  // TCP may deliver the message in pieces, so reading goes on until it is complete. A closed
  // connection or an error gives a count of 0 or less and fails the test instead of looping.
  while (!whole()) {
    pollfd entry{connection.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 20'000), 1);
    const ssize_t count = ::recv(connection.get(), buffer, sizeof buffer, 0);
    ASSERT_GT(count, 0);
    received.append(buffer, static_cast<std::size_t>(count));
  }
  // Everything after the header is parsed as one document, which relies on the viewer sending
  // nothing more until it is answered.
  const nlohmann::json hello = nlohmann::json::parse(received.substr(4));
  EXPECT_EQ(hello.value("client_name", ""), "Computer") << hello.dump();
  // Ends the attempt, so that the sheet is idle before it is destroyed.
  connection.reset();
  ASSERT_TRUE(direct.waitIdle());
}

}  // namespace
}  // namespace varnox::test
