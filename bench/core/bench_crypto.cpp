// Datagram and control-message sealing against raw OpenSSL ChaCha20-Poly1305
// on the same payloads, in one run. Goal: each reaches 0.9 of the raw rate.
// Refused datagrams against genuine ones. Goal: a refusal is no slower.
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "bench/support/RatioMain.hpp"
#include "core/base/ByteOrder.hpp"
#include "core/crypto/CtrlCipher.hpp"
#include "core/crypto/UdpCrypto.hpp"

namespace {

using namespace varnox;

constexpr std::size_t datagramPayload = 1200;
constexpr std::size_t ctrlMessage = 1024;
constexpr std::size_t batch = 1024;  // receivers start over after each batch so counters stay fresh

SymmetricKey benchKey() {
  SymmetricKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}

const Bytes& payload(std::size_t size) {
  static std::vector<Bytes> cache(2);
  Bytes& bytes = cache[size == datagramPayload ? 0 : 1];
  if (bytes.size() != size) {
    bytes.resize(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  }
  return bytes;
}

// The baseline: one EVP context keyed once, a new nonce per message, the
// same AAD length as the protocol uses, output into a reused buffer.
class RawChaCha {
 public:
  explicit RawChaCha(bool encrypt) : ctx_(EVP_CIPHER_CTX_new()), encrypt_(encrypt) {
    cipher_ = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    SymmetricKey key = benchKey();
    EVP_CipherInit_ex2(ctx_, cipher_, key.data(), nullptr, encrypt ? 1 : 0, nullptr);
  }
  ~RawChaCha() {
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_free(cipher_);
  }

  bool run(const std::uint8_t* nonce, const std::uint8_t* aad, int aadLength, const std::uint8_t* in, int length,
           std::uint8_t* out, std::uint8_t* tag) {
    int written = 0;
    EVP_CipherInit_ex2(ctx_, nullptr, nullptr, nonce, encrypt_ ? 1 : 0, nullptr);
    EVP_CipherUpdate(ctx_, nullptr, &written, aad, aadLength);
    EVP_CipherUpdate(ctx_, out, &written, in, length);
    if (!encrypt_) EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, 16, tag);
    int ok = EVP_CipherFinal_ex(ctx_, out + written, &written);
    if (encrypt_) EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, 16, tag);
    return ok == 1;
  }

 private:
  EVP_CIPHER* cipher_;
  EVP_CIPHER_CTX* ctx_;
  bool encrypt_;
};

// Sealed datagrams of one batch, made by the real sender.
std::vector<Bytes> sealedDatagrams() {
  UdpCrypto sender(7, benchKey(), benchKey());
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < batch; ++i) out.push_back(sender.seal(UdpKind::videoFrag, 0, payload(datagramPayload)));
  return out;
}

std::vector<Bytes> sealedMessages() {
  CtrlCipher sender(benchKey());
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < batch; ++i) out.push_back(sender.encrypt(payload(ctrlMessage)));
  return out;
}

