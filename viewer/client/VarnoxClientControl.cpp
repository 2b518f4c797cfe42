// The encrypted control channel: sealing and sending in counter order,
// reading and opening frames, and what the host's messages do.
#include <array>

#include "core/codec/JsonText.hpp"
#include "core/session/ControlFrame.hpp"
#include "core/session/SealedControlMessage.hpp"
#include "viewer/client/HostControlMessage.hpp"
#include "viewer/client/VarnoxClientError.hpp"
#include "viewer/client/VarnoxClientInternals.hpp"

namespace varnox {
namespace {

// The window keeps the latest 25 samples; the 26th pushes out the oldest.
constexpr std::size_t rttWindowLength = 25;
// Round trips of 0.1 ms or less are still shown as the latest value but stay out of the window.
constexpr double smallestKeptRttMs = 0.1;

// Joins several lambdas into one visitor for std::visit, which picks the handler by the type of
// the message. A message type without a matching handler does not compile.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

void VarnoxClient::sendEncryptedControlBytes(Bytes plaintext) {
  // Sealing and sending happen in one task on the network queue, so messages from different
  // threads go out in the order in which they were sealed. The task owns the plaintext because the
  // caller has moved on by then.
  netQueue_.async([weak = weak_from_this(), plaintext = std::move(plaintext)] {
    if (auto self = weak.lock()) self->sealAndSendOnNetQueue(plaintext);
  });
}

void VarnoxClient::sendMessage(const nlohmann::json& message) {
  std::optional<std::string> text = dumpJsonText(message);
  // A message that cannot be written as JSON text is dropped without an error.
  if (!text) return;
  const ByteView bytes = asBytes(*text);
  sendEncryptedControlBytes(Bytes(bytes.begin(), bytes.end()));
}

void VarnoxClient::sendMessageOnNetQueue(const nlohmann::json& message) {
  // The caller is already on the network queue, so the message is sealed before this returns and
  // goes ahead of sends that are still queued.
  if (std::optional<std::string> text = dumpJsonText(message)) sealAndSendOnNetQueue(asBytes(*text));
}

void VarnoxClient::sealAndSendOnNetQueue(ByteView plaintext) {
  // The cipher exists only once the handshake has derived the keys; a message sent earlier is
  // dropped, not sent in plain.
  if (!txCtrl_) return;
  if (std::optional<Bytes> sealed = sealControlMessage(*txCtrl_, plaintext))
    sendCiphertextOnNetQueue(std::move(*sealed));
}

void VarnoxClient::sendCiphertextOnNetQueue(Bytes sealed) {
  // The channel wins when there is one and takes the sealed bytes as one frame. TCP is a plain
  // stream, so there ControlFrame has to mark where each message ends.
  if (std::shared_ptr<ClientChannel> channel = currentChannel()) {
    channel->sendFrame(std::move(sealed));
  } else if (tcpConn_) {
    tcpConn_->send(ControlFrame::encode(sealed));
  }
}

void VarnoxClient::startControlReadLoop(const TcpHandle& connection) {
  netQueue_.async([weak = weak_from_this(), connection] {
    if (auto self = weak.lock()) self->readNextEncryptedControlFrame(connection);
  });
}

void VarnoxClient::readNextEncryptedControlFrame(const TcpHandle& connection) {
  // A connection that is no longer the client's ends its loop without a word.
  auto stillReading = [weak = weak_from_this(), raw = connection.get()]() -> std::shared_ptr<VarnoxClient> {
    auto self = weak.lock();
    // The comparison is by address. The callbacks also hold the connection itself, so the address
    // cannot pass to a new connection while a read is pending.
    if (!self || self->isStopped() || self->tcpConn_.get() != raw) return nullptr;
    return self;
  };
  connection->readExact(ControlFrame::headerLen, [connection, stillReading](platform::SysResult<Bytes> header) {
    auto self = stillReading();
    if (!self) return;
    if (!header) return self->handleConnectionLost();
    std::array<std::uint8_t, ControlFrame::headerLen> bytes{};
    std::copy(header->begin(), header->end(), bytes.begin());
    std::optional<std::size_t> length = ControlFrame::bodyLength(bytes, ControlFrame::maxBody);
    // A length that is not accepted ends the connection: without it there is no telling where the
    // next frame begins.
    if (!length) return self->handleConnectionLost();
    connection->readExact(*length, [connection, stillReading](platform::SysResult<Bytes> body) {
      auto client = stillReading();
      if (!client) return;
      if (!body || !client->rxCtrl_) return client->handleConnectionLost();
      Bytes plaintext;
      try {
        plaintext = client->rxCtrl_->decrypt(*body);
      } catch (const std::exception&) {
        return client->handleConnectionLost();
      }
      client->handleControlPayload(plaintext);
      // The next read starts only after the message has been applied, which keeps messages in
      // order. If the message replaced the connection, stillReading() ends the loop at the next
      // callback.
      client->readNextEncryptedControlFrame(connection);
    });
  });
}

void VarnoxClient::openChannelControlFrame(const std::shared_ptr<ClientChannel>& channel, ByteView frame) {
  // Frames of a channel that is no longer the client's belong to no session.
  if (isStopped() || currentChannel() != channel || !rxCtrl_) return;
  Bytes plaintext;
  try {
    plaintext = rxCtrl_->decrypt(frame);
  } catch (const std::exception&) {
    return handleConnectionLost();
  }
  handleControlPayload(plaintext);
}

void VarnoxClient::handleChannelClosed(const std::shared_ptr<ClientChannel>& channel) {
  // A late close of a channel that has been replaced is ignored; otherwise it would end the
  // session that runs now.
  if (currentChannel() == channel) handleConnectionLost();
}

void VarnoxClient::handleControlPayload(ByteView plaintext) {
  // A message that decrypts but does not parse is skipped and the session goes on, unlike a frame
  // that fails to decrypt.
  if (std::optional<HostControlMessage> message = HostControlMessage::parse(plaintext)) applyControlMessage(*message);
}

void VarnoxClient::applyControlMessage(const HostControlMessage& message) {
  std::visit(
      Overloaded{
          [&](const HostControlMessage::Pong& pong) {
            // Noted before the timestamp is looked at, so a pong without a usable timestamp still
            // counts as a sign of life.
            lastPongTime_ = mediaClock_.now();
            if (!pong.tsUs) return;
            const std::uint64_t now = env_.wallClockMicros();
            // The wall clock can step back, and the unsigned subtraction below would then wrap to
            // a huge round trip.
            if (now < *pong.tsUs) return;
            // Microseconds to milliseconds: sent at 1,000,000 and back at 1,012,500 gives 12.5 ms.
            const double rtt = static_cast<double>(now - *pong.tsUs) / 1000.0;
            stats_.rttMs = rtt;
            {
              std::lock_guard lock(stateLock_);
              latestRttMs_ = rtt;
            }
            if (rtt > smallestKeptRttMs) {
              if (rttWindowMs_.size() >= rttWindowLength) rttWindowMs_.pop_front();
              rttWindowMs_.push_back(rtt);
            }
            notifyStats();
          },
          [&](const HostControlMessage::SessionStatus& status) {
            lastPongTime_ = mediaClock_.now();
            stats_.applySessionStatus(status.message);
            notifyStats();
          },
          [&](const HostControlMessage::HostLockRequired& locked) {
            postToMain(callbacks_.onHostLockRequired, locked.error);
          },
          [&](const HostControlMessage::HostUnlocked&) {
            // The stream request first, then the display list it is shown on.
            if (lastRequest_) sendStartSessionOnNetQueue(*lastRequest_);
            sendMessageOnNetQueue({{"type", "list_displays"}});
            postToMain(callbacks_.onHostUnlocked);
          },
          [&](const HostControlMessage::ClipboardSet& clipboard) {
            // The same text twice in a row is delivered once; the comparison is with the last text
            // only, so an older one is delivered again.
            if (clipboard.text == lastClipboardText_) return;
            lastClipboardText_ = clipboard.text;
            postToMain(callbacks_.onRemoteClipboard, clipboard.text);
          },
          [&](const HostControlMessage::ClipboardImage& image) {
            postToMain(callbacks_.onRemoteClipboardImage, image.image);
          },
          [&](const HostControlMessage::Displays& displays) {
            postToMain(callbacks_.onDisplayList, displays.list.displays, displays.list.activeId);
          },
          [&](const HostControlMessage::FileAck& ack) { postToMain(callbacks_.onFileAck, ack.ack); },
          [&](const HostControlMessage::CursorShape& shape) { postToMain(callbacks_.onCursorShape, shape.packet); },
          [&](const HostControlMessage::Error& error) { postToMain(callbacks_.onErrorMessage, error.message); },
          [&](const HostControlMessage::Disconnect&) { handleHostGoodbye(); },
      },
      message.value);
}

}  // namespace varnox
