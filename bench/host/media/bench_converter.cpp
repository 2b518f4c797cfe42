// The BGRX to I420 converter against swscale on the same 1920x1080 frames
// with the same thread count, in one run. Goal: at least twice swscale's rate.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <random>
#include <vector>

#include "bench/support/RatioMain.hpp"
#include "platform/video/BgrxToYuvConverter.hpp"

namespace {

using namespace varnox::platform;

constexpr int width = 1920;
constexpr int height = 1080;

// A desktop-like frame: flat areas, gradients and some noise.
const std::vector<std::uint8_t>& frame() {
  // Built once on first use and kept, so both benchmarks read identical pixels; the fixed seed
  // below gives the same frame in each run.
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(width) * height * 4);
    std::mt19937 random(5);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = &bgrx[(static_cast<std::size_t>(y) * width + x) * 4];
        // Splits the picture into 8 by 4 tiles of 240x270 and fills 11 of the 32 with noise. For
        // example, x=240, y=540 gives 1 + 2 = 3, which is noisy, while x=240, y=0 gives 1, which
        // is smooth.
        bool busy = (x / 240 + y / 270) % 3 == 0;
        // The ramps fit a byte without wrapping: x / 8 ends at 239 and y / 5 at 215.
        p[0] = static_cast<std::uint8_t>(busy ? random() : x / 8);
        p[1] = static_cast<std::uint8_t>(busy ? random() : y / 5);
        p[2] = static_cast<std::uint8_t>(busy ? random() : 200);
        p[3] = 0;
      }
    }
    return bgrx;
  }();
  return pixels;
}

void BM_Converter(benchmark::State& state) {
  BgrxToYuvConverter converter(static_cast<unsigned>(state.range(0)));
  VideoPicture picture(PictureFormat::i420, width, height);
  // Rows are packed, so the stride is 7680 bytes. The image only points into the static frame,
  // which outlives the loop.
  BgrxImage image{frame().data(), width * 4, width, height};
  for (auto _ : state) {
    converter.convert(image, picture);
    benchmark::DoNotOptimize(picture.plane(0));
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall time counts because the work is spread over several threads. The argument and this setting
// also form names such as BM_Converter/4/real_time, which main looks up.
BENCHMARK(BM_Converter)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

// swscale with its own slice threads, through the frame interface that uses them.
void BM_Swscale(benchmark::State& state) {
  SwsContext* context = sws_alloc_context();
  av_opt_set_int(context, "srcw", width, 0);
  av_opt_set_int(context, "srch", height, 0);
  av_opt_set_int(context, "src_format", AV_PIX_FMT_BGR0, 0);
  av_opt_set_int(context, "dstw", width, 0);
  av_opt_set_int(context, "dsth", height, 0);
  av_opt_set_int(context, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(context, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, 0);
  // Options, the thread count included, must be set before sws_init_context.
  av_opt_set_int(context, "threads", state.range(0), 0);
  if (sws_init_context(context, nullptr, nullptr) < 0) {
    state.SkipWithError("swscale refused the conversion");
    return;
  }
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // Full-range input to limited-range BT.709 output, with brightness 0 and contrast and saturation
  // at 1.0 in 16.16 fixed point (65536).
  sws_setColorspaceDetails(context, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  AVFrame* source = av_frame_alloc();
  source->format = AV_PIX_FMT_BGR0;
  source->width = width;
  source->height = height;
  av_frame_get_buffer(source, 64);
  // Copied row by row because the frame's linesize may include padding beyond width * 4.
  for (int y = 0; y < height; ++y)
    std::copy_n(&frame()[static_cast<std::size_t>(y) * width * 4], width * 4,
                source->data[0] + y * source->linesize[0]);
  VideoPicture picture(PictureFormat::i420, width, height);
  AVFrame* target = av_frame_alloc();
  for (auto _ : state) {
    // The target borrows the picture's buffers, so swscale writes straight into it without
    // allocating. The unref must follow each pass, since av_frame_ref expects an empty
    // destination.
    av_frame_ref(target, picture.frame());
    sws_scale_frame(context, target, source);
    av_frame_unref(target);
    benchmark::DoNotOptimize(picture.plane(0));
  }
  av_frame_free(&target);
  av_frame_free(&source);
  sws_freeContext(context);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Swscale)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return varnox::bench::runWithRatios(
      argc, argv,
      {{"converter vs swscale, 1 thread", "BM_Converter/1/real_time", "BM_Swscale/1/real_time", 2.0, ""},
       {"converter vs swscale, 2 threads", "BM_Converter/2/real_time", "BM_Swscale/2/real_time", 2.0, ""},
       {"converter vs swscale, 4 threads", "BM_Converter/4/real_time", "BM_Swscale/4/real_time", 2.0, ""}});
}
