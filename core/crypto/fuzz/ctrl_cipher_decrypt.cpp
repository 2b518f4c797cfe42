// Feeds CtrlCipher::decrypt arbitrary messages between genuine ones: genuine
// messages open exactly while the counters stay in step, and nothing crashes.
#include <cstdlib>

#include "core/base/ByteReader.hpp"
#include "core/crypto/CtrlCipher.hpp"
#include "core/crypto/VarnoxCryptoError.hpp"
#include "platform/crypto/PlatformCryptoError.hpp"

using namespace varnox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SymmetricKey key;
  key.fill(0x17);
  CtrlCipher sender(key);
  CtrlCipher receiver(key);
  ByteReader reader(ByteView(data, size));
  while (auto op = reader.u8()) {
    auto length = reader.u16();
    if (!length) break;
    ByteView chunk = reader.take(*length).value_or(reader.rest());
    if (*op % 2 == 0) {
      // Keeps the sender in step with the receiver, which counts every message
      // of at least 16 bytes, authentic or not.
      if (chunk.size() >= CtrlCipher::tagLength) sender.encrypt({});
      try {
        receiver.decrypt(chunk);
      } catch (const VarnoxCryptoError& error) {
        if (error.kind() != VarnoxCryptoError::Case::aeadFailed) std::abort();
      } catch (const platform::PlatformCryptoError&) {
      }
    } else {
      Bytes plaintext(chunk.begin(), chunk.end());
      if (receiver.decrypt(sender.encrypt(plaintext)) != plaintext) std::abort();
    }
  }
  return 0;
}
