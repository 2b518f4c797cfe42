#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/PairingURI.hpp"
#include "tests/support/desktop/TestDesktop.hpp"

#ifndef VARNOX_TEST_HOST
#error "link varnox_test_testhost, which names the program"
#endif

namespace varnox::test {

// varnox-test-host run on a test desktop: the real host server with the real
// media of that desktop, in its namespace, its output in a log file beside
// the test's own.
class TestHostProcess {
 public:
  struct Pairing {
    PairingURI link;
    std::string pin;
    std::uint16_t controlPort = 0;
    std::uint16_t mediaPort = 0;
  };

  // Starts the host and waits for its first pairing line. `lan` names the
  // desktop's path address in the link; without it the link names loopback.
  TestHostProcess(const TestDesktop& desktop, bool lan, std::vector<std::string> extra = {})
      : log_(std::filesystem::temp_directory_path() /
             ("varnox-test-host-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".log")) {
    std::vector<std::string> argv{VARNOX_TEST_HOST};
    if (lan) argv.push_back("--lan");
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = desktop.start(argv, log_.string());
    first_ = nextPairing();
  }
  ~TestHostProcess() {
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
  }
  TestHostProcess(const TestHostProcess&) = delete;
  TestHostProcess& operator=(const TestHostProcess&) = delete;

  const Pairing& pairing() const { return first_; }

  // A new pairing window (a PIN pairs once), and its line.
  Pairing openPairingWindow() {
    ::kill(process_->pid(), SIGUSR1);
    return nextPairing();
  }

  // Ends the host at once, as a crash or a power cut would.
  void kill() {
    // A host that ended was reaped and has no pid any more: -1 would signal every process.
    if (process_->running()) ::kill(process_->pid(), SIGKILL);
    process_->stop();
  }
  bool running() { return process_->running(); }

  // The host's anonymous resident memory (RssAnon of /proc/<pid>/status):
  // its heap and thread stacks, without the shared memory of its X images.
  // Nothing once it ended.
  std::optional<std::size_t> anonymousMemoryBytes() const {
    std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("RssAnon:", 0) != 0) continue;
      std::istringstream fields(line.substr(8));
      std::size_t kilobytes = 0;
      if (fields >> kilobytes) return kilobytes * 1024;
    }
    return std::nullopt;
  }

  // Asks the host to end, as the session manager does at logout (SIGTERM),
  // and waits up to `limit`; a host still running then is killed. Returns
  // how it ended ("exit 0"), or "still running after the limit".
  std::string terminateWithin(std::chrono::milliseconds limit) {
    if (!process_->running()) return "ended before it was asked: " + process_->ending();
    ::kill(process_->pid(), SIGTERM);
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (process_->running()) {
      if (std::chrono::steady_clock::now() > giveUp) {
        kill();
        return "still running after the limit";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return process_->ending();
  }

  std::string log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  static int& counter() {
    static int count = 0;
    return count;
  }

  Pairing nextPairing() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
      std::istringstream lines(log());
      std::string line;
      std::size_t seen = 0;
      while (std::getline(lines, line)) {
        if (line.rfind("{\"", 0) != 0) continue;
        if (seen++ < linesRead_) continue;
        ++linesRead_;
        nlohmann::json parsed = nlohmann::json::parse(line);
        std::optional<PairingURI> link = PairingURI::parse(parsed.at("pairing_link").get<std::string>());
        if (!link) throw std::runtime_error("the host printed an unreadable pairing link: " + line);
        return {*link, parsed.at("pin").get<std::string>(), parsed.at("control_port").get<std::uint16_t>(),
                parsed.at("media_port").get<std::uint16_t>()};
      }
      if (!process_->running()) throw std::runtime_error("varnox-test-host ended:\n" + log());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("varnox-test-host printed no pairing line:\n" + log());
  }

  std::filesystem::path log_;
  std::unique_ptr<ChildProcess> process_;
  std::size_t linesRead_ = 0;
  Pairing first_;
};

}  // namespace varnox::test
