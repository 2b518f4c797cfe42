#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/NetworkNamespace.hpp"
#include "tests/support/pulse/PulseServer.hpp"
#include "tests/support/x11/XvfbServer.hpp"

namespace varnox::test {

// One desktop of a user, made for a test: an X server of 1920×1080, a sound
// server whose only sink is a null sink, and folders of its own for all that
// a program keeps (home, XDG config, data, cache and runtime folders, and a
// download folder named in user-dirs.dirs), optionally in a network
// namespace. Programs started through it see only these, never the
// machine's own display, sound or files. The destructor ends its servers
// and deletes its folders.
class TestDesktop {
 public:
  // Why no desktop can be started here, or nothing when one can.
  static std::optional<std::string> unavailableReason();

  // `netns` names the network namespace its programs run in; empty, they
  // use the machine's own network. Throws std::runtime_error when a server
  // does not come up.
  explicit TestDesktop(std::string netns = "");
  ~TestDesktop();
  TestDesktop(const TestDesktop&) = delete;
  TestDesktop& operator=(const TestDesktop&) = delete;

  // ":<n>", as DISPLAY holds it.
  const std::string& display() const { return x_->display(); }
  // "unix:<socket>", as PULSE_SERVER holds it.
  const std::string& soundServer() const { return sound_->server(); }
  const std::string& netns() const { return netns_; }

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path configFolder() const { return folder_ / "config"; }
  std::filesystem::path dataFolder() const { return folder_ / "data"; }
  std::filesystem::path cacheFolder() const { return folder_ / "cache"; }
  std::filesystem::path runtimeFolder() const { return folder_ / "runtime"; }
  std::filesystem::path downloadFolder() const { return folder_ / "downloads"; }

  // "NAME=value" for each variable that points a program at this desktop.
  std::vector<std::string> environment() const;

  // Starts a program on this desktop: in its environment (and no Wayland
  // display) and its namespace. Its output goes to `logPath` (or nowhere).
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv, const std::string& logPath = "") const;
  // Runs a program on this desktop to completion.
  CommandResult run(const std::vector<std::string>& argv) const;

  // Runs `work` on a thread in this desktop's namespace, so that the sockets
  // it makes use this desktop's network.
  template <typename F>
  std::invoke_result_t<F> runIn(F&& work) const {
    return runInNetworkNamespace(netns_, std::forward<F>(work));
  }

  // The servers themselves, for tests that end one while it is in use.
  XvfbServer& xServer() { return *x_; }
  PulseServer& soundServerProcess() { return *sound_; }

 private:
  std::vector<std::string> withEnvironment(const std::vector<std::string>& argv) const;
  void removeFolder();

  std::string netns_;
  std::filesystem::path folder_;
  std::filesystem::path home_;
  std::unique_ptr<XvfbServer> x_;
  std::unique_ptr<PulseServer> sound_;
};

}  // namespace varnox::test
