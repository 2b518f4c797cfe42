#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/server/HostReliableChannel.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/base/MonotonicClock.hpp"
#include "platform/base/UniqueFd.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace varnox {

// The control connection of one host session: a TCP stream of
// length-prefixed frames, or the frames of a reliable channel over a cloud
// link. Frames hold 1 to 524,288 bytes. Every completion and handler runs on
// the session's queue, and every operation is called there.
class SessionTransport {
 public:
  using FrameCompletion = std::function<void(std::optional<Bytes>)>;

  virtual ~SessionTransport() = default;

  // "lan" for TCP; the channel's link tier in lower case ("p2p" is
  // "direct_p2p") for a channel.
  virtual const std::string& tier() const = 0;

  // Takes the connection over. `onClosed` runs once the channel closed (TCP
  // failures show on the reads); `onMedia` gets the media datagrams a channel
  // carries beside its frames.
  virtual void start(std::function<void()> onClosed, std::function<void(ByteView)> onMedia) = 0;
  // The next frame, or nothing when none can be read: a failure, the end of
  // the stream, a length of 0 or over the limit, or (on a channel) 10 s
  // without one. TCP has no time-out of its own.
  virtual void readFrame(FrameCompletion completion) = 0;
  // Every later frame in order, one at a time: reading goes on while the
  // handler returns true; a frame that cannot be read is handed on as
  // nothing, which ends the stream.
  virtual void streamFrames(std::function<bool(std::optional<Bytes>)> handler) = 0;
  virtual void writeFrame(Bytes body) = 0;
  // The last frame of the session; `sent` runs once it has left: handed to
  // the system (TCP), or acknowledged by the peer or 0.5 s later (channel).
  virtual void writeLastFrame(Bytes body, std::function<void()> sent) = 0;
  // Closes: a TCP stream sends what is queued first, within a bound.
  virtual void close() = 0;

  // A channel carries the media datagrams over its link; TCP sessions use
  // the UDP flows of the media port instead.
  virtual bool carriesMedia() const = 0;
  // Any thread.
  virtual void sendMedia(ByteView datagram) = 0;

  static std::unique_ptr<SessionTransport> overTcp(platform::UniqueFd connection, const platform::DispatchQueue& queue);
  // The channel's last frame waits for its acknowledgement on `clock`, which
  // must outlive the transport.
  static std::unique_ptr<SessionTransport> overChannel(std::shared_ptr<HostReliableChannel> channel,
                                                       const platform::DispatchQueue& queue,
                                                       platform::MonotonicClock& clock);
};

// The tier a session over a channel of this link tier reports.
std::string sessionTierOfLink(std::string_view linkTier);

}  // namespace varnox
