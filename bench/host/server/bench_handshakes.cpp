// Handshakes per second against a host server on loopback, from four viewers
// at once (and, for comparison, sixteen): a TCP connection, the signed handshake with key derivation, and
// the first sealed message (the host asks for its access PIN, so that
// message follows auth_ok even while the next viewer takes over). Beside it,
// the bare cryptography of one handshake (two X25519 agreements, one
// signature, one verification and the key derivation) in the same run.
// Goal: at least 0.5 of the bare rate.
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "bench/support/RatioMain.hpp"
#include "core/codec/Base64.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "core/store/KeychainStore.hpp"
#include "host/server/MacHostServer.hpp"
#include "platform/store/FileSecretStore.hpp"
#include "tests/support/viewer/ScriptedViewer.hpp"

namespace {

using namespace varnox;

class OneDevice final : public HostAccountDirectory {
 public:
  explicit OneDevice(CloudDevice device) : device_(std::move(device)) {}
  std::vector<CloudDevice> devices() const override { return {device_}; }
  void setLocalAccessPinEnabled(bool) override {}

 private:
  CloudDevice device_;
};

template <typename F>
auto onMain(platform::MainExecutor& main, F work) {
  std::packaged_task<std::invoke_result_t<F>()> task(std::move(work));
  auto result = task.get_future();
  main.post([&task] { task(); });
  return result.get();
}

// A listening host that knows one viewer as a device of its account.
struct Host {
  Host() {
    std::filesystem::create_directories(folder);
    main.startThread();
    CloudDevice device;
    device.device_id = viewer.clientId;
    device.ed25519_pub_b64 = base64Encode(viewer.key.publicKeyRaw());
    MacHostServer::Setup setup;
    setup.main = &main;
    setup.keychain = &keychain;
    setup.defaults = &defaults;
    setup.account = std::make_shared<OneDevice>(device);
    setup.controlPort = ListenPort::anyFree();
    setup.mediaPort = ListenPort::anyFree();
    setup.interfaces = &interfaces;
    server = onMain(main, [&] { return MacHostServer::create(std::move(setup)); });
    onMain(main, [&] {
      server->setAccessPin("bench-pin");
      server->start();
    });
    while (!server->isListening().get()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    port = onMain(main, [&] { return server->controlPort(); });
  }
  ~Host() {
    onMain(main, [&] {
      server->stop();
      server.reset();
    });
    std::filesystem::remove_all(folder);
  }

  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("bench-host-" + std::to_string(::getpid()));
  platform::AsioMainExecutor main;
  KeychainStore keychain{std::make_shared<platform::FileSecretStore>(folder / "secrets")};
  platform::DefaultsStore defaults{folder / "defaults.json"};
  platform::FixedInterfaces interfaces{{}};
  test::ScriptedViewer::Identity viewer{"bench-viewer"};
  std::shared_ptr<MacHostServer> server;
  std::uint16_t port = 0;
};

Host& sharedHost() {
  static Host* host = new Host;  // lives until exit: sessions may still report to it
  return *host;
}

// The process's processor time and context switches so far.
struct ProcessUsage {
  static ProcessUsage now() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto micros = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    return {micros(usage.ru_utime) + micros(usage.ru_stime), static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
  }
  double cpuMicros;
  double switches;
};

// Several viewers at once, as a host meets them: each thread runs handshakes
// one after another. Besides the rate, what one handshake costs both ends
// together: processor time and context switches of the whole process.
void BM_Handshake(benchmark::State& state) {
  Host* host = &sharedHost();
  const ProcessUsage before = ProcessUsage::now();
  for (auto _ : state) {
    test::ScriptedViewer viewer = test::ScriptedViewer::overTcp(host->port);
    if (!viewer.authenticate(host->viewer).ok()) {
      state.SkipWithError("authentication failed");
      return;
    }
    if (!viewer.readSealed()) {
      state.SkipWithError("no sealed message");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    const ProcessUsage after = ProcessUsage::now();
    const double handshakes = static_cast<double>(state.iterations()) * state.threads();
    state.counters["cpu_us"] = (after.cpuMicros - before.cpuMicros) / handshakes;
    state.counters["switches"] = (after.switches - before.switches) / handshakes;
  }
}

void BM_HandshakeCrypto(benchmark::State& state) {
  const platform::Ed25519PrivateKey identity = platform::Ed25519PrivateKey::generate();
  const auto verifier = platform::Ed25519PublicKey::fromRaw(identity.publicKeyRaw());
  const platform::X25519PrivateKey host = platform::X25519PrivateKey::generate();
  const platform::X25519PrivateKey viewer = platform::X25519PrivateKey::generate();
  const Bytes nonce(16, 7);
  const Bytes transcript = VarnoxCrypto::authTranscript(viewer.publicKeyRaw(), host.publicKeyRaw(), nonce, nonce, 1);
  for (auto _ : state) {
    const platform::Key32 secret = viewer.sharedSecret(host.publicKeyRaw());
    const platform::Ed25519Signature signature = identity.sign(transcript);
    const bool valid = verifier.isValidSignature(signature, transcript);
    const SessionKeys keys = VarnoxCrypto::deriveSessionKeys(host, viewer.publicKeyRaw(), transcript);
    benchmark::DoNotOptimize(secret);
    benchmark::DoNotOptimize(valid);
    benchmark::DoNotOptimize(keys);
  }
  state.SetItemsProcessed(state.iterations());
}

// Four viewers leave the host mostly waiting on hand-offs between threads;
// sixteen (half the handshakes it admits at once) keep it busier.
BENCHMARK(BM_Handshake)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_HandshakeCrypto);

}  // namespace

int main(int argc, char** argv) {
  return varnox::bench::runWithRatios(argc, argv,
                                      {{"handshakes of 4 viewers / bare handshake crypto",
                                        "BM_Handshake/real_time/threads:4", "BM_HandshakeCrypto", 0.5, ""},
                                       {"handshakes of 16 viewers / bare handshake crypto",
                                        "BM_Handshake/real_time/threads:16", "BM_HandshakeCrypto", 0, ""}});
}
