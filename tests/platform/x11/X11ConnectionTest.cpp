#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "platform/x11/X11Connection.hpp"
#include "tests/support/x11/XvfbServer.hpp"

namespace varnox::platform {
namespace {

TEST(X11ConnectionTest, AFailedRequestIsRecordedAndALostServerOnlyMarksTheConnection) {
  test::XvfbServer server;
  std::string whyNot;
  std::unique_ptr<X11Connection> connection = X11Connection::open(server.display(), whyNot);
  ASSERT_NE(connection, nullptr) << whyNot;

  XMapWindow(connection->display(), 0x7fffffff);
  EXPECT_EQ(connection->syncAndTakeError(), BadWindow);
  EXPECT_EQ(connection->syncAndTakeError(), std::nullopt);

  server.stop();
  XSync(connection->display(), False);
  EXPECT_FALSE(connection->alive());
  XMapWindow(connection->display(), connection->root());
  connection->syncAndTakeError();
  EXPECT_FALSE(connection->alive());
}

TEST(X11ConnectionTest, ADisplayThatIsNotThereIsRefusedWithItsName) {
  std::string whyNot;
  EXPECT_EQ(X11Connection::open(":59999", whyNot), nullptr);
  EXPECT_EQ(whyNot, "cannot open X display :59999");
}

}  // namespace
}  // namespace varnox::platform
