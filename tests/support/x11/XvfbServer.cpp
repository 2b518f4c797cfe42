#include "tests/support/x11/XvfbServer.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "tests/support/x11/ServerProbe.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::optional<std::string> XvfbServer::unavailableReason() {
  if (!commandExists("Xvfb")) return "Xvfb is not installed (package xvfb)";
  return std::nullopt;
}

XvfbServer::XvfbServer() : XvfbServer(Options{}) {}

XvfbServer::XvfbServer(Options options) : options_(options) {
  if (auto reason = unavailableReason()) throw std::runtime_error(*reason);
  std::mt19937 random(std::random_device{}());
  std::string screen =
      std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x" + std::to_string(options_.depth);
  // A number that a running server holds makes Xvfb exit at once: try
  // others. A lock file left by a killed server does not hold its number
  // (Xvfb replaces it), so lock files are not looked at here. Numbers are
  // drawn at random rather than the lowest free one taken, so that a display
  // whose server a test stopped is not soon served again by another test's.
  // Each attempt's output is kept until the next, so that a server that
  // never comes up says why.
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("varnox-xvfb-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".log");
  std::string lastAttempt;
  for (int attempt = 0; attempt < 20; ++attempt) {
    int number = 200 + static_cast<int>(random() % 5000);
    std::string display = ":" + std::to_string(number);
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp", "-noreset", "+extension",
                                 "RANDR", "+extension", "DAMAGE", "+extension", "XFIXES", "+extension", "XTEST"},
        "", log.string());
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (process->running() && std::chrono::steady_clock::now() < deadline) {
      if (servesDisplay(process->pid(), number)) {
        display_ = display;
        process_ = std::move(process);
        std::filesystem::remove(log);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    process->stop();
    lastAttempt = display + " (" + (process->ending().empty() ? "no answer" : process->ending()) + "): " + readAll(log);
  }
  std::filesystem::remove(log);
  throw std::runtime_error("Xvfb did not start; the last attempt, on " + lastAttempt);
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
  if (process_) process_->stop();
  process_.reset();
}

}  // namespace varnox::test
