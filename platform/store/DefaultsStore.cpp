#include "platform/store/DefaultsStore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/base/Hex.hpp"
#include "platform/store/PrivateFiles.hpp"
#include "platform/store/XdgDirectories.hpp"

namespace varnox::platform {
namespace {

// Each value is an object with one key naming its kind.
constexpr const char* dataKind = "data";
constexpr const char* stringKind = "string";
constexpr const char* booleanKind = "bool";
constexpr const char* dictionaryKind = "dictionary";

// The value of an entry of the given kind, or nullptr.
const nlohmann::json* valueOfKind(const nlohmann::json& entry, const char* kind) {
  if (!entry.is_object() || entry.size() != 1) return nullptr;
  auto it = entry.find(kind);
  return it == entry.end() ? nullptr : &*it;
}

// Serialises other writers of the same file, in this and other processes,
// for the span of one read-change-replace.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& lockFile)
      : fd_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The entries of the file's content, or nothing when it is not a JSON object.
std::optional<nlohmann::json> entriesOf(const Bytes& content) {
  nlohmann::json parsed = nlohmann::json::parse(content.begin(), content.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

DefaultsStore::DefaultsStore(std::filesystem::path file) : file_(std::move(file)) {}

DefaultsStore& DefaultsStore::standard() {
  static DefaultsStore store(defaultFile());
  return store;
}

std::filesystem::path DefaultsStore::defaultFile() {
  std::filesystem::path config = userConfigDirectory();
  return config.empty() ? config : config / applicationFolderName / "defaults.json";
}

bool DefaultsStore::refreshLocked() const {
  struct stat info {};
  if (::stat(file_.c_str(), &info) != 0) {
    if (errno != ENOENT || !file_.is_absolute()) return false;
    entries_ = nlohmann::json::object();
    stamp_.reset();
    return true;
  }
  FileStamp now{info.st_dev, info.st_ino, info.st_size,
                static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
  if (stamp_ == now) return true;
  FileRead read = readPrivateFile(file_);
  if (read.outcome == FileRead::Outcome::failed) return false;
  entries_ = read.outcome == FileRead::Outcome::found ? entriesOf(read.content).value_or(nlohmann::json::object())
                                                      : nlohmann::json::object();
  stamp_ = now;
  return true;
}

nlohmann::json DefaultsStore::entry(std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (!refreshLocked()) return nullptr;
  auto it = entries_.find(key);
  return it == entries_.end() ? nlohmann::json() : *it;
}

std::optional<Bytes> DefaultsStore::data(std::string_view key) const {
  nlohmann::json stored = entry(key);
  const nlohmann::json* value = valueOfKind(stored, dataKind);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return fromHex(value->get<std::string>());
}

std::optional<std::string> DefaultsStore::string(std::string_view key) const {
  nlohmann::json stored = entry(key);
  const nlohmann::json* value = valueOfKind(stored, stringKind);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> DefaultsStore::boolean(std::string_view key) const {
  nlohmann::json stored = entry(key);
  const nlohmann::json* value = valueOfKind(stored, booleanKind);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<DefaultsStore::Dictionary> DefaultsStore::dictionary(std::string_view key) const {
  nlohmann::json stored = entry(key);
  const nlohmann::json* value = valueOfKind(stored, dictionaryKind);
  if (value == nullptr || !value->is_object()) return std::nullopt;
  Dictionary out;
  for (const auto& [name, text] : value->items()) {
    if (!text.is_string()) return std::nullopt;
    out.emplace(name, text.get<std::string>());
  }
  return out;
}

bool DefaultsStore::contains(std::string_view key) const { return !entry(key).is_null(); }

bool DefaultsStore::setData(std::string_view key, ByteView value) {
  return write(key, nlohmann::json{{dataKind, toHex(value)}});
}

bool DefaultsStore::setString(std::string_view key, std::string_view value) {
  return write(key, nlohmann::json{{stringKind, std::string(value)}});
}

bool DefaultsStore::setBoolean(std::string_view key, bool value) {
  return write(key, nlohmann::json{{booleanKind, value}});
}

bool DefaultsStore::setDictionary(std::string_view key, const Dictionary& value) {
  nlohmann::json texts = nlohmann::json::object();
  for (const auto& [name, text] : value) texts[name] = text;
  return write(key, nlohmann::json{{dictionaryKind, std::move(texts)}});
}

bool DefaultsStore::remove(std::string_view key) { return write(key, std::nullopt); }

bool DefaultsStore::write(std::string_view key, std::optional<nlohmann::json> newEntry) {
  {
    std::lock_guard lock(mutex_);
    if (!file_.is_absolute() || makePrivateDirectory(file_.parent_path()) != 0) return false;
    FileLock fileLock(file_.string() + ".lock");
    if (!fileLock.held()) return false;

    // Start from what is on disk now: another process may have written since.
    FileRead current = readPrivateFile(file_);
    if (current.outcome == FileRead::Outcome::failed) return false;
    nlohmann::json entries = nlohmann::json::object();
    if (current.outcome == FileRead::Outcome::found) {
      std::optional<nlohmann::json> parsed = entriesOf(current.content);
      if (parsed) {
        entries = std::move(*parsed);
      } else if (replacePrivateFile(file_.string() + ".unreadable", current.content, 0600) != 0) {
        // A damaged file is set aside before it is replaced, never dropped.
        return false;
      }
    }

    auto it = entries.find(key);
    bool unchanged = newEntry ? (it != entries.end() && *it == *newEntry) : it == entries.end();
    if (unchanged) return true;
    if (newEntry)
      entries[std::string(key)] = std::move(*newEntry);
    else
      entries.erase(it);

    std::string text;
    try {
      text = entries.dump(2);
    } catch (const nlohmann::json::type_error&) {
      return false;
    }
    text.push_back('\n');
    if (replacePrivateFile(file_, asBytes(text), 0600) != 0) return false;
    // The next read reloads the file as written.
    stamp_.reset();
  }
  notify(std::string(key));
  return true;
}

int DefaultsStore::addObserver(Observer observer) {
  std::lock_guard lock(observersMutex_);
  int token = nextObserverToken_++;
  observers_.emplace(token, std::move(observer));
  return token;
}

void DefaultsStore::removeObserver(int token) {
  std::lock_guard lock(observersMutex_);
  observers_.erase(token);
}

void DefaultsStore::notify(const std::string& key) {
  std::vector<Observer> current;
  {
    std::lock_guard lock(observersMutex_);
    for (const auto& [token, observer] : observers_) current.push_back(observer);
  }
  for (const Observer& observer : current) observer(key);
}

}  // namespace varnox::platform
