/*
 * Gives a host session one way to exchange control frames over either a TCP stream or a reliable
 * channel. The TCP side splits the byte stream into frames itself, reading a header and then a
 * body; the channel side gets whole frames, checks their size and posts them to the session's
 * executor. start comes first on both: it adopts the TCP descriptor or sets the channel's
 * handlers. To end a session, writeLastFrame reports when the frame has left, and close can
 * follow.
 */
#include "host/server/SessionTransport.hpp"

#include <array>
#include <cctype>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/session/ControlFrame.hpp"
#include "platform/net/TcpConnection.hpp"

namespace varnox {
namespace {

using Executor = platform::DispatchQueue::Executor;

// How long a closing TCP stream may take to hand over what is queued.
constexpr auto tcpCloseBound = std::chrono::seconds(2);
// A channel read of the handshake gives up after this long.
constexpr double channelReadTimeoutSeconds = 10;
// The last frame on a channel has this long to be acknowledged, checked this often.
constexpr auto channelDrainDeadline = std::chrono::milliseconds(500);
// With the deadline of 500 ms this makes about 20 polls at most; a frame acknowledged after 60 ms
// is noticed at about 75 ms.
constexpr auto channelDrainPoll = std::chrono::milliseconds(25);

// The channel's counterpart of the length check that readTcpFrame makes on a header.
bool withinFrameLimits(const Bytes& frame) { return !frame.empty() && frame.size() <= ControlFrame::maxBody; }

template <typename F>
void runAfter(const Executor& executor, std::chrono::steady_clock::duration delay, F work) {
  // The handler owns the timer: without that capture the timer would be destroyed on return, which
  // cancels the wait, and the work would never run.
  auto timer = std::make_shared<boost::asio::steady_timer>(executor, delay);
  timer->async_wait([timer, work = std::move(work)](const boost::system::error_code& error) mutable {
    if (!error) work();
  });
}

// Completions hold the connection weakly: one that runs after the transport
// was destroyed finds it gone and reports no frame.
using WeakConnection = std::weak_ptr<platform::TcpConnection>;

void readTcpFrame(const Executor& executor, const WeakConnection& weak, SessionTransport::FrameCompletion completion) {
  auto connection = weak.lock();
  if (!connection) {
    // Posted, not called directly, so that the completion does not run inside the caller's own
    // call. A transport whose connection was never adopted also ends up here.
    boost::asio::post(executor, [completion = std::move(completion)] { completion(std::nullopt); });
    return;
  }
  connection->readExact(
      ControlFrame::headerLen, [weak, completion = std::move(completion)](platform::SysResult<Bytes> header) mutable {
        auto stillThere = weak.lock();
        // The connection is locked anew for the body, because the transport may have gone while
        // the header was on its way.
        if (!header || !stillThere) return completion(std::nullopt);
        std::array<std::uint8_t, ControlFrame::headerLen> bytes{};
        std::copy(header->begin(), header->end(), bytes.begin());
        std::optional<std::size_t> length = ControlFrame::bodyLength(bytes, ControlFrame::maxBody);
        // The refused body stays unread in the stream, so another read would take its bytes for a
        // header; callers have to treat this as the end.
        if (!length) return completion(std::nullopt);
        stillThere->readExact(*length, [completion = std::move(completion)](platform::SysResult<Bytes> body) {
          if (!body) return completion(std::nullopt);
          completion(std::move(body.value()));
        });
      });
}

void streamTcpFrames(const Executor& executor, const WeakConnection& weak,
                     std::function<bool(std::optional<Bytes>)> handler) {
  readTcpFrame(executor, weak, [executor, weak, handler = std::move(handler)](std::optional<Bytes> frame) mutable {
    const bool gotFrame = frame.has_value();
    // The next read starts only after the handler has returned, so no two frames are handled at
    // once. A missing frame ends the loop whatever the handler returns, and the handler moves
    // along from one round to the next.
    if (handler(std::move(frame)) && gotFrame) streamTcpFrames(executor, weak, std::move(handler));
  });
}

// Owns the bare descriptor until start turns it into a connection; no frame can be read or written
// before that.
class TcpSessionTransport final : public SessionTransport {
 public:
  TcpSessionTransport(platform::UniqueFd connection, const platform::DispatchQueue& queue)
      : executor_(queue.executor()), pendingFd_(std::move(connection)) {}

