#include "platform/net/PathMonitor.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <set>
#include <string>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/generic/raw_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/base/UniqueFd.hpp"

namespace varnox::platform {
namespace {

// Messages read in one pass before the executor gets to its other work.
constexpr int maxMessagesPerPass = 64;

UniqueFd openRoutingSocket() {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd) return fd;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) fd.reset();
  return fd;
}

}  // namespace

PathStatus pathStatusOf(const std::vector<InterfaceAddress>& addresses) {
  std::set<std::string> usable;
  for (const InterfaceAddress& address : addresses)
    if (address.up && address.running && !address.loopback) usable.insert(address.interfaceName);
  return {!usable.empty(), static_cast<int>(usable.size())};
}

// Everything is touched on the executor only, but for the cancelled flag.
struct NetlinkPathMonitor::State : std::enable_shared_from_this<State> {
  State(Executor on, UpdateHandler handler, Duration settleTime, const InterfaceEnumerator& list, UniqueFd routing)
      : executor(std::move(on)),
        onUpdate(std::move(handler)),
        settle(settleTime),
        interfaces(list),
        fd(std::move(routing)),
        socket(executor),
        timer(executor) {
    boost::system::error_code error;
    if (fd) socket.assign(boost::asio::generic::raw_protocol(AF_NETLINK, NETLINK_ROUTE), fd.get(), error);
    if (error) fd.reset();
  }
  ~State() { release(); }

  // The descriptor stays the UniqueFd's; the socket only borrows it.
  void release() {
    boost::system::error_code ignored;
    if (socket.is_open()) (void)socket.release(ignored);
    fd.reset();
  }

  void arm() {
    if (!fd || cancelled.load()) return;
    socket.async_receive(
        boost::asio::buffer(buffer),
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t) { self->arrived(error); });
  }

  // The messages only say that something changed; what changed is read from
  // the interface list once the burst settled.
  void arrived(const boost::system::error_code& error) {
    if (cancelled.load() || error == boost::asio::error::operation_aborted) return;
    // An overflowing socket buffer lost messages, which also means changes;
    // any other failure leaves the socket unusable.
    if (error && error != boost::asio::error::no_buffer_space) return release();
    for (int i = 1; i < maxMessagesPerPass; ++i) {
      ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got <= 0 && !(got < 0 && errno == ENOBUFS)) break;
    }
    scheduleUpdate(settle);
    // Re-armed through the executor, so its other work runs between passes.
    boost::asio::post(executor, [self = shared_from_this()] { self->arm(); });
  }

  void scheduleUpdate(Duration delay) {
    if (updatePending || cancelled.load()) return;
    updatePending = true;
    timer.expires_after(delay);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      self->updatePending = false;
      if (error || self->cancelled.load()) return;
      // A list that cannot be read says nothing about the path: no update.
      SysResult<std::vector<InterfaceAddress>> addresses = self->interfaces.list();
      if (addresses) self->onUpdate(pathStatusOf(*addresses));
    });
  }

  void stop() {
    timer.cancel();
    boost::system::error_code ignored;
    socket.cancel(ignored);
    release();
  }

  Executor executor;
  UpdateHandler onUpdate;
  Duration settle;
  const InterfaceEnumerator& interfaces;
  UniqueFd fd;
  boost::asio::generic::raw_protocol::socket socket;
  boost::asio::steady_timer timer;
  std::array<std::uint8_t, 16384> buffer{};
  bool updatePending = false;
  std::atomic<bool> cancelled{false};
};

NetlinkPathMonitor::NetlinkPathMonitor(Executor executor, UpdateHandler onUpdate, Duration settle,
                                       const InterfaceEnumerator& interfaces)
    : state_(
          std::make_shared<State>(std::move(executor), std::move(onUpdate), settle, interfaces, openRoutingSocket())) {
  watching_ = state_->fd.valid();
  boost::asio::post(state_->executor, [state = state_] {
    state->scheduleUpdate(Duration::zero());
    state->arm();
  });
}

NetlinkPathMonitor::~NetlinkPathMonitor() { cancel(); }

void NetlinkPathMonitor::cancel() {
  if (state_->cancelled.exchange(true)) return;
  boost::asio::dispatch(state_->executor, [state = state_] { state->stop(); });
}

}  // namespace varnox::platform
