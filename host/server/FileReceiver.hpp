#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/UniqueFd.hpp"
#include "platform/crypto/Sha256.hpp"

namespace varnox {

// Files a viewer sends into the receive folder: each is written to a hidden
// partial file of its own (".<transfer id>.part", created new, never through
// a link, readable by this user only), checked against its declared size and
// SHA-256, then moved to a free name that no existing file, link or partial
// file holds; nothing that exists is ever replaced. Names are single path
// components reached through the folder itself, so no name leaves it. The
// folder is opened for each transfer, so that one replaced or remounted
// meanwhile is the one written to. Used on one queue.
class FileReceiver {
 public:
  static constexpr std::size_t maxOpenTransfers = 8;
  static constexpr std::int64_t maxFileBytes = 268'435'456;
  static constexpr std::size_t maxChunkText = 360'000;

  explicit FileReceiver(std::filesystem::path folder);
  // Closes and deletes every partial file.
  ~FileReceiver();
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  // Each takes the whole control message and gives the file_ack to send, if any.
  std::optional<nlohmann::json> offer(const nlohmann::json& message);
  std::optional<nlohmann::json> chunk(const nlohmann::json& message);
  std::optional<nlohmann::json> complete(const nlohmann::json& message);
  // Closes and deletes every partial file; completed files stay.
  void cleanup();

  std::size_t openTransfers() const { return transfers_.size(); }
  const std::filesystem::path& folder() const { return folder_; }

  // The identifier trimmed: 1 to 64 characters of 0-9, A-Z, a-z, "_" and "-".
  static std::optional<std::string> sanitizeTransferId(std::string_view offered);
  // The last piece of the name split at "/" and "\"; not empty, ".", ".." or with a NUL.
  static std::optional<std::string> fileNameOf(std::string_view offered);

 private:
  struct IncomingTransfer {
    platform::UniqueFd folder;
    std::string name;
    std::string partialName;
    platform::UniqueFd handle;
    std::int64_t expectedBytes = 0;
    std::string expectedSha;
    std::int64_t writtenBytes = 0;
    platform::Sha256 hasher;
  };

  nlohmann::json abort(const std::string& tid, const nlohmann::json& rawTid, const std::string& error);
  // The receive folder, made when missing; nothing and the reason when it cannot be opened.
  platform::UniqueFd openFolder(std::string& whyNot) const;
  void discard(IncomingTransfer& transfer);
  // Moves the partial file to the first free name; the name used or the error.
  std::pair<std::optional<std::string>, std::string> moveToFreeName(const IncomingTransfer& transfer);

  const std::filesystem::path folder_;
  std::map<std::string, IncomingTransfer> transfers_;
};

}  // namespace varnox
