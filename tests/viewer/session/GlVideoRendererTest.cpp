/*
 * Draws known pictures through a renderer onto real on-screen widgets and compares the pixels read
 * back with colours computed on the CPU. Pictures go in through a RendererHolder, which passes
 * them to a GlVideoRenderer once a surface is attached, and the widget is then read until a
 * predicate on its image holds. Tests on the shared fixture run once for the GPU path and once for
 * the CPU path. The remaining tests need no picture on screen: they check placement arithmetic,
 * the frame rate report against a hand-driven clock, and the choice between the two paths.
 */
#include <gtest/gtest.h>

#include "viewer/session/GlVideoRenderer.hpp"

extern "C" {
#include <libavutil/frame.h>
}

#include <QImage>
#include <QTest>
#include <cmath>
#include <random>
#include <vector>

#include "platform/dispatch/MainExecutor.hpp"
#include "platform/ui-bridge/QtMainExecutor.hpp"
#include "platform/video/FfmpegHandles.hpp"
#include "platform/video/YuvToBgrxConverter.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/viewer/session/GuiTestApplication.hpp"
#include "tests/viewer/session/TestPictures.hpp"
#include "tests/viewer/session/VideoSurfaces.hpp"
#include "viewer/session/RendererHolder.hpp"
#include "viewer/session/VideoGeometry.hpp"
#include "viewer/session/VideoPath.hpp"