  const std::string& tier() const override { return tier_; }

  void start(std::function<void()>, std::function<void(ByteView)>) override {
    // If the adoption fails, connection_ stays null: reads then complete with nothing, writes and
    // close do nothing, and writeLastFrame still reports. Both handlers are ignored, since a TCP
    // session has no media here and its failures show on the reads.
    auto adopted = platform::TcpConnection::adopt(executor_, std::move(pendingFd_));
    if (adopted) connection_ = std::move(adopted.value());
  }

  void readFrame(FrameCompletion completion) override { readTcpFrame(executor_, connection_, std::move(completion)); }

  void streamFrames(std::function<bool(std::optional<Bytes>)> handler) override {
    streamTcpFrames(executor_, connection_, std::move(handler));
  }

  void writeFrame(Bytes body) override {
    if (connection_) connection_->send(ControlFrame::encode(body));
  }

  void writeLastFrame(Bytes body, std::function<void()> sent) override {
    if (!connection_) {
      // There is nothing to send, but a caller that waits for `sent` before it closes must still
      // be told.
      boost::asio::post(executor_, std::move(sent));
      return;
    }
    // `sent` runs whether or not the write succeeded, so it does not prove delivery.
    connection_->send(ControlFrame::encode(body), [sent = std::move(sent)](std::error_code) { sent(); });
  }

  void close() override {
    if (connection_) connection_->closeGracefully(tcpCloseBound);
  }

  bool carriesMedia() const override { return false; }
  void sendMedia(ByteView) override {}

 private:
  Executor executor_;
  const std::string tier_ = "lan";
  platform::UniqueFd pendingFd_;
  std::shared_ptr<platform::TcpConnection> connection_;
};

// Polls until the channel has nothing unacknowledged or the deadline has
// passed on the session's clock; a transport that went away meanwhile ends
// the polling, as nobody waits for it then.
void drainChannel(const Executor& executor, const std::shared_ptr<HostReliableChannel>& channel,
                  const std::weak_ptr<platform::MonotonicClock*>& clock, platform::MonotonicClock::TimePoint deadline,
                  std::function<void()> sent) {
  // The lock succeeds only while the transport lives, which is when the clock may still be read.
  // If it fails, `sent` is dropped without being called.
  std::shared_ptr<platform::MonotonicClock*> reading = clock.lock();
  if (!reading) return;
  // Reaching the deadline counts as done too, so a peer that never acknowledges cannot hold up the
  // end of the session.
  if (channel->pendingTxBytes() == 0 || (*reading)->now() >= deadline) {
    sent();
    return;
  }
  // The channel is captured strongly and so outlives the polling, while the clock stays weak and
  // lets the polling stop.
  runAfter(executor, channelDrainPoll, [executor, channel, clock, deadline, sent = std::move(sent)]() mutable {
    drainChannel(executor, channel, clock, deadline, std::move(sent));
  });
}

// Callbacks given to the channel capture the executor and the handlers, never the transport, so
// one that fires late does not touch a destroyed object.
class ChannelSessionTransport final : public SessionTransport {
 public:
  ChannelSessionTransport(std::shared_ptr<HostReliableChannel> channel, const platform::DispatchQueue& queue,
                          platform::MonotonicClock& clock)
      : executor_(queue.executor()),
        channel_(std::move(channel)),
        clock_(std::make_shared<platform::MonotonicClock*>(&clock)),
        tier_(sessionTierOfLink(channel_->tier())) {}

