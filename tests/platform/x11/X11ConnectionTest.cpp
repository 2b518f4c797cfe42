/*
 * Checks that X errors and a lost server are reported through return values instead of ending the
 * process, which is what Xlib's default handlers do. One test covers the connection itself,
 * another the ScreenPainter helper, and the last a display that cannot be opened.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "platform/x11/X11Connection.hpp"
#include "tests/platform/x11/ScreenPainter.hpp"
#include "tests/support/x11/XvfbServer.hpp"

namespace varnox::platform {
namespace {

TEST(X11ConnectionTest, AFailedRequestIsRecordedAndALostServerOnlyMarksTheConnection) {
  test::XvfbServer server;
  std::string whyNot;
  std::unique_ptr<X11Connection> connection = X11Connection::open(server.display(), whyNot);
  ASSERT_NE(connection, nullptr) << whyNot;

  // No window has this id. Xlib only queues the request, so the error shows up at the sync; taking
  // it clears it, and the second call finds none.
  XMapWindow(connection->display(), 0x7fffffff);
  EXPECT_EQ(connection->syncAndTakeError(), BadWindow);
  EXPECT_EQ(connection->syncAndTakeError(), std::nullopt);

  server.stop();
  // The round trip makes Xlib notice the closed connection.
  XSync(connection->display(), False);
  EXPECT_FALSE(connection->alive());
  // Requests on a lost connection must return too, and must not bring it back to life.
  XMapWindow(connection->display(), connection->root());
  connection->syncAndTakeError();
  EXPECT_FALSE(connection->alive());
}

TEST(ScreenPainterTest, PaintsNothingOnceItsServerIsGone) {
  test::XvfbServer server;
  test::ScreenPainter painter(server.display());
  Window shown = painter.window(0, 0, 64, 64, 0xff0000);
  ASSERT_NE(shown, static_cast<Window>(None));
  server.stop();
  // The first call notices the loss; none of them may end the process.
  painter.fill(shown, 0, 0, 64, 64, 0x00ff00);
  EXPECT_EQ(painter.window(0, 0, 64, 64, 0x0000ff), static_cast<Window>(None));
  EXPECT_EQ(painter.addMonitor("Gone", 0, 0, 64, 64), 0u);
  painter.removeMonitor(1);
  painter.solidCursor(0xffff, 0, 0);
  painter.movePointer(10, 10);
  painter.fill(shown, 0, 0, 64, 64, 0x00ff00);
}

TEST(X11ConnectionTest, ADisplayThatIsNotThereIsRefusedWithItsName) {
  std::string whyNot;
  EXPECT_EQ(X11Connection::open(":59999", whyNot), nullptr);
  EXPECT_EQ(whyNot, "cannot open X display :59999");
}

}  // namespace
}  // namespace varnox::platform
