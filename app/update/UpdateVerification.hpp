#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

#include "app/update/UpdateFolder.hpp"

namespace varnox {

// What the verification worker is handed, by value: it touches nothing else.
struct VerificationRequest {
  DownloadFile download;
  std::uint64_t expectedSize = 0;
  // Lower-case hexadecimal, trimmed.
  std::string expectedDigest;
  // A name that passed the package file-name check.
  std::string fileName;
};

// Proves that the download is exactly the listed package, reading it in
// chunks, then places it under its file name in the update folder and
// returns that path. Throws UpdateError: sizeMismatch before any hashing,
// digestMismatch, or fileSystem. The download file is gone when this
// returns, placed or removed; a stop request ends the hashing early.
std::filesystem::path verifyAndPlace(VerificationRequest request, std::stop_token stop);

}  // namespace varnox