  const std::string& tier() const override { return tier_; }

  void start(std::function<void()> onClosed, std::function<void(ByteView)> onMedia) override {
    channel_->setHandlers(
        [executor = executor_, onMedia = std::move(onMedia)](ByteView datagram) {
          // The view is only borrowed for the call, while the posted work runs later, so the bytes
          // are copied.
          boost::asio::post(executor,
                            [onMedia, datagram = Bytes(datagram.begin(), datagram.end())] { onMedia(datagram); });
        },
        [executor = executor_, onClosed = std::move(onClosed)] { boost::asio::post(executor, onClosed); });
  }

  void readFrame(FrameCompletion completion) override {
    channel_->readNextFrame(channelReadTimeoutSeconds,
                            [executor = executor_, completion = std::move(completion)](std::optional<Bytes> frame) {
                              boost::asio::post(executor, [completion, frame = std::move(frame)]() mutable {
                                // A frame that is empty or too long is reported as nothing, as on
                                // TCP. The check runs on the session's executor, just before the
                                // completion.
                                if (frame && !withinFrameLimits(*frame)) frame.reset();
                                completion(std::move(frame));
                              });
                            });
  }

  void streamFrames(std::function<bool(std::optional<Bytes>)> handler) override {
    // Posted frames share this one handler. Capturing the function itself would copy it for each
    // frame, and state kept inside it would not carry over to the next.
    auto shared = std::make_shared<std::function<bool(std::optional<Bytes>)>>(std::move(handler));
    channel_->setControlFrameHandler([executor = executor_, shared](Bytes frame) {
      boost::asio::post(executor, [shared, frame = std::move(frame)]() mutable {
        std::optional<Bytes> checked;
        if (withinFrameLimits(frame)) checked = std::move(frame);
        (*shared)(std::move(checked));
      });
    });
  }

  void writeFrame(Bytes body) override { channel_->sendFrame(std::move(body)); }

  void writeLastFrame(Bytes body, std::function<void()> sent) override {
    channel_->sendFrame(std::move(body));
    // The deadline counts from the moment the frame is handed to the channel, not from the first
    // poll 25 ms later.
    const auto deadline = (*clock_)->now() + channelDrainDeadline;
    runAfter(executor_, channelDrainPoll,
             [executor = executor_, channel = channel_, clock = std::weak_ptr(clock_), deadline,
              sent = std::move(sent)]() mutable { drainChannel(executor, channel, clock, deadline, std::move(sent)); });
  }

  void close() override { channel_->close(); }

  bool carriesMedia() const override { return true; }
  void sendMedia(ByteView datagram) override { channel_->sendMedia(datagram); }

 private:
  Executor executor_;
  std::shared_ptr<HostReliableChannel> channel_;
  // Shared only with the polls of the last frame, which must not read the
  // clock once the transport is gone.
  std::shared_ptr<platform::MonotonicClock*> clock_;
  const std::string tier_;
};

}  // namespace

std::string sessionTierOfLink(std::string_view linkTier) {
  std::string lower;
  // tolower is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (char c : linkTier) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // "P2P" becomes "p2p" and then "direct_p2p"; another tier, such as "Relay", is only put in lower
  // case.
  return lower == "p2p" ? "direct_p2p" : lower;
}

std::unique_ptr<SessionTransport> SessionTransport::overTcp(platform::UniqueFd connection,
                                                            const platform::DispatchQueue& queue) {
  return std::make_unique<TcpSessionTransport>(std::move(connection), queue);
}

std::unique_ptr<SessionTransport> SessionTransport::overChannel(std::shared_ptr<HostReliableChannel> channel,
                                                                const platform::DispatchQueue& queue,
                                                                platform::MonotonicClock& clock) {
  return std::make_unique<ChannelSessionTransport>(std::move(channel), queue, clock);
}

}  // namespace varnox
