/*
 * Sorts the datagrams of one bound socket into flows by remote address and port. A read pass on
 * the listener's strand looks each source up in a map, makes a flow when no live one is there, and
 * hands it the bytes; a flow queues them until it is started and then posts them to its own
 * executor. Sends skip the strand and use the shared descriptor from the calling thread, under a
 * lock that closing takes exclusively. Flows hold the shared part strongly while the map holds
 * their state weakly, so a flow ends with its last handle.
 */
#include "platform/net/UdpFlowListener.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/generic/datagram_protocol.hpp>
#include <boost/asio/post.hpp>

#include "platform/base/UniqueFd.hpp"
#include "platform/net/SocketAddressConversion.hpp"
#include "platform/net/UdpReadLoop.hpp"
#include "platform/net/UdpSocket.hpp"

namespace varnox::platform {
namespace {

constexpr int bufferSizes[] = {4 << 20, 2 << 20, 1 << 20};
// How long a sender that may block waits for room in a full send buffer.
constexpr int briefWaitMs = 5;

using FlowKey = std::pair<std::uint32_t, std::uint16_t>;

FlowKey keyOf(const Ipv4SocketAddress& address) { return {address.address, address.port}; }

}  // namespace

// The mutex puts push, start and cancel in one order; the atomics are also read without it, as in
// send.
struct UdpFlowListener::Flow::State {
  std::mutex mutex;
  bool started = false;
  std::atomic<bool> cancelled{false};
  Executor executor;
  std::shared_ptr<DatagramHandler> handler;
  std::deque<Bytes> backlog;
  // The local address the remote side last sent to, in host byte order.
  std::atomic<std::uint32_t> localAddress{0};
};

struct UdpFlowListener::Shared : std::enable_shared_from_this<Shared>, UdpReadLoop<Shared> {
  Shared(Executor executor, UniqueFd socket, NewFlowHandler handler)
      : UdpReadLoop(executor, batchSize, maxDatagramBytes, UdpReceiveBatch::Destinations::recorded),
        strand(std::move(executor)),
        fd(std::move(socket)),
        onNewFlow(std::move(handler)) {}

  // The watcher sits in the base class and is destroyed after fd, so unless let go first it would
  // close the same descriptor number a second time.
  ~Shared() { releaseWatcher(); }

  static bool passingError(int error) { return isPassingReceiveError(error); }

  // A cancel while the third of 32 datagrams is handled leaves the other 29 undelivered, and false
  // keeps the loop from arming again.
  bool deliverPass(std::size_t count) {
    for (std::size_t i = 0; i < count && !cancelled.load(); ++i) deliver(batch[i]);
    return !cancelled.load();
  }

  void deliver(const UdpReceiveBatch::Datagram& datagram) {
    if (datagram.truncated || datagram.from.port == 0) return;
    std::shared_ptr<Flow::State> state;
    std::shared_ptr<Flow> made;
    {
      std::lock_guard lock(flowsLock);
      auto found = flows.find(keyOf(datagram.from));
      if (found != flows.end()) state = found->second.lock();
      // A cancelled flow can still be in the map, between setting its flag and calling forget, so
      // its entry is replaced here.
      if (!state || state->cancelled.load()) {
        made = std::shared_ptr<Flow>(new Flow(shared_from_this(), datagram.from));
        state = made->state_;
        flows[keyOf(datagram.from)] = state;
      }
    }
    // Stored before onNewFlow, so that an answer sent from inside the handler already leaves from
    // the right address.
    state->localAddress.store(datagram.to);
    // Runs without flowsLock, because a handler that drops or cancels the flow comes back to
    // forget, which takes that lock.
    if (made) onNewFlow(made);
    Flow::push(state, datagram.bytes);
  }

  void shutDown() {
    releaseWatcher();
    {
      // Waits for senders still using the descriptor, including one in its brief poll; later ones
      // find fd empty and return.
      std::unique_lock lock(fdLock);
      fd.reset();
    }
    std::map<FlowKey, std::weak_ptr<Flow::State>> ended;
    {
      std::lock_guard lock(flowsLock);
      ended.swap(flows);
    }
    for (auto& [key, weak] : ended)
      if (auto state = weak.lock()) state->cancelled.store(true);
    onNewFlow = nullptr;
  }

  void forget(const Ipv4SocketAddress& remote, const std::shared_ptr<Flow::State>& state) {
    std::lock_guard lock(flowsLock);
    auto found = flows.find(keyOf(remote));
    // An old flow may get here after a new one took its key; comparing the state keeps the new
    // entry.
    if (found != flows.end() && found->second.lock() == state) flows.erase(found);
  }

  Executor strand;
  // Senders hold it shared while they use the descriptor; closing takes it whole.
  std::shared_mutex fdLock;
  UniqueFd fd;
  NewFlowHandler onNewFlow;

