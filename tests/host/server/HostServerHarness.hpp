/*
 * Runs a whole host server inside the test process and gives tests ways to wait for it, drive it
 * and see what it did. The harness keeps the stores, clock and interfaces as members, hands the
 * server pointers to them, and makes, starts and ends it on the test main thread through onMain. A
 * test normally calls startListening first, then connects viewers or opens a pairing window, and
 * polls with eventually for what happens later. The media log is shared with the recording
 * factory, so media calls can be checked afterwards.
 */
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "core/store/KeychainStore.hpp"
#include "host/server/HostAccountDirectory.hpp"
#include "host/server/HostServer.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "platform/net/InterfaceEnumerator.hpp"
#include "platform/store/DefaultsStore.hpp"
#include "platform/store/FileSecretStore.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/cloud/TestMainThread.hpp"
#include "tests/support/media/RecordingMedia.hpp"
#include "tests/support/viewer/ScriptedViewer.hpp"

namespace varnox::test {

using namespace std::chrono_literals;

using testcloud::onMain;
using testcloud::testMain;

// Polls on the calling thread against the real steady clock, not the hand-moved one. The condition
// is tested before the deadline, so one that already holds succeeds even with a limit of zero. The
// limit is only looked at between tests, so a condition that blocks can overrun it.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One mutex guards both lists, and the getters return copies, so a test can read while another
// thread writes.
class FakeAccount final : public HostAccountDirectory {
 public:
  std::vector<CloudDevice> devices() const override {
    std::lock_guard lock(mutex_);
    return devices_;
  }
  void setLocalAccessPinEnabled(bool enabled) override {
    std::lock_guard lock(mutex_);
    pinFlags_.push_back(enabled);
  }
  void setDevices(std::vector<CloudDevice> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
  }
  std::vector<bool> pinFlags() const {
    std::lock_guard lock(mutex_);
    return pinFlags_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CloudDevice> devices_;
  std::vector<bool> pinFlags_;
};

// A private folder per test, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<int> counter{0};
    // The process id keeps test programs running at once apart, and the counter separates folders
    // within one: process 812 gets host-server-test-812-0, then host-server-test-812-1.
    path_ = std::filesystem::temp_directory_path() /
            ("host-server-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Process ids are reused, so a folder left by a run that died may have this name.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    // The overload taking an error code reports failure without throwing a filesystem error out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A host server on free loopback ports with stores in a scratch folder,
// recording media objects (or the given ones), a stand-in account and a
// hand-moved clock.
class HostServerHarness {
 public:
  explicit HostServerHarness(std::chrono::steady_clock::duration handshakeTimeout = 10s,
                             std::shared_ptr<HostMediaFactory> realMedia = nullptr)
      : keychain(std::make_shared<platform::FileSecretStore>(folder.path() / "secrets")),
        defaults(folder.path() / "defaults.json"),
        media(std::make_shared<RecordingMediaFactory>(log)),
        account(std::make_shared<FakeAccount>()),
        interfaces(std::vector<platform::InterfaceAddress>{}) {
    HostServer::Setup setup;
    setup.main = &testMain();
    setup.keychain = &keychain;
    setup.defaults = &defaults;
    setup.account = account;
    setup.media = realMedia ? std::move(realMedia) : media;
    setup.clock = &clock;
    setup.controlPort = ListenPort::anyFree();
    setup.mediaPort = ListenPort::anyFree();
    setup.interfaces = &interfaces;
    setup.hostName = "Test Host";
    setup.receiveFolder = folder.path() / "Downloads" / "Varnox";
    setup.handshakeTimeout = handshakeTimeout;
    // The setup holds raw pointers to the harness's members, so these must outlive the server.
    server = onMain([&] { return HostServer::create(std::move(setup)); });
  }

  ~HostServerHarness() {
    // Ends the server before the members it points to are destroyed.
    onMain([&] {
      server->stop();
      server.reset();
    });
  }

  // Starts and waits until the server listens.
  void startListening() {
    onMain([&] { server->start(); });
    ASSERT_TRUE(eventually([&] { return server->isListening().get(); }));
  }

  ScriptedViewer viewer() {
    return ScriptedViewer::overTcp(onMain([&] { return server->controlPort(); }));
  }

  // Opens the window and reads its PIN in one turn of the main thread, so no other main-thread
  // work comes between them.
  std::string openPairingWindow() {
    return onMain([&] {
      server->startPairingWindow(300);
      return *server->activePairingPin().get();
    });
  }

  // A viewer identity that is an authorised peer.
  ScriptedViewer::Identity pairedIdentity(const std::string& clientId) {
    ScriptedViewer::Identity identity{clientId};
    ScriptedViewer pairing = viewer();
    EXPECT_EQ(pairing.pair(identity, openPairingWindow()).result.value_or(nullptr).value("ok", false), true);
    return identity;
  }

  std::size_t handshaking() {
    return onMain([&] { return server->handshakingSessionCount(); });
  }

  // Members are initialised in this order, whatever the constructor's list says: folder must
  // precede the two stores built from its path, and log must precede media.
  ScratchFolder folder;
  KeychainStore keychain;
  platform::DefaultsStore defaults;
  std::shared_ptr<MediaLog> log = std::make_shared<MediaLog>();
  std::shared_ptr<RecordingMediaFactory> media;
  std::shared_ptr<FakeAccount> account;
  ManualClock clock;
  platform::FixedInterfaces interfaces;
  std::shared_ptr<HostServer> server;
};

}  // namespace varnox::test