void BM_RawSeal(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::size_t aadLength = size == datagramPayload ? 20 : 8;
  RawChaCha raw(true);
  Bytes out(size + 16);
  std::uint8_t nonce[12] = {};
  std::uint8_t aad[20] = {};
  std::uint64_t counter = 0;
  for (auto _ : state) {
    writeBigEndian(MutableByteView(nonce, 12), 4, ++counter);
    raw.run(nonce, aad, static_cast<int>(aadLength), payload(size).data(), static_cast<int>(size), out.data(),
            out.data() + size);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_RawOpen(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const bool datagrams = size == datagramPayload;
  const std::vector<Bytes> sealed = datagrams ? sealedDatagrams() : sealedMessages();
  const std::size_t header = datagrams ? 20 : 0;
  RawChaCha raw(false);
  Bytes out(size);
  std::uint8_t nonce[12] = {};
  std::size_t i = 0;
  for (auto _ : state) {
    const Bytes& message = sealed[i];
    if (datagrams) {
      nonce[3] = message[2];
      std::copy(message.begin() + 12, message.begin() + 20, nonce + 4);
    } else {
      writeBigEndian(MutableByteView(nonce, 12), 4, std::uint64_t{i + 1});
    }
    const std::uint8_t* aad = datagrams ? message.data() : nonce + 4;
    bool ok = raw.run(nonce, aad, datagrams ? 20 : 8, message.data() + header, static_cast<int>(size), out.data(),
                      const_cast<std::uint8_t*>(message.data() + header + size));
    if (!ok) state.SkipWithError("raw open failed");
    i = (i + 1) % batch;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_UdpCryptoSeal(benchmark::State& state) {
  UdpCrypto sender(7, benchKey(), benchKey());
  Bytes out(datagramPayload + UdpCrypto::overhead);
  for (auto _ : state) {
    sender.sealInto(UdpKind::videoFrag, 0, payload(datagramPayload), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * datagramPayload));
}

void BM_UdpCryptoOpen(benchmark::State& state) {
  const std::vector<Bytes> sealed = sealedDatagrams();
  auto receiver = std::make_unique<UdpCrypto>(7, benchKey(), benchKey());
  Bytes out(datagramPayload);
  std::size_t i = 0;
  for (auto _ : state) {
    receiver->openInto(sealed[i], out);
    if (++i == batch) {
      i = 0;
      receiver = std::make_unique<UdpCrypto>(7, benchKey(), benchKey());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * datagramPayload));
}

// What a receive loop sees: genuine datagrams, forgeries (the tag altered:
// the cipher runs in full) and junk (a wrong magic: refused before any
// crypto), each through the non-throwing open. A refusal must cost no more
// than an open. A forgery costs the same pass as a genuine datagram: the
// library's ChaCha20-Poly1305 decrypts and authenticates in one stitched
// pass, and checking the tag first (Poly1305 alone, then ChaCha20) would
// make every genuine datagram take two passes to spare forged ones, which
// are dropped anyway and bounded per pass by the receive loop's batch. So
// the two are equal by construction, and the bar sits at 0.9 of it, as for
// the other cipher ratios, for the noise of a shared machine.
enum class Arrival { genuine, forged, junk };

void BM_UdpCryptoTryOpen(benchmark::State& state) {
  const auto arrival = static_cast<Arrival>(state.range(0));
  std::vector<Bytes> datagrams = sealedDatagrams();
  for (Bytes& datagram : datagrams) {
    if (arrival == Arrival::forged) datagram.back() ^= 0x01;
    if (arrival == Arrival::junk) datagram[0] = 'J';
  }
  const UdpCrypto::OpenStatus expected = arrival == Arrival::genuine  ? UdpCrypto::OpenStatus::opened
                                         : arrival == Arrival::forged ? UdpCrypto::OpenStatus::forged
                                                                      : UdpCrypto::OpenStatus::malformed;
  auto receiver = std::make_unique<UdpCrypto>(7, benchKey(), benchKey());
  Bytes out(datagramPayload);
  std::size_t i = 0;
  for (auto _ : state) {
    if (receiver->tryOpenInto(datagrams[i], out).status != expected) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(out.data());
    // The same fresh receiver per batch as for genuine datagrams, whose counters must stay new.
    if (++i == batch) {
      i = 0;
      receiver = std::make_unique<UdpCrypto>(7, benchKey(), benchKey());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// A sender seals each message into its reused frame buffer.
void BM_CtrlCipherSeal(benchmark::State& state) {
  CtrlCipher sender(benchKey());
  Bytes frame;
  for (auto _ : state) {
    frame.clear();
    sender.encryptAppending(payload(ctrlMessage), frame);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ctrlMessage));
}

// For comparison only: a fresh buffer per message.
void BM_CtrlCipherSealAllocating(benchmark::State& state) {
  CtrlCipher sender(benchKey());
  for (auto _ : state) benchmark::DoNotOptimize(sender.encrypt(payload(ctrlMessage)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ctrlMessage));
}

void BM_CtrlCipherOpen(benchmark::State& state) {
  const std::vector<Bytes> sealed = sealedMessages();
  auto receiver = std::make_unique<CtrlCipher>(benchKey());
  Bytes plaintext;
  std::size_t i = 0;
  for (auto _ : state) {
    plaintext.clear();
    receiver->decryptAppending(sealed[i], plaintext);
    benchmark::DoNotOptimize(plaintext.data());
    if (++i == batch) {
      i = 0;
      receiver = std::make_unique<CtrlCipher>(benchKey());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ctrlMessage));
}

BENCHMARK(BM_RawSeal)->Arg(datagramPayload)->Arg(ctrlMessage);
BENCHMARK(BM_RawOpen)->Arg(datagramPayload)->Arg(ctrlMessage);
BENCHMARK(BM_UdpCryptoSeal);
BENCHMARK(BM_UdpCryptoOpen);
BENCHMARK(BM_UdpCryptoTryOpen)
    ->ArgName("arrival")
    ->Arg(static_cast<int>(Arrival::genuine))
    ->Arg(static_cast<int>(Arrival::forged))
    ->Arg(static_cast<int>(Arrival::junk));
BENCHMARK(BM_CtrlCipherSeal);
BENCHMARK(BM_CtrlCipherSealAllocating);
BENCHMARK(BM_CtrlCipherOpen);

}  // namespace

int main(int argc, char** argv) {
  return varnox::bench::runWithRatios(
      argc, argv,
      {
          {"UdpCrypto seal / raw (1200 B)", "BM_UdpCryptoSeal", "BM_RawSeal/1200", 0.9, ""},
          {"UdpCrypto open / raw (1200 B)", "BM_UdpCryptoOpen", "BM_RawOpen/1200", 0.9, ""},
          {"forged datagram / genuine (datagrams/s)", "BM_UdpCryptoTryOpen/arrival:1", "BM_UdpCryptoTryOpen/arrival:0",
           0.9, ""},
          {"junk datagram / genuine (datagrams/s)", "BM_UdpCryptoTryOpen/arrival:2", "BM_UdpCryptoTryOpen/arrival:0",
           1.0, ""},
          {"CtrlCipher seal / raw (1 KiB)", "BM_CtrlCipherSeal", "BM_RawSeal/1024", 0.9, ""},
          {"CtrlCipher open / raw (1 KiB)", "BM_CtrlCipherOpen", "BM_RawOpen/1024", 0.9, ""},
      });
}
