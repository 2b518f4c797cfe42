/*
 * Opens one libavcodec encoder and feeds it pictures one at a time. open builds everything in
 * dependency order: for VAAPI the device and its surface pool, then the codec context and its
 * options, and last a trial upload. encode fills the single reusable input frame, by reference for
 * software or by upload for VAAPI, sends it, and lets drain collect the finished packets. The
 * running picture count goes in as the timestamp and comes back as the packet's index, which ties
 * each packet to its picture.
 */
#include "platform/video/VideoEncoderSession.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <filesystem>
#include <mutex>

#include "platform/video/AnnexB.hpp"

namespace varnox::platform {
namespace {

// The log level is global to the process, so it is set once and a level chosen later by other code
// is not overwritten by the next open.
void quietLibraries() {
  static std::once_flag once;
  // x264 and x265 describe every open on standard error otherwise.
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::string errorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// avcodec_open2 replaces the dictionary it is given with one holding the options it did not use,
// so the destructor frees whatever is there by then, null included.
struct Dictionary {
  AVDictionary* entries = nullptr;
  ~Dictionary() { av_dict_free(&entries); }
  void set(const char* key, const std::string& value) { av_dict_set(&entries, key, value.c_str(), 0); }
};

void softwareOptions(const EncoderConfig& config, Dictionary& options) {
  options.set("preset", "ultrafast");
  options.set("tune", "zerolatency");
  // encode asks for a key frame by marking the picture as type I; this option makes such a picture
  // an IDR frame, from which decoding can start.
  options.set("forced-idr", "1");
  if (config.profile == EncoderProfile::hevcMain) {
    options.set("profile", "main");
    // One frame thread keeps one picture in flight; the worker pool spreads
    // each picture over the rows. Scene cuts would add unasked key frames.
    options.set("x265-params",
                "frame-threads=1:pools=" + std::to_string(config.threads) + ":scenecut=0:info=0:log-level=error");
    return;
  }
  // High gets CABAC even when config.cabac is false; only Main follows the flag. Both this and the
  // 8x8 transform are set explicitly because the ultrafast preset turns them off.
  bool high = config.profile == EncoderProfile::h264High;
  options.set("profile", high ? "high" : "main");
  options.set("coder", config.cabac || high ? "cabac" : "cavlc");
  // The 8x8 transform is what makes the stream High rather than Main.
  if (high) options.set("8x8dct", "1");
  options.set("x264-params", "scenecut=0");
}

}  // namespace

// The VAAPI names do not tell Main from High; open sets that in the context's profile field.
// updateRates compares the stored name with "libx264", so a change of name here affects it too.
const char* encoderName(EncoderProfile profile, EncoderBackend backend) {
  bool hevc = profile == EncoderProfile::hevcMain;
  if (backend == EncoderBackend::vaapi) return hevc ? "hevc_vaapi" : "h264_vaapi";
  return hevc ? "libx265" : "libx264";
}

// With the error_code overload a missing /dev/dri gives an empty range instead of an exception,
// and the result is an empty string. The rfind call is a prefix test: "renderD128" matches,
// "card0" does not. The first match in directory order wins.
std::string vaapiRenderNode() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) == 0) return entry.path().string();
  }
  return {};
}

// The FFmpeg free functions take a pointer to the pointer and null it; here that is only the
// by-value parameter. av_buffer_unref drops one reference, so the buffer lives on while others
// hold it.
void VideoEncoderSession::FreeContext::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void VideoEncoderSession::FreeBuffer::operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
void VideoEncoderSession::FreePacket::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void VideoEncoderSession::FreeFrame::operator()(AVFrame* frame) const { av_frame_free(&frame); }

VideoEncoderSession::VideoEncoderSession(EncoderConfig config, std::string name)
    : config_(config), name_(std::move(name)), packet_(av_packet_alloc()), input_(av_frame_alloc()) {}

VideoEncoderSession::~VideoEncoderSession() = default;

