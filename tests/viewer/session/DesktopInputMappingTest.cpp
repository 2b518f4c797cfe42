#include <gtest/gtest.h>

#include <Qt>
#include <vector>

#include "viewer/session/DesktopKeys.hpp"
#include "viewer/session/LockedPointerMotion.hpp"
#include "viewer/session/VideoGeometry.hpp"

namespace varnox {
namespace {

TEST(PointerGeometryTest, PositionsAreFractionsOfThePictureWhereItIsLetterboxed) {
  struct Case {
    double x, y, viewWidth, viewHeight, pictureWidth, pictureHeight;
    NormalizedPoint expected;
  };
  const std::vector<Case> cases = {
      // A 1920 x 1080 picture fills a 1600 x 900 view.
      {0, 0, 1600, 900, 1920, 1080, {0, 0}},
      {1600, 900, 1600, 900, 1920, 1080, {1, 1}},
      {800, 450, 1600, 900, 1920, 1080, {0.5f, 0.5f}},
      // In 1600 x 1000 it is 1600 x 900 at y = 50: the bars clamp to the edges.
      {400, 30, 1600, 1000, 1920, 1080, {0.25f, 0}},
      {400, 500, 1600, 1000, 1920, 1080, {0.25f, 0.5f}},
      {400, 950, 1600, 1000, 1920, 1080, {0.25f, 1}},
      {400, 995, 1600, 1000, 1920, 1080, {0.25f, 1}},
      // Pillarboxed: 1920 x 1080 in 2000 x 900 is 1600 wide at x = 200.
      {200, 0, 2000, 900, 1920, 1080, {0, 0}},
      {1000, 900, 2000, 900, 1920, 1080, {0.5f, 1}},
      {1900, 10, 2000, 900, 1920, 1080, {1, 10.0f / 900}},
      // A smaller picture is shown as it is, in the middle: 1280 x 720 at (160, 140).
      {160, 140, 1600, 1000, 1280, 720, {0, 0}},
      {800, 500, 1600, 1000, 1280, 720, {0.5f, 0.5f}},
      {1440, 860, 1600, 1000, 1280, 720, {1, 1}},
      {100, 100, 1600, 1000, 1280, 720, {0, 0}},
      // Before the first picture, or with a picture of 1 pixel a side: the whole view.
      {400, 250, 1600, 1000, 0, 0, {0.25f, 0.25f}},
      {400, 250, 1600, 1000, 1, 1080, {0.25f, 0.25f}},
      // Outside the view while a button is held.
      {-30, 2000, 1600, 900, 1920, 1080, {0, 1}},
      // A view with no size yet counts as 1 x 1; the picture in it is less
      // than a unit high, which leaves the position as it is.
      {0.5, 0.5, 0, 0, 1920, 1080, {0.5f, 0.28125f}},
  };
  for (const Case& c : cases) {
    NormalizedPoint at = normalizedPointer(c.x, c.y, c.viewWidth, c.viewHeight, c.pictureWidth, c.pictureHeight);
    EXPECT_FLOAT_EQ(at.nx, c.expected.nx) << c.x << ", " << c.y << " in " << c.viewWidth << " x " << c.viewHeight;
    EXPECT_FLOAT_EQ(at.ny, c.expected.ny) << c.x << ", " << c.y << " in " << c.viewWidth << " x " << c.viewHeight;
  }
  EXPECT_EQ(videoRectangle(1600, 1000, 1920, 1080), (VideoRectangle{0, 50, 1600, 900}));
}

TEST(DesktopKeysTest, KeycodesBecomeTheirEvdevCodesAndSuperBecomesCtrlInSmartMode) {
  struct Case {
    std::uint32_t keycode;
    bool smart;
    std::optional<std::uint16_t> expected;
  };
  const std::vector<Case> cases = {
      {38, false, 30},    // a
      {50, true, 42},     // left Shift
      {62, true, 54},     // right Shift, not the left one
      {37, false, 29},    // left Control
      {105, false, 97},   // right Control
      {64, false, 56},    // left Alt
      {108, false, 100},  // right Alt
      {66, false, 58},    // Caps Lock, pressed and released as the keyboard does
      {133, false, 125},  // left Super
      {134, false, 126},  // right Super
      {133, true, 29},
      {134, true, 97},
      {95, false, 87},             // F11
      {191, false, 183},           // F13
      {124, false, std::nullopt},  // Power: never sent to a host
      {121, false, std::nullopt},  // Mute: a media key
      {0, false, std::nullopt},    // a key event without a keycode
      {8, false, std::nullopt},
      {255, false, std::nullopt},
      {70000, false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(evdevForKeycode(c.keycode, c.smart), c.expected) << c.keycode;
}

TEST(DesktopKeysTest, TheViewerKeepsItsHotkeysAndTheApplicationsShortcutsWithExactlyTheirModifiers) {
  struct Case {
    int key;
    DesktopModifiers modifiers;
    DesktopKeyRole hotkey;
    DesktopKeyRole shortcut;
  };
  using Role = DesktopKeyRole;
  DesktopModifiers ctrlAlt{false, true, true, false, false};
  DesktopModifiers super{false, false, false, true, false};
  DesktopModifiers ctrlSuper{false, true, false, true, false};
  const std::vector<Case> cases = {
      {Qt::Key_G, ctrlAlt, Role::toggleGamingMode, Role::remote},
      {Qt::Key_S, ctrlAlt, Role::toggleStatsHud, Role::remote},
      {Qt::Key_G, {true, true, true, false, false}, Role::remote, Role::remote},
      {Qt::Key_G, {false, true, true, true, false}, Role::remote, Role::remote},
      {Qt::Key_G, {false, true, true, false, true}, Role::remote, Role::remote},  // Caps Lock on
      {Qt::Key_G, {false, true, false, false, false}, Role::remote, Role::remote},
      {Qt::Key_H, ctrlAlt, Role::remote, Role::remote},
      {Qt::Key_Q, super, Role::remote, Role::quit},
      {Qt::Key_Comma, super, Role::remote, Role::settings},
      {Qt::Key_F, ctrlSuper, Role::remote, Role::fullScreen},
      {Qt::Key_F11, {}, Role::remote, Role::fullScreen},
      {Qt::Key_F, super, Role::remote, Role::remote},
      {Qt::Key_W, super, Role::remote, Role::remote},
      {Qt::Key_Q, {true, false, false, true, false}, Role::remote, Role::remote},
      {Qt::Key_Q, {false, true, false, false, false}, Role::remote, Role::remote},
      {Qt::Key_F11, {true, false, false, false, false}, Role::remote, Role::remote},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(viewerHotkey(c.key, c.modifiers), c.hotkey) << c.key;
    EXPECT_EQ(localShortcut(c.key, c.modifiers), c.shortcut) << c.key;
  }
}

TEST(LockedPointerMotionTest, MotionIsMeasuredFromEventToEventAndTheWarpsOwnEventIsLeftOut) {
  const QPointF centre(400, 300);
  LockedPointerMotion motion;
  EXPECT_TRUE(motion.begin({100, 100}, centre));
  // Motion that the server reported before the first warp landed.
  LockedPointerMotion::Step step = motion.moved({103, 98}, centre);
  EXPECT_EQ(step.delta, QPointF(3, -2));
  EXPECT_FALSE(step.warp);
  step = motion.moved(centre, centre);
  EXPECT_EQ(step.delta, QPointF(0, 0));
  EXPECT_FALSE(step.warp);
  step = motion.moved({410, 305}, centre);
  EXPECT_EQ(step.delta, QPointF(10, 5));
  EXPECT_TRUE(step.warp);
  // Still on its way: measured from the last event, no second warp.
  step = motion.moved({412, 301}, centre);
  EXPECT_EQ(step.delta, QPointF(2, -4));
  EXPECT_FALSE(step.warp);
  step = motion.moved(centre, centre);
  EXPECT_EQ(step.delta, QPointF(0, 0));
  // The centre moved (the window was resized) while a warp was on its way.
  step = motion.moved({390, 300}, centre);
  EXPECT_TRUE(step.warp);
  step = motion.moved({400, 250}, {400, 250});
  EXPECT_EQ(step.delta, QPointF(10, -50));
  step = motion.moved(centre, {400, 250});
  EXPECT_EQ(step.delta, QPointF(0, 0));
  step = motion.moved({401, 250}, {400, 250});
  EXPECT_EQ(step.delta, QPointF(1, -50));
  EXPECT_TRUE(step.warp);

  EXPECT_FALSE(motion.begin(centre, centre));
  step = motion.moved({400, 301}, centre);
  EXPECT_EQ(step.delta, QPointF(0, 1));
  EXPECT_TRUE(step.warp);
}

}  // namespace
}  // namespace varnox
