#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/base/UniqueFd.hpp"

namespace varnox::platform {

// A server on 127.0.0.1 that answers each request with an opening and then
// one piece of text again and again, for as long as the client keeps the
// connection: a reply whose head, chunk or trailer never ends. It counts
// what it managed to send. One connection at a time.
class EndlessReplyServer {
 public:
  EndlessReplyServer(std::string opening, std::string repeated)
      : opening_(std::move(opening)), repeated_(std::move(repeated)) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(listener_.get(), 4) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessReplyServer() {
    stopping_ = true;
    thread_.join();
  }
  EndlessReplyServer(const EndlessReplyServer&) = delete;
  EndlessReplyServer& operator=(const EndlessReplyServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Bytes handed to the kernel for every connection so far.
  std::uint64_t sent() const { return sent_.load(); }

 private:
  bool ready(int fd, short events) const {
    while (!stopping_) {
      pollfd watched{fd, events, 0};
      int result = ::poll(&watched, 1, 50);
      if (result > 0) return true;
      if (result < 0 && errno != EINTR) return false;
    }
    return false;
  }

  bool sendAll(int fd, const std::string& text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
      if (!ready(fd, POLLOUT)) return false;
      ssize_t n = ::send(fd, text.data() + offset, text.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      offset += static_cast<std::size_t>(n);
      sent_ += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  void serve() {
    while (ready(listener_.get(), POLLIN)) {
      UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) continue;
      // The request head, whatever it holds.
      std::string head;
      char bytes[4096];
      while (head.find("\r\n\r\n") == std::string::npos && ready(connection.get(), POLLIN)) {
        ssize_t n = ::recv(connection.get(), bytes, sizeof bytes, 0);
        if (n <= 0) break;
        head.append(bytes, static_cast<std::size_t>(n));
      }
      if (!sendAll(connection.get(), opening_)) continue;
      while (sendAll(connection.get(), repeated_)) {
      }
    }
  }

  std::string opening_;
  std::string repeated_;
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

}  // namespace varnox::platform
