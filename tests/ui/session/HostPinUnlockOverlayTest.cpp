/*
 * Exercises the PIN prompt by itself, with callbacks that record what it sends and how often it is
 * cancelled. Text goes into the field, the event loop runs, and the tests then compare the button,
 * the field and the recorded calls. Verifying state and error text are set from outside, as the
 * prompt's owner would do, and each has its own effect on the field.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "tests/ui/common/Screenshots.hpp"
#include "tests/ui/session/SessionViewFixture.hpp"
#include "ui/session/HostPinUnlockOverlay.hpp"

namespace varnox::ui {
namespace {

class PinOverlayTest : public testing::Test {
 protected:
  // The callbacks write to the fixture, so every prompt made in one test shares unlocked and
  // cancels, and the fixture must outlive the prompt.
  std::unique_ptr<HostPinUnlockOverlay> make(std::optional<std::string> error = std::nullopt, bool verifying = false,
                                             const std::string& host = "Studio") {
    auto overlay = std::make_unique<HostPinUnlockOverlay>(
        host, std::move(error), verifying, [this](const std::string& pin) { unlocked.push_back(pin); },
        [this] { ++cancels; });
    overlay->resize(900, 600);
    return overlay;
  }
  // Replaces the whole text at once, then runs queued events so that the button's state is current
  // when the test reads it.
  void type(HostPinUnlockOverlay& overlay, const QString& text) {
    overlay.pinField().setText(text);
    test::drainQtEvents();
  }

  // Qt allows no widget before the application object exists; as a member this is set up before a
  // test body runs.
  QApplication& application = test::sessionTestApplication();
  std::vector<std::string> unlocked;
  int cancels = 0;
};

TEST_F(PinOverlayTest, UnlockOnlyWithFourCharactersOnceTrimmedAndSendsTheTextAsTyped) {
  struct Case {
    QString pin;
    bool sendable;
  };
  // The count is taken after trimming both ends: two spaces, 1234 and two spaces give 4, while a
  // tab, 12, a no-break space and an em space give 2. A space inside counts, so "12 3" gives 4.
  const Case cases[] = {
      {"123", false},
      {"1234", true},
      {"  1234  ", true},
      {"12  ", false},
      {"\t12\u00a0\u2003", false},
      {"12 3", true},
      // A character the user sees once counts once.
      {QString::fromUtf8("e\u0301e\u0301e\u0301"), false},
      {QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301"), true},
      {"", false},
  };
  for (const Case& c : cases) {
    auto overlay = make();
    overlay->show();
    type(*overlay, c.pin);
    EXPECT_EQ(overlay->unlockButton().isEnabled(), c.sendable) << c.pin.toStdString();
    // Return does not go through the button, so a disabled button alone would not stop it; both
    // ways are tried even for a PIN that is too short.
    QTest::keyClick(&overlay->pinField(), Qt::Key_Return);
    overlay->unlockButton().click();
    std::vector<std::string> expected;
    // Once by Return and once by the button.
    if (c.sendable) expected = {c.pin.toStdString(), c.pin.toStdString()};
    // Trimming only decides whether the PIN may be sent: "  1234  " arrives with its spaces.
    EXPECT_EQ(unlocked, expected) << c.pin.toStdString();
    unlocked.clear();
  }
  // Line breaks are not trimmed (the field itself never holds one).
  EXPECT_EQ(HostPinUnlockOverlay::trimmedPinLength(" 12\n\n\t"), 4u);
}

TEST_F(PinOverlayTest, WhileVerifyingOnlyCancelWorks) {
  auto overlay = make();
  overlay->show();
  // Six characters, since four is the least and not the exact length; the button is enabled again
  // with this text at the end.
  type(*overlay, "123456");
  overlay->setIsVerifying(true);
  test::drainQtEvents();
  EXPECT_FALSE(overlay->pinField().isEnabled());
  EXPECT_FALSE(overlay->unlockButton().isEnabled());
  EXPECT_TRUE(overlay->showsSpinner());
  QTest::keyClick(&overlay->pinField(), Qt::Key_Return);
  overlay->unlockButton().click();
  EXPECT_TRUE(unlocked.empty());
  test::saveScreenshot(*overlay, "pin-verifying");
  overlay->cancelButton().click();
  EXPECT_EQ(cancels, 1);

  overlay->setIsVerifying(false);
  EXPECT_TRUE(overlay->pinField().isEnabled());
  EXPECT_FALSE(overlay->showsSpinner());
  // The text outlives the check, so the user can correct a PIN instead of typing it anew.
  EXPECT_EQ(overlay->pinField().text(), "123456");
  EXPECT_TRUE(overlay->unlockButton().isEnabled());
}

TEST_F(PinOverlayTest, ANewErrorClearsTheFieldAWithdrawnOneDoesNot) {
  // The error it is first shown with is not a change.
  auto overlay = make(std::string("Incorrect PIN"));
  overlay->show();
  EXPECT_EQ(overlay->shownError(), "Incorrect PIN");
  type(*overlay, "9876");

  overlay->setErrorMessage(std::nullopt);
  EXPECT_EQ(overlay->pinField().text(), "9876");
  EXPECT_EQ(overlay->shownError(), std::nullopt);

  overlay->setErrorMessage(std::string(""));
  EXPECT_EQ(overlay->pinField().text(), "");
  EXPECT_EQ(overlay->shownError(), std::nullopt);

  type(*overlay, "5555");
  overlay->setErrorMessage(std::string("Too many attempts. Try again in 30 s."));
  EXPECT_EQ(overlay->pinField().text(), "");
  EXPECT_EQ(overlay->shownError(), "Too many attempts. Try again in 30 s.");
  // Follows from the clearing: the new error empties the field, and a length of 0 is below four.
  EXPECT_FALSE(overlay->unlockButton().isEnabled());
}

TEST_F(PinOverlayTest, OutsideTextIsShownPlainAndClipped) {
  const std::string markup = "<b>Studio</b> &amp; <a href='x'>link</a>";
  const std::string longError(2000, 'W');
  auto overlay = make(longError, false, markup + " \u05e9\u05dc\u05d5\u05dd");
  overlay->show();
  test::drainQtEvents();
  EXPECT_EQ(overlay->shownError()->size(), 2000);
  // The card keeps its width whatever it is given to show.
  auto* card = overlay->findChild<QWidget*>("pinTitle")->parentWidget();
  EXPECT_EQ(card->width(), HostPinUnlockOverlay::cardWidth);
  // The prompt is 600 high, so 2000 wide letters must be cut off rather than wrapped until the
  // card outgrows it, though shownError still returns them all.
  EXPECT_LT(card->height(), overlay->height());
  test::saveScreenshot(*overlay, "pin-outside-text");
}

TEST_F(PinOverlayTest, EscapeCancelsOnlyFromInsideThePrompt) {
  QWidget window;
  window.resize(900, 600);
  auto* outside = new QLineEdit(&window);
  auto* overlay = new HostPinUnlockOverlay(
      "Studio", std::nullopt, false, [](const std::string&) {}, [this] { ++cancels; }, &window);
  overlay->resize(900, 600);
  // Showing a parent also shows its children unless they were hidden explicitly, so without this
  // the prompt would appear with the window.
  overlay->hide();
  window.show();
  window.activateWindow();
  // Keyboard focus needs an active window, and both the Escape keys and the hasFocus check below
  // depend on it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  outside->setFocus();
  QTest::keyClick(outside, Qt::Key_Escape);
  EXPECT_EQ(cancels, 0);
  overlay->show();
  test::drainQtEvents();
  EXPECT_TRUE(overlay->pinField().hasFocus());
  QTest::keyClick(&overlay->pinField(), Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
}

}  // namespace
}  // namespace varnox::ui
