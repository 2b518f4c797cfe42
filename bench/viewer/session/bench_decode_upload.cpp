// The viewer's video path, decoding and uploading each 1080p picture to the
// GPU, against a bare libavcodec decode of the same stream with the same
// threads and settings, in one run, for H.264 and HEVC. Goal: at least 0.9
// of the bare rate.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <stdlib.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/support/RatioMain.hpp"
#include "platform/video/FfmpegHandles.hpp"
#include "tests/platform/video/TestStreamEncoder.hpp"
#include "tests/support/x11/XvfbServer.hpp"
#include "viewer/session/GlVideoPipeline.hpp"
#include "viewer/session/VideoDecoder.hpp"

namespace {

using namespace varnox;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int frameCount = 60;
constexpr int decodeThreads = 4;

// One second of a moving 1080p picture, encoded once per codec. The encoder
// cuts each picture into as many slices as the decoder has threads.
const std::vector<ReassembledVideoFrame>& stream(test::TestCodec codec) {
  static std::map<test::TestCodec, std::vector<ReassembledVideoFrame>> streams;
  auto found = streams.find(codec);
  if (found != streams.end()) return found->second;
  test::TestStreamOptions options;
  options.codec = codec;
  options.width = width;
  options.height = height;
  options.threads = decodeThreads;
  test::TestStream encoded = test::makeTestStream(options, frameCount);
  std::vector<ReassembledVideoFrame> frames;
  VideoCodec wire = codec == test::TestCodec::h264 ? VideoCodec::h264420 : VideoCodec::hevc420;
  for (std::size_t i = 0; i < encoded.frames.size(); ++i) {
    VideoFrameHeader header;
    header.codec = wire;
    header.isKeyframe = encoded.frames[i].keyFrame;
    header.width = width;
    header.height = height;
    header.ptsUs = i * 16667;
    frames.emplace_back(header, encoded.frames[i].annexB);
  }
  return streams.emplace(codec, std::move(frames)).first->second;
}

// An OpenGL context on a private X server, current on the benchmark thread.
class GlContext {
 public:
  GlContext() {
    setenv("DISPLAY", server_.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    char runtime[] = "/tmp/varnox-bench-XXXXXX";
    if (mkdtemp(runtime) != nullptr) setenv("XDG_RUNTIME_DIR", runtime, 1);
    application_ = std::make_unique<QGuiApplication>(argc_, argv_);
    surface_ = std::make_unique<QOffscreenSurface>();
    surface_->create();
    context_ = std::make_unique<QOpenGLContext>();
    if (!context_->create() || !context_->makeCurrent(surface_.get())) throw std::runtime_error("no OpenGL context");
  }
  QOpenGLContext& context() { return *context_; }

 private:
  test::XvfbServer server_;
  int argc_ = 1;
  char name_[16] = "bench";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> application_;
  std::unique_ptr<QOffscreenSurface> surface_;
  std::unique_ptr<QOpenGLContext> context_;
};

GlContext& gl() {
  static GlContext* context = new GlContext();
  return *context;
}

// Loops over the stream: its first frame is the only key frame, so the
// decoder starts over cleanly each time round.
void BM_BareDecode(benchmark::State& state) {
  auto codec = static_cast<test::TestCodec>(state.range(0));
  const std::vector<ReassembledVideoFrame>& frames = stream(codec);
  const AVCodec* decoder = avcodec_find_decoder(codec == test::TestCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
  platform::CodecContextHandle context(avcodec_alloc_context3(decoder));
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->thread_type = FF_THREAD_SLICE;
  context->thread_count = decodeThreads;
  avcodec_open2(context.get(), decoder, nullptr);
  platform::PacketHandle packet(av_packet_alloc());
  platform::FrameHandle picture(av_frame_alloc());
  std::size_t next = 0;
  std::int64_t decoded = 0;
  for (auto _ : state) {
    const ReassembledVideoFrame& frame = frames[next];
    next = (next + 1) % frames.size();
    av_new_packet(packet.get(), static_cast<int>(frame.data.size()));
    std::copy(frame.data.begin(), frame.data.end(), packet->data);
    avcodec_send_packet(context.get(), packet.get());
    av_packet_unref(packet.get());
    while (avcodec_receive_frame(context.get(), picture.get()) == 0) {
      ++decoded;
      av_frame_unref(picture.get());
    }
  }
  state.SetItemsProcessed(decoded);
}

// The viewer's own path, threads as in a session: the decoder decodes on its
// thread, fed as fast as it takes frames, and hands each picture on; the
// main thread (here the benchmark's) uploads every one into the textures.
// A few pictures may wait between the two, as a few frames wait before the
// decoder, so that a moment in which either thread is not scheduled costs
// the other nothing. A picture counts once it is in the textures.
void BM_DecodeAndUpload(benchmark::State& state) {
  auto codec = static_cast<test::TestCodec>(state.range(0));
  const std::vector<ReassembledVideoFrame>& frames = stream(codec);
  GlContext& context = gl();
  std::unique_ptr<GlVideoPipeline> pipeline = GlVideoPipeline::create(context.context());
  if (!pipeline) {
    state.SkipWithError("the shaders do not build");
    return;
  }
  QOpenGLFunctions* functions = context.context().functions();

  constexpr std::size_t queueLimit = 3;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<const platform::DecodedPicture>> pictures;
  std::int64_t decoded = 0;
  bool stopping = false;
  auto decoder = std::make_unique<VideoDecoder>(VideoDecoder::Options{decodeThreads, queueLimit});
  decoder->setCallbacks({[&](DecodedFrame frame) {
                           std::unique_lock lock(mutex);
                           changed.wait(lock, [&] { return stopping || pictures.size() < queueLimit; });
                           pictures.push_back(std::move(frame.picture));
                           ++decoded;
                           changed.notify_all();
                         },
                         nullptr, nullptr});
  // Fewer frames wait than the decoder takes, so that it never drops any.
  std::thread feeder([&] {
    std::int64_t fed = 0;
    for (std::size_t next = 0;; next = (next + 1) % frames.size()) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || fed - decoded < static_cast<std::int64_t>(queueLimit); });
        if (stopping) return;
      }
      decoder->decode(frames[next]);
      ++fed;
    }
  });

  std::int64_t uploaded = 0;
  for (auto _ : state) {
    std::shared_ptr<const platform::DecodedPicture> picture;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !pictures.empty(); });
      picture = std::move(pictures.front());
      pictures.pop_front();
      changed.notify_all();
    }
    pipeline->upload(picture);
    // The copy into the textures is done before the next one starts.
    functions->glFinish();
    ++uploaded;
  }
  {
    std::lock_guard lock(mutex);
    stopping = true;
    changed.notify_all();
  }
  feeder.join();
  decoder.reset();
  state.SetItemsProcessed(uploaded);
}

BENCHMARK(BM_BareDecode)
    ->Arg(static_cast<int>(test::TestCodec::h264))
    ->Arg(static_cast<int>(test::TestCodec::hevc420))
    ->UseRealTime();
BENCHMARK(BM_DecodeAndUpload)
    ->Arg(static_cast<int>(test::TestCodec::h264))
    ->Arg(static_cast<int>(test::TestCodec::hevc420))
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return varnox::bench::runWithRatios(argc, argv,
                                      {{"H.264 1080p decode + upload vs bare decode", "BM_DecodeAndUpload/0/real_time",
                                        "BM_BareDecode/0/real_time", 0.9, ""},
                                       {"HEVC 1080p decode + upload vs bare decode", "BM_DecodeAndUpload/1/real_time",
                                        "BM_BareDecode/1/real_time", 0.9, ""}});
}
