/*
 * Runs a UDP socket connected to one IPv4 peer, from resolving its name to closing the descriptor.
 * open hands over a connection that does not read yet; start installs the handlers and then arms
 * the read loop, whose batches reach them through deliverPass. Queued work shares ownership of
 * State, which can therefore outlive the connection object. Handlers are installed and dropped on
 * the strand, while send uses the descriptor on the caller's thread under fdLock.
 */
#include "platform/net/UdpConnection.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/generic/datagram_protocol.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include "platform/base/UniqueFd.hpp"
#include "platform/net/SocketAddressConversion.hpp"
#include "platform/net/TcpError.hpp"
#include "platform/net/UdpReadLoop.hpp"
#include "platform/net/UdpSocket.hpp"

namespace varnox::platform {
namespace {

std::error_code connectTo(int fd, const Ipv4SocketAddress& peer) {
  const sockaddr_in address = toSockaddr(peer);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return sysError(errno);
  return {};
}

}  // namespace

struct UdpConnection::State : std::enable_shared_from_this<State>, UdpReadLoop<State> {
  // The buffers hold one byte more than the limit, so that an oversized datagram can be told from
  // one of exactly maxDatagramBytes and dropped in deliverPass, not delivered cut short.
  State(Executor executor, UniqueFd socket, Ipv4SocketAddress to)
      : UdpReadLoop(executor, batchSize, maxDatagramBytes + 1),
        strand(std::move(executor)),
        fd(std::move(socket)),
        peer(to) {
    boost::system::error_code error;
    watcher.assign(boost::asio::generic::datagram_protocol(AF_INET, IPPROTO_UDP), fd.get(), error);
  }
  // Members are destroyed before the base that holds the watcher, so the watcher must let go of
  // the descriptor before fd closes it.
  ~State() { releaseWatcher(); }

  // A connected socket also has the ICMP answers of a host or network that
  // is down queued on it.
  static bool passingError(int error) {
    return isPassingReceiveError(error) || error == EHOSTDOWN || error == ENETDOWN;
  }

  // Runs onPass once, ahead of the batch, then onDatagram for each datagram within the limit. The
  // flag is checked before each one: if the third of eight cancels, the other five are not
  // delivered. onDatagram must not be empty, as it is called unchecked.
  bool deliverPass(std::size_t count) {
    inPass = true;
    if (onPass) onPass();
    for (std::size_t i = 0; i < count && !cancelled.load(); ++i) {
      const ByteView datagram = batch[i].bytes;
      if (datagram.size() <= maxDatagramBytes) onDatagram(datagram);
    }
    inPass = false;
    if (!cancelled.load()) return true;
    dropHandlers();
    return false;
  }

  // A handler that cancels the connection is let go only once it has returned.
  void dropHandlers() {
    onReady = nullptr;
    onDatagram = nullptr;
    onPass = nullptr;
  }

  // During a pass the handlers stay, since one of them may be the caller; deliverPass drops them
  // afterwards. The watcher goes before the descriptor it borrows, and the exclusive lock waits
  // for senders still using it.
  void shutDown() {
    if (!inPass) dropHandlers();
    boost::system::error_code ignored;
    watcher.cancel(ignored);
    releaseWatcher();
    std::unique_lock lock(fdLock);
    fd.reset();
  }

  Executor strand;
  // Senders hold it shared while they use the descriptor; closing takes it whole.
  std::shared_mutex fdLock;
  UniqueFd fd;
  Ipv4SocketAddress peer;
  ReadyHandler onReady;
  DatagramHandler onDatagram;
  PassHandler onPass;
  bool started = false;
  bool inPass = false;
};

void UdpConnection::open(Executor executor, std::string host, std::uint16_t port, OpenCompletion completion) {
  // The completion handler holds the resolver too, because destroying it would abort the lookup.
  auto resolver = std::make_shared<boost::asio::ip::udp::resolver>(executor);
  resolver->async_resolve(
      boost::asio::ip::udp::v4(), host, std::to_string(port), boost::asio::ip::udp::resolver::numeric_service,
      [executor, resolver, completion = std::move(completion)](
          const boost::system::error_code& resolveError, const boost::asio::ip::udp::resolver::results_type& results) {
        if (resolveError) return completion(fromAsio(resolveError));
        if (results.empty()) return completion(sysError(EADDRNOTAVAIL));
        const auto endpoint = results.begin()->endpoint();
        const Ipv4SocketAddress peer{endpoint.address().to_v4().to_uint(), endpoint.port()};
        SysResult<UniqueFd> socket = udp::create();
        if (!socket) return completion(socket.error());
        UniqueFd fd = std::move(socket).value();
        SysResult<int> buffer = udp::setBufferSize(fd.get(), udp::BufferKind::receive, {receiveBufferRequest});
        if (!buffer) return completion(buffer.error());
        if (std::error_code error = udp::setNonBlocking(fd.get())) return completion(error);
        if (std::error_code error = connectTo(fd.get(), peer)) return completion(error);
        // Asked only after connecting, which is what gives an unbound socket its local port.
        SysResult<std::uint16_t> local = udp::localPort(fd.get());
        if (!local) return completion(local.error());
        auto state = std::make_shared<State>(executor, std::move(fd), peer);
        completion(std::shared_ptr<UdpConnection>(new UdpConnection(std::move(state), peer, *local, *buffer)));
      });
}

UdpConnection::~UdpConnection() { cancel(); }

void UdpConnection::start(ReadyHandler onReady, DatagramHandler onDatagram, PassHandler onPass) {
  boost::asio::dispatch(state_->strand, [state = state_, onReady = std::move(onReady),
                                         onDatagram = std::move(onDatagram), onPass = std::move(onPass)]() mutable {
    if (state->started || state->cancelled.load()) return;
    state->started = true;
    state->onReady = std::move(onReady);
    state->onDatagram = std::move(onDatagram);
    state->onPass = std::move(onPass);
    // The dispatch above may run inside start, so onReady is posted to run after start's caller
    // has gone on.
    boost::asio::post(state->strand, [state] {
      if (state->cancelled.load()) return;
      // The handler may cancel: it is kept alive until it returns.
      ReadyHandler ready = state->onReady;
      if (ready) ready();
      // Armed last, so that no datagram is delivered before onReady has returned.
      if (!state->cancelled.load()) state->arm();
    });
  });
}

void UdpConnection::send(ByteView datagram) {
  // Keeps the descriptor open during the call, so its number cannot be reused for another file
  // meanwhile. After closing, the datagram is dropped silently, as it is when the socket buffer is
  // full, because the result is not looked at.
  std::shared_lock lock(state_->fdLock);
  if (state_->fd) ::send(state_->fd.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void UdpConnection::reconnect() {
  boost::asio::dispatch(state_->strand, [state = state_] {
    if (state->cancelled.load()) return;
    std::shared_lock lock(state->fdLock);
    // Connecting a UDP socket sends nothing; the descriptor, the watcher and the handlers stay in
    // place.
    if (state->fd) (void)connectTo(state->fd.get(), state->peer);
  });
}

void UdpConnection::cancel() {
  // Only the first call goes on to shut down. The flag is set at once on the calling thread, so a
  // running pass stops before its next datagram, even if shutDown still waits for the strand.
  if (state_->cancelled.exchange(true)) return;
  boost::asio::dispatch(state_->strand, [state = state_] { state->shutDown(); });
}

}  // namespace varnox::platform
