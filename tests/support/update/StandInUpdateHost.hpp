#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/cloud/web/TestCertificateAuthority.hpp"

namespace varnox::testupdate {

// The update host on loopback: HTTPS with a certificate of its own authority,
// each path answered as the test scripts it, with the faults a hostile or
// broken server shows (a body longer or shorter than announced, a stall, a
// trickle, redirects). Unknown paths get 404.
//
// Each connection is served on a thread of its own; every call may come from
// any thread.
class StandInUpdateHost {
 public:
  struct Route {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Chunked transfer instead of a Content-Length.
    bool chunked = false;
    // The Content-Length sent in place of the body's real size.
    std::optional<std::uint64_t> announcedLength;
    // After this many bytes of the body nothing more is sent; the connection
    // stays open until the host stops.
    std::optional<std::size_t> stallAfter;
    // The body goes out one byte at a time with this pause between bytes,
    // over and over, never ending while the client reads.
    std::optional<std::chrono::milliseconds> tricklePause;
  };

  explicit StandInUpdateHost(std::vector<std::string> certificateHosts = {"127.0.0.1", "localhost"});
  // Cuts every connection and joins every thread.
  ~StandInUpdateHost();
  StandInUpdateHost(const StandInUpdateHost&) = delete;
  StandInUpdateHost& operator=(const StandInUpdateHost&) = delete;

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", the update host as the client is configured with it.
  std::string host() const;
  // "https://127.0.0.1:<port>" followed by the path.
  std::string url(std::string_view path) const;
  const std::string& authorityPem() const { return authority_.certificatePem(); }

  void setRoute(const std::string& path, Route route);
  void serve(const std::string& path, std::string body);
  void redirect(const std::string& path, const std::string& location, unsigned status = 302);
  // Requests of the path wait, unanswered, until it is released.
  void holdRoute(const std::string& path);
  void releaseRoute(const std::string& path);
  int heldCount(const std::string& path) const;
  // Requests that arrived for the path (without its query).
  int requestCount(const std::string& path) const;

 private:
  struct Connection;

  void acceptLoop();
  void serveConnection(const std::shared_ptr<Connection>& connection);
  // Waits while the path is held; false when the host stops meanwhile.
  bool waitWhileHeld(const std::string& path);
  // Sleeps unless the host stops first; false when it stops.
  bool pause(std::chrono::milliseconds duration);

  testweb::TestCertificateAuthority authority_;
  struct Tls;
  std::unique_ptr<Tls> tls_;
  int listener_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> held_;
  std::map<std::string, int> waiting_;
  std::map<std::string, int> requests_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace varnox::testupdate
