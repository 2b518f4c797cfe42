/*
 * Checks that XShmWindowImage puts just the requested areas of its pixel buffer into a window, and
 * reports a destroyed window without losing the connection. The results are read back from the
 * server, not from the buffer.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>

#include "platform/x11/X11Connection.hpp"
#include "platform/x11/XShmWindowImage.hpp"
#include "tests/support/x11/XvfbServer.hpp"

namespace varnox::platform {
namespace {

// Masks off the top byte, which holds no colour. A failed read gives 0, black, which none of the
// expectations accept.
std::uint32_t windowPixel(X11Connection& connection, unsigned long window, int x, int y) {
  XImage* image = XGetImage(connection.display(), window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  auto pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0));
  XDestroyImage(image);
  return pixel & 0xFFFFFF;
}

TEST(XShmWindowImageTest, PutsOnlyTheAreasGivenAndReportsAWindowThatIsGone) {
  test::XvfbServer server;
  std::string whyNot;
  std::unique_ptr<X11Connection> connection = X11Connection::open(server.display(), whyNot);
  ASSERT_NE(connection, nullptr) << whyNot;
  Display* display = connection->display();
  // The blue background marks what was never drawn over.
  unsigned long window = XCreateSimpleWindow(display, connection->root(), 0, 0, 64, 32, 0, 0, 0x0000ff);
  XMapWindow(display, window);
  XSync(display, False);

  std::unique_ptr<XShmWindowImage> image = XShmWindowImage::create(*connection, window, 64, 32, whyNot);
  ASSERT_NE(image, nullptr) << whyNot;
  ASSERT_GE(image->stride(), 64 * 4);
  for (int y = 0; y < 32; ++y) {
    // Rows are found by stride, which may be longer than 64 * 4 bytes.
    auto* row = reinterpret_cast<std::uint32_t*>(image->pixels() + y * image->stride());
    for (int x = 0; x < 64; ++x) row[x] = x < 32 ? 0xFFFF0000u : 0xFF00FF00u;
  }
  // Areas are cut to the image; nothing else of the window changes.
  const ScreenRect areas[] = {{0, 0, 8, 8}, {60, 28, 100, 100}};
  // The second area is cut to the 4 by 4 corner from 60, 28. The pixel at 20, 20 is red in the
  // buffer but lies in neither area, so it stays blue.
  ASSERT_TRUE(image->put(areas));
  EXPECT_EQ(windowPixel(*connection, window, 3, 3), 0xFF0000u);
  EXPECT_EQ(windowPixel(*connection, window, 63, 31), 0x00FF00u);
  EXPECT_EQ(windowPixel(*connection, window, 20, 20), 0x0000FFu);

  XDestroyWindow(display, window);
  XSync(display, False);
  EXPECT_FALSE(image->put(areas));
  EXPECT_TRUE(connection->alive());
  EXPECT_EQ(XShmWindowImage::create(*connection, window, 64, 32, whyNot), nullptr);
  EXPECT_EQ(whyNot, "the window to draw in does not exist");
}

}  // namespace
}  // namespace varnox::platform
