// The in-session control messages the viewer sends.
#include <algorithm>

#include "core/codec/Base64.hpp"
#include "viewer/client/VarnoxClientInternals.hpp"

namespace varnox {
namespace {

// Both limits are even, so clamping an even side leaves it even.
constexpr std::int64_t minDisplaySide = 320;
constexpr std::int64_t maxDisplaySide = 4096;
// Texts beyond this are refused: with their JSON around them they would
// pass the host's frame limit, and the host ends the session on such a frame.
constexpr std::size_t maxTextBytes = 256 * 1024;
// Counted before Base64, which makes four characters of every three bytes: a full 327,680 bytes
// become 436,908 characters in the message.
constexpr std::size_t maxClipboardImageBytes = 327'680;

// Even, then within the sides a display may have.
std::int64_t displaySide(std::int64_t value) {
  // Clearing the lowest bit rounds down to even: 1081 becomes 1080, 5001 becomes 5000 and then
  // 4096, and zero or a negative value ends at 320.
  return std::clamp<std::int64_t>(value & ~std::int64_t{1}, minDisplaySide, maxDisplaySide);
}

}  // namespace

// The sides are adjusted before the hop to the network queue, so the remembered request and the
// message carry the same numbers.
void VarnoxClient::resizeDisplay(std::int64_t width, std::int64_t height, double scale, std::int64_t maxFps) {
  const std::int64_t w = displaySide(width);
  const std::int64_t h = displaySide(height);
  netQueue_.async([weak = weak_from_this(), w, h, scale, maxFps] {
    auto self = weak.lock();
    if (!self) return;
    // Reconnecting starts from lastRequest_, so the new size has to be stored there or the next
    // session would open with the old one. Without a request there is nothing to update, and only
    // the message is tried.
    if (self->lastRequest_) {
      self->lastRequest_->width = w;
      self->lastRequest_->height = h;
      self->lastRequest_->scale = scale;
      self->lastRequest_->maxFps = maxFps;
    }
    self->sendMessageOnNetQueue(
        {{"type", "resize_display"}, {"width", w}, {"height", h}, {"scale", scale}, {"max_fps", maxFps}});
  });
}

// Changes the running stream and the request that a reconnect will repeat. An optional left empty
// means no change: the remembered value stays and its key is left out of the message.
void VarnoxClient::updateStreamConfig(VideoCodec codec, std::int64_t bitrateKbps, bool audioEnabled,
                                      bool tvTrackpadMode, std::optional<bool> clientCursor,
                                      std::optional<std::int64_t> maxFps, std::optional<bool> autoBitrate) {
  // Clamped once, so that the stored and the sent bitrate cannot differ.
  const std::int64_t kbps = clampBitrateKbps(bitrateKbps);
  netQueue_.async(
      [weak = weak_from_this(), codec, kbps, audioEnabled, tvTrackpadMode, clientCursor, maxFps, autoBitrate] {
        auto self = weak.lock();
        if (!self) return;
        // A reference to the member, not a copy: the assignments below must reach lastRequest_
        // itself.
        if (std::optional<InitialStreamRequest>& request = self->lastRequest_) {
          request->codec = codec;
          request->bitrateKbps = kbps;
          request->audioEnabled = audioEnabled;
          request->tvTrackpadMode = tvTrackpadMode;
          if (clientCursor) request->clientCursor = *clientCursor;
          if (maxFps) request->maxFps = *maxFps;
          if (autoBitrate) request->autoBitrate = *autoBitrate;
        }
        nlohmann::json message = {{"type", "set_stream_config"},
                                  {"codec", std::string(rawValue(codec))},
                                  {"bitrate_kbps", kbps},
                                  {"audio_enabled", audioEnabled},
                                  {"tv_trackpad_mode", tvTrackpadMode}};
        // The key is added only when there is a value, so the message never carries a null for a
        // setting that was not given.
        if (clientCursor) message["client_cursor"] = *clientCursor;
        if (maxFps) message["max_fps"] = *maxFps;
        if (autoBitrate) message["auto_bitrate"] = *autoBitrate;
        self->sendMessageOnNetQueue(message);
      });
}

// The limit is in bytes, not characters, and is checked before anything is queued. An empty or
// oversized text is dropped without a message.
void VarnoxClient::sendClipboard(std::string text, bool force) {
  if (text.empty() || text.size() > maxTextBytes) return;
  netQueue_.async([weak = weak_from_this(), text = std::move(text), force] {
    auto self = weak.lock();
    if (!self) return;
    // The last text sent or received is not sent again (the host's own
    // clipboard coming back through the local one, say).
    if (!force && text == self->lastClipboardText_) return;
    // Stored for a forced send as well, so an unforced repeat of the same text is then held back.
    // The sequence number moves only for texts that pass the check.
    self->lastClipboardText_ = text;
    ++self->clipboardSeq_;
    self->sendMessageOnNetQueue({{"type", "clipboard_set"}, {"text", text}, {"seq", self->clipboardSeq_}});
  });
}

// Images draw on the same sequence as texts: a text, an image and a text are numbered 1, 2 and 3.
void VarnoxClient::sendClipboardImage(Bytes pngData) {
  if (pngData.empty() || pngData.size() > maxClipboardImageBytes) return;
  netQueue_.async([weak = weak_from_this(), pngData = std::move(pngData)] {
    auto self = weak.lock();
    if (!self) return;
    ++self->clipboardSeq_;
    self->sendMessageOnNetQueue({{"type", "clipboard_image"},
                                 {"mime", "image/png"},
                                 {"data_b64", base64Encode(pngData)},
                                 {"seq", self->clipboardSeq_}});
  });
}

// Unlike sendClipboard, this lets an empty text through, does not compare with the last one and
// sends no sequence number.
void VarnoxClient::sendPasteText(std::string text, bool shift) {
  if (text.size() > maxTextBytes) return;
  netQueue_.async([weak = weak_from_this(), text = std::move(text), shift] {
    auto self = weak.lock();
    if (!self) return;
    // Recording the pasted text keeps an unforced sendClipboard of the same text from sending it
    // again. An empty paste leaves the record as it was.
    if (!text.empty()) self->lastClipboardText_ = text;
    self->sendMessageOnNetQueue({{"type", "paste_text"}, {"text", text}, {"shift", shift}});
  });
}

void VarnoxClient::sendUnlockHost(const std::string& pin) { sendMessage({{"type", "unlock_host"}, {"pin", pin}}); }

void VarnoxClient::listDisplays() { sendMessage({{"type", "list_displays"}}); }

void VarnoxClient::selectDisplay(const std::string& displayId) {
  sendMessage({{"type", "select_display"}, {"display_id", displayId}});
}

// The codes go out as a JSON array in the caller's order; an empty chord sends nothing.
void VarnoxClient::sendKeyChord(const std::vector<std::uint16_t>& evdevCodes) {
  if (evdevCodes.empty()) return;
  sendMessage({{"type", "key_chord"}, {"evdev_codes", evdevCodes}});
}

void VarnoxClient::sendReliableInput(const RemoteInput& input) {
  sendMessage({{"type", "input_event"}, {"event", input.toJson()}});
}

// The reassembler is read on the UDP queue, where the stale-frame and feedback ticks use it too.
// The completion also runs there, so it must move to its own thread if it needs one, and it is not
// called if the client is gone.
void VarnoxClient::fetchReassemblerCounters(std::function<void(std::int64_t, std::int64_t)> completion) {
  udpQueue_.async([weak = weak_from_this(), completion = std::move(completion)] {
    auto self = weak.lock();
    if (!self) return;
    const VideoReassembler& reassembler = self->media_.reassembler();
    completion(reassembler.droppedFrameCount(), reassembler.fecRecoveredCount());
  });
}

}  // namespace varnox