namespace varnox {
namespace {

using test::Rgb;
using test::solid;
using test::toYCbCr;
using test::YCbCr;

using namespace std::chrono_literals;

// Channels run from 0 to 1. The order is the order on screen from left to right, and colourBars
// and the bar check both index this list, so it must keep eight entries.
const std::vector<Rgb> bars = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};

// What the picture says about its own range. It is kept apart from how the samples are really
// encoded and from the frame's flag, so that a test can make the three disagree.
enum class Tag { limited, full, unspecified };

// Vertical colour bars across a 4:2:0 picture.
DecodedFrame colourBars(int width, int height, Tag tag, bool encodedFull, bool flag) {
  AVColorRange range = tag == Tag::limited ? AVCOL_RANGE_MPEG
                       : tag == Tag::full  ? AVCOL_RANGE_JPEG
                                           : AVCOL_RANGE_UNSPECIFIED;
  DecodedFrame decoded = test::pictureOf(AV_PIX_FMT_YUV420P, range, width, height, [&](int plane, int x, int) {
    // Chroma planes have half the columns, so the bar is found from the plane's own width: at 1920
    // wide, luma column 240 and chroma column 120 both give bar 1. As x stays below w, the index
    // never passes 7.
    int w = plane == 0 ? width : width / 2;
    YCbCr value = toYCbCr(bars[static_cast<std::size_t>(x * 8 / w)], encodedFull);
    return plane == 0 ? value.y : plane == 1 ? value.cb : value.cr;
  });
  decoded.fullRangeBT709 = flag;
  return decoded;
}

// Compares each channel after scaling to 0 ... 255 and ignores alpha. The tolerance is inclusive:
// with 6, an expected 1 accepts 249 ... 255. It absorbs rounding in the YCbCr conversion and in
// the drawing.
bool near(QRgb pixel, Rgb expected, int tolerance = 6) {
  int er = static_cast<int>(std::lround(expected.r * 255)), eg = static_cast<int>(std::lround(expected.g * 255)),
      eb = static_cast<int>(std::lround(expected.b * 255));
  return std::abs(qRed(pixel) - er) <= tolerance && std::abs(qGreen(pixel) - eg) <= tolerance &&
         std::abs(qBlue(pixel) - eb) <= tolerance;
}

// Noise in every plane, as a screen full of text and pictures would give.
DecodedFrame noise(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  return test::pictureOf(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, width, height,
                         [&](int, int, int) { return static_cast<std::uint8_t>(random()); });
}

// The same picture with a block of other noise at (x, y).
DecodedFrame withBlock(const DecodedFrame& before, int x, int y, int size, unsigned seed) {
  // The picture is built anew and the old one is only read, so a caller may assign the result over
  // its own argument.
  std::mt19937 random(seed);
  const platform::DecodedPicture& p = *before.picture;
  return test::pictureOf(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, p.width(), p.height(), [&](int plane, int px, int py) {
    // Block coordinates are luma pixels, and a chroma sample counts as inside when its top left
    // luma pixel is. The block of 3 at (63, 15) covers luma columns 63 ... 65 and rows 15 ... 17,
    // which leaves one sample in each chroma plane: (32, 8).
    int scale = plane == 0 ? 1 : 2;
    bool inside = px * scale >= x && px * scale < x + size && py * scale >= y && py * scale < y + size;
    // Outside the block the old sample is copied, found by the plane's stride because rows may be
    // padded beyond the width.
    return inside ? static_cast<std::uint8_t>(random()) : p.plane(plane)[py * p.stride(plane) + px];
  });
}

// The picture as the CPU converter makes it, pixel for pixel.
QImage converted(const DecodedFrame& frame) {
  const platform::DecodedPicture& picture = *frame.picture;
  QImage image(picture.width(), picture.height(), QImage::Format_RGB32);
  platform::YuvToBgrxConverter converter(1);
  // A single rectangle over the whole picture, so no pixel of the new image is left uninitialised.
  platform::PixelRect all{0, 0, picture.width(), picture.height()};
  converter.convert(platform::yuvImageOf(picture, isFullRange(frame)), {&all, 1},
                    {image.bits(), static_cast<int>(image.bytesPerLine()), image.width(), image.height()}, 0, 0);
  return image;
}

// The largest difference of a channel between the picture and the screen's
// pixels from (x, y) on.
int largestDifference(const QImage& screen, const QImage& picture, int x, int y) {
  // The caller must see to it that the picture lies wholly inside the screen image at this offset,
  // since QImage::pixel has no defined result outside the image.
  int worst = 0;
  for (int py = 0; py < picture.height(); ++py) {
    for (int px = 0; px < picture.width(); ++px) {
      QRgb a = screen.pixel(px + x, py + y);
      QRgb b = picture.pixel(px, py);
      worst = std::max(
          {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
    }
  }
  return worst;
}

// GoogleTest appends this to the test's name, so it may hold only letters, digits and underscores
// and must differ between the parameters.
std::string pathName(const testing::TestParamInfo<VideoPath>& info) {
  return info.param == VideoPath::gpu ? "Gpu" : "Cpu";
}

// Members are set up in the order of their declaration: the application first, then the executor,
// then the holder that uses it. They go in reverse, after the surfaces that a test body keeps as
// locals.
class RendererSurfaceTest : public testing::TestWithParam<VideoPath> {
 protected:
  RendererSurfaceTest() : application_(test::guiTestApplication()) {}

  // A shown surface of the given size with the holder's renderer on it.
  std::unique_ptr<test::ShownSurface> shownSurface(int width, int height) {
    auto shown = std::make_unique<test::ShownSurface>(GetParam(), width, height);
    // The holder has no renderer until a surface is attached, and pictures submitted before that
    // are dropped, so this comes before a test's first submit.
    holder_->attach(shown->surface());
    return shown;
  }

  QApplication& application_;
  platform::QtMainExecutor main_;
  std::shared_ptr<RendererHolder> holder_ = RendererHolder::create(main_);
};

INSTANTIATE_TEST_SUITE_P(BothPaths, RendererSurfaceTest, testing::Values(VideoPath::gpu, VideoPath::cpu), pathName);

TEST_P(RendererSurfaceTest, ColourBarsOfEitherRangeDrawAsTheirBt709ColoursLetterboxedIntoTheView) {
  // In the limited and full cases the flag contradicts the tag on purpose. If the flag won for the
  // limited one, white at luma 235 would be drawn as 235, not 255, and miss the tolerance of 6.
  struct Case {
    Tag tag;
    bool encodedFull;
    bool flag;
  };
  auto shown = shownSurface(1000, 1000);
  // The picture's own range decides; only a picture that names none uses the frame's flag.
  for (const Case& c : {Case{Tag::limited, false, true}, Case{Tag::full, true, false},
                        Case{Tag::unspecified, true, true}, Case{Tag::unspecified, false, false}}) {
    holder_->submit(colourBars(1920, 1080, c.tag, c.encodedFull, c.flag));
    // 1920 x 1080 in 1000 x 1000: 562.5 rows of picture in the middle.
    auto drawn = [&](const QImage& image) {
      // The picture covers rows 218.75 ... 781.25, so rows 100 and 900 lie in the black bands.
      // Colour bars are 125 columns wide and are sampled at their middle, 62 ... 937, away from
      // the blended edges.
      if (!near(image.pixel(500, 100), {0, 0, 0}) || !near(image.pixel(500, 900), {0, 0, 0})) return false;
      for (int bar = 0; bar < 8; ++bar)
        if (!near(image.pixel(bar * 125 + 62, 500), bars[static_cast<std::size_t>(bar)])) return false;
      return true;
    };
    EXPECT_TRUE(drawn(test::screenWhen(shown->widget(), drawn))) << static_cast<int>(c.tag) << " " << c.flag;
  }
}

TEST_P(RendererSurfaceTest, BeforeAnyPictureTheViewIsBlackAndHasNoVideoSize) {
  auto shown = shownSurface(320, 240);
  auto black = [](const QImage& image) {
    return near(image.pixel(160, 120), {0, 0, 0}) && near(image.pixel(3, 3), {0, 0, 0});
  };
  EXPECT_TRUE(black(test::screenWhen(shown->widget(), black)));
  EXPECT_EQ(holder_->renderer()->currentVideoSize(), (GlVideoRenderer::VideoSize{0, 0}));
  holder_->submit(solid(64, 48, {1, 0, 0}));
  // No events are processed between the submit and this line: the size must be known at once, not
  // after the next drawing.
  EXPECT_EQ(holder_->renderer()->currentVideoSize(), (GlVideoRenderer::VideoSize{64, 48}));
}

TEST_P(RendererSurfaceTest, ZoomScalesThePictureAboutItsCentreAndPanMovesItInClipSpace) {
  auto shown = shownSurface(400, 400);
  holder_->submit(solid(400, 400, {0, 1, 0}));
  holder_->setTransform(0.5f, 0.5f, 0.0f);
  // Half the size, moved right by a quarter of the view: columns 200 ... 400, rows 100 ... 300.
  auto half = [](const QImage& image) {
    return near(image.pixel(300, 200), {0, 1, 0}) && near(image.pixel(100, 200), {0, 0, 0}) &&
           near(image.pixel(300, 50), {0, 0, 0}) && near(image.pixel(300, 350), {0, 0, 0});
  };
  EXPECT_TRUE(half(test::screenWhen(shown->widget(), half)));
  // At twice the size the picture spans -200 ... 600 both ways and covers the corner. With the
  // transform before it, (5, 5) was black, so a stale image cannot pass.
  holder_->setTransform(2.0f, 0.0f, 0.0f);
  auto whole = [](const QImage& image) { return near(image.pixel(5, 5), {0, 1, 0}); };
  EXPECT_TRUE(whole(test::screenWhen(shown->widget(), whole)));
}

TEST_P(RendererSurfaceTest, AttachingAgainMovesTheRendererToTheNewSurfaceWithItsLastPicture) {
  auto first = shownSurface(200, 200);
  std::shared_ptr<GlVideoRenderer> renderer = holder_->renderer();
  // Attaching the same surface twice must keep the renderer, as must the move to another surface
  // below.
  holder_->attach(first->surface());
  EXPECT_EQ(holder_->renderer(), renderer);
  holder_->submit(solid(200, 200, {0, 0, 1}));
  // Nothing is submitted after this, so blue on the second surface can only be the picture the
  // renderer kept. It lies at 50 ... 249 in the view of 300, around the sampled pixel.
  auto second = shownSurface(300, 300);
  EXPECT_EQ(holder_->renderer(), renderer);
  EXPECT_EQ(renderer->view(), &second->surface().window());
  auto blue = [](const QImage& image) { return near(image.pixel(150, 150), {0, 0, 1}); };
  EXPECT_TRUE(blue(test::screenWhen(second->widget(), blue)));
}

TEST_P(RendererSurfaceTest, ASurfaceMovedIntoAnotherWindowDrawsThere) {
  auto shown = shownSurface(200, 200);
  holder_->submit(solid(200, 200, {1, 0, 1}));
  auto magenta = [](const QImage& image) { return near(image.pixel(100, 100), {1, 0, 1}); };
  EXPECT_TRUE(magenta(test::screenWhen(shown->widget(), magenta)));
  QWidget window;
  window.resize(300, 300);
  QWidget* container = shown->widget().findChild<QWidget*>();
  // Qt hides a widget when its parent changes, hence the show() below.
  container->setParent(&window);
  container->setGeometry(50, 50, 200, 200);
  container->show();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  auto moved = [](const QImage& image) { return near(image.pixel(150, 150), {1, 0, 1}); };
  EXPECT_TRUE(moved(test::screenWhen(window, moved)));
  // The local window is destroyed before the shown surface and would delete its children with it,
  // so the container goes back to its first parent.
  container->setParent(&shown->widget());
}

TEST_P(RendererSurfaceTest, APictureThatFitsIsShownPixelForPixelOnWholePixels) {
  // 1-pixel checks resampled by any fraction of a pixel turn grey. The
  // view is an odd number of pixels larger: the picture's corner is on a
  // whole pixel all the same.
  struct Case {
    AVPixelFormat format;
    AVColorRange range;
    // Luma codes of black and white in the case's range: 0 and 255 in full range, 16 and 235 in
    // limited.
    std::uint8_t dark, light;
  };
  auto shown = shownSurface(641, 481);
  for (const Case& c :
       {Case{AV_PIX_FMT_YUV444P, AVCOL_RANGE_JPEG, 0, 255}, Case{AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 16, 235}}) {
    DecodedFrame checks = test::pictureOf(c.format, c.range, 320, 241, [&](int plane, int x, int y) {
      // 128 is neutral chroma, so the pixels are pure grey. The braces give this return the same
      // type as the one below, which the lambda's deduced return type needs.
      if (plane != 0) return std::uint8_t{128};
      return (x + y) % 2 == 0 ? c.light : c.dark;
    });
    holder_->submit(checks);
    // 321 / 2 truncates to 160, and the renderer must round the odd spare column the same way.
    const int left = (641 - 320) / 2;
    const int top = (481 - 241) / 2;
    auto exact = [&](const QImage& image) {
      // Starts one pixel outside the picture and ends one beyond it, so a picture that spills over
      // its edge fails too.
      for (int y = -1; y <= 241; ++y) {
        for (int x = -1; x <= 320; ++x) {
          bool inside = x >= 0 && x < 320 && y >= 0 && y < 241;
          QRgb expected = !inside || (x + y) % 2 != 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
          if ((image.pixel(left + x, top + y) & 0xFFFFFF) != (expected & 0xFFFFFF)) return false;
        }
      }
      return true;
    };
    QImage last = test::screenWhen(shown->widget(), exact);
    EXPECT_TRUE(exact(last)) << "format " << c.format;
  }
}

TEST_P(RendererSurfaceTest, EachNewPictureIsShownWholeWhereverItChanged) {
  // Blocks of new noise here and there, among them on the edges of tiles
  // and of the picture: nothing of an older picture may stay.
  auto shown = shownSurface(700, 500);
  DecodedFrame picture = noise(640, 480, 1);
  holder_->submit(picture);
  // The picture is smaller than the view and is shown unscaled with its corner at (30, 10), which
  // is why it can be compared pixel by pixel.
  const int left = (700 - 640) / 2;
  const int top = (500 - 480) / 2;
  // A GPU filters chroma at its own precision; Mesa's is 8 bits.
  const int tolerance = GetParam() == VideoPath::cpu ? 0 : 4;
  struct Block {
    int x, y, size;
  };
  unsigned seed = 2;
  // The 3-pixel block straddles column 64 and row 16. The one at (600, 460) would reach row 500,
  // but the picture ends it at row 479.
  for (const Block& block : {Block{0, 0, 8}, Block{63, 15, 3}, Block{600, 460, 40}, Block{300, 200, 100}}) {
    // Each pass checks the picture as it stood before its own block, so the last block is checked
    // after the loop. Waiting for every picture also keeps a later one from replacing it unseen,
    // which the count of five at the end relies on.
    QImage expected = converted(picture);
    auto same = [&](const QImage& image) { return largestDifference(image, expected, left, top) <= tolerance; };
    EXPECT_TRUE(same(test::screenWhen(shown->widget(), same))) << "before the block at " << block.x << ", " << block.y;
    picture = withBlock(picture, block.x, block.y, block.size, seed++);
    holder_->submit(picture);
  }
  QImage expected = converted(picture);
  auto same = [&](const QImage& image) { return largestDifference(image, expected, left, top) <= tolerance; };
  EXPECT_TRUE(same(test::screenWhen(shown->widget(), same)));
  EXPECT_GE(shown->surface().picturesShown(), 5u);
}

TEST(ScaledCpuSurfaceTest, ChangesOfAScaledPictureLeaveWhatAWholeDrawingWouldShow) {
  test::guiTestApplication();
  platform::QtMainExecutor main;
  std::shared_ptr<RendererHolder> changing = RendererHolder::create(main);
  // 640 x 480 shrinks to 500 x 375 here, so a changed block's edges can fall between screen
  // pixels.
  test::ShownSurface shown(VideoPath::cpu, 500, 400);
  changing->attach(shown.surface());
  DecodedFrame picture = noise(640, 480, 5);
  changing->submit(picture);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown.surface().picturesShown() >= 1; }, 60000));
  for (unsigned seed = 6; seed < 9; ++seed) {
    picture = withBlock(picture, static_cast<int>(seed * 70), static_cast<int>(seed * 40), 30, seed);
    // Read before the submit, so that the wait ends only on a drawing that came after it.
    std::uint64_t before = shown.surface().picturesShown();
    changing->submit(picture);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.surface().picturesShown() > before; }, 60000));
  }
  // The reference has never seen an older picture: it draws the final one in a single go, at the
  // same size and on the same path, so the two screens must be equal to the last bit.
  std::shared_ptr<RendererHolder> fresh = RendererHolder::create(main);
  test::ShownSurface whole(VideoPath::cpu, 500, 400);
  fresh->attach(whole.surface());
  fresh->submit(picture);
  ASSERT_TRUE(QTest::qWaitFor([&] { return whole.surface().picturesShown() >= 1; }, 60000));
  EXPECT_EQ(test::onScreen(shown.widget()), test::onScreen(whole.widget()));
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
  // No surface is attached: the rate counts submitted pictures, not drawn ones.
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
  // Gives a report posted to the executor the chance to arrive; without it the list would be empty
  // whether or not one had been made.
  main.runFor(20ms);
  EXPECT_TRUE(reports.empty());
  // The 60th, at 1.0 s, reports the window.
  clock.advance(10ms);
  renderer.submit(picture);
  main.runUntil([&] { return !reports.empty(); }, 5s);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_DOUBLE_EQ(reports[0], 60);
}

