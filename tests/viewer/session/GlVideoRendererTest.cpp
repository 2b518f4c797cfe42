#include <gtest/gtest.h>

#include "viewer/session/GlVideoRenderer.hpp"

extern "C" {
#include <libavutil/frame.h>
}

#include <QImage>
#include <QTest>
#include <cmath>
#include <vector>

#include "platform/dispatch/MainExecutor.hpp"
#include "platform/ui-bridge/QtMainExecutor.hpp"
#include "platform/video/FfmpegHandles.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/viewer/session/GuiTestApplication.hpp"
#include "tests/viewer/session/TestPictures.hpp"
#include "viewer/session/GlVideoView.hpp"
#include "viewer/session/RendererHolder.hpp"
#include "viewer/session/VideoGeometry.hpp"

namespace varnox {
namespace {

using test::Rgb;
using test::solid;
using test::toYCbCr;
using test::YCbCr;

using namespace std::chrono_literals;

const std::vector<Rgb> bars = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};

enum class Tag { limited, full, unspecified };

// Vertical colour bars across a 4:2:0 picture.
DecodedFrame colourBars(int width, int height, Tag tag, bool encodedFull, bool flag) {
  platform::FrameHandle frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  frame->color_range = tag == Tag::limited ? AVCOL_RANGE_MPEG
                       : tag == Tag::full  ? AVCOL_RANGE_JPEG
                                           : AVCOL_RANGE_UNSPECIFIED;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 32), 0);
  for (int plane = 0; plane < 3; ++plane) {
    int w = plane == 0 ? width : width / 2;
    int h = plane == 0 ? height : height / 2;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        YCbCr value = toYCbCr(bars[static_cast<std::size_t>(x * 8 / w)], encodedFull);
        frame->data[plane][y * frame->linesize[plane] + x] = plane == 0 ? value.y : plane == 1 ? value.cb : value.cr;
      }
    }
  }
  DecodedFrame decoded;
  decoded.picture = platform::DecodedPicture::takeFrom(*frame);
  decoded.fullRangeBT709 = flag;
  decoded.width = width;
  decoded.height = height;
  return decoded;
}

testing::AssertionResult near(QRgb pixel, Rgb expected, int tolerance = 6) {
  int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
  int er = static_cast<int>(std::lround(expected.r * 255)), eg = static_cast<int>(std::lround(expected.g * 255)),
      eb = static_cast<int>(std::lround(expected.b * 255));
  if (std::abs(r - er) <= tolerance && std::abs(g - eg) <= tolerance && std::abs(b - eb) <= tolerance)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "drawn (" << r << ", " << g << ", " << b << "), expected (" << er << ", " << eg
                                     << ", " << eb << ")";
}

const Rgb black{0, 0, 0};

class RendererViewTest : public testing::Test {
 protected:
  RendererViewTest() : application_(test::guiTestApplication()) {}

  // A shown view of the given size with the holder's renderer in it.
  std::unique_ptr<GlVideoView> shownView(int width, int height) {
    auto view = std::make_unique<GlVideoView>();
    view->resize(width, height);
    view->show();
    // A loaded machine may take long to map the window; it is shown in the end.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), 60000));
    holder_->attach(*view);
    return view;
  }

  QApplication& application_;
  platform::QtMainExecutor main_;
  std::shared_ptr<RendererHolder> holder_ = RendererHolder::create(main_);
};

TEST_F(RendererViewTest, ColourBarsOfEitherRangeDrawAsTheirBt709ColoursLetterboxedIntoTheView) {
  struct Case {
    Tag tag;
    bool encodedFull;
    bool flag;
  };
  auto view = shownView(1000, 1000);
  ASSERT_TRUE(view->canDrawVideo());
  // The picture's own range decides; only a picture that names none uses the frame's flag.
  for (const Case& c : {Case{Tag::limited, false, true}, Case{Tag::full, true, false},
                        Case{Tag::unspecified, true, true}, Case{Tag::unspecified, false, false}}) {
    holder_->submit(colourBars(1920, 1080, c.tag, c.encodedFull, c.flag));
    QImage image = view->grabFramebuffer();
    ASSERT_EQ(image.size(), QSize(1000, 1000));
    // 1920 x 1080 in 1000 x 1000: 562.5 rows of picture in the middle.
    EXPECT_TRUE(near(image.pixel(500, 100), black));
    EXPECT_TRUE(near(image.pixel(500, 900), black));
    for (int bar = 0; bar < 8; ++bar) EXPECT_TRUE(near(image.pixel(bar * 125 + 62, 500), bars[bar])) << "bar " << bar;
  }
}

