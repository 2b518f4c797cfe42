// The rules a listed release is held to: its file name, its version and its
// signature.
#include <charconv>
#include <vector>

#include "app/update/UpdateChecker.hpp"
#include "core/codec/Base64.hpp"
#include "platform/crypto/Curve25519.hpp"
#include "platform/crypto/PlatformCryptoError.hpp"
#include "platform/text/UnicodeText.hpp"

namespace varnox {
namespace {

std::string_view trimSpacesAndTabs(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Folds ASCII letters only and ignores the locale, so the result is the same on every machine.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

// The non-empty pieces between the separators.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Runs one step past the last character so that the final piece is closed too. Splitting "1..2"
  // at "." gives "1" and "2".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// Decimal digits only, within 64 bits.
std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text already fails with an error from from_chars, so front() is reached only when there
  // is a character. The minus test also turns away "-0", which would otherwise parse as 0.
  if (error != std::errc() || end != text.data() + text.size() || text.front() == '-') return std::nullopt;
  return value;
}

}  // namespace

// The message is six lines, each ended by a newline: label, version, platform, build kind, digest,
// size. The signature covers these exact bytes, so a change of order, trimming or line ends here
// makes existing signatures fail.
std::string UpdateChecker::signedMessage(std::string_view label, std::string_view version, std::string_view platform,
                                         std::string_view sha256Hex, std::uint64_t sizeBytes) {
  std::string message;
  for (std::string_view line : {label, trimSpacesAndTabs(version), platform, buildKind}) {
    message.append(line);
    message.push_back('\n');
  }
  // Trimming and lower-casing make " AB12" and "ab12" give the same message, so the way the
  // manifest writes the digest does not affect the signature check.
  message.append(asciiLowered(trimSpacesAndTabs(sha256Hex)));
  message.push_back('\n');
  message.append(std::to_string(sizeBytes));
  message.push_back('\n');
  return message;
}

bool UpdateChecker::verifySignature(std::string_view version, std::string_view platform, std::string_view sha256Hex,
                                    std::string_view signatureB64, std::uint64_t sizeBytes) const {
  std::optional<Bytes> key = base64Decode(environment_.embeddedPublicKeyB64);
  std::optional<Bytes> signature = base64Decode(signatureB64);
  // A raw Ed25519 public key is 32 bytes. Text that is not valid Base64 counts as a failed check,
  // not as an error for the caller.
  if (!key || !signature || key->size() != 32) return false;
  std::string message = signedMessage(environment_.signingLabel, version, platform, sha256Hex, sizeBytes);
  try {
    return platform::Ed25519PublicKey::fromRaw(*key).isValidSignature(*signature, asBytes(message));
  } catch (const platform::PlatformCryptoError&) {
    // A key or signature that the crypto layer rejects with an exception gives the same answer as
    // a wrong signature.
    return false;
  }
}

// Accepts a name by a list of permitted characters, so slashes, spaces, "%" and bytes outside
// ASCII are refused without being named. The limit of 120 counts bytes, which here equal
// characters.
bool UpdateChecker::isSafePackageFilename(std::string_view name) {
  if (name.empty() || name.size() > 120) return false;
  // Only the name is lowered, so packageSuffix itself must be lower-case to match.
  if (!asciiLowered(name).ends_with(packageSuffix)) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// "v1.4.2-beta+7" loses its "v", is split into "1.4.2", "beta" and "7", and gives {1, 4, 2}. What
// follows the first "-" or "+" is ignored, so a pre-release compares equal to its release. "1.4"
// gives {1, 4, 0}.
std::optional<Semver> UpdateChecker::parseSemver(std::string_view text) {
  text = platform::trimWhiteSpace(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::string_view> pieces = splitDroppingEmpty(text, "-+");
  std::string_view core = pieces.empty() ? text : pieces.front();
  std::vector<std::int64_t> numbers;
  for (std::string_view piece : splitDroppingEmpty(core, ".")) {
    if (std::optional<std::int64_t> number = decimal(piece)) numbers.push_back(*number);
  }
  if (numbers.size() != 2 && numbers.size() != 3) return std::nullopt;
  return Semver{numbers[0], numbers[1], numbers.size() == 3 ? numbers[2] : 0};
}

bool UpdateChecker::isNewerVersion(std::string_view current, std::string_view remote) {
  std::optional<Semver> mine = parseSemver(current);
  std::optional<Semver> theirs = parseSemver(remote);
  // If either version cannot be parsed the answer is false, so an unreadable version never counts
  // as newer.
  return mine && theirs && *theirs > *mine;
}

}  // namespace varnox
