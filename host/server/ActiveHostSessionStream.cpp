// The stream of an active host session: control messages after the lock,
// capture configuration and status, input, and the media datagrams both ways.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/base/ByteOrder.hpp"
#include "core/codec/Base64.hpp"
#include "core/codec/LooseJsonReader.hpp"
#include "core/media/AudioPayload.hpp"
#include "core/media/FastInputDecoder.hpp"
#include "core/media/FloatBits.hpp"
#include "core/media/NetFeedbackPacket.hpp"
#include "core/model/RemoteInputReader.hpp"
#include "host/media/ScreenCapturer.hpp"
#include "host/server/ActiveHostSession.hpp"
#include "host/server/HostTexts.hpp"
#include "host/server/PeerNumbers.hpp"

namespace varnox {
namespace {

// Clipboard text the host sends is capped, so that it always fits one frame.
constexpr std::size_t maxClipboardBytes = 256 * 1024;
// Every display query here passes the same limit, so an id offered in the display list can be
// found again when the viewer pins it.
constexpr std::size_t maxListedDisplays = 16;

// Numbers off the wire can be NaN or infinite; a pair of deltas is passed to the injector only if
// both parts are finite, so one bad part drops the whole event.
bool finite(float a, float b) { return std::isfinite(a) && std::isfinite(b); }

// Merges several lambdas into one callable, so that std::visit picks the call operator by the type
// of the alternative held. An alternative without a matching lambda fails to compile instead of
// being skipped at run time.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets the lambda types be deduced from the braces, as closure types cannot be spelled out.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// Control messages.

void ActiveHostSession::handleStreamMessage(const std::string& type, const nlohmann::json& message) {
  // Every field goes through one of the helpers below, which put a fallback in place of a missing
  // or unusable value, so a partial message still gives a complete request. The branches use abr_
  // and files_ without a check, so both must exist before the first stream message comes in. A
  // type that matches no branch is ignored.
  const LooseJsonReader reader(message);
  auto integer = [&](std::string_view key, int lo, int hi, int fallback) {
    return PeerNumbers::clampedInteger<int>(reader.find(key), lo, hi).value_or(fallback);
  };
  auto real = [&](std::string_view key, double fallback) {
    return PeerNumbers::finiteReal(reader.find(key)).value_or(fallback);
  };
  auto flag = [&](std::string_view key, bool fallback) { return reader.valueOr<bool>(key, fallback); };
  // A codec name that videoCodecFromRaw does not know counts as no name: the fallback stays in
  // force and the message is still acted on.
  auto codec = [&](VideoCodec fallback) {
    std::optional<std::string> name = reader.get<std::string>("codec");
    return name ? videoCodecFromRaw(*name).value_or(fallback) : fallback;
  };
  constexpr int maxSide = 16384;

  // A start takes its fallbacks from fixed defaults, while the later configuration messages fall
  // back mostly on the values in force, so a field they omit usually stays as it is.
  if (type == "start_session") {
    StreamRequest request;
    request.width = integer("width", 0, maxSide, 1920);
    request.height = integer("height", 0, maxSide, 1080);
    request.scale = real("scale", 2.0);
    request.maxFps = integer("max_fps", 15, 120, 60);
    request.codec = codec(VideoCodec::hevc420);
    request.bitrateKbps = integer("bitrate_kbps", 300, 100000, 25000);
    request.autoBitrate = flag("auto_bitrate", true);
    request.audioEnabled = flag("audio_enabled", true);
    request.tvTrackpadMode = flag("tv_trackpad_mode", false);
    request.clientCursor = flag("client_cursor", true);
    startOrReconfigureCapture(request);
  } else if (type == "set_stream_config" || type == "update_stream_config") {
    // Two ways lead on from here. Codec, bitrate and frame rate are applied to the running encoder
    // at once; audio, cursor and trackpad mode are part of how the capture is set up, so a change
    // in one of them goes through a full capture start.
    StreamRequest request;
    request.codec = codec(activeCodec_);
    request.bitrateKbps = integer("bitrate_kbps", 300, 100000, activeBitrateKbps_);
    request.audioEnabled = flag("audio_enabled", activeAudioEnabled_);
    // Trackpad mode does not fall back on its current value: a message that leaves the field out
    // while the mode is on turns it off, and that counts as a change which starts the capture
    // again.
    request.tvTrackpadMode = flag("tv_trackpad_mode", false);
    request.clientCursor = flag("client_cursor", activeClientCursor_);
    // Read over the whole int range and clamped only when it is stored: a request for 240 is kept
    // as 120, one for 5 as 15.
    const int requestedFps = integer("max_fps", INT32_MIN, INT32_MAX, activeMaxFps_);
    request.autoBitrate = flag("auto_bitrate", abr_->autoBitrate);
    // Compared before anything is stored. The three fields are not written in this branch;
    // startOrReconfigureCapture stores them.
    const bool changed = request.audioEnabled != activeAudioEnabled_ || request.clientCursor != activeClientCursor_ ||
                         request.tvTrackpadMode != activeTvTrackpadMode_;
    const int oldMaxFps = activeMaxFps_;
    activeCodec_ = request.codec;
    activeBitrateKbps_ = request.bitrateKbps;
    activeMaxFps_ = std::clamp(requestedFps, 15, 120);
    abr_->configure(activeBitrateKbps_, activeMaxFps_, request.autoBitrate);
    reconfigureEncoder();
    // The start takes the size from the current stream. Before any capture has run the active size
    // is 0 by 0, and the floors turn that into 640 by 480.
    if (changed) {
      request.width = std::max(activeWidth_, 640);
      request.height = std::max(activeHeight_, 480);
      request.scale = activeScale_;
      request.maxFps = activeMaxFps_;
      startOrReconfigureCapture(request);
    } else if (requestedFps != oldMaxFps && !activeTvTrackpadMode_ && media_.capture) {
      // A new frame rate alone needs no restart. The capture gets the rate the bitrate control
      // settled on in configure, the same one the encoder was just given, so the two stay in step.
      media_.capture->updateFrameRate(abr_->currentFps);
    }
  } else if (type == "resize_display") {
    // Only size, scale and frame rate come from the message; the rest is carried over. The bitrate
    // is the user's ceiling held by the bitrate control, not its current target, so a resize
    // during congestion does not make a lowered rate the new maximum.
    StreamRequest request;
    request.width = integer("width", 0, maxSide, activeWidth_);
    request.height = integer("height", 0, maxSide, activeHeight_);
    request.scale = real("scale", activeScale_);
    request.maxFps = integer("max_fps", 15, 120, activeMaxFps_);
    request.codec = activeCodec_;
    request.bitrateKbps = abr_->userMaxBitrateKbps;
    request.audioEnabled = activeAudioEnabled_;
    // A resize asks for a picture, so it ends trackpad mode.
    request.tvTrackpadMode = false;
    request.clientCursor = activeClientCursor_;
    request.autoBitrate = abr_->autoBitrate;
    startOrReconfigureCapture(request);
  } else if (type == "key_chord") {
    if (std::optional<KeyChord> chord = RemoteInputReader::readKeyChord(message); chord && media_.input)
      media_.input->keyChord(chord->evdevCodes);
  } else if (type == "request_idr") {
    // The bitrate control hears of the request first and may change its targets; the encoder takes
    // those on before it is asked for the keyframe.
    if (abr_->onIdrRequested()) reconfigureEncoder();
    if (media_.encoder) media_.encoder->requestIdr();
  } else if (type == "clipboard_set") {
    if (std::optional<std::string> text = reader.get<std::string>("text"); text && media_.input)
      media_.input->setClipboardText(*text);
  } else if (type == "clipboard_image") {
    std::optional<std::string> text = reader.get<std::string>("data_b64");
    // Text that does not decode, or decodes to nothing, leaves the host clipboard as it was.
    std::optional<Bytes> png = text ? base64Decode(*text) : std::nullopt;
    if (png && !png->empty() && media_.input) media_.input->setClipboardImage(*png);
  } else if (type == "list_displays") {
    sendDisplayList();
  } else if (type == "select_display") {
    // A message without an id changes nothing. The pin set here outlives this message: each later
    // capture start reads it until another selection replaces or clears it.
    std::optional<std::string> id = reader.get<std::string>("display_id");
    if (!id) return;
    if (*id == "virtual") {
      pinnedPhysicalDisplayID_.reset();
    } else if (id->starts_with("phys:") && id->size() > 5) {
      std::uint32_t parsed = 0;
      const char* first = id->data() + 5;
      const char* last = id->data() + id->size();
      // The number must fill the rest of the id: "phys:42" pins display 42, while "phys:42x" stops
      // short of the end and "phys:4294967296" overflows 32 bits, so both leave the earlier pin in
      // place.
      auto [end, error] = std::from_chars(first, last, parsed);
      if (error == std::errc() && end == last) pinnedPhysicalDisplayID_ = parsed;
    }
    StreamRequest request;
    request.width = std::max(activeWidth_, 640);
    request.height = std::max(activeHeight_, 480);
    request.scale = activeScale_;
    request.maxFps = activeMaxFps_;
    request.codec = activeCodec_;
    request.bitrateKbps = activeBitrateKbps_;
    request.audioEnabled = activeAudioEnabled_;
    request.tvTrackpadMode = false;
    request.clientCursor = activeClientCursor_;
    request.autoBitrate = abr_->autoBitrate;
    startOrReconfigureCapture(request);
    // Sent after the capture start, which sets the active id, so that the list names the display
    // just chosen.
    sendDisplayList();
  } else if (type == "file_offer" || type == "file_chunk" || type == "file_complete") {
    // The receiver decides whether there is anything to say; without an answer nothing goes back
    // to the viewer.
    std::optional<nlohmann::json> answer = type == "file_offer"   ? files_->offer(message)
                                           : type == "file_chunk" ? files_->chunk(message)
                                                                  : files_->complete(message);
    if (answer) sendEncryptedControl(*answer);
  } else if (type == "paste_text") {
    if (media_.input) media_.input->pasteText(reader.valueOr<std::string>("text", ""), flag("shift", false));
  } else if (type == "input_event") {
    // The event is a nested object; any other JSON value under that key is dropped before the
    // reader sees it.
    if (const nlohmann::json* event = reader.find("event"); event && event->is_object()) handleReliableInput(*event);
  }
}

// Capture configuration.

void ActiveHostSession::reconfigureEncoder() {
  // Uses the bitrate control's present targets, not the maxima the viewer asked for. Whoever
  // changes abr_ or activeCodec_ must call this afterwards, or the encoder goes on with the old
  // settings.
  if (media_.encoder) media_.encoder->configure(activeCodec_, abr_->effectiveVideoBitrateKbps(), abr_->currentFps);
}

// Empty when there is no display object, when the query fails and when no listed display is the
// main one; the caller then leaves the injector's bounds alone.
std::optional<DisplayBounds> ActiveHostSession::mainDisplayBounds() {
  if (!media_.displays) return std::nullopt;
  std::optional<std::vector<PhysicalDisplay>> displays = media_.displays->activeDisplays(maxListedDisplays);
  if (!displays) return std::nullopt;
  for (const PhysicalDisplay& display : *displays)
    if (display.isMain) return display.bounds;
  return std::nullopt;
}

void ActiveHostSession::startOrReconfigureCapture(const StreamRequest& request) {
  // The request is stored and clamped before anything else, since the encoder, the status message
  // and later partial requests all read these fields. The generation then goes up even for
  // trackpad mode, so an error from an earlier start is no longer reported once the viewer has
  // moved on.
  activeCodec_ = request.codec;
  activeBitrateKbps_ = std::clamp(request.bitrateKbps, 300, 100000);
  activeMaxFps_ = std::clamp(request.maxFps, 15, 120);
  activeAudioEnabled_ = request.audioEnabled;
  activeTvTrackpadMode_ = request.tvTrackpadMode;
  activeClientCursor_ = request.clientCursor;
  abr_->configure(activeBitrateKbps_, activeMaxFps_, request.autoBitrate);
  reconfigureEncoder();
  // Whatever start is still under way belongs to an earlier configuration.
  const std::uint64_t generation = ++captureGeneration_;

  // Trackpad mode sends input without a picture: the capture stops and the pointer is mapped to
  // the main display. The bounds are read after the teardown, so that they describe the displays
  // that remain. The active size is left alone, and a later return to streaming can start from it.
  if (request.tvTrackpadMode) {
    if (media_.capture) media_.capture->stop([] {});
    if (media_.displays) media_.displays->teardown();
    if (std::optional<DisplayBounds> bounds = mainDisplayBounds(); bounds && media_.input)
      media_.input->updateDisplayBounds(*bounds);
    sendSessionStatus();
    return;
  }

  ActiveDisplay display;
  // Without a pin the display object chooses, and the id follows what it returned: asking for a
  // virtual display may still end in "phys:7" when the result is a physical one.
  if (!pinnedPhysicalDisplayID_) {
    if (media_.displays)
      display = media_.displays->ensureDisplay(request.width, request.height, request.scale, abr_->currentFps,
                                               setup_.useVirtualDisplay);
    activeDisplayIdStr_ = display.isVirtual ? "virtual" : "phys:" + std::to_string(display.displayID);
  } else {
    // A pinned physical display needs nothing made for it, so whatever ensureDisplay set up
    // earlier is given up before the displays are listed.
    if (media_.displays) media_.displays->teardown();
    display.displayID = *pinnedPhysicalDisplayID_;
    activeDisplayIdStr_ = "phys:" + std::to_string(display.displayID);
    std::optional<std::vector<PhysicalDisplay>> displays =
        media_.displays ? media_.displays->activeDisplays(maxListedDisplays) : std::nullopt;
    const std::vector<PhysicalDisplay> listed = displays.value_or(std::vector<PhysicalDisplay>{});
    auto physical = std::find_if(listed.begin(), listed.end(),
                                 [&](const PhysicalDisplay& each) { return each.displayId == display.displayID; });
    if (physical == listed.end()) {
      // A pinned display that has gone is the capture error, never a picture
      // of another display, a size that is not streamed or input aimed at
      // nothing. The viewer picks another, or a later configuration finds it back.
      if (media_.capture) media_.capture->stop([] {});
      sendEncryptedControl(
          {{"type", "error"},
           {"message", std::string(HostTexts::captureErrorPrefix) + ScreenCapturer::noDisplayMessage}});
      return;
    }
    // Clearing the lowest bit makes the size even, as 4:2:0 video halves both sides for its colour
    // planes: 1367 becomes 1366. The floors are even too, so the result stays even.
    display.width = std::max(physical->pixelWidth & ~1, 640);
    display.height = std::max(physical->pixelHeight & ~1, 480);
    const double points = physical->pointWidth < 2 ? 1 : physical->pointWidth;
    // Pixels per point, at least 1: 2880 pixels over 1440 points give 2.0.
    display.scale = std::max(display.width / points, 1.0);
    display.bounds = physical->bounds;
    display.label = std::string(HostTexts::pinnedDisplayLabelPrefix) + std::to_string(display.displayID);
  }
  // From here on the active fields hold what is really streamed, which can differ from the size
  // the viewer asked for. The injector gets the bounds of the same display, so that absolute
  // positions land on the picture the viewer sees.
  activeWidth_ = display.width;
  activeHeight_ = display.height;
  activeScale_ = display.scale;
  activeDisplayLabel_ = display.label;
  if (media_.input) media_.input->updateDisplayBounds(display.bounds);

  char scale[32];
  // One decimal, as in "1920×1080 @ 2.0x". The text is copied into the work for the owner, which
  // runs later on the main executor.
  std::snprintf(scale, sizeof scale, "%.1f", activeScale_);
  const std::string resolution =
      std::to_string(activeWidth_) + "\u00D7" + std::to_string(activeHeight_) + " @ " + scale + "x";
  onOwner(
      [resolution](ActiveHostSession& self, HostSessionOwner& owner) { owner.reportResolution(&self, resolution); });
  // Sent before the capture starts, so the viewer learns the new size without waiting for the
  // start to finish; a failure follows as a separate error message.
  sendSessionStatus();

  if (!media_.capture) return;
  const CaptureRequest capture{display.displayID, display.width,        display.height,
                               abr_->currentFps,  request.audioEnabled, request.clientCursor};
  // The callback holds the session weakly, so a slow start does not keep it alive. It moves to the
  // session queue before it looks at the generation, because that counter belongs to that queue.
  media_.capture->start(capture, [weak = weak_from_this(), generation](std::optional<std::string> error) {
    auto self = weak.lock();
    if (!self) return;
    self->queue_.async([weak, generation, error = std::move(error)] {
      auto session = weak.lock();
      if (!session) return;
      // A stopped session's own stop of the capture came after this start,
      // so it ends whatever the start began. A start that a newer
      // configuration superseded is left alone: the capturer ends that
      // stream itself, and stopping here would end the newer one.
      if (session->isStopped()) return;
      // Example: start 4 is pending when a resize begins start 5. If 4 then fails, its generation
      // no longer matches and the viewer is not told of an error for a stream it has already
      // replaced.
      if (error && generation == session->captureGeneration_)
        session->sendEncryptedControl(
            {{"type", "error"}, {"message", std::string(HostTexts::captureErrorPrefix) + *error}});
    });
  });
}

// Measures over a window that is closed by the call itself, not by a timer. Calls less than a
// second apart get the last rate again, so a handful of frames over a few milliseconds cannot give
// a wild figure. 90 frames over 1.5 seconds give 60, after which the count restarts and the owner
// is told. Session queue only, like the counters.
double ActiveHostSession::activeFpsSnapshot() {
  const auto now = setup_.clock->now();
  const double elapsed = std::chrono::duration<double>(now - fpsWindowStart_).count();
  if (elapsed < 1.0) return lastMeasuredFps_;
  const double rate = frameCountWindow_ / elapsed;
  frameCountWindow_ = 0;
  fpsWindowStart_ = now;
  lastMeasuredFps_ = rate;
  onOwner([rate](ActiveHostSession& self, HostSessionOwner& owner) { owner.reportFrameRate(&self, rate); });
  return rate;
}

void ActiveHostSession::sendSessionStatus() {
  // Building the message has a side effect: the frame rate snapshot may close the measuring window
  // and report to the owner. The bitrate is the control's current one, which can be below the
  // configured maximum.
  sendEncryptedControl({{"type", "session_status"},
                        {"active_width", activeWidth_},
                        {"active_height", activeHeight_},
                        {"active_scale", activeScale_},
                        {"active_codec", rawValue(activeCodec_)},
                        {"tv_trackpad_mode", activeTvTrackpadMode_},
                        {"encoder_fps", activeFpsSnapshot()},
                        {"bitrate_kbps", abr_->currentBitrateKbps},
                        {"display_connector", activeDisplayLabel_},
                        {"transport_tier", transportTier()}});
}

void ActiveHostSession::sendDisplayList() {
  nlohmann::json displays = nlohmann::json::array();
  // The virtual entry is offered by the setup, whether or not such a display is in use, so its
  // size is the active one raised to at least 1280 by 720.
  if (setup_.useVirtualDisplay) {
    displays.push_back({{"id", "virtual"},
                        {"name", HostTexts::virtualDisplayName},
                        {"width", std::max(activeWidth_, 1280)},
                        {"height", std::max(activeHeight_, 720)},
                        {"scale", activeScale_},
                        {"is_virtual", true},
                        {"is_primary", false}});
  }
  // A failed query counts as an empty list, and the viewer still gets an answer.
  std::optional<std::vector<PhysicalDisplay>> physical =
      media_.displays ? media_.displays->activeDisplays(maxListedDisplays) : std::nullopt;
  int position = 0;
  for (const PhysicalDisplay& display : physical.value_or(std::vector<PhysicalDisplay>{})) {
    // The main display takes up a number too: if it comes first, the next display is named with 2.
    ++position;
    const double points = display.pointWidth < 2 ? 1 : display.pointWidth;
    // Ends with the closing bracket, as both names below finish with the size.
    const std::string size = std::to_string(display.pixelWidth) + "\u00D7" + std::to_string(display.pixelHeight) + ")";
    const std::string name =
        display.isMain ? std::string(HostTexts::primaryDisplayPrefix) + size
                       : std::string(HostTexts::externalDisplayPrefix) + std::to_string(position) + " (" + size;
    // The same "phys:" form that select_display parses, so the viewer can send the id back
    // unchanged.
    displays.push_back({{"id", "phys:" + std::to_string(display.displayId)},
                        {"name", name},
                        {"width", display.pixelWidth},
                        {"height", display.pixelHeight},
                        {"scale", std::max(display.pixelWidth / points, 1.0)},
                        {"is_virtual", false},
                        {"is_primary", display.isMain}});
  }
  sendEncryptedControl({{"type", "display_list"}, {"displays", displays}, {"active_id", activeDisplayIdStr_}});
}

// Input.

void ActiveHostSession::handleReliableInput(const nlohmann::json& event) {
  // An event comes out either as a chord or as a single remote input. The chord is handled first,
  // which is why the std::get at the end of the visit cannot throw.
  std::optional<HostInputEvent> input = RemoteInputReader::read(event);
  HostInputInjector* injector = media_.input.get();
  if (!input || !injector) return;
  if (const auto* chord = std::get_if<KeyChord>(&*input)) {
    injector->keyChord(chord->evdevCodes);
    return;
  }
  std::visit(Overloaded{
                 [&](const RemoteInput::PointerRel& e) {
                   if (finite(e.dx, e.dy)) injector->pointerRel(e.dx, e.dy);
                 },
                 [&](const RemoteInput::PointerRawRel& e) {
                   if (finite(e.dx, e.dy)) injector->pointerRawRel(e.dx, e.dy);
                 },
                 [&](const RemoteInput::PointerAbs& e) { injector->pointerAbs(e.nx, e.ny); },
                 [&](const RemoteInput::PointerButton& e) { injector->pointerButton(e.button, e.pressed); },
                 [&](const RemoteInput::ScrollHiRes& e) {
                   if (finite(e.dx, e.dy)) injector->scrollHiRes(e.dx, e.dy);
                 },
                 [&](const RemoteInput::KeyCode& e) { injector->keyCode(e.evdevCode, e.pressed); },
                 [&](const RemoteInput::TextCommit& e) { injector->typeUnicodeText(e.text); },
                 [&](const RemoteInput::KeySym&) {},
                 [&](const RemoteInput::MediaKey& e) { injector->mediaKey(e.action); },
                 [&](const RemoteInput::Gesture& e) { injector->gesture(e.gesture); },
                 [&](const RemoteInput::ReleaseAll&) { injector->releaseAll(); },
             },
             std::get<RemoteInput>(*input).event);
}

void ActiveHostSession::handleFastInput(ByteView payload) {
  // The fast form carries two floats whatever its type, so one finite check covers every case. The
  // caller checks the lock.
  std::optional<FastInput> input = FastInputDecoder::decode(payload);
  if (!input || !media_.input || !finite(input->first, input->second)) return;
  switch (input->type) {
    case FastInputType::pointerRel:
      media_.input->pointerRel(input->first, input->second);
      break;
    case FastInputType::scrollHiRes:
      media_.input->scrollHiRes(input->first, input->second);
      break;
    case FastInputType::pointerAbs:
      media_.input->pointerAbs(input->first, input->second);
      break;
    case FastInputType::pointerRawRel:
      media_.input->pointerRawRel(input->first, input->second);
      break;
  }
}

// Media datagrams from the viewer.

void ActiveHostSession::handleIncomingMediaDatagram(ByteView datagram, const std::shared_ptr<MediaFlow>& flow) {
  // Without the receive key nothing can be opened, so datagrams that arrive before it exists are
  // dropped.
  if (isStopped() || !udpRxCrypto_) return;
  // The buffer grows to the largest datagram seen and is reused, which spares an allocation for
  // each one. The plaintext below is a view into it, valid only until the next datagram.
  if (received_.size() < datagram.size()) received_.resize(datagram.size());
  const UdpCrypto::OpenAttempt opened = udpRxCrypto_->tryOpenInto(datagram, received_);
  if (opened.status != UdpCrypto::OpenStatus::opened) return;
  const ByteView plaintext(received_.data(), opened.header.plaintextLength);

  bool newFlow = false;
  if (flow) {
    std::shared_ptr<MediaFlow> previous;
    // Only a datagram that opened under the session's key gets this far, so a flow cannot take
    // over the media by merely sending bytes. When the viewer's path changes, its first good
    // datagram moves the sending to the new flow and the old one is cancelled. Without a flow
    // there is nothing to latch.
    newFlow = link_->latch(flow, previous);
    if (newFlow) {
      pendingUdpConns_.remove(flow);
      if (previous) previous->cancel();
    }
  }
  switch (opened.header.kind) {
    case UdpKind::fastInput:
      if (!hostLocked_) handleFastInput(plaintext);
      break;
    case UdpKind::netFeedback: {
      std::optional<NetFeedbackPacket> report = NetFeedbackPacket::decode(plaintext);
      if (!report) break;
      // Feedback is weighed together with the latest encode time, which admitVideoFrame records.
      // The encoder takes on any change, but the capture only needs a new frame rate, and in
      // trackpad mode it has been stopped.
      const AbrState::Change change = abr_->onFeedback(*report, lastEncodeMs_);
      if (change.bitrate || change.frameRate) reconfigureEncoder();
      if (change.frameRate && !activeTvTrackpadMode_ && media_.capture)
        media_.capture->updateFrameRate(abr_->currentFps);
      // The same steps as for request_idr, in the same order, so a viewer can ask for a keyframe
      // over either path.
      if ((report->flags & NetFeedbackPacket::flagWantsKeyframe) != 0) {
        if (abr_->onIdrRequested()) reconfigureEncoder();
        if (media_.encoder) media_.encoder->requestIdr();
      }
      break;
    }
    case UdpKind::udpBind:
      // A viewer on a new path needs a keyframe, as it cannot decode frames that build on ones it
      // never got. Repeated binds on the same flow ask for nothing more; the flag makes the first
      // bind count even when no new flow was latched.
      if (newFlow || !hasBoundUdp_) {
        hasBoundUdp_ = true;
        if (media_.encoder) media_.encoder->requestIdr();
      }
      break;
    default:
      break;
  }
}

// Media from the host's capture and encoders.

void ActiveHostSession::admitVideoFrame(std::shared_ptr<const EncodedFrame> frame) {
  if (isStopped() || !videoSender_) return;
  // Counted before the link may refuse the frame, so the measured rate is that of the encoder, not
  // of what was sent.
  ++frameCountWindow_;
  lastEncodeMs_ = frame->encodeMs;
  // The codec is taken from the frame itself, so the next status names what the encoder really
  // produced, even if another was requested.
  activeCodec_ = frame->codec;
  const PacingPlan plan = PacingPlan::of(*abr_);
  // The link is told whether this is a keyframe and can turn the frame away; a refused frame is
  // dropped here, not queued.
  if (!link_->admitFrame(frame->isKeyframe)) return;
  videoSender_->send(std::move(frame), plan);
}

void ActiveHostSession::encodedFrame(std::shared_ptr<const EncodedFrame> frame) {
  // The frame counters, the bitrate control and the sender belong to the session queue, so the
  // frame is handed over there. The lambda is mutable so that it can pass its reference on instead
  // of copying it.
  onQueue([frame = std::move(frame)](ActiveHostSession& self) mutable { self.admitVideoFrame(std::move(frame)); });
}

void ActiveHostSession::opusPacket(Bytes packet, std::uint64_t ptsUs) {
  // Audio skips the session queue, so that control work there does not delay it. The sequence
  // number and the seal buffer need no lock because only this queue touches them; the first packet
  // is number 1.
  fastMediaQueue_.async([weak = weak_from_this(), packet = std::move(packet), ptsUs] {
    auto self = weak.lock();
    if (!self || self->isStopped()) return;
    const Bytes payload = AudioPayload::write(++self->audioSeq_, ptsUs, packet);
    self->link_->sealAndSend(UdpKind::audioOpus, payload, self->audioSealed_);
  });
}

void ActiveHostSession::cursorPosition(bool visible, float x, float y) {
  fastMediaQueue_.async([weak = weak_from_this(), visible, x, y] {
    auto self = weak.lock();
    if (!self || self->isStopped()) return;
    // Nine bytes: the visible flag at 0, x at 1 to 4 and y at 5 to 8.
    std::array<std::uint8_t, 9> record{};
    record[0] = visible ? 1 : 0;
    writeFloatBE(record, 1, x);
    writeFloatBE(record, 5, y);
    self->link_->sealAndSend(UdpKind::cursorPos, record, self->cursorSealed_);
  });
}

void ActiveHostSession::cursorShape(CursorShapeUpdate update) {
  // Goes over the control stream rather than as a datagram, since a lost shape would leave the
  // viewer with the wrong cursor until the next change. Sending control messages is allowed from
  // any thread, so no hop to the session queue is needed.
  sendEncryptedControl({{"type", "cursor_shape"},
                        {"width", update.width},
                        {"height", update.height},
                        {"hotspot_x", update.hotspotX},
                        {"hotspot_y", update.hotspotY},
                        {"visible", update.visible},
                        {"rgba_b64", base64Encode(update.rgba)}});
}

void ActiveHostSession::captureStopped(std::string error) {
  sendEncryptedControl({{"type", "error"}, {"message", std::string(HostTexts::captureStoppedPrefix) + error}});
}

void ActiveHostSession::soundStopped(std::string reason) {
  // The flag belongs to the session queue, so the check and the update happen there together, and
  // two reports close to each other still give one message.
  onQueue([reason = std::move(reason)](ActiveHostSession& self) {
    if (self.toldSoundStopped_) return;
    self.toldSoundStopped_ = true;
    self.sendEncryptedControl({{"type", "error"}, {"message", std::string(HostTexts::soundStoppedPrefix) + reason}});
  });
}

void ActiveHostSession::localClipboardChanged(std::string text) {
  onQueue([text = std::move(text)](ActiveHostSession& self) {
    // Checked on the queue, where the lock flag lives. A text over the cap is dropped whole, not
    // cut short.
    if (self.hostLocked_ || self.isStopped() || text.size() > maxClipboardBytes) return;
    // Raised only for texts that pass the checks, so dropped ones leave no gap in the numbers the
    // viewer sees.
    ++self.clipboardSeq_;
    self.sendEncryptedControl({{"type", "clipboard_set"}, {"text", text}, {"seq", self.clipboardSeq_}});
  });
}

}  // namespace varnox
