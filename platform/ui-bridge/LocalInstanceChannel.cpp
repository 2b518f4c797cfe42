/*
 * Gives one process a folder's lock and a Unix socket in it, and lets other processes send it one
 * line per connection. claim() takes the lock, binds and listens; a notifier then calls
 * acceptAll(), which makes a Sender for each connection from the same user. A Sender feeds
 * received bytes to an InstanceLineReader, passes a complete line to the handler and deletes
 * itself. The receiving side runs on one Qt event loop, so the shared handler needs no locking.
 * send() is the blocking counterpart and needs no channel object.
 */
#include "platform/ui-bridge/LocalInstanceChannel.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTimer>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/ui-bridge/InstanceLineReader.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* lockName = "instance.lock";
constexpr const char* socketName = "instance.sock";
// A sender that connects and then says nothing is dropped after this.
constexpr auto senderPatience = 2s;

std::error_code lastError() { return sysError(errno); }

SysResult<sockaddr_un> socketAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path must leave room for the terminating zero, which the copy below includes.
  if (text.size() >= sizeof address.sun_path) return sysError(ENAMETOOLONG);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// The kernel supplies the peer's credentials; if they can't be read, the answer is false and the
// connection is dropped.
bool fromThisUser(int socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

}  // namespace

// One connected sender, read until its line is complete.
class LocalInstanceChannel::Sender final : public QObject {
 public:
  Sender(QObject* parent, UniqueFd socket, LocalInstanceChannel& channel)
      : QObject(parent),
        socket_(std::move(socket)),
        channel_(channel),
        readable_(socket_.get(), QSocketNotifier::Read) {
    QObject::connect(&readable_, &QSocketNotifier::activated, this, [this] { read(); });
    // The time runs from acceptance and is not extended by arriving bytes, so a slow sender is cut
    // off too.
    QTimer::singleShot(senderPatience, this, [this] { finish(); });
  }

 private:
  void read() {
    char chunk[1024];
    while (true) {
      ssize_t got = ::recv(socket_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // End of stream before a line feed, or a receive error, drops the sender without calling the
      // handler.
      if (got <= 0) return finish();
      InstanceLineReader::Step step = reader_.add(std::string_view(chunk, static_cast<std::size_t>(got)));
      if (!step.done) continue;
      // The notifier goes off before the handler runs, so an event loop run inside the handler
      // can't re-enter read(). Deletion is only deferred, so the members used below still exist.
      finish();
      if (step.line && channel_.handler_) channel_.handler_(*step.line);
      return;
    }
  }

  void finish() {
    readable_.setEnabled(false);
    deleteLater();
  }

  UniqueFd socket_;
  LocalInstanceChannel& channel_;
  QSocketNotifier readable_;
  InstanceLineReader reader_{maxMessageBytes};
};

SysResult<std::unique_ptr<LocalInstanceChannel>> LocalInstanceChannel::claim(const std::filesystem::path& folder,
                                                                             Handler handler) {
  UniqueFd lock(::open((folder / lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return lastError();
  // The kernel lets go of the lock when the process ends, however it ends.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return lastError();

  std::filesystem::path socketPath = folder / socketName;
  auto address = socketAddress(socketPath);
  if (!address) return address.error();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener) return lastError();
  // A socket left by a holder that died is stale: the lock's holder owns the name.
  ::unlink(socketPath.c_str());
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    return lastError();
  }
  return std::unique_ptr<LocalInstanceChannel>(
      new LocalInstanceChannel(std::move(socketPath), std::move(lock), std::move(listener), std::move(handler)));
}

LocalInstanceChannel::LocalInstanceChannel(std::filesystem::path socketPath, UniqueFd lock, UniqueFd listener,
                                           Handler handler)
    : socketPath_(std::move(socketPath)),
      lock_(std::move(lock)),
      listener_(std::move(listener)),
      handler_(std::move(handler)),
      accepting_(std::make_unique<QSocketNotifier>(listener_.get(), QSocketNotifier::Read)) {
  QObject::connect(accepting_.get(), &QSocketNotifier::activated, &senders_, [this] { acceptAll(); });
}

// Members are destroyed in reverse order, so senders_ takes its Senders down before the handler
// they refer to, and the lock goes after both.
LocalInstanceChannel::~LocalInstanceChannel() {
  accepting_.reset();
  // Removed while the lock is still held, so a newer holder's socket is never hit.
  ::unlink(socketPath_.c_str());
}

void LocalInstanceChannel::acceptAll() {
  while (true) {
    // The listener is non-blocking, so this fails once no connection is waiting and the event loop
    // gets control back.
    UniqueFd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (fromThisUser(socket.get())) new Sender(&senders_, std::move(socket), *this);
  }
}

std::error_code LocalInstanceChannel::send(const std::filesystem::path& folder, std::string_view message,
                                           std::chrono::milliseconds patience) {
  if (message.size() > maxMessageBytes || message.find('\n') != std::string_view::npos) return sysError(EMSGSIZE);
  auto address = socketAddress(folder / socketName);
  if (!address) return address.error();
  auto deadline = std::chrono::steady_clock::now() + patience;
  std::error_code error;
  // One attempt is made even with zero patience. With 50 ms, tries start at about 0, 20 and 40 ms;
  // the check at about 60 ms ends the loop and the last connect error is returned.
  do {
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return lastError();
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      std::string line = std::string(message) + "\n";
      std::string_view rest = line;
      while (!rest.empty()) {
        // A short write leaves the remainder in `rest`. MSG_NOSIGNAL turns a closed peer into an
        // EPIPE error instead of a SIGPIPE that could end the process.
        ssize_t written = ::send(socket.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return lastError();
        rest.remove_prefix(static_cast<std::size_t>(written));
      }
      return {};
    }
    error = lastError();
    // Nobody listening yet: the holder may still be starting.
    if (error != std::errc::connection_refused && error != std::errc::no_such_file_or_directory) return error;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return error;
}

}  // namespace varnox::platform
