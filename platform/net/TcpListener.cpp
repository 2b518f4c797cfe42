#include "platform/net/TcpListener.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/net/TcpError.hpp"

namespace varnox::platform {
namespace {

using boost::asio::ip::tcp;

// Accepts per wake-up before the executor's other work gets its turn.
constexpr int acceptBatch = 16;
// How long accepting pauses while the process or the system has no
// descriptor or memory left: the pending connection keeps the socket
// readable, so trying again at once would spin.
constexpr auto exhaustedPause = std::chrono::milliseconds(100);

std::error_code setFlag(int fd, int level, int name, int value) {
  if (::setsockopt(fd, level, name, &value, sizeof(value)) != 0) return sysError(errno);
  return {};
}

// A listening socket on every address, or the errno of what failed; `ipv6`
// is false when the system cannot make or bind an IPv6 one.
SysResult<UniqueFd> listenOn(bool ipv6, std::uint16_t port) {
  UniqueFd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (!fd) return sysError(errno);
  // SO_REUSEADDR only lets the port be bound over connections in TIME_WAIT;
  // SO_REUSEPORT is never set, so a second listener is refused.
  if (auto error = setFlag(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1)) return error;
  int bound = 0;
  if (ipv6) {
    if (auto error = setFlag(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 0)) return error;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(port);
    bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof(any));
  } else {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(port);
    bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof(any));
  }
  if (bound != 0) return sysError(errno);
  if (::listen(fd.get(), SOMAXCONN) != 0) return sysError(errno);
  return fd;
}

bool ipv6Unavailable(const std::error_code& error) {
  return error.value() == EAFNOSUPPORT || error.value() == EPROTONOSUPPORT || error.value() == EADDRNOTAVAIL;
}

std::uint16_t boundPort(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof(local);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
}

enum class AcceptFailure { tryAgainLater, skip, fatal };

AcceptFailure classify(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::tryAgainLater;
    // The connection went away before it was taken, or (as accept(2) says
    // of Linux) a network error of the new connection is reported here.
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return AcceptFailure::skip;
    default:
      return AcceptFailure::fatal;
  }
}

}  // namespace

struct TcpListener::Impl : std::enable_shared_from_this<Impl> {
  Impl(Executor executor, UniqueFd listening, tcp::acceptor borrowed, TcpOptions options, AcceptHandler accepted,
       FailureHandler failed)
      : strand(std::move(executor)),
        fd(std::move(listening)),
        acceptor(std::move(borrowed)),
        pause(strand),
        acceptedOptions(options),
        onAccepted(std::move(accepted)),
        onFailure(std::move(failed)) {}
  // The acceptor only borrows the descriptor: it must give it back before it
  // is destroyed, which would close it a second time.
  ~Impl() { close(); }

  void arm() {
    acceptor.async_wait(tcp::acceptor::wait_read,
                        [self = shared_from_this()](const boost::system::error_code& error) { self->readable(error); });
  }

  void readable(const boost::system::error_code& error) {
    if (closed) return;
    if (error) {
      fail(fromAsio(error));
      return;
    }
    for (int i = 0; i < acceptBatch; ++i) {
      UniqueFd accepted(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!accepted) {
        int failure = errno;
        if (failure == EAGAIN || failure == EWOULDBLOCK) break;
        switch (classify(failure)) {
          case AcceptFailure::skip:
            continue;
          case AcceptFailure::tryAgainLater:
            pause.expires_after(exhaustedPause);
            pause.async_wait([self = shared_from_this()](const boost::system::error_code& waited) {
              if (!waited && !self->closed) self->arm();
            });
            return;
          case AcceptFailure::fatal:
            fail(sysError(failure));
            return;
        }
      }
      // A socket whose options cannot be set is reset by the peer already;
      // dropping it is all there is to do.
      if (applyTcpOptions(accepted.get(), acceptedOptions)) continue;
      onAccepted(std::move(accepted));
      if (closed) return;
    }
    arm();
  }

  void fail(std::error_code error) {
    FailureHandler report = std::move(onFailure);
    close();
    if (report) report(error);
  }

  void close() {
    if (closed) return;
    closed = true;
    pause.cancel();
    boost::system::error_code ignored;
    (void)acceptor.release(ignored);
    fd.reset();
    onAccepted = nullptr;
    onFailure = nullptr;
  }

  Executor strand;
  UniqueFd fd;
  tcp::acceptor acceptor;
  boost::asio::steady_timer pause;
  TcpOptions acceptedOptions;
  AcceptHandler onAccepted;
  FailureHandler onFailure;
  bool closed = false;
};

SysResult<std::unique_ptr<TcpListener>> TcpListener::open(Executor executor, std::uint16_t port,
                                                          TcpOptions acceptedOptions, AcceptHandler onAccepted,
                                                          FailureHandler onFailure) {
  bool ipv6 = true;
  SysResult<UniqueFd> listening = listenOn(ipv6, port);
  if (!listening && ipv6Unavailable(listening.error())) {
    ipv6 = false;
    listening = listenOn(ipv6, port);
  }
  if (!listening) return listening.error();
  UniqueFd fd = std::move(listening).value();
  std::uint16_t bound = boundPort(fd.get());

  tcp::acceptor acceptor(executor);
  boost::system::error_code error;
  acceptor.assign(ipv6 ? tcp::v6() : tcp::v4(), fd.get(), error);
  if (error) return fromAsio(error);
  auto impl = std::make_shared<Impl>(executor, std::move(fd), std::move(acceptor), acceptedOptions,
                                     std::move(onAccepted), std::move(onFailure));
  boost::asio::dispatch(impl->strand, [impl] {
    if (!impl->closed) impl->arm();
  });
  return std::unique_ptr<TcpListener>(new TcpListener(impl, bound));
}

TcpListener::~TcpListener() { cancel(); }

void TcpListener::cancel() {
  boost::asio::dispatch(impl_->strand, [impl = impl_] { impl->close(); });
}

}  // namespace varnox::platform
