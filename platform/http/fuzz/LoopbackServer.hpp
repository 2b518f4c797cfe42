#pragma once

// The server's end of the harnesses that answer the real HTTP and WebSocket
// clients with outside bytes: a listener on 127.0.0.1, and blocking reads
// and writes that give up after a bounded wait, so that a client that
// stalls is noticed rather than waited for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base/UniqueFd.hpp"

namespace varnox::fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// Longer than any step of a client that works takes on a loaded machine.
inline constexpr int patienceMs = 20'000;

class LoopbackServer {
 public:
  LoopbackServer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    require(listener_ && ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_.get(), 8) == 0);
    socklen_t length = sizeof address;
    require(::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0);
    port_ = ntohs(address.sin_port);
  }

  std::uint16_t port() const { return port_; }

  std::string url(std::string_view scheme, std::string_view path) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  platform::UniqueFd accept() const {
    require(waitFor(listener_.get(), POLLIN));
    platform::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    require(static_cast<bool>(connection));
    return connection;
  }

  // The request head, through its blank line.
  static std::string readHead(int connection) {
    std::string head;
    char byte = 0;
    while (head.find("\r\n\r\n") == std::string::npos) {
      require(head.size() < 65536 && waitFor(connection, POLLIN));
      if (::recv(connection, &byte, 1, 0) != 1) break;
      head.push_back(byte);
    }
    return head;
  }

  static void write(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      // A client that gave up has closed its end; what it did not read does not matter.
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  static bool waitFor(int fd, short events) {
    pollfd watched{fd, events, 0};
    return ::poll(&watched, 1, patienceMs) == 1;
  }

 private:
  platform::UniqueFd listener_;
  std::uint16_t port_ = 0;
};

// The fuzzer's bytes, one value at a time; zeros once they run out.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return offset_ >= size_; }
  std::uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  std::size_t upTo(std::size_t limit) { return (std::size_t{byte()} << 8 | byte()) % (limit + 1); }
  std::string bytes(std::size_t count) {
    std::string out;
    while (out.size() < count && !empty()) out.push_back(static_cast<char>(byte()));
    return out;
  }
  std::string rest() {
    std::string out(reinterpret_cast<const char*>(data_) + std::min(offset_, size_), size_ - std::min(offset_, size_));
    offset_ = size_;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

}  // namespace varnox::fuzz
