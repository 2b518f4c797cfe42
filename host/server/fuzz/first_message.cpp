// Feeds outside bytes to the host's reading of a session's first frames,
// before the peer has proven anything: the first message, then the answer
// to each challenge. Nothing may crash or throw; what is read holds keys of
// the sizes the handshake needs, and every reply the host could send from
// it serialises.
#include <cstdlib>

#include "core/codec/JsonText.hpp"
#include "host/server/HostHandshakeMessages.hpp"
#include "platform/text/UnicodeText.hpp"

using namespace varnox;
using namespace varnox::HostHandshakeMessages;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView frame(data, size);
  const FirstMessage first = readFirstMessage(frame);
  if (const auto* pair = std::get_if<PairHello>(&first)) {
    require(dumpJsonText(pairFailed(pair->clientId, 1, "x")).has_value() == platform::isValidUtf8(pair->clientId));
  } else if (const auto* auth = std::get_if<AuthHello>(&first)) {
    require(auth->clientNonce.size() == 16);
  }
  if (std::optional<Bytes> proof = readPairConfirm(frame)) require(proof->size() <= size);
  if (std::optional<Bytes> signature = readAuthVerify(frame)) require(signature->size() <= size);
  return 0;
}
