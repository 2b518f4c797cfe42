/*
 * Runs a real turnserver process for tests and returns from the constructor once it answers. The
 * constructor makes a private folder, picks a port and calls tryStart, which launches the process
 * and probes it with Binding requests. Picking and probing run in the server's own network
 * namespace, so that the address means the same to all of them. port_ is set only after an answer,
 * and the folder stays until the destructor or a failed start removes it.
 */
#include "tests/support/StunServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include "platform/base/UniqueFd.hpp"
#include "tests/support/NetworkNamespace.hpp"

namespace varnox::test {
namespace {

sockaddr_in socketAddress(const std::string& ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) throw std::runtime_error("bad address " + ip);
  return address;
}

// A port that nothing is bound to right now on that address.
std::uint16_t freeUdpPort(const std::string& ip) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket
  // closes on return, so the port is free again but no longer reserved.
  sockaddr_in address = socketAddress(ip, 0);
  socklen_t length = sizeof(address);
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no free UDP port on " + ip);
  return ntohs(address.sin_port);
}

// Sends Binding requests until one is answered, for at most `limit`.
bool answersBinding(const std::string& ip, std::uint16_t port, std::chrono::milliseconds limit) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_in server = socketAddress(ip, port);
  std::array<std::uint8_t, 20> request{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  std::mt19937 random(std::random_device{}());
  // The last 12 bytes are a random id that the server copies into its reply.
  for (std::size_t i = 8; i < request.size(); ++i) request[i] = static_cast<std::uint8_t>(random());
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    ::sendto(fd.get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof(server));
    pollfd waiting{fd.get(), POLLIN, 0};
    // Each round sends again and waits up to 25 ms, so a limit of 200 ms gives about eight tries.
    // A lost datagram or a server that is not listening yet needs no other handling.
    if (::poll(&waiting, 1, 25) <= 0) continue;
    std::array<std::uint8_t, 512> reply{};
    ssize_t got = ::recv(fd.get(), reply.data(), reply.size(), MSG_DONTWAIT);
    // Accepts only a full 20-byte header of the success type that carries this request's id, so a
    // stray datagram does not count.
    answered =
        got >= 20 && reply[0] == 0x01 && reply[1] == 0x01 && std::memcmp(reply.data() + 8, request.data() + 8, 12) == 0;
  }
  return answered;
}

}  // namespace

std::optional<std::string> StunServer::unavailableReason() {
  if (!commandExists("turnserver")) return "coturn's turnserver is not installed";
  return std::nullopt;
}

StunServer::StunServer() : StunServer(Options{}) {}

StunServer::StunServer(Options options) : options_(std::move(options)) {
  if (auto reason = unavailableReason()) throw std::runtime_error(*reason);
  std::string pattern = (std::filesystem::temp_directory_path() / "varnox-stun-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so pattern holds the real path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  folder_ = pattern;
  // A free port can be taken by someone else before the server binds it: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::uint16_t port = options_.port;
    if (port == 0) {
      port = runInNetworkNamespace(options_.netns, [this] { return freeUdpPort(options_.listenIp); });
    }
    if (tryStart(port)) return;
    // A port given by the caller gets one try; only self-picked ports are worth another.
    if (options_.port != 0) break;
  }
  // The destructor does not run when the constructor throws, so the folder must go here.
  std::filesystem::remove_all(folder_);
  throw std::runtime_error("the STUN server did not start");
}

bool StunServer::tryStart(std::uint16_t port) {
  std::string dir = folder_.string();
  std::vector<std::string> argv = {"turnserver",
                                   "-n",
                                   "--stun-only",
                                   "--no-auth",
                                   "--listening-ip",
                                   options_.listenIp,
                                   "--listening-port",
                                   std::to_string(port),
                                   "--relay-threads",
                                   "1",
                                   "--no-tls",
                                   "--no-dtls",
                                   "--no-tcp",
                                   "--no-cli",
                                   "--no-software-attribute",
                                   "--simple-log",
                                   "--log-file",
                                   dir + "/turn.log",
                                   "--pidfile",
                                   dir + "/turn.pid",
                                   "--userdb",
                                   dir + "/turndb"};
  process_ = std::make_unique<ChildProcess>(argv, options_.netns, dir + "/stdout.log");
  bool ready = runInNetworkNamespace(options_.netns, [&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // A process that has ended, for instance because its port was taken, fails the attempt at
      // once instead of using up the 10 s.
      if (!process_->running()) return false;
      if (answersBinding(options_.listenIp, port, std::chrono::milliseconds(200))) return true;
    }
    return false;
  });
  if (ready) {
    port_ = port;
    return true;
  }
  // The next attempt reuses the folder and its file names, so this process has to end first.
  process_->stop();
  process_.reset();
  return false;
}

void StunServer::stop() {
  // port_ stays set, so hostAndPort() keeps naming the now silent address.
  if (process_) process_->stop();
}

StunServer::~StunServer() {
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace varnox::test
