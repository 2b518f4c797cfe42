#pragma once

// Stand-ins for the parts of a session the controller's tests watch: the
// connection (whose callbacks the test fires as the host's answers would),
// the audio player, and a scheduler whose time the test moves.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "viewer/session/MainScheduler.hpp"
#include "viewer/session/SessionAudioPlayer.hpp"
#include "viewer/session/SessionClient.hpp"

namespace varnox::test {

// One log for every stand-in, so that tests see the order across them.
class CallLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }
  int count(const std::string& entry) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(entries_.begin(), entries_.end(), entry));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeSessionClient final : public SessionClient {
 public:
  explicit FakeSessionClient(CallLog& log) : log_(log) {}

  void setCallbacks(SessionClientCallbacks installed) override { callbacks = std::move(installed); }
  void setAutoReconnectEnabled(bool enabled) override {
    log_.add("autoReconnect:" + std::string(enabled ? "true" : "false"));
  }
  void connect(const HostProfile& host, const SessionStreamRequest& request) override {
    log_.add("connect:" + host.name);
    requests.push_back(request);
  }
  void disconnect(bool sendBye) override { log_.add(sendBye ? "disconnect:bye" : "disconnect"); }
  void reconnectIfPossible() override { log_.add("reconnect"); }
  void requestIdr() override { log_.add("requestIdr"); }
  void updateStreamConfig(const SessionStreamConfig& config) override {
    log_.add("updateStreamConfig");
    configs.push_back(config);
  }
  void resizeDisplay(std::int64_t width, std::int64_t height, double scale, std::int64_t maxFps) override {
    log_.add("resize:" + std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(scale) + "/" +
             std::to_string(maxFps));
  }
  void sendControlMessage(const nlohmann::json& message) override { log_.add("control:" + message.dump()); }

  SessionClientCallbacks callbacks;
  std::vector<SessionStreamRequest> requests;
  std::vector<SessionStreamConfig> configs;

 private:
  CallLog& log_;
};

class FakeAudioPlayer final : public SessionAudioPlayer {
 public:
  explicit FakeAudioPlayer(CallLog& log) : log_(log) {}
  void start() override { log_.add("audio.start"); }
  void stop() override { log_.add("audio.stop"); }
  void setMuted(bool muted) override { log_.add("audio.muted:" + std::string(muted ? "true" : "false")); }
  void enqueueOpusPacket(Bytes packet) override { log_.add("audio.packet:" + std::to_string(packet.size())); }

 private:
  CallLog& log_;
};

// Time stands still until the test moves it; due work then runs at once, on
// the calling thread (the tests' main thread), earliest first.
class ManualMainScheduler final : public MainScheduler {
 public:
  std::shared_ptr<ScheduledWork> after(std::chrono::milliseconds delay, std::function<void()> work) override {
    auto entry = std::make_shared<Entry>();
    entry->due = now_ + delay;
    entry->work = std::move(work);
    entries_.push_back(entry);
    return entry;
  }

  void advance(std::chrono::milliseconds by) {
    std::chrono::milliseconds until = now_ + by;
    for (;;) {
      auto next = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a->due < b->due; });
      if (next == entries_.end() || (*next)->due > until) break;
      std::shared_ptr<Entry> entry = *next;
      entries_.erase(next);
      now_ = entry->due;
      if (entry->work) std::exchange(entry->work, nullptr)();
    }
    now_ = until;
  }

  // Work scheduled and neither run nor cancelled.
  int pending() const {
    return static_cast<int>(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->work != nullptr; }));
  }

 private:
  struct Entry : ScheduledWork {
    void cancel() override { work = nullptr; }
    std::chrono::milliseconds due{};
    std::function<void()> work;
  };

  std::chrono::milliseconds now_{0};
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace varnox::test
