#pragma once

#include <exception>
#include <optional>

#include "core/crypto/CtrlCipher.hpp"
#include "core/session/ControlFrame.hpp"

namespace varnox {

// A control message sealed for its frame, or nothing when it cannot leave:
// over the frame limit, which the other end refuses by ending the session,
// or with the direction's counter spent. The size is checked before sealing,
// since a message sealed and never sent would put the two counters out of step
// for good.
inline std::optional<Bytes> sealControlMessage(CtrlCipher& cipher, ByteView plaintext) {
  if (plaintext.size() + CtrlCipher::tagLength > ControlFrame::maxBody) return std::nullopt;
  try {
    return cipher.encrypt(plaintext);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace varnox
