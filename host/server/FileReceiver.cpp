/*
 * Receives files through three messages: an offer opens a partial file and records what was
 * declared, chunks append to it in strict order while it is hashed, and completion checks size and
 * digest and renames it. Open transfers are kept between calls in a map under their trimmed
 * identifier. Each holds its own folder descriptor, through which its file is created, deleted and
 * renamed. Messages without a usable identifier, and chunks or completions for a transfer that is
 * not open, get no reply. A chunk or completion that fails deletes the partial file and ends the
 * transfer with an error.
 */
#include "host/server/FileReceiver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/codec/Base64.hpp"
#include "core/codec/LooseJsonReader.hpp"
#include "core/codec/Uuid.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "host/server/PeerNumbers.hpp"
#include "platform/text/UnicodeText.hpp"

namespace varnox {
namespace {

constexpr std::string_view rejected = "Invalid filename, size, or transfer limit reached";

// The identifier goes back as it was sent, not trimmed, so that the sender can match it. The key
// is "error" or "saved_path" and names what the value holds.
nlohmann::json ack(const nlohmann::json& rawTid, bool ok, const char* key, const std::string& value) {
  return {{"type", "file_ack"}, {"transfer_id", rawTid}, {"ok", ok}, {key, value}};
}

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A name a partial file could have: "." + a valid identifier + ".part".
bool looksPartial(std::string_view name) {
  // The 6 is the leading dot plus the five characters of ".part": ".ab.part" has 8 characters and
  // leaves "ab", while "..part" has 6 and leaves no identifier.
  if (!name.starts_with('.') || !name.ends_with(".part") || name.size() <= 6) return false;
  // Compared with the untrimmed middle, because partial names are built from trimmed identifiers;
  // ". ab.part" is therefore not one.
  return FileReceiver::sanitizeTransferId(name.substr(1, name.size() - 6)) ==
         std::optional<std::string>(name.substr(1, name.size() - 6));
}

// "report.pdf" is "report" and "pdf"; a name whose only dot leads it, or
// that ends in a dot, has no extension.
std::pair<std::string, std::string> baseAndExtension(const std::string& name) {
  // The last dot decides: "archive.tar.gz" gives "archive.tar" and "gz", so its first numbered
  // copy is "archive.tar (1).gz".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string joined(const std::string& base, const std::string& extension) {
  return extension.empty() ? base : base + "." + extension;
}

// Loops because write may take fewer bytes than it was given; on failure some of the bytes may
// already be in the file.
bool writeAll(int fd, ByteView bytes, int& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for it; counting it as progress
      // would loop without end.
      error = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The transfer a message names, when its identifier is one we accept.
std::optional<std::string> namedTransferId(const LooseJsonReader& reader) {
  std::optional<std::string> offered = reader.get<std::string>("transfer_id");
  return offered ? FileReceiver::sanitizeTransferId(*offered) : std::nullopt;
}

}  // namespace

FileReceiver::FileReceiver(std::filesystem::path folder) : folder_(std::move(folder)) {}

FileReceiver::~FileReceiver() { cleanup(); }

std::optional<std::string> FileReceiver::sanitizeTransferId(std::string_view offered) {
  const std::string_view trimmed = platform::trimWhiteSpace(offered);
  if (trimmed.empty() || trimmed.size() > 64) return std::nullopt;
  // Dots and slashes are not in the set, so the identifier stays a single path component inside
  // the partial name.
  for (char c : trimmed) {
    const bool allowed =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
    if (!allowed) return std::nullopt;
  }
  return std::string(trimmed);
}

std::optional<std::string> FileReceiver::fileNameOf(std::string_view offered) {
  std::string_view last;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is closed like the others. Empty pieces are
  // passed over: "docs/a.txt/" still gives "a.txt".
  for (std::size_t i = 0; i <= offered.size(); ++i) {
    if (i == offered.size() || offered[i] == '/' || offered[i] == '\\') {
      if (i > start) last = offered.substr(start, i - start);
      start = i + 1;
    }
  }
  // A NUL would cut the name short where it is later passed as a C string.
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(last);
}

platform::UniqueFd FileReceiver::openFolder(std::string& whyNot) const {
  // A failure here is not final: the open below decides, and this error only serves to explain it.
  std::error_code notMade;
  std::filesystem::create_directories(folder_, notMade);
  platform::UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that could not be made says why better than the open after it.
  if (!folder) whyNot = notMade ? notMade.message() : std::strerror(errno);
  return folder;
}

// Leaves the map alone, since cleanup calls this while walking it and complete calls it on a
// transfer already taken out.
void FileReceiver::discard(IncomingTransfer& transfer) {
  transfer.handle.reset();
  if (transfer.folder) ::unlinkat(transfer.folder.get(), transfer.partialName.c_str(), 0);
}

void FileReceiver::cleanup() {
  for (auto& [tid, transfer] : transfers_) discard(transfer);
  transfers_.clear();
}

// Destroys the map entry, so a reference to the transfer dangles afterwards; chunk returns at once
// with this reply.
nlohmann::json FileReceiver::abort(const std::string& tid, const nlohmann::json& rawTid, const std::string& error) {
  auto found = transfers_.find(tid);
  if (found != transfers_.end()) {
    discard(found->second);
    transfers_.erase(found);
  }
  return ack(rawTid, false, "error", error);
}

std::optional<nlohmann::json> FileReceiver::offer(const nlohmann::json& message) {
  const LooseJsonReader reader(message);
  const nlohmann::json* rawTid = reader.find("transfer_id");
  std::optional<std::string> tid = namedTransferId(reader);
  if (!tid) return std::nullopt;
  std::optional<std::string> filename = reader.get<std::string>("filename");
  std::optional<std::int64_t> total = PeerNumbers::exactInteger<std::int64_t>(reader.find("total_bytes"));
  std::optional<std::string> sha = reader.get<std::string>("sha256_hex");
  if (!filename || !total || !sha) return std::nullopt;

  // An identifier that is already open passes even at the limit, because its old transfer is
  // replaced: with 8 open there are still 8 afterwards.
  if (transfers_.size() >= maxOpenTransfers && !transfers_.contains(*tid))
    return ack(*rawTid, false, "error", std::string(rejected));
  std::optional<std::string> name = fileNameOf(*filename);
  if (!name || *total < 0 || *total > maxFileBytes) return ack(*rawTid, false, "error", std::string(rejected));

  // An offer for an open identifier starts it over. This comes after the checks, so a refused name
  // or size leaves the running transfer untouched.
  if (auto open = transfers_.find(*tid); open != transfers_.end()) {
    discard(open->second);
    transfers_.erase(open);
  }
  IncomingTransfer transfer;
  transfer.name = *name;
  transfer.partialName = "." + *tid + ".part";
  std::string whyNot;
  transfer.folder = openFolder(whyNot);
  if (transfer.folder) {
    ::unlinkat(transfer.folder.get(), transfer.partialName.c_str(), 0);
    // O_EXCL fails on an existing entry, which is why a leftover partial file is unlinked first. A
    // file or link that appears in between makes the open fail instead of being written to.
    transfer.handle.reset(::openat(transfer.folder.get(), transfer.partialName.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!transfer.handle) whyNot = std::strerror(errno);
  }
  // A read-only or full folder is the user's to mend: say which.
  if (!transfer.handle) return ack(*rawTid, false, "error", "Cannot create temp file: " + whyNot);
  transfer.expectedBytes = *total;
  // Folded so that the text comparison in complete also accepts a digest sent in upper case.
  transfer.expectedSha = lowerAscii(*sha);
  transfers_.emplace(*tid, std::move(transfer));
  // Acceptance is silent; the sender hears again only on an error or at completion.
  return std::nullopt;
}

std::optional<nlohmann::json> FileReceiver::chunk(const nlohmann::json& message) {
  const LooseJsonReader reader(message);
  const nlohmann::json* rawTid = reader.find("transfer_id");
  std::optional<std::string> tid = namedTransferId(reader);
  if (!tid) return std::nullopt;
  auto found = transfers_.find(*tid);
  if (found == transfers_.end()) return std::nullopt;
  IncomingTransfer& transfer = found->second;

  std::optional<std::string> text = reader.get<std::string>("data_b64");
  std::optional<Bytes> data;
  // The length is checked before decoding, so an oversized text is never decoded.
  if (text && text->size() <= maxChunkText) data = base64Decode(*text);
  if (!data) return abort(*tid, *rawTid, "Malformed or oversized file chunk");
  const nlohmann::json* offset = reader.find("offset");
  if (offset == nullptr || !offset->is_number()) return abort(*tid, *rawTid, "Missing file chunk offset");
  std::optional<std::int64_t> at = PeerNumbers::exactInteger<std::int64_t>(offset);
  // The offset must equal the bytes written so far: after 1000 bytes only 1000 is accepted, and
  // both a repeated 0 and a gap to 2000 end the transfer.
  if (!at || *at != transfer.writtenBytes) return abort(*tid, *rawTid, "Out-of-order file chunk offset");
  // With 1000 bytes declared and 900 written, a chunk of 100 fits and one of 101 is refused before
  // anything is written. The sum cannot overflow, as both parts are bounded by the size and text
  // limits.
  if (*at + static_cast<std::int64_t>(data->size()) > transfer.expectedBytes)
    return abort(*tid, *rawTid, "Transfer exceeded declared byte count");
  int error = 0;
  if (!writeAll(transfer.handle.get(), *data, error)) return abort(*tid, *rawTid, std::strerror(error));
  // Hashed only after the whole write succeeded, so the digest and the count cover the same bytes.
  transfer.hasher.update(*data);
  transfer.writtenBytes = *at + static_cast<std::int64_t>(data->size());
  return std::nullopt;
}

std::pair<std::optional<std::string>, std::string> FileReceiver::moveToFreeName(const IncomingTransfer& transfer) {
  const auto [base, extension] = baseAndExtension(transfer.name);
  auto attempt = [&](const std::string& candidate) -> std::optional<int> {
    // Counts as taken, because a later offer with that identifier would unlink the finished file
    // as a leftover. ".ab.part" is saved as ".ab (1).part" instead, whose middle is no valid
    // identifier.
    if (looksPartial(candidate)) return EEXIST;
    // RENAME_NOREPLACE makes the check and the move one step; testing for the name first would
    // leave a gap in which another file could take it and be overwritten.
    if (::renameat2(transfer.folder.get(), transfer.partialName.c_str(), transfer.folder.get(), candidate.c_str(),
                    RENAME_NOREPLACE) == 0)
      return std::nullopt;
    return errno;
  };
  std::optional<int> failure = attempt(transfer.name);
  if (!failure) return {transfer.name, ""};
  // Only EEXIST leads to another name; any other error would meet the next name too, so it ends
  // the search and is reported.
  for (int n = 1; n <= 999 && failure == EEXIST; ++n) {
    const std::string candidate = joined(base + " (" + std::to_string(n) + ")", extension);
    failure = attempt(candidate);
    if (!failure) return {candidate, ""};
  }
  while (failure == EEXIST) {
    const std::string candidate = joined(base + "-" + Uuid::random().upperText().substr(0, 8), extension);
    failure = attempt(candidate);
    if (!failure) return {candidate, ""};
  }
  return {std::nullopt, std::strerror(*failure)};
}

std::optional<nlohmann::json> FileReceiver::complete(const nlohmann::json& message) {
  const LooseJsonReader reader(message);
  const nlohmann::json* rawTid = reader.find("transfer_id");
  std::optional<std::string> tid = namedTransferId(reader);
  if (!tid) return std::nullopt;
  auto found = transfers_.find(*tid);
  if (found == transfers_.end()) return std::nullopt;
  // Taken out of the map first, so each way out below leaves the identifier free for a new offer.
  IncomingTransfer transfer = std::move(found->second);
  transfers_.erase(found);
  transfer.handle.reset();
  const std::string digest = digestHex(transfer.hasher.finish());
  // A transfer that stopped short is caught by the count and gets the same error text as a wrong
  // digest.
  if (transfer.writtenBytes != transfer.expectedBytes || digest != transfer.expectedSha) {
    discard(transfer);
    return ack(*rawTid, false, "error", "SHA-256 verification failed");
  }
  auto [saved, error] = moveToFreeName(transfer);
  if (!saved) {
    // A failed move leaves the file under its partial name, so it can still be deleted here.
    discard(transfer);
    return ack(*rawTid, false, "error", error);
  }
  return ack(*rawTid, true, "saved_path", (folder_ / *saved).string());
}

}  // namespace varnox