TEST(VideoGeometryTest, PicturesAreShrunkToFitButNeverEnlargedAndThoseThatFitLieOnWholePixels) {
  struct Case {
    int pictureWidth, pictureHeight, viewWidth, viewHeight;
    float zoom, panX, panY;
    // In view pixels from the top left: x, y, width, height, and whether the picture is shown at
    // its own size on whole pixels.
    VideoPlacement expected;
    // The same placement for the GPU: size as a share of the view, and the centre's offset in clip
    // space, where y points up. For 1920 x 1080 in 1921 x 1129 the corner (0, 24) puts the centre
    // half a pixel left of and above the view's, giving -1/1921 and +1/1129.
    ClipQuad quad;
  };
  const std::vector<Case> cases = {
      // Letterboxed and pillarboxed, as the GPU's quad has it.
      {1920, 1080, 1000, 1000, 1, 0, 0, {0, 218.75, 1000, 562.5, false}, {1, 0.5625f, 0, 0}},
      {1920, 1080, 3840, 1080, 1, 0, 0, {960, 0, 1920, 1080, true}, {0.5f, 1, 0, 0}},
      {1920, 1080, 1920, 1080, 1, 0, 0, {0, 0, 1920, 1080, true}, {1, 1, 0, 0}},
      // Smaller than the view: as it is, its corner on a whole pixel.
      {1920,
       1080,
       1921,
       1129,
       1,
       0,
       0,
       {0, 24, 1920, 1080, true},
       {1920.0f / 1921, 1080.0f / 1129, -1.0f / 1921, 1.0f / 1129}},
      // One row too tall: shrunk.
      {1920,
       1080,
       1920,
       1079,
       1,
       0,
       0,
       {(1920 - 1920 * 1079 / 1080.0) / 2, 0, 1920 * 1079 / 1080.0, 1079, false},
       {1079.0f / 1080, 1, 0, 0}},
      // Zoom about the centre and pan by half the view's side per unit.
      {400, 400, 400, 400, 2, 0, 0, {-200, -200, 800, 800, false}, {2, 2, 0, 0}},
      {400, 400, 400, 400, 0.5f, 0.5f, 0, {200, 100, 200, 200, false}, {0.5f, 0.5f, 0.5f, 0}},
  };
  for (const Case& c : cases) {
    VideoPlacement placement =
        placeVideo(c.pictureWidth, c.pictureHeight, c.viewWidth, c.viewHeight, c.zoom, c.panX, c.panY);
    EXPECT_NEAR(placement.x, c.expected.x, 1e-9) << c.viewWidth << " x " << c.viewHeight;
    EXPECT_NEAR(placement.y, c.expected.y, 1e-9) << c.viewWidth << " x " << c.viewHeight;
    EXPECT_NEAR(placement.width, c.expected.width, 1e-9) << c.viewWidth << " x " << c.viewHeight;
    EXPECT_NEAR(placement.height, c.expected.height, 1e-9) << c.viewWidth << " x " << c.viewHeight;
    EXPECT_EQ(placement.exact, c.expected.exact) << c.viewWidth << " x " << c.viewHeight;
    ClipQuad quad = clipQuad(placement, c.viewWidth, c.viewHeight);
    // A wider tolerance than for the placement, as the expected quads are written in single
    // precision.
    EXPECT_NEAR(quad.scaleX, c.quad.scaleX, 1e-6) << c.viewWidth << " x " << c.viewHeight;
    EXPECT_NEAR(quad.scaleY, c.quad.scaleY, 1e-6) << c.viewWidth << " x " << c.viewHeight;
    EXPECT_NEAR(quad.offsetX, c.quad.offsetX, 1e-6) << c.viewWidth << " x " << c.viewHeight;
    EXPECT_NEAR(quad.offsetY, c.quad.offsetY, 1e-6) << c.viewWidth << " x " << c.viewHeight;
  }
  // A picture without a width gives the empty placement instead of a division by zero.
  EXPECT_EQ(placeVideo(0, 1080, 100, 100), VideoPlacement{});
}

