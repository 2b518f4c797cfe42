#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/server/StreamingViewer.hpp"
#include "tests/platform/x11/ScreenPainter.hpp"
#include "tests/support/testhost/TestHostProcess.hpp"

namespace varnox::test {

// A corner of the screen that changes colour all the time, so that every
// session encodes pictures as a desktop in use makes it.
class ChangingScreen {
 public:
  explicit ChangingScreen(const std::string& display)
      : thread_([this, display] {
          ScreenPainter painter(display);
          const Window window = painter.window(0, 0, 320, 240, 0x000000);
          for (std::uint32_t step = 0; !stop_.load(); ++step) {
            painter.fill(window, 0, 0, 320, 240, (step * 0x3f1f0f) & 0xffffff);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
          }
        }) {}
  ~ChangingScreen() {
    stop_.store(true);
    thread_.join();
  }
  ChangingScreen(const ChangingScreen&) = delete;
  ChangingScreen& operator=(const ChangingScreen&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The anonymous memory the real host program holds (its heap and stacks)
// while idle, then while each of its sessions streams: a paired viewer
// whose path is cut reconnects again and again, each new session taking
// over from the one the host still holds.
struct ReconnectMemory {
  std::size_t idle = 0;
  std::vector<std::size_t> during;
  // Why the run stopped short; empty when every session streamed.
  std::string failure;

  // What the first session took, and what the later ones kept on top of it.
  std::size_t oneSession() const { return during.empty() ? 0 : during.front() - std::min(idle, during.front()); }
  std::size_t keptAfterwards() const {
    return during.empty() ? 0 : during.back() - std::min(during.front(), during.back());
  }

  // `sessions` sessions, the first and its reconnects, on a desktop of its own.
  static ReconnectMemory measure(int sessions) {
    using namespace std::chrono_literals;
    ReconnectMemory memory;
    TestDesktop desktop;
    TestHostProcess host(desktop, false);
    ChangingScreen screen(desktop.display());
    const ScriptedViewer::Identity identity{"reconnecting-viewer"};
    {
      ScriptedViewer pairing = ScriptedViewer::overTcp(host.pairing().controlPort);
      if (!pairing.pair(identity, host.pairing().pin).result.value_or(nullptr).value("ok", false)) {
        memory.failure = "the viewer could not pair\n" + host.log();
        return memory;
      }
    }
    memory.idle = host.anonymousMemoryBytes().value_or(0);
    // A cut path leaves the session's sockets open and silent until the next
    // session has taken over.
    std::unique_ptr<StreamingViewer> cut;
    for (int session = 0; session < sessions; ++session) {
      std::unique_ptr<StreamingViewer> viewer =
          StreamingViewer::connect(host.pairing().controlPort, host.pairing().mediaPort, identity);
      if (!viewer || viewer->watch(60, 30s) != 60) {
        memory.failure = "session " + std::to_string(session) + " got no stream\n" + host.log();
        return memory;
      }
      cut.reset();
      // Whatever the session that was taken over held has gone by now.
      std::this_thread::sleep_for(2s);
      memory.during.push_back(host.anonymousMemoryBytes().value_or(0));
      cut = std::move(viewer);
    }
    return memory;
  }
};

}  // namespace varnox::test
