/*
 * Checks a finished download against the expected size and SHA-256 digest, then renames it to its
 * final name. The order matters: the size is compared before the costlier hashing, and the rename
 * comes last, so a file that fails a check never gets the final name. Failures and a stop request
 * leave as UpdateError exceptions.
 */
#include "app/update/UpdateVerification.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "app/update/UpdateError.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "platform/crypto/Sha256.hpp"
#include "ui/common/UiText.hpp"

namespace varnox {
namespace {

// 256 KiB per read. It also sets how much is hashed between two looks at the stop request.
constexpr std::size_t hashChunkBytes = 262'144;

}  // namespace

std::filesystem::path verifyAndPlace(VerificationRequest request, std::stop_token stop) {
  // A fresh descriptor starts at offset 0, whereas the one used for writing stands where the last
  // write ended.
  platform::SysResult<platform::UniqueFd> file = request.download.openForReading();
  if (!file) throw UpdateError::fileSystem(ui::text::update::couldNotReadDownload, file.error());
  struct stat info {};
  if (::fstat(file->get(), &info) != 0)
    throw UpdateError::fileSystem(ui::text::update::couldNotReadDownload, platform::sysError(errno));
  if (!S_ISREG(info.st_mode))
    throw UpdateError::fileSystem(ui::text::update::couldNotReadDownload, platform::sysError(EINVAL));
  auto size = static_cast<std::uint64_t>(info.st_size);
  if (size != request.expectedSize) throw UpdateError::sizeMismatch(size, request.expectedSize);

  platform::Sha256 hash;
  std::vector<std::uint8_t> chunk(hashChunkBytes);
  for (;;) {
    if (stop.stop_requested())
      throw UpdateError::fileSystem(ui::text::update::couldNotReadDownload, platform::sysError(ECANCELED));
    ssize_t n = ::read(file->get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    // A failed read ends the loop like the end of the file: the digest of
    // what was read then cannot match.
    if (n <= 0) break;
    hash.update(ByteView(chunk.data(), static_cast<std::size_t>(n)));
  }
  file->reset();
  std::string digest = digestHex(hash.finish());
  // The hex texts are compared byte for byte, so expectedDigest must use the same letter case as
  // digestHex.
  if (!VarnoxCrypto::constantTimeEqual(asBytes(digest), asBytes(request.expectedDigest)))
    throw UpdateError::digestMismatch();

  // Until this succeeds the file keeps its temporary name and is still removed along with its
  // DownloadFile.
  platform::SysResult<std::filesystem::path> placed = request.download.placeAs(request.fileName);
  if (!placed) throw UpdateError::fileSystem(ui::text::update::couldNotSaveUpdate, placed.error());
  return std::move(placed).value();
}

}  // namespace varnox
