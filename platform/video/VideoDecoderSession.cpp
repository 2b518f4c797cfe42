#include "platform/video/VideoDecoderSession.hpp"

#include <cstring>
#include <mutex>

namespace varnox::platform {
namespace {

constexpr std::uint8_t startCode[] = {0, 0, 0, 1};

void quietLibrary() {
  static std::once_flag once;
  // The decoders describe every damaged unit on standard error otherwise.
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

std::string errorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

std::size_t annexBSize(std::span<const ByteView> units) {
  std::size_t total = 0;
  for (ByteView unit : units) total += sizeof startCode + unit.size();
  return total;
}

void writeAnnexB(std::span<const ByteView> units, std::uint8_t* out) {
  for (ByteView unit : units) {
    std::memcpy(out, startCode, sizeof startCode);
    out += sizeof startCode;
    if (!unit.empty()) std::memcpy(out, unit.data(), unit.size());
    out += unit.size();
  }
}

// Errors that say something about the data; any other means the decoder
// itself failed.
bool isDataError(int error) {
  return error == AVERROR_INVALIDDATA || error == AVERROR_PATCHWELCOME || error == AVERROR(EINVAL) ||
         error == AVERROR(ENOSYS);
}

}  // namespace

VideoDecoderSession::~VideoDecoderSession() = default;

std::unique_ptr<VideoDecoderSession> VideoDecoderSession::open(DecoderCodec codec,
                                                               std::span<const ByteView> parameterSets, int threads,
                                                               std::string& whyNot) {
  quietLibrary();
  const char* name = codec == DecoderCodec::h264 ? "h264" : "hevc";
  const AVCodec* decoder = avcodec_find_decoder_by_name(name);
  if (decoder == nullptr) {
    whyNot = std::string("the ") + name + " decoder is not available";
    return nullptr;
  }
  std::unique_ptr<VideoDecoderSession> session(new VideoDecoderSession(codec));
  session->context_.reset(avcodec_alloc_context3(decoder));
  session->packet_.reset(av_packet_alloc());
  session->frame_.reset(av_frame_alloc());
  if (!session->context_ || !session->packet_ || !session->frame_) {
    whyNot = std::string(name) + ": out of memory";
    return nullptr;
  }
  AVCodecContext* context = session->context_.get();
  std::size_t size = annexBSize(parameterSets);
  // The context frees its extradata itself.
  context->extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (context->extradata == nullptr) {
    whyNot = std::string(name) + ": out of memory";
    return nullptr;
  }
  writeAnnexB(parameterSets, context->extradata);
  context->extradata_size = static_cast<int>(size);
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Frame threads would hold back one picture per thread.
  context->thread_type = FF_THREAD_SLICE;
  context->thread_count = threads;
  // Damage is reported instead of hidden, so that the stream asks for a key
  // frame rather than showing a concealed picture; it also makes parameter
  // sets that do not parse refuse the open.
  context->err_recognition = AV_EF_EXPLODE;
  int error = avcodec_open2(context, decoder, nullptr);
  if (error < 0) {
    whyNot = std::string(name) + ": the parameter sets do not open a decoder (" + errorText(error) + ")";
    return nullptr;
  }
  return session;
}

VideoDecoderSession::Result VideoDecoderSession::decode(std::span<const ByteView> units, std::int64_t pts) {
  std::size_t size = annexBSize(units);
  std::size_t capacity = size + AV_INPUT_BUFFER_PADDING_SIZE;
  // The decoder may still hold the last unit's bytes; then a new buffer is made.
  if (!input_ || !av_buffer_is_writable(input_.get()) || input_->size < capacity) {
    input_.reset(av_buffer_alloc(std::max<std::size_t>(capacity, input_ ? input_->size : 0)));
    if (!input_) return {Outcome::broken, nullptr, AVERROR(ENOMEM)};
  }
  writeAnnexB(units, input_->data);
  std::memset(input_->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);

  AVPacket* packet = packet_.get();
  packet->buf = av_buffer_ref(input_.get());
  if (packet->buf == nullptr) return {Outcome::broken, nullptr, AVERROR(ENOMEM)};
  packet->data = input_->data;
  packet->size = static_cast<int>(size);
  packet->pts = pts;
  int error = avcodec_send_packet(context_.get(), packet);
  av_packet_unref(packet);
  if (error < 0 && error != AVERROR(EAGAIN))
    return {isDataError(error) ? Outcome::invalidData : Outcome::broken, nullptr, error};

  // Without reordering at most one picture comes out; should an earlier one
  // still be waiting, the newest wins.
  Result result;
  AVFrame* frame = frame_.get();
  while ((error = avcodec_receive_frame(context_.get(), frame)) == 0) {
    if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
      av_frame_unref(frame);
      result = {Outcome::invalidData, nullptr, AVERROR_INVALIDDATA};
      continue;
    }
    std::shared_ptr<const DecodedPicture> picture = DecodedPicture::takeFrom(*frame);
    av_frame_unref(frame);
    result =
        picture ? Result{Outcome::picture, std::move(picture), 0} : Result{Outcome::unsupportedPicture, nullptr, 0};
  }
  if (error != AVERROR(EAGAIN)) return {isDataError(error) ? Outcome::invalidData : Outcome::broken, nullptr, error};
  return result;
}

}  // namespace varnox::platform