TEST_F(RendererViewTest, BeforeAnyPictureTheViewIsBlackAndHasNoVideoSize) {
  auto view = shownView(320, 240);
  QImage image = view->grabFramebuffer();
  EXPECT_TRUE(near(image.pixel(160, 120), black));
  EXPECT_EQ(holder_->renderer()->currentVideoSize(), (GlVideoRenderer::VideoSize{0, 0}));
  holder_->submit(solid(64, 48, {1, 0, 0}));
  EXPECT_EQ(holder_->renderer()->currentVideoSize(), (GlVideoRenderer::VideoSize{64, 48}));
}

TEST_F(RendererViewTest, ZoomScalesTheQuadAboutTheCentreAndPanMovesItInClipSpace) {
  auto view = shownView(400, 400);
  holder_->submit(solid(400, 400, {0, 1, 0}));
  holder_->setTransform(0.5f, 0.5f, 0.0f);
  // Half the size, moved right by a quarter of the view: columns 200 ... 400, rows 100 ... 300.
  QImage image = view->grabFramebuffer();
  EXPECT_TRUE(near(image.pixel(300, 200), {0, 1, 0}));
  EXPECT_TRUE(near(image.pixel(100, 200), black));
  EXPECT_TRUE(near(image.pixel(300, 50), black));
  EXPECT_TRUE(near(image.pixel(300, 350), black));
  holder_->setTransform(2.0f, 0.0f, 0.0f);
  image = view->grabFramebuffer();
  EXPECT_TRUE(near(image.pixel(5, 5), {0, 1, 0}));
}

TEST_F(RendererViewTest, AttachingAgainMovesTheRendererToTheNewViewWithItsLastPicture) {
  auto first = shownView(200, 200);
  std::shared_ptr<GlVideoRenderer> renderer = holder_->renderer();
  holder_->attach(*first);
  EXPECT_EQ(holder_->renderer(), renderer);
  holder_->submit(solid(200, 200, {0, 0, 1}));
  auto second = shownView(300, 300);
  EXPECT_EQ(holder_->renderer(), renderer);
  EXPECT_EQ(renderer->view(), second.get());
  EXPECT_TRUE(near(second->grabFramebuffer().pixel(150, 150), {0, 0, 1}));
}

TEST_F(RendererViewTest, AViewMovedIntoAnotherWindowDrawsInItsNewContext) {
  auto view = shownView(200, 200);
  holder_->submit(solid(200, 200, {1, 0, 1}));
  EXPECT_TRUE(near(view->grabFramebuffer().pixel(100, 100), {1, 0, 1}));
  QWidget window;
  window.resize(300, 300);
  view->setParent(&window);
  view->show();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  EXPECT_TRUE(view->canDrawVideo());
  EXPECT_TRUE(near(view->grabFramebuffer().pixel(100, 100), {1, 0, 1}));
  view->setParent(nullptr);
}

TEST(RendererHolderTest, PicturesBeforeTheRendererExistsAreDropped) {
  platform::AsioMainExecutor main;
  std::shared_ptr<RendererHolder> holder = RendererHolder::create(main);
  holder->submit(solid(16, 16, {1, 1, 1}));
  EXPECT_EQ(holder->renderer(), nullptr);
}

TEST(RendererFrameRateTest, APictureAtOneSecondReportsTheWindowAndOneBeforeItReportsNothing) {
  platform::AsioMainExecutor main;
  test::ManualClock clock;
  GlVideoRenderer renderer(main, clock);
  std::vector<double> reports;
  renderer.setOnFpsUpdated([&](double fps) { reports.push_back(fps); });
  DecodedFrame picture = solid(16, 16, {1, 1, 1});
  for (int i = 0; i < 58; ++i) {
    clock.advance(16ms);
    renderer.submit(picture);
  }
  // The 59th picture, 0.99 s after the window began, reports nothing.
  clock.advance(1000ms - 58 * 16ms - 10ms);
  renderer.submit(picture);
  main.runFor(20ms);
  EXPECT_TRUE(reports.empty());
  // The 60th, at 1.0 s, reports the window.
  clock.advance(10ms);
  renderer.submit(picture);
  main.runUntil([&] { return !reports.empty(); }, 5s);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_DOUBLE_EQ(reports[0], 60);
}

TEST(VideoGeometryTest, LetterboxScaleKeepsThePictureAspect) {
  struct Case {
    int pictureWidth, pictureHeight, viewWidth, viewHeight;
    QuadScale expected;
  };
  for (const Case& c :
       {Case{1920, 1080, 1000, 1000, {1, 0.5625f}}, Case{1920, 1080, 3840, 1080, {0.5f, 1}},
        Case{1920, 1080, 1920, 1080, {1, 1}}, Case{100, 0, 10, 10, {1, 0.01f}}, Case{100, 100, 0, 0, {1, 1}}}) {
    EXPECT_EQ(letterboxScale(c.pictureWidth, c.pictureHeight, c.viewWidth, c.viewHeight), c.expected);
  }
}

}  // namespace
}  // namespace varnox
