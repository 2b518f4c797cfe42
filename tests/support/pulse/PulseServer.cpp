/*
 * Runs a private PulseAudio daemon as a child process and holds the constructor back until a real
 * client can open a playback stream on it. The temporary folder holds the socket, the log and the
 * daemon's home, and outlives stop() until the destructor removes it.
 */
#include "tests/support/pulse/PulseServer.hpp"

#include <pulse/simple.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace varnox::test {
namespace {

using namespace std::chrono_literals;

// Opening a stream, rather than just connecting, also shows that the daemon has a sink to play to.
bool accepts(const std::string& server) {
  pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48000, 2};
  int error = 0;
  pa_simple* probe =
      pa_simple_new(server.c_str(), "probe", PA_STREAM_PLAYBACK, nullptr, "probe", &format, nullptr, nullptr, &error);
  if (probe == nullptr) return false;
  pa_simple_free(probe);
  return true;
}

}  // namespace

std::optional<std::string> PulseServer::unavailableReason() {
  if (!commandExists("pulseaudio")) return "pulseaudio is not installed (package pulseaudio)";
  return std::nullopt;
}

PulseServer::PulseServer() {
  if (auto reason = unavailableReason()) throw std::runtime_error(*reason);
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/varnox-pulse-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no folder for the sound server");
  folder_ = pattern;
  // Must name the same path as the socket argument of the protocol module below.
  server_ = "unix:" + folder_ + "/native";
  // Its own home, runtime and configuration folders, no session bus and no
  // X display to find one through: only what this daemon makes is used.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"env", "-u", "DISPLAY", "HOME=" + folder_, "XDG_RUNTIME_DIR=" + folder_,
                               "XDG_CONFIG_HOME=" + folder_ + "/config",
                               "DBUS_SESSION_BUS_ADDRESS=disabled:", "pulseaudio", "-n", "--daemonize=no",
                               "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                               "-L", std::string("module-null-sink sink_name=") + sinkName + " rate=48000 channels=2",
                               "-L", "module-native-protocol-unix socket=" + folder_ + "/native auth-anonymous=1"},
      "", folder_ + "/log.txt");
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Gives up early if the daemon exits, instead of waiting out the ten seconds.
  while (process_->running() && std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(folder_ + "/native") && accepts(server_)) return;
    std::this_thread::sleep_for(20ms);
  }
  stop();
  throw std::runtime_error("the sound server did not start");
}

PulseServer::~PulseServer() {
  stop();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

// Can be called again: the reset leaves a null pointer, so the destructor's call does nothing
// after an explicit stop.
void PulseServer::stop() {
  if (process_) process_->stop();
  process_.reset();
}

}  // namespace varnox::test