std::unique_ptr<VideoEncoderSession> VideoEncoderSession::open(const EncoderConfig& config, std::string& whyNot) {
  quietLibraries();
  const char* name = platform::encoderName(config.profile, config.backend);
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (codec == nullptr) {
    whyNot = std::string(name) + " is not available";
    return nullptr;
  }
  // From here the session owns each object as soon as it is made, so an early return releases
  // everything built so far.
  std::unique_ptr<VideoEncoderSession> session(new VideoEncoderSession(config, name));
  if (!session->packet_ || !session->input_) {
    whyNot = std::string(name) + ": out of memory";
    return nullptr;
  }
  bool vaapi = config.backend == EncoderBackend::vaapi;
  auto fail = [&](const std::string& step, int error) {
    whyNot = std::string(name) + ": " + step + " failed (" + errorText(error) + ")";
    return nullptr;
  };

  if (vaapi) {
    std::string node = vaapiRenderNode();
    AVBufferRef* device = nullptr;
    int error =
        av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.empty() ? nullptr : node.c_str(), nullptr, 0);
    if (error < 0) return fail("opening the render node", error);
    session->device_.reset(device);
    session->hwFrames_.reset(av_hwframe_ctx_alloc(device));
    if (!session->hwFrames_) return fail("allocating surfaces", AVERROR(ENOMEM));
    auto* frames = reinterpret_cast<AVHWFramesContext*>(session->hwFrames_->data);
    // The surface format and size have to be set before av_hwframe_ctx_init, which creates the
    // pool from them.
    frames->format = AV_PIX_FMT_VAAPI;
    frames->sw_format = AV_PIX_FMT_NV12;
    frames->width = config.width;
    frames->height = config.height;
    frames->initial_pool_size = 4;
    if ((error = av_hwframe_ctx_init(session->hwFrames_.get())) < 0) return fail("allocating surfaces", error);
  }

  session->context_.reset(avcodec_alloc_context3(codec));
  AVCodecContext* context = session->context_.get();
  if (context == nullptr) return fail("allocating the encoder", AVERROR(ENOMEM));
  context->width = config.width;
  context->height = config.height;
  // One tick is one picture, which is why encode can use the plain picture count as the timestamp:
  // at 60 fps, 120 stands for two seconds.
  context->time_base = AVRational{1, config.fps};
  context->framerate = AVRational{config.fps, 1};
  context->pix_fmt = vaapi ? AV_PIX_FMT_VAAPI : AV_PIX_FMT_YUV420P;
  context->gop_size = config.keyFrameInterval;
  context->max_b_frames = 0;
  context->bit_rate = config.bitRate;
  context->rc_max_rate = config.maxRate;
  context->rc_buffer_size = static_cast<int>(config.bufferBits);
  context->thread_count = config.threads;
  // Slice threads share the work on one picture; frame threads would hold back several pictures
  // and add delay.
  context->thread_type = FF_THREAD_SLICE;
  // These four values match the tags VideoPicture puts on its frames; change them together.
  context->color_range = AVCOL_RANGE_MPEG;
  context->color_primaries = AVCOL_PRI_BT709;
  context->color_trc = AVCOL_TRC_BT709;
  context->colorspace = AVCOL_SPC_BT709;

  Dictionary options;
  if (vaapi) {
    // The encoder needs the surface pool before avcodec_open2. The context owns this extra
    // reference and drops it when it is freed.
    context->hw_frames_ctx = av_buffer_ref(session->hwFrames_.get());
    context->profile = config.profile == EncoderProfile::hevcMain   ? FF_PROFILE_HEVC_MAIN
                       : config.profile == EncoderProfile::h264High ? FF_PROFILE_H264_HIGH
                                                                    : FF_PROFILE_H264_MAIN;
    options.set("rc_mode", "VBR");
    options.set("async_depth", "1");
  } else {
    softwareOptions(config, options);
  }
  int error = avcodec_open2(context, codec, &options.entries);
  if (error < 0) return fail("opening", error);
  session->openedFps_ = config.fps;

  if (vaapi) {
    // A driver that takes no 4:2:0 upload cannot encode our pictures: find
    // out now, so that the software encoder takes over at once.
    VideoPicture probe(PictureFormat::i420, config.width, config.height);
    AVFrame* surface = session->input_.get();
    // Only the success of the upload counts, so the probe's pixels are never filled in. The
    // surface is released before the error is checked, which leaves input_ empty for the first
    // encode.
    if ((error = av_hwframe_get_buffer(session->hwFrames_.get(), surface, 0)) < 0)
      return fail("taking a surface", error);
    error = av_hwframe_transfer_data(surface, probe.frame(), 0);
    av_frame_unref(surface);
    if (error < 0) return fail("uploading a picture", error);
  }
  return session;
}