  std::mutex flowsLock;
  std::map<FlowKey, std::weak_ptr<Flow::State>> flows;
};

SysResult<std::unique_ptr<UdpFlowListener>> UdpFlowListener::open(Executor executor, std::uint16_t port,
                                                                  NewFlowHandler onNewFlow) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP));
  if (!fd) return sysError(errno);
  const int on = 1;
  // Without this the kernel attaches no destination address, localAddress stays 0 and routing
  // picks the source of each answer.
  if (::setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0) return sysError(errno);
  udp::setBufferSize(fd.get(), udp::BufferKind::receive, {bufferSizes[0], bufferSizes[1], bufferSizes[2]});
  udp::setBufferSize(fd.get(), udp::BufferKind::send, {bufferSizes[0], bufferSizes[1], bufferSizes[2]});
  sockaddr_in any = toSockaddr({0, port});
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) return sysError(errno);
  SysResult<std::uint16_t> bound = udp::localPort(fd.get());
  if (!bound) return bound.error();

  const int raw = fd.get();
  auto shared = std::make_shared<Shared>(std::move(executor), std::move(fd), std::move(onNewFlow));
  boost::system::error_code error;
  shared->watcher.assign(boost::asio::generic::datagram_protocol(AF_INET, IPPROTO_UDP), raw, error);
  if (error) return std::error_code(error.value(), std::system_category());
  boost::asio::dispatch(shared->strand, [shared] { shared->arm(); });
  return std::unique_ptr<UdpFlowListener>(new UdpFlowListener(std::move(shared), *bound));
}

// The armed receive holds its own reference to Shared, so dropping shared_ alone would leave the
// loop running.
UdpFlowListener::~UdpFlowListener() { cancel(); }

int UdpFlowListener::sendBufferBytes() const {
  std::shared_lock lock(shared_->fdLock);
  if (!shared_->fd) return 0;
  SysResult<int> size = udp::setBufferSize(shared_->fd.get(), udp::BufferKind::send, {});
  return size ? *size : 0;
}

int UdpFlowListener::receiveBufferBytes() const {
  std::shared_lock lock(shared_->fdLock);
  if (!shared_->fd) return 0;
  SysResult<int> size = udp::setBufferSize(shared_->fd.get(), udp::BufferKind::receive, {});
  return size ? *size : 0;
}

void UdpFlowListener::cancel() {
  if (shared_->cancelled.exchange(true)) return;
  boost::asio::dispatch(shared_->strand, [shared = shared_] { shared->shutDown(); });
}

UdpFlowListener::Flow::Flow(std::shared_ptr<Shared> shared, Ipv4SocketAddress remote)
    : shared_(std::move(shared)), remote_(remote), state_(std::make_shared<State>()) {}

UdpFlowListener::Flow::~Flow() { cancel(); }

// Copies the bytes, as the view points into batch storage that the next receive overwrites. Of the
// datagrams that come before the start, the 65th and later are dropped.
void UdpFlowListener::Flow::push(const std::shared_ptr<State>& state, ByteView datagram) {
  std::lock_guard lock(state->mutex);
  if (state->cancelled.load()) return;
  if (!state->started) {
    if (state->backlog.size() < unstartedBacklog) state->backlog.emplace_back(datagram.begin(), datagram.end());
    return;
  }
  post(state, Bytes(datagram.begin(), datagram.end()));
}

// Called with the state's mutex held, so posts follow arrival order; delivery keeps it only if the
// executor runs its work in order.
void UdpFlowListener::Flow::post(const std::shared_ptr<State>& state, Bytes datagram) {
  boost::asio::post(state->executor, [weak = std::weak_ptr<State>(state), datagram = std::move(datagram)] {
    auto live = weak.lock();
    if (!live || live->cancelled.load()) return;
    (*live->handler)(datagram);
  });
}

void UdpFlowListener::Flow::start(Executor executor, DatagramHandler onDatagram) {
  std::lock_guard lock(state_->mutex);
  if (state_->started || state_->cancelled.load()) return;
  state_->started = true;
  state_->executor = std::move(executor);
  state_->handler = std::make_shared<DatagramHandler>(std::move(onDatagram));
  // Posted under the lock, so no datagram that arrives meanwhile overtakes them.
  for (Bytes& datagram : state_->backlog) post(state_, std::move(datagram));
  state_->backlog.clear();
}

void UdpFlowListener::Flow::send(ByteView datagram, Waiting waiting) {
  if (state_->cancelled.load()) return;
  sockaddr_in target = toSockaddr(remote_);
  iovec part{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
  // in_pktinfo takes 12 bytes: on 64-bit Linux CMSG_SPACE gives 32 with padding, the buffer
  // length, and CMSG_LEN below gives 28, the part in use.
  std::array<std::uint8_t, CMSG_SPACE(sizeof(in_pktinfo))> control{};
  msghdr message{};
  message.msg_name = &target;
  message.msg_namelen = sizeof(target);
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (const std::uint32_t local = state_->localAddress.load(); local != 0) {
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(local);
    std::memcpy(CMSG_DATA(header), &info, sizeof(info));
  }
  // Held through the poll too, so the descriptor cannot be closed and its number reused in
  // between.
  std::shared_lock lock(shared_->fdLock);
  if (!shared_->fd) return;
  if (::sendmsg(shared_->fd.get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0 || waiting == Waiting::never) return;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return;
  pollfd room{shared_->fd.get(), POLLOUT, 0};
  if (::poll(&room, 1, briefWaitMs) == 1) (void)::sendmsg(shared_->fd.get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void UdpFlowListener::Flow::cancel() {
  // The flag is set first: a push that gets the mutex afterwards sees it, so the cleared backlog
  // stays empty.
  if (state_->cancelled.exchange(true)) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->backlog.clear();
  }
  shared_->forget(remote_, state_);
}

bool UdpFlowListener::Flow::cancelled() const { return state_->cancelled.load(); }

}  // namespace varnox::platform
