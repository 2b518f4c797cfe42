/*
 * Lays out small Qt windows with known text faults, or none, and checks what textLayoutFaults and
 * visibleTexts report about them. A test places its widgets through a Scene, which makes the
 * window on first use and keeps it until the Scene is destroyed. Calling faults() then shows that
 * window, lets Qt work off its events and runs the check, so widgets have to be placed before it.
 * Sound layouts are compared with an empty list, while faulty ones must give a single fault
 * containing a given phrase.
 */
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

#include "tests/platform/ui-bridge/QtTestLoop.hpp"
#include "tests/ui/common/QtTestApplication.hpp"
#include "tests/ui/common/VisibleTexts.hpp"

namespace varnox::test {
namespace {

// A window of the test's own.
class Scene {
 public:
  // Qt refuses to make a widget before the application exists, so it is created ahead of the
  // lazily made window.
  Scene() { qtTestApplication(); }

  // A window of 300 × 200 with a widget of the test at a place of its own.
  QWidget& window() {
    if (!window_) {
      window_ = std::make_unique<QWidget>();
      window_->resize(300, 200);
    }
    return *window_;
  }
  // The parent owns the label, so callers never delete the returned pointer. The rectangle is
  // relative to that parent, which is the window when none is given.
  QLabel* label(const QString& text, QRect where, QWidget* parent = nullptr) {
    auto* made = new QLabel(text, parent != nullptr ? parent : &window());
    made->setGeometry(where);
    made->show();
    return made;
  }
  // Children become visible only with their window, and the events are drained so that sizes and
  // positions have settled before they are read.
  std::vector<std::string> faults(const LayoutCheck& check = {}) {
    window().show();
    drainQtEvents();
    return textLayoutFaults(window(), check);
  }

 private:
  std::unique_ptr<QWidget> window_;
};

class VisibleTextsTest : public ::testing::Test, public Scene {};

TEST_F(VisibleTextsTest, TextsThatFitApartAndAsWrittenAreNoFault) {
  label("Listening on LAN", {10, 10, 200, 24});
  label("Key 12:34", {10, 40, 200, 24});
  (new QPushButton("Connect", &window()))->move(200, 10);
  // A text under an opaque panel is hidden, not overlapping.
  label("Beneath", {10, 100, 120, 24});
  // Made after "Beneath", so it is stacked above it, and it spans y 90 to 150 over the label's 100
  // to 124. The background fill is what makes it cover the text.
  auto* panel = new QWidget(&window());
  panel->setAutoFillBackground(true);
  panel->setGeometry(0, 90, 300, 60);
  // The move counts from the panel's corner at (0, 90), so the label lands at (10, 100) in the
  // window, right on top of "Beneath".
  label("Above", {10, 100, 120, 24}, panel)->move(10, 10);
  EXPECT_EQ(faults(), std::vector<std::string>{});
  const std::vector<DrawnText> texts = visibleTexts(window());
  EXPECT_TRUE(std::none_of(texts.begin(), texts.end(), [](const DrawnText& t) { return t.text == "Beneath"; }));
}

TEST_F(VisibleTextsTest, ACutAnOverlapAnElisionAndAShortcutMarkerAreEachFound) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> build;
    const char* fault;
  };
  const Case cases[] = {
      {"too narrow a label",
       [](Scene& t) {
         t.label("Could not bind the socket", {10, 10, 60, 24});
       },
       "is cut"},
      {"past the window's edge",
       [](Scene& t) {
         // 270 + 80 = 350 runs past the window's width of 300.
         t.label("Sign In", {270, 10, 80, 24});
       },
       "is cut"},
      {"two texts on one place",
       [](Scene& t) {
         t.label("Studio · 1ms", {10, 10, 120, 24});
         // Shares x 40 to 130 and y 14 to 34 with the label before it.
         t.label("P2P · HEVC", {40, 14, 120, 24});
       },
       "overlap"},
      {"a label shortened with an ellipsis",
       [](Scene& t) {
         t.label("Studio Desk…", {10, 10, 200, 24})->setObjectName("name");
       },
       "is elided"},
      {"an ampersand read as a shortcut",
       [](Scene& t) { (new QPushButton("Verify & Install", &t.window()))->move(10, 10); }, "for a shortcut mark"},
  };
  // A new Scene per case keeps one case's widgets out of the next case's faults.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene fresh;
    c.build(fresh);
    LayoutCheck check;
    // The elided label's whole text.
    check.sourceTexts = [](const QWidget& w) {
      return w.objectName() == "name" ? QStringList{"Studio Desk with its long name"} : QStringList{};
    };
    std::vector<std::string> found = fresh.faults(check);
    ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(found);
    EXPECT_NE(found.front().find(c.fault), std::string::npos) << found.front();
  }
}

TEST_F(VisibleTextsTest, AScrollAreaCutsOnlyAcrossTheWayItDoesNotScroll) {
  auto* scroll = new QScrollArea(&window());
  scroll->setGeometry(0, 0, 300, 200);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->setFixedSize(280, 600);
  // Half below the fold: scrolled, not cut.
  label("Your Computers", {10, 185, 200, 24}, content);
  scroll->setWidget(content);
  EXPECT_EQ(faults(), std::vector<std::string>{});

  content->setFixedSize(400, 600);
  // Ends at x 330, inside the 400 wide content but beyond the 300 wide area, and with the
  // horizontal bar off the rest cannot be scrolled to.
  label("Sign In", {250, 10, 80, 24}, content);
  std::vector<std::string> found = faults();
  ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(found);
  EXPECT_NE(found.front().find("\"Sign In\" (QLabel) is cut"), std::string::npos) << found.front();
}

}  // namespace
}  // namespace varnox::test
