/*
 * Keeps typed preferences in one JSON file, with a copy of its entries in memory. A read reloads
 * that copy when the file's stamp has changed, then decodes one entry as the kind asked for. A
 * write bypasses the copy: it reads the disk under a lock file, changes one key, replaces the file
 * and clears the stamp. Observers run last, with no lock held.
 */
#include "platform/store/DefaultsStore.hpp"

#include <vector>

#include "platform/store/DefaultsFile.hpp"
#include "platform/store/PrivateFiles.hpp"
#include "platform/store/XdgDirectories.hpp"

namespace varnox::platform {
namespace {

// Far above anything this program writes (a few kilobytes, a megabyte for
// thousands of saved hosts): a larger file is damaged, and reading it would
// hold up every start.
constexpr std::size_t maxFileBytes = 8 * 1024 * 1024;

// Too large counts as damaged content, which reads as empty; any other read failure stops the
// caller, since the file may still hold good entries.
bool isTooLarge(const FileRead& read) {
  return read.outcome == FileRead::Outcome::failed && read.error == FileRead::tooLarge;
}

}  // namespace

DefaultsStore::DefaultsStore(std::filesystem::path file) : file_(std::move(file)) {}

DefaultsStore& DefaultsStore::standard() {
  static DefaultsStore store(defaultFile());
  return store;
}

// An empty config directory gives an empty path, not one relative to the working directory;
// write() then returns false.
std::filesystem::path DefaultsStore::defaultFile() {
  std::filesystem::path config = userConfigDirectory();
  return config.empty() ? config : config / applicationFolderName / "defaults.json";
}

// The caller holds mutex_, which guards entries_ and stamp_. On false both stay as they were, so
// the next call tries again.
bool DefaultsStore::refreshLocked() const {
  std::string name = file_.filename().string();
  SysResult<PrivateFolder> folder = PrivateFolder::open(file_.parent_path());
  SysResult<struct stat> info = folder ? folder->status(name) : SysResult<struct stat>(folder.error());
  if (!info) {
    if (info.error().value() != ENOENT) return false;
    entries_ = nlohmann::json::object();
    stamp_.reset();
    return true;
  }
  // Taken before the content is read: if the file is replaced in between, this older stamp no
  // longer matches and the next call reloads. The time is in nanoseconds: 5 s and 20 ns give
  // 5000000020.
  FileStamp now{info->st_dev, info->st_ino, info->st_size,
                static_cast<std::int64_t>(info->st_mtim.tv_sec) * 1000000000 + info->st_mtim.tv_nsec};
  if (stamp_ == now) return true;
  FileRead read = folder->read(name, FileAccess::anyMode, maxFileBytes);
  if (read.outcome == FileRead::Outcome::failed && !isTooLarge(read)) return false;
  entries_ = read.outcome == FileRead::Outcome::found
                 ? DefaultsFile::parse(read.content).value_or(nlohmann::json::object())
                 : nlohmann::json::object();
  // Set for damaged content too, so an unchanged bad file is not parsed again on each call.
  stamp_ = now;
  return true;
}

// Returns a copy, because a reference into entries_ could dangle once the mutex is released and
// another thread reloads.
nlohmann::json DefaultsStore::entry(std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (!refreshLocked()) return nullptr;
  auto it = entries_.find(key);
  return it == entries_.end() ? nlohmann::json() : *it;
}

std::optional<Bytes> DefaultsStore::data(std::string_view key) const { return DefaultsFile::data(entry(key)); }

std::optional<std::string> DefaultsStore::string(std::string_view key) const {
  return DefaultsFile::string(entry(key));
}

std::optional<bool> DefaultsStore::boolean(std::string_view key) const { return DefaultsFile::boolean(entry(key)); }

std::optional<DefaultsStore::Dictionary> DefaultsStore::dictionary(std::string_view key) const {
  return DefaultsFile::dictionary(entry(key));
}

bool DefaultsStore::contains(std::string_view key) const { return !entry(key).is_null(); }

bool DefaultsStore::setData(std::string_view key, ByteView value) { return write(key, DefaultsFile::dataEntry(value)); }

bool DefaultsStore::setString(std::string_view key, std::string_view value) {
  return write(key, DefaultsFile::stringEntry(value));
}

bool DefaultsStore::setBoolean(std::string_view key, bool value) {
  return write(key, DefaultsFile::booleanEntry(value));
}

bool DefaultsStore::setDictionary(std::string_view key, const Dictionary& value) {
  return write(key, DefaultsFile::dictionaryEntry(value));
}

bool DefaultsStore::remove(std::string_view key) { return write(key, std::nullopt); }

// An empty newEntry removes the key. The inner block ends before notify() because mutex_ is not
// recursive: an observer that reads the store would otherwise deadlock.
bool DefaultsStore::write(std::string_view key, std::optional<nlohmann::json> newEntry) {
  {
    std::lock_guard lock(mutex_);
    if (!file_.has_filename()) return false;
    std::string name = file_.filename().string();
    SysResult<PrivateFolder> folder = PrivateFolder::make(file_.parent_path());
    if (!folder) return false;
    // Serialises the writers of this file in every process for the span of
    // one read-change-replace.
    SysResult<UniqueFd> writers = folder->lock(name + ".lock");
    // The lock needs a file of its own: replace() renames a new file over the old one, so a lock
    // on the data file would stay with the old one.
    if (!writers) return false;

    // Start from what is on disk now: another process may have written since.
    FileRead current = folder->read(name, FileAccess::anyMode, maxFileBytes);
    if (current.outcome == FileRead::Outcome::failed && !isTooLarge(current)) return false;
    nlohmann::json entries = nlohmann::json::object();
    std::optional<nlohmann::json> parsed;
    if (current.outcome == FileRead::Outcome::found) parsed = DefaultsFile::parse(current.content);
    if (parsed) {
      entries = std::move(*parsed);
    } else if (current.outcome != FileRead::Outcome::notFound && !folder->keepNumbered(name, name + ".unreadable")) {
      // A damaged file is set aside before it is replaced, never dropped,
      // each under a name of its own.
      return false;
    }

    auto it = entries.find(key);
    // Storing an equal value or removing an absent key succeeds without a write or a notification.
    // Past this check a removal has a valid iterator to erase.
    bool unchanged = newEntry ? (it != entries.end() && *it == *newEntry) : it == entries.end();
    if (unchanged) return true;
    if (newEntry)
      entries[std::string(key)] = std::move(*newEntry);
    else
      entries.erase(it);

    std::optional<std::string> text = DefaultsFile::encode(entries);
    // replace() returns an error code, so true here means failure.
    if (!text || folder->replace(name, asBytes(*text), 0600)) return false;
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

// Calls a copy of the list, so an observer may add or remove observers; one removed during the
// round can still be called.
void DefaultsStore::notify(const std::string& key) {
  std::vector<Observer> current;
  {
    std::lock_guard lock(observersMutex_);
    for (const auto& [token, observer] : observers_) current.push_back(observer);
  }
  for (const Observer& observer : current) observer(key);
}

}  // namespace varnox::platform
