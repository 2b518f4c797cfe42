/*
 * Turns local input into messages for the host, and the host's cursor packets into the observable
 * cursor image. Motion and scrolling take the client's fast calls, while buttons, keys and the
 * release of all take its reliable one.
 */
#include "viewer/session/SessionController.hpp"

// The controller's input senders and the host's cursor image.

namespace varnox {

void SessionController::sendPointerAbs(float nx, float ny) { client_->sendFastPointerAbs(nx, ny); }

void SessionController::sendPointerRawRel(float dx, float dy) { client_->sendFastPointerRawRel(dx, dy); }

void SessionController::sendScrollHiRes(float dx, float dy) { client_->sendFastScrollHiRes(dx, dy); }

void SessionController::sendPointerButton(MouseButton button, bool pressed, std::optional<NormalizedPoint> at) {
  // The position takes the reliable path too, unlike other motion, so it stays in order with the
  // button and cannot arrive after it.
  if (at) client_->sendReliableInput(RemoteInput::pointerAbs(at->nx, at->ny));
  client_->sendReliableInput(RemoteInput::pointerButton(button, pressed));
}

void SessionController::sendKeyCode(std::uint16_t evdevCode, bool pressed) {
  client_->sendReliableInput(RemoteInput::keyCode(evdevCode, pressed));
}

void SessionController::sendReleaseAll() { client_->sendReliableInput(RemoteInput::releaseAll()); }

void SessionController::cursorShapeChanged(const CursorShapePacket& packet) {
  if (!packet.visible) {
    // A hidden cursor clears the image whatever shape the packet carries.
    remoteCursor_.set(std::nullopt);
    return;
  }
  // A shape that cannot be drawn leaves the last one in place.
  if (std::optional<RemoteCursor> cursor = RemoteCursor::fromPacket(packet)) remoteCursor_.set(std::move(cursor));
}

}  // namespace varnox
