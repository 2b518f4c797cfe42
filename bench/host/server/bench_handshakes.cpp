// Handshakes per second against a host server on loopback, from four viewers
// at once (and, for comparison, sixteen): a TCP connection, the signed
// handshake with key derivation on both ends (the viewer checks the host's
// signature, as a real one does), and the first sealed message (the host asks
// for its access PIN, so that message follows auth_ok even while the next
// viewer takes over). Its baseline, in the same run, on as many threads and
// timed on the same wall clock: the cryptography of both ends of a handshake
// alone (two X25519 key pairs, two signatures, two verifications, two key
// agreements with their derivations). Goal at four viewers: at least 0.5 of
// the baseline. Beside the rate, what one handshake costs the process (both
// ends): processor time and context switches.
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "bench/support/RatioMain.hpp"
#include "core/codec/Base64.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "core/store/KeychainStore.hpp"
#include "host/server/HostServer.hpp"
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
    HostServer::Setup setup;
    setup.main = &main;
    setup.keychain = &keychain;
    setup.defaults = &defaults;
    setup.account = std::make_shared<OneDevice>(device);
    setup.controlPort = ListenPort::anyFree();
    setup.mediaPort = ListenPort::anyFree();
    setup.interfaces = &interfaces;
    server = onMain(main, [&] { return HostServer::create(std::move(setup)); });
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
  std::shared_ptr<HostServer> server;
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
    const test::ScriptedViewer::Authentication authentication = viewer.authenticate(host->viewer);
    if (!authentication.ok() || !authentication.hostSignatureValid) {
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

// Both ends' cryptography of one handshake, as the viewer and the host do
// it: each side verifies with the other's identity key as it has it then,
// imported for that handshake.
void BM_BothEndsCrypto(benchmark::State& state) {
  const platform::Ed25519PrivateKey hostIdentity = platform::Ed25519PrivateKey::generate();
  const platform::Ed25519PrivateKey viewerIdentity = platform::Ed25519PrivateKey::generate();
  const platform::Key32 hostPublic = hostIdentity.publicKeyRaw();
  const platform::Key32 viewerPublic = viewerIdentity.publicKeyRaw();
  for (auto _ : state) {
    const platform::X25519PrivateKey viewer = platform::X25519PrivateKey::generate();
    const Bytes viewerNonce = VarnoxCrypto::randomBytes(16);
    const platform::X25519PrivateKey host = platform::X25519PrivateKey::generate();
    const Bytes hostNonce = VarnoxCrypto::randomBytes(16);
    const Bytes transcript =
        VarnoxCrypto::authTranscript(viewer.publicKeyRaw(), host.publicKeyRaw(), viewerNonce, hostNonce, 1);
    const platform::Ed25519Signature hostSignature = hostIdentity.sign(transcript);
    const bool hostValid = platform::Ed25519PublicKey::fromRaw(hostPublic).isValidSignature(hostSignature, transcript);
    const platform::Ed25519Signature viewerSignature = viewerIdentity.sign(transcript);
    const bool viewerValid =
        platform::Ed25519PublicKey::fromRaw(viewerPublic).isValidSignature(viewerSignature, transcript);
    const SessionKeys hostKeys = VarnoxCrypto::deriveSessionKeys(host, viewer.publicKeyRaw(), transcript);
    const SessionKeys viewerKeys = VarnoxCrypto::deriveSessionKeys(viewer, host.publicKeyRaw(), transcript);
    benchmark::DoNotOptimize(hostValid);
    benchmark::DoNotOptimize(viewerValid);
    benchmark::DoNotOptimize(hostKeys);
    benchmark::DoNotOptimize(viewerKeys);
  }
  state.SetItemsProcessed(state.iterations());
}

// Four viewers leave the host mostly waiting on hand-offs between threads;
// sixteen (half the handshakes it admits at once) keep it busier. Each
// baseline runs on as many threads as its subject has viewers.
BENCHMARK(BM_Handshake)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_BothEndsCrypto)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return varnox::bench::runWithRatios(
      argc, argv,
      {{"handshakes of 4 viewers / both ends' crypto on 4 threads", "BM_Handshake/real_time/threads:4",
        "BM_BothEndsCrypto/real_time/threads:4", 0.5, "", "switches", "switches per handshake"},
       {"handshakes of 16 viewers / both ends' crypto on 16 threads", "BM_Handshake/real_time/threads:16",
        "BM_BothEndsCrypto/real_time/threads:16", 0, "", "switches", "switches per handshake"}});
}
