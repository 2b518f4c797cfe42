/*
 * Runs a scripted HTTPS server on loopback. The constructor binds a port and starts an accept
 * thread, which gives each connection its own thread to do the handshake, read one request, look
 * up its path and write the answer. Head and body are written as raw text, which is what lets a
 * route announce a wrong length, stall or trickle. Routes, holds, counts and connections share one
 * mutex, and one condition variable wakes waiting threads on a release or at the stop. The
 * destructor sets the stop flag, shuts the sockets down, then joins the acceptor before the
 * connection threads.
 */
#include "tests/support/update/StandInUpdateHost.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace varnox::testupdate {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using TlsSocket = net::ssl::stream<tcp::socket>;

std::string reasonFor(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Chunk sizes are sent in hexadecimal without a prefix: 255 gives "ff".
std::string hexOf(std::size_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", value);
  return text;
}

// False when the client hung up or the destructor shut the socket down. An exception here would
// leave the connection's thread and terminate the whole test program.
bool send(TlsSocket& stream, std::string_view bytes) {
  boost::system::error_code error;
  net::write(stream, net::buffer(bytes.data(), bytes.size()), error);
  return !error;
}

}  // namespace

struct StandInUpdateHost::Tls {
  net::ssl::context context{net::ssl::context::tls_server};
};

// The stream in serveConnection owns and closes the descriptor; this copy only lets the destructor
// shut it down.
struct StandInUpdateHost::Connection {
  int fd = -1;
};

StandInUpdateHost::StandInUpdateHost(std::vector<std::string> certificateHosts) : tls_(std::make_unique<Tls>()) {
  testweb::TestCertificateAuthority::Issued issued = authority_.issueServerCertificate(certificateHosts);
  tls_->context.use_certificate_chain(net::buffer(issued.certificatePem));
  tls_->context.use_private_key(net::buffer(issued.privateKeyPem), net::ssl::context::pem);

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("update host: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so the kernel picks a free one; getsockname then writes it back into
  // the address.
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("update host: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the loop uses the listener at once and its connections use the TLS
  // context.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

StandInUpdateHost::~StandInUpdateHost() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a waiting thread cannot miss it between its check and its sleep. A
    // connection accepted at this moment is either listed already and shut down below, or closed
    // by the acceptor.
    stopping_ = true;
    // Wakes the blocked accept and every blocked read or write.
    ::shutdown(listener_, SHUT_RDWR);
    for (const auto& connection : connections_) ::shutdown(connection->fd, SHUT_RDWR);
  }
  changed_.notify_all();
  // Only the acceptor adds threads, so the list is complete once it has ended.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    threads = std::move(threads_);
  }
  // Joined without the lock, since each connection thread takes it in forget before it ends.
  for (std::thread& thread : threads) thread.join();
  ::close(listener_);
}

std::string StandInUpdateHost::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string StandInUpdateHost::url(std::string_view path) const { return "https://" + host() + std::string(path); }

void StandInUpdateHost::setRoute(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

void StandInUpdateHost::serve(const std::string& path, std::string body) {
  Route route;
  route.body = std::move(body);
  setRoute(path, std::move(route));
}

void StandInUpdateHost::redirect(const std::string& path, const std::string& location, unsigned status) {
  Route route;
  route.status = status;
  route.headers = {{"Location", location}};
  setRoute(path, std::move(route));
}

void StandInUpdateHost::holdRoute(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Only the key's presence counts, so holding a path twice still needs just one release.
  held_[path] = 1;
}

void StandInUpdateHost::releaseRoute(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(path);
  }
  changed_.notify_all();
}

int StandInUpdateHost::heldCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = waiting_.find(path);
  return found == waiting_.end() ? 0 : found->second;
}

int StandInUpdateHost::requestCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = requests_.find(path);
  return found == requests_.end() ? 0 : found->second;
}

void StandInUpdateHost::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    // A failed accept, such as a client gone before it was taken, does not end the server.
    if (fd < 0) continue;
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connections_.push_back(connection);
    threads_.emplace_back([this, connection] { serveConnection(connection); });
  }
}

bool StandInUpdateHost::waitWhileHeld(const std::string& path) {
  std::unique_lock lock(mutex_);
  if (!held_.contains(path)) return !stopping_;
  ++waiting_[path];
  // The wait gives up the mutex, so other paths are still served. Any release wakes all the
  // waiters, and those whose path is still held go back to sleep.
  changed_.wait(lock, [&] { return stopping_ || !held_.contains(path); });
  --waiting_[path];
  return !stopping_;
}

bool StandInUpdateHost::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's last value: true means the host is stopping, false that the
  // full pause has passed. Releases of held paths do not cut the pause short.
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

void StandInUpdateHost::serveConnection(const std::shared_ptr<Connection>& connection) {
  // Never run: the calls on the stream are all synchronous, and the context is there only because
  // a socket needs one.
  net::io_context io;
  TlsSocket stream(tcp::socket(io, tcp::v4(), connection->fd), tls_->context);
  auto forget = [&] {
    // Once off the list, the host no longer shuts the descriptor down, so it
    // can be closed without another connection's taking its number first.
    std::lock_guard lock(mutex_);
    std::erase(connections_, connection);
  };

  boost::system::error_code error;
  stream.handshake(net::ssl::stream_base::server, error);
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  if (!error) http::read(stream, buffer, request, error);
  if (error) return forget();

  std::string target(request.target());
  // "/a?b=1" becomes "/a"; without a query, find returns npos and the whole target stays.
  std::string path = target.substr(0, target.find('?'));
  Route route;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so requests for unknown paths count too.
    ++requests_[path];
    if (auto entry = routes_.find(path); entry != routes_.end()) {
      route = entry->second;
      found = true;
    }
  }
  if (!found) route.status = 404;
  // The route was copied before this wait, so a held request gets the answer set when it arrived,
  // even if setRoute changes it meanwhile.
  if (!waitWhileHeld(path)) return forget();

  std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + reasonFor(route.status) + "\r\n";
  for (const auto& [name, value] : route.headers) head += name + ": " + value + "\r\n";
  if (route.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    head += "Content-Length: " + std::to_string(route.announcedLength.value_or(route.body.size())) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  if (!send(stream, head)) return forget();

  // An empty body is left to the normal path, as the index below is taken modulo its size.
  if (route.tricklePause && !route.body.empty()) {
    for (std::size_t i = 0;; ++i) {
      std::string_view byte(&route.body[i % route.body.size()], 1);
      if (!send(stream, route.chunked ? "1\r\n" + std::string(byte) + "\r\n" : std::string(byte))) break;
      if (!pause(*route.tricklePause)) break;
    }
    return forget();
  }
  std::string_view body(route.body);
  // The head already announced the uncut length, so the client goes on waiting for the rest. A
  // limit beyond the body's end sends all of it.
  if (route.stallAfter) body = body.substr(0, std::min(*route.stallAfter, body.size()));
  // An empty body sends no chunk here, because a chunk of size 0 would mark the end of the body,
  // even for a route that is meant to stall.
  bool sent = route.chunked ? (body.empty() || send(stream, hexOf(body.size()) + "\r\n" + std::string(body) + "\r\n"))
                            : send(stream, body);
  if (sent && route.stallAfter) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_; });
  } else if (sent && route.chunked) {
    send(stream, "0\r\n\r\n");
  }
  forget();
}

}  // namespace varnox::testupdate
