/*
 * Adapts the session's interface to a shared client by forwarding each call and repacking the
 * callback and settings structures into the forms the client takes. It keeps no session state of
 * its own and adds no queueing or locking, so a call runs on the caller's thread up to the client.
 * Results come back through the callbacks handed to the client, not through return values.
 */
#include "viewer/session/VarnoxSessionClient.hpp"

#include "platform/base/Check.hpp"

namespace varnox {

VarnoxSessionClient::VarnoxSessionClient(std::shared_ptr<VarnoxClient> client) : client_(std::move(client)) {
  // The other methods and the destructor dereference the client without a test, so a null one is
  // refused here.
  VARNOX_CHECK(client_ != nullptr);
}

// The client is shared and may outlive this object, so releasing the pointer alone would not
// necessarily end the connection.
VarnoxSessionClient::~VarnoxSessionClient() { client_->disconnect(false); }

void VarnoxSessionClient::setCallbacks(SessionClientCallbacks callbacks) {
  // Each takes the controller's handler as it is; an absent one stays absent,
  // so the client reports nothing for it.
  VarnoxClient::Callbacks mapped;
  // The handlers are moved out of the by-value parameter, so each can be used for one field only.
  // A new callback needs a line here, or it stays unset in the client.
  mapped.onPhaseChanged = std::move(callbacks.onPhaseChanged);
  mapped.onStatsChanged = std::move(callbacks.onStatsChanged);
  mapped.onVideoFrame = std::move(callbacks.onVideoFrame);
  mapped.onAudioPacket = std::move(callbacks.onAudioPacket);
  mapped.onRemoteClipboard = std::move(callbacks.onRemoteClipboard);
  mapped.onRemoteClipboardImage = std::move(callbacks.onRemoteClipboardImage);
  mapped.onDisplayList = std::move(callbacks.onDisplayList);
  mapped.onFileAck = std::move(callbacks.onFileAck);
  mapped.onCursorShape = std::move(callbacks.onCursorShape);
  mapped.onHostLockRequired = std::move(callbacks.onHostLockRequired);
  mapped.onHostUnlocked = std::move(callbacks.onHostUnlocked);
  mapped.onErrorMessage = std::move(callbacks.onErrorMessage);
  // The whole set is handed over in one call, including handlers that are absent, rather than one
  // handler at a time.
  client_->setCallbacks(std::move(mapped));
}

void VarnoxSessionClient::setAutoReconnectEnabled(bool enabled) { client_->setAutoReconnectEnabled(enabled); }

void VarnoxSessionClient::connect(const HostProfile& host, const SessionStreamRequest& request) {
  // The fields are passed by position, and numbers and flags convert to each other silently in
  // C++, so a swapped pair may still compile. Check the order against the constructor when adding
  // a field.
  client_->connect(host, InitialStreamRequest(request.width, request.height, request.scale, request.maxFps,
                                              request.codec, request.bitrateKbps, request.autoBitrate,
                                              request.audioEnabled, request.tvTrackpadMode, request.clientCursor));
}

void VarnoxSessionClient::disconnect(bool sendBye) { client_->disconnect(sendBye); }

void VarnoxSessionClient::reconnectIfPossible() { client_->reconnectIfPossible(); }

void VarnoxSessionClient::requestIdr() { client_->requestIdr(); }

void VarnoxSessionClient::updateStreamConfig(const SessionStreamConfig& config) {
  // The order differs from that in connect(): here the codec comes first, and the frame rate
  // follows the cursor setting.
  client_->updateStreamConfig(config.codec, config.bitrateKbps, config.audioEnabled, config.tvTrackpadMode,
                              config.clientCursor, config.maxFps, config.autoBitrate);
}

void VarnoxSessionClient::resizeDisplay(std::int64_t width, std::int64_t height, double scale, std::int64_t maxFps) {
  // The sides go through as given; evening and capping them, as resizeSide() does, has to happen
  // before this call.
  client_->resizeDisplay(width, height, scale, maxFps);
}

// Coordinates are forwarded without clamping or scaling, as are the relative motion and scroll
// values below.
void VarnoxSessionClient::sendFastPointerAbs(float nx, float ny) { client_->sendFastPointerAbs(nx, ny); }

void VarnoxSessionClient::sendFastPointerRawRel(float dx, float dy) { client_->sendFastPointerRawRel(dx, dy); }

void VarnoxSessionClient::sendFastScrollHiRes(float dx, float dy) { client_->sendFastScrollHiRes(dx, dy); }

void VarnoxSessionClient::sendReliableInput(const RemoteInput& input) { client_->sendReliableInput(input); }

void VarnoxSessionClient::sendClipboard(const std::string& text, bool force) { client_->sendClipboard(text, force); }

void VarnoxSessionClient::sendClipboardImage(const Bytes& png) { client_->sendClipboardImage(png); }

void VarnoxSessionClient::sendPasteText(const std::string& text, bool shift) { client_->sendPasteText(text, shift); }

void VarnoxSessionClient::sendUnlockHost(const std::string& pin) { client_->sendUnlockHost(pin); }

void VarnoxSessionClient::listDisplays() { client_->listDisplays(); }

void VarnoxSessionClient::selectDisplay(const std::string& displayId) { client_->selectDisplay(displayId); }

void VarnoxSessionClient::sendFile(const std::filesystem::path& file, bool deleteAfterSend) {
  // This layer neither opens nor removes the file; both the path and the choice to delete it are
  // passed to the client.
  client_->sendFile(file, deleteAfterSend);
}

}  // namespace varnox
