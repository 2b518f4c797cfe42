/*
 * Runs an Xorg process on the dummy video driver and ties it, with the temporary folder that holds
 * its configuration and logs, to the life of one object. The constructor checks the prerequisites,
 * writes the configuration, then tries random display numbers until servesDisplay() finds that the
 * process it started is the one answering. Only then are display_ and process_ set. stop() ends
 * the server but leaves the folder to the destructor.
 */
#include "tests/support/x11/XorgDummyServer.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "tests/support/x11/ServerProbe.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* dummyDriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

// Wide sync ranges so that every mode up to 3840 × 2400 at 120 Hz validates,
// and video memory for a screen of 8192 × 4096 pixels. No input devices, no
// GLX: the server only has to show a picture.
std::string configuration(int width, int height) {
  // VideoRam counts KiB: 8192 × 4096 pixels at 4 bytes each are 131072 KiB. Only the mode varies,
  // "1280x720" with the default options.
  return "Section \"ServerFlags\"\n"
         "  Option \"AutoAddDevices\" \"false\"\n"
         "  Option \"AutoEnableDevices\" \"false\"\n"
         "  Option \"DontVTSwitch\" \"true\"\n"
         "EndSection\n"
         "Section \"Module\"\n"
         "  Disable \"glx\"\n"
         "EndSection\n"
         "Section \"Device\"\n"
         "  Identifier \"dummy\"\n"
         "  Driver \"dummy\"\n"
         "  VideoRam 131072\n"
         "EndSection\n"
         "Section \"Monitor\"\n"
         "  Identifier \"monitor\"\n"
         "  HorizSync 5.0 - 1000.0\n"
         "  VertRefresh 5.0 - 200.0\n"
         "EndSection\n"
         "Section \"Screen\"\n"
         "  Identifier \"screen\"\n"
         "  Device \"dummy\"\n"
         "  Monitor \"monitor\"\n"
         "  DefaultDepth 24\n"
         "  SubSection \"Display\"\n"
         "    Depth 24\n"
         "    Modes \"" +
         std::to_string(width) + "x" + std::to_string(height) +
         "\"\n"
         "  EndSubSection\n"
         "EndSection\n";
}

}  // namespace

std::optional<std::string> XorgDummyServer::unavailableReason() {
  if (!commandExists("Xorg")) return "Xorg is not installed (package xserver-xorg-core)";
  if (!std::filesystem::exists(dummyDriver))
    return "the dummy video driver is not installed (xserver-xorg-video-dummy)";
  if (geteuid() != 0) return "Xorg on the dummy driver needs root";
  return std::nullopt;
}

XorgDummyServer::XorgDummyServer() : XorgDummyServer(Options{}) {}

XorgDummyServer::XorgDummyServer(Options options) : options_(options) {
  // Thrown before the folder is made, so there is nothing to remove yet.
  if (auto reason = unavailableReason()) throw std::runtime_error(*reason);
  std::string pattern = (std::filesystem::temp_directory_path() / "varnox-xorg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for Xorg");
  folder_ = pattern;
  std::string config = folder_ + "/xorg.conf";
  // The unnamed stream is closed at the end of this statement, so the file is written out before
  // Xorg reads it.
  std::ofstream(config) << configuration(options_.width, options_.height);

  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 20; ++attempt) {
    // 5300 to 9299, clear of the 200 to 5199 that XvfbServer draws from.
    int number = 5300 + static_cast<int>(random() % 4000);
    if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
    std::string display = ":" + std::to_string(number);
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xorg", display, "-config", config, "-logfile", folder_ + "/xorg.log", "-noreset",
                                 "-nolisten", "tcp", "-novtswitch"},
        "", folder_ + "/output.log");
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // A server that exits ends the wait early and the next number is tried; one that hangs costs
    // the full 20 s.
    while (process->running() && std::chrono::steady_clock::now() < deadline) {
      if (servesDisplay(process->pid(), number)) {
        display_ = display;
        process_ = std::move(process);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  // No destructor runs for an object whose constructor throws, so the folder is removed here.
  std::filesystem::remove_all(folder_);
  throw std::runtime_error("Xorg with the dummy driver did not start");
}

// The server is ended first because it logs into the folder. The error_code overload keeps a
// failed removal from throwing out of the destructor.
XorgDummyServer::~XorgDummyServer() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void XorgDummyServer::stop() {
  if (process_) process_->stop();
  process_.reset();
}

}  // namespace varnox::test
