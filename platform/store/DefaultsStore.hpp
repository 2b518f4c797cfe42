#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/Bytes.hpp"

namespace varnox::platform {

// The application's preferences file: a map from keys to typed values (data,
// text, Boolean, a dictionary of texts), kept as JSON in one file. A value is
// read back only as the kind it was stored as, so text stored under a key is
// not data. Every write re-reads the file under a lock, changes its one key and
// replaces the file atomically, so writers in other processes lose nothing and
// no reader ever sees a torn file. A file that is not a JSON object, or that
// is far larger than this program ever writes, reads as empty and is set
// aside as <file>.unreadable (then .unreadable.2, ...), never overwritten,
// before a write replaces it. Reads follow the file when another process
// changed it. Observers hear of every write in this process that changed a value.
class DefaultsStore {
 public:
  using Dictionary = std::map<std::string, std::string>;
  using Observer = std::function<void(const std::string& key)>;

  explicit DefaultsStore(std::filesystem::path file);

  // The process-wide store at defaultFile(), made on first use.
  static DefaultsStore& standard();
  // <user config directory>/varnox/defaults.json.
  static std::filesystem::path defaultFile();

  const std::filesystem::path& file() const { return file_; }

  // Nothing when the key is absent, holds another kind, or the file cannot be read.
  std::optional<Bytes> data(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<Dictionary> dictionary(std::string_view key) const;
  bool contains(std::string_view key) const;

  // False when nothing was stored: the file exists but cannot be read (it is
  // then left alone), or it cannot be written.
  bool setData(std::string_view key, ByteView value);
  bool setString(std::string_view key, std::string_view value);
  bool setBoolean(std::string_view key, bool value);
  // False also when a text of the dictionary is not valid UTF-8.
  bool setDictionary(std::string_view key, const Dictionary& value);
  bool remove(std::string_view key);

  // Called after the write, on the writer's thread, outside the store's lock.
  int addObserver(Observer observer);
  void removeObserver(int token);

 private:
  struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t modifiedNs = -1;
    bool operator==(const FileStamp&) const = default;
  };

  // The stored entry under the key, in its tagged form, or null.
  nlohmann::json entry(std::string_view key) const;
  // Brings the cache up to the file; false when the file exists but cannot be read.
  bool refreshLocked() const;
  bool write(std::string_view key, std::optional<nlohmann::json> entry);
  void notify(const std::string& key);

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  mutable nlohmann::json entries_ = nlohmann::json::object();
  mutable std::optional<FileStamp> stamp_;

  std::mutex observersMutex_;
  std::map<int, Observer> observers_;
  int nextObserverToken_ = 1;
};

}  // namespace varnox::platform
