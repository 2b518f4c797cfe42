#include "tests/support/x11/XvfbServer.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

namespace varnox::test {
namespace {

using namespace std::chrono_literals;

bool accepts(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return false;
  XCloseDisplay(connection);
  return true;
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
  // A number that another server holds makes Xvfb exit at once: try others.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int number = 200 + static_cast<int>(random() % 5000);
    if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
    std::string display = ":" + std::to_string(number);
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp", "-noreset", "+extension",
                                 "RANDR", "+extension", "DAMAGE", "+extension", "XFIXES", "+extension", "XTEST"},
        "", "");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (process->running() && std::chrono::steady_clock::now() < deadline) {
      if (accepts(display)) {
        display_ = display;
        process_ = std::move(process);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  throw std::runtime_error("Xvfb did not start");
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
  if (process_) process_->stop();
  process_.reset();
}

}  // namespace varnox::test