// Opened at 60 fps and changed to 30 fps at 6,000,000 bits per second, the context gets
// 12,000,000: per 1/60 second that is 200,000 bits, the same as 6,000,000 / 30. The buffer is an
// amount of bits, not a rate, so it is not scaled. config_ keeps the unscaled values, and a false
// return changes nothing.
bool VideoEncoderSession::updateRates(int fps, std::int64_t bitRate, std::int64_t maxRate, std::int64_t bufferBits) {
  // Only x264's wrapper takes new rates between pictures; it counts each
  // picture as 1/openedFps_ of a second, so the rates are scaled to give
  // each picture its share at the new frame rate.
  if (name_ != "libx264" || fps <= 0) return false;
  context_->bit_rate = bitRate * openedFps_ / fps;
  context_->rc_max_rate = maxRate * openedFps_ / fps;
  context_->rc_buffer_size = static_cast<int>(bufferBits);
  config_.fps = fps;
  config_.bitRate = bitRate;
  config_.maxRate = maxRate;
  config_.bufferBits = bufferBits;
  return true;
}

// A software encoder gets a reference to the pixels, so the picture's writable() stays false until
// the encoder drops it. VAAPI copies them into a surface from the pool instead. An error before
// the picture is accepted leaves nextIndex_ as it was; an error from drain comes after the picture
// was counted.
int VideoEncoderSession::encode(const VideoPicture& picture, bool forceKeyFrame, std::vector<Packet>& out) {
  AVFrame* input = input_.get();
  int error = 0;
  if (config_.backend == EncoderBackend::vaapi) {
    if ((error = av_hwframe_get_buffer(hwFrames_.get(), input, 0)) < 0) return error;
    if ((error = av_hwframe_transfer_data(input, picture.frame(), 0)) < 0) {
      av_frame_unref(input);
      return error;
    }
  } else if ((error = av_frame_ref(input, picture.frame())) < 0) {
    return error;
  }
  input->pts = nextIndex_;
  // Set on the session's own frame, so a picture shared with others is not altered. NONE leaves
  // the choice to the encoder.
  input->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  error = avcodec_send_frame(context_.get(), input);
  // The encoder holds its own reference by now. Releasing ours before the error check keeps input_
  // empty for the next call on either path.
  av_frame_unref(input);
  if (error < 0) return error;
  ++nextIndex_;
  return drain(out);
}

// EAGAIN means the encoder wants another picture, so it ends the loop as success, even when no
// packet came out. Packets appended before a real error stay in `out`.
int VideoEncoderSession::drain(std::vector<Packet>& out) {
  while (true) {
    int error = avcodec_receive_packet(context_.get(), packet_.get());
    if (error == AVERROR(EAGAIN)) return 0;
    if (error < 0) return error;
    Packet packet;
    packet.keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    packet.index = packet_->pts;
    // The extra 64 bytes leave room for start codes that grow, mostly sparing a second allocation.
    packet.annexB.reserve(static_cast<std::size_t>(packet_->size) + 64);
    appendWithFourByteStartCodes(ByteView(packet_->data, static_cast<std::size_t>(packet_->size)), packet.annexB);
    // The bytes have to be copied out before this, since it releases the data packet_ points to.
    av_packet_unref(packet_.get());
    out.push_back(std::move(packet));
  }
}

}  // namespace varnox::platform
