// Sending one file in Base64 chunks over the control channel, paced by the
// transport's queued bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>

#include "core/codec/Base64.hpp"
#include "core/codec/Uuid.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "platform/base/UniqueFd.hpp"
#include "platform/crypto/Sha256.hpp"
#include "viewer/client/VarnoxClientInternals.hpp"

namespace varnox {
namespace {

constexpr std::int64_t maxFileBytes = 64 * 1024 * 1024;
constexpr std::size_t hashPiece = 65536;
constexpr std::size_t chunkBytes = 32768;
constexpr const char* failureText = "Could not read file (or exceeds 64 MiB quick transfer limit)";
constexpr std::string_view temporaryFolderPrefix = "varnox-send-";

// Reads exactly out.size() bytes at offset, or fails: a read error, or a
// file that ended early (it shrank while it was read).
bool readFully(int fd, std::int64_t offset, MutableByteView out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

// One transfer on its own thread. It never holds the client: each message is
// handed to the network queue, which checks that the transfer's session is
// still the client's, sends it and answers with the bytes the transport
// still holds, so the transfer waits while the peer reads slowly.
class VarnoxClient::FileTransfer {
 public:
  FileTransfer(const std::shared_ptr<VarnoxClient>& client, std::filesystem::path file, bool deleteAfterSend)
      : client_(client),
        netExecutor_(client->netQueue_.executor()),
        main_(*client->env_.main),
        onErrorMessage_(client->callbacks_.onErrorMessage),
        tunables_(client->tunables_),
        file_(std::move(file)),
        deleteAfterSend_(deleteAfterSend) {}

  void run(std::stop_token stop) {
    if (!send(stop)) {
      if (onErrorMessage_) main_.post([callback = onErrorMessage_] { callback(failureText); });
    }
    if (deleteAfterSend_) removeFile();
  }

 private:
  // False when the file could not be read whole; an interrupted transfer is no failure.
  bool send(const std::stop_token& stop) {
    platform::UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    const std::int64_t size = status.st_size;
    if (size < 1 || size > maxFileBytes) return false;

    // The digest covers exactly the size announced; a file that cannot give
    // that many bytes fails before anything is sent.
    platform::Sha256 digest;
    Bytes piece(hashPiece);
    for (std::int64_t offset = 0; offset < size; offset += static_cast<std::int64_t>(hashPiece)) {
      if (stop.stop_requested()) return true;
      const auto length = static_cast<std::size_t>(std::min<std::int64_t>(hashPiece, size - offset));
      if (!readFully(fd.get(), offset, MutableByteView(piece).first(length))) return false;
      digest.update(ByteView(piece).first(length));
    }
    const std::string transferId = Uuid::random().lowerText();

    const std::optional<std::uint64_t> generation =
        onNetQueue<std::uint64_t>(stop, [](VarnoxClient& client) { return client.currentGeneration(); });
    if (!generation) return true;
    if (!sendMessage(stop, *generation,
                     {{"type", "file_offer"},
                      {"transfer_id", transferId},
                      {"filename", file_.filename().string()},
                      {"total_bytes", size},
                      {"sha256_hex", digestHex(digest.finish())}}))
      return true;

    Bytes chunk(chunkBytes);
    for (std::int64_t offset = 0; offset < size;) {
      if (!waitForTransport(stop, *generation)) return true;
      const auto length = static_cast<std::size_t>(std::min<std::int64_t>(chunkBytes, size - offset));
      // The file changed since it was hashed: the host would refuse it anyway.
      if (!readFully(fd.get(), offset, MutableByteView(chunk).first(length))) return false;
      if (!sendMessage(stop, *generation,
                       {{"type", "file_chunk"},
                        {"transfer_id", transferId},
                        {"offset", offset},
                        {"data_b64", base64Encode(ByteView(chunk).first(length))}}))
        return true;
      offset += static_cast<std::int64_t>(length);
      std::this_thread::sleep_for(tunables_.fileChunkPause);
    }
    sendMessage(stop, *generation, {{"type", "file_complete"}, {"transfer_id", transferId}});
    return true;
  }

  // Waits while the transport holds more than its limit; false once the
  // transfer's session is over.
  bool waitForTransport(const std::stop_token& stop, std::uint64_t generation) {
    for (;;) {
      std::optional<TransportBacklog> pending = onNetQueue<TransportBacklog>(stop, [generation](VarnoxClient& client) {
        return client.isCurrent(generation) ? std::optional(client.transportBacklog()) : std::nullopt;
      });
      if (!pending) return false;
      if (pending->channelBytes <= static_cast<std::int64_t>(tunables_.channelPendingLimit) &&
          pending->tcpBytes <= tunables_.tcpPendingLimit)
        return true;
      std::this_thread::sleep_for(tunables_.fileBackPressurePoll);
    }
  }

  bool sendMessage(const std::stop_token& stop, std::uint64_t generation, nlohmann::json message) {
    return onNetQueue<bool>(stop,
                            [generation, message = std::move(message)](VarnoxClient& client) -> std::optional<bool> {
                              if (!client.isCurrent(generation)) return std::nullopt;
                              client.sendMessageOnNetQueue(message);
                              return true;
                            })
        .has_value();
  }

  // Runs `work` on the network queue with the client, and waits for its
  // answer; nothing when the client is gone or the transfer is stopped.
  template <typename T, typename Work>
  std::optional<T> onNetQueue(const std::stop_token& stop, Work work) {
    auto answer = std::make_shared<std::promise<std::optional<T>>>();
    std::future<std::optional<T>> result = answer->get_future();
    boost::asio::post(netExecutor_, [weak = client_, answer, work = std::move(work)]() mutable {
      auto client = weak.lock();
      answer->set_value(client ? std::optional<T>(work(*client)) : std::nullopt);
    });
    while (result.wait_for(tunables_.fileBackPressurePoll) != std::future_status::ready)
      if (stop.stop_requested()) return std::nullopt;
    return result.get();
  }

  void removeFile() {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
    // Only an empty folder of the program's own goes with it.
    const std::filesystem::path folder = file_.parent_path();
    if (folder.filename().string().starts_with(temporaryFolderPrefix)) std::filesystem::remove(folder, ignored);
  }

  std::weak_ptr<VarnoxClient> client_;
  platform::DispatchQueue::Executor netExecutor_;
  platform::MainExecutor& main_;
  std::function<void(const std::string&)> onErrorMessage_;
  const ClientTunables tunables_;
  std::filesystem::path file_;
  bool deleteAfterSend_;
};

VarnoxClient::TransportBacklog VarnoxClient::transportBacklog() const {
  TransportBacklog pending;
  if (std::shared_ptr<ClientChannel> channel = currentChannel()) pending.channelBytes = channel->pendingTxBytes();
  if (tcpConn_) pending.tcpBytes = tcpConn_->pendingWriteBytes();
  return pending;
}

void VarnoxClient::sendFile(std::filesystem::path file, bool deleteAfterSend) {
  auto transfer = std::make_shared<FileTransfer>(shared_from_this(), std::move(file), deleteAfterSend);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(transfersLock_);
  // Transfers that have ended are joined at once (their threads have returned).
  std::erase_if(transfers_, [](auto& entry) {
    if (!entry.first->load()) return false;
    entry.second.join();
    return true;
  });
  transfers_.emplace_back(finished, platform::BlockingTask([transfer, finished](std::stop_token stop) {
                            transfer->run(stop);
                            *finished = true;
                          }));
}

}  // namespace varnox