TEST(VideoPathTest, SoftwareRasterisersAndMachinesWithoutOpenGlDrawOnTheCpuWhereTheServerSharesImages) {
  struct Case {
    // Empty when the machine has no OpenGL.
    std::optional<std::string> renderer;
    bool sharedImages;
    VideoPath expected;
  };
  // The CPU path needs both a missing or software OpenGL and shared images; if either condition
  // fails, the GPU path is chosen.
  for (const Case& c :
       {Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true, VideoPath::cpu}, Case{"softpipe", true, VideoPath::cpu},
        Case{"Software Rasterizer", true, VideoPath::cpu}, Case{std::nullopt, true, VideoPath::cpu},
        Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true, VideoPath::gpu},
        Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", true, VideoPath::gpu},
        // A server of another machine cannot map our memory.
        Case{"llvmpipe (LLVM 15.0.6, 256 bits)", false, VideoPath::gpu}, Case{std::nullopt, false, VideoPath::gpu}}) {
    EXPECT_EQ(chooseVideoPath(c.renderer, c.sharedImages), c.expected) << c.renderer.value_or("no OpenGL");
  }
}

TEST(VideoPathTest, ThisMachinesSoftwareOpenGlAndXvfbTakeTheCpuPath) {
  // The application comes first, as the machine is examined through its display connection.
  test::guiTestApplication();
  const VideoMachine& machine = thisMachine();
  // An assertion rather than an expectation, because the next line dereferences the name. The test
  // describes its environment: it passes only where OpenGL is a software rasteriser and the
  // display server shares images.
  ASSERT_TRUE(machine.glRenderer.has_value());
  EXPECT_TRUE(isSoftwareRasteriser(*machine.glRenderer)) << *machine.glRenderer;
  EXPECT_TRUE(machine.sharedImages);
  EXPECT_EQ(machine.path, VideoPath::cpu);
}

}  // namespace
}  // namespace varnox
