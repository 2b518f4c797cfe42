/*
 * Binds a label and a check box to observables and checks that the widgets follow the value. The
 * first value shows as soon as the binding is made, while a later set() is checked after the Qt
 * events have been drained.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <vector>

#include "tests/platform/ui-bridge/QtTestLoop.hpp"
#include "tests/ui/common/QtTestApplication.hpp"
#include "ui/common/WidgetBindings.hpp"

namespace varnox::ui {
namespace {

class WidgetBindingsTest : public ::testing::Test {
 protected:
  QApplication& application = test::qtTestApplication();
  platform::MainExecutor& main = test::qtTestMainExecutor();
};

TEST_F(WidgetBindingsTest, ALabelShowsOutsideTextAsPlainText) {
  platform::Observable<std::string> name(main, "<b>Studio</b>");
  QLabel label;
  followText(name, &label);
  EXPECT_EQ(label.text(), "<b>Studio</b>");
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  name.set("Büro & Co");
  test::drainQtEvents();
  EXPECT_EQ(label.text(), "Büro & Co");
}

TEST_F(WidgetBindingsTest, AToggleShowsTheStateNotTheClickUntilTheStateChanges) {
  platform::Observable<bool> listening(main, false);
  QCheckBox box;
  std::vector<bool> asked;
  // The handler records the wish without touching the observable, which separates the click from
  // the state it asks for.
  bindToggle(listening, &box, [&](bool wanted) { asked.push_back(wanted); });
  EXPECT_FALSE(box.isChecked());

  box.click();  // the service starts, but is not listening yet
  EXPECT_EQ(asked, std::vector<bool>{true});
  // The observable is still false, so the box has gone back to unchecked.
  EXPECT_FALSE(box.isChecked());

  listening.set(true);  // the listener is ready
  test::drainQtEvents();
  EXPECT_TRUE(box.isChecked());
  EXPECT_EQ(asked.size(), 1u) << "showing the state asks for nothing";
}

}  // namespace
}  // namespace varnox::ui
