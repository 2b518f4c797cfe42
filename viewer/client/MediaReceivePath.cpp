/*
 * Opens, sorts and delivers the media datagrams of one session, and seals outgoing ones with the
 * same cipher object. A datagram is decrypted into a reused buffer; audio and cursor positions go
 * straight to the sink, while video passes through the reassembler and reaches the sink once a
 * frame is whole. install must run before anything opens or seals, and clear returns to that
 * keyless state.
 */
#include "viewer/client/MediaReceivePath.hpp"

#include "core/media/AudioPayload.hpp"

namespace varnox {
namespace {

// Larger than any UDP datagram's payload.
constexpr std::size_t largestPlaintext = 65536;

}  // namespace

MediaReceivePath::MediaReceivePath(platform::MonotonicClock& clock)
    : clock_(clock), reassembler_(clock), plaintext_(largestPlaintext) {}

// Emptying the reassembler keeps fragments of the previous session from mixing with those of the
// new one.
void MediaReceivePath::install(std::uint64_t sessionId, const SessionKeys& keys) {
  crypto_.emplace(sessionId, keys.c2sUdp, keys.s2cUdp);
  reassembler_.reset();
}

void MediaReceivePath::clear() {
  crypto_.reset();
  reassembler_.reset();
}

std::optional<Bytes> MediaReceivePath::seal(UdpKind kind, ByteView payload) {
  if (!crypto_) return std::nullopt;
  // A cipher failure becomes an empty result, so callers handle it just like missing keys.
  try {
    return crypto_->seal(kind, 0, payload);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void MediaReceivePath::receive(ByteView datagram, platform::MonotonicClock::TimePoint receivedAt, Sink& sink) {
  if (!crypto_ || datagram.size() > plaintext_.size()) return;
  const UdpCrypto::OpenAttempt opened = crypto_->tryOpenInto(datagram, plaintext_);
  if (opened.status != UdpCrypto::OpenStatus::opened) return;
  // The view borrows the buffer that the next datagram overwrites, so nothing may hold it beyond
  // this call.
  const ByteView plaintext(plaintext_.data(), opened.header.plaintextLength);
  ReassemblyResult video;
  switch (opened.header.kind) {
    case UdpKind::videoFrag:
      video = reassembler_.push(plaintext, receivedAt);
      break;
    case UdpKind::videoFec:
      video = reassembler_.pushFec(plaintext, receivedAt);
      break;
    case UdpKind::audioOpus:
      if (auto audio = AudioPayload::read(plaintext)) sink.audioPacket(audio->opus, audio->ptsUs);
      return;
    case UdpKind::cursorPos:
      if (auto position = CursorPosDecoder::decode(plaintext)) sink.cursorPosition(*position);
      return;
    // Datagrams of these kinds are ignored even when they open. Naming them instead of using a
    // default lets the compiler warn when UdpKind gains a kind.
    case UdpKind::fastInput:
    case UdpKind::udpBind:
    case UdpKind::netFeedback:
      return;
  }
  // Only the two video kinds arrive here; the other cases have returned.
  if (video.needsIdr) sink.keyFrameNeeded();
  if (video.frame) sink.videoFrame(std::move(*video.frame));
}

}  // namespace varnox
