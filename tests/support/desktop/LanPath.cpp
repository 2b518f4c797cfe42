#include "tests/support/desktop/LanPath.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/desktop/UdpProbe.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* pathPrefix = "vxdesk-";
// The loss pattern repeats after this many datagrams; a percent is ten of them.
constexpr int lossCycle = 1000;

void endProcessesAndDelete(const std::string& ns) {
  CommandResult pids = runCommand({"ip", "netns", "pids", ns});
  std::istringstream list(pids.output);
  pid_t pid;
  while (list >> pid) ::kill(pid, SIGKILL);
  runCommand({"ip", "netns", "del", ns});
}

// The namespaces of paths, by the process that made them.
template <typename F>
void forEachPath(F&& visit) {
  std::error_code error;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(pathPrefix, 0) == 0) names.push_back(std::move(name));
  }
  for (const std::string& name : names)
    visit(name, static_cast<pid_t>(std::atoi(name.c_str() + std::string(pathPrefix).size())));
}

// Namespaces of paths whose process is gone (a test that crashed).
void deleteAbandonedPaths() {
  forEachPath([](const std::string& name, pid_t owner) {
    if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) endProcessesAndDelete(name);
  });
}

// A tap device has its carrier once a program holds it open.
bool carrierUp(const std::string& ns, const std::string& device) {
  CommandResult shown = runCommand({"ip", "-o", "link", "show", "dev", device}, ns);
  return shown.exitCode == 0 && shown.output.find("LOWER_UP") != std::string::npos;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `count` distinct places in the loss cycle, drawn from `random` with a
// partial Fisher-Yates shuffle written out here, so that a seed gives the
// same pattern whichever standard library draws the numbers.
std::string lossSlots(int count, std::mt19937& random) {
  std::vector<int> slots(lossCycle);
  for (int i = 0; i < lossCycle; ++i) slots[static_cast<std::size_t>(i)] = i;
  std::string set;
  for (int i = 0; i < count; ++i) {
    auto pick = static_cast<std::size_t>(i + static_cast<int>(random() % static_cast<unsigned>(lossCycle - i)));
    std::swap(slots[static_cast<std::size_t>(i)], slots[pick]);
    set += (i == 0 ? "" : ", ") + std::to_string(slots[static_cast<std::size_t>(i)]);
  }
  return set;
}

std::string quoted(const std::string& path) {
  if (path.find('\'') != std::string::npos) throw std::runtime_error("unusable folder name " + path);
  return "'" + path + "'";
}

}  // namespace

std::optional<std::string> LanPath::unavailableReason(const Options& options) {
  if (::geteuid() != 0) return "network namespace tests need root";
  if (!commandExists("ip")) return "iproute2 (ip) is not installed";
  if (!commandExists("nft")) return "nftables (nft) is not installed";
  if (options.delayMs > 0) {
    if (!commandExists("vde_switch") || !commandExists("wirefilter")) return "vde2 is not installed (package vde2)";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "no /dev/net/tun for tap devices";
  }
  return std::nullopt;
}

void LanPath::deleteThisProcessPaths() {
  forEachPath([self = ::getpid()](const std::string& name, pid_t owner) {
    if (owner == self) endProcessesAndDelete(name);
  });
}

LanPath::LanPath(Options options) : options_(options) {
  if (options_.delayMs < 0 || options_.jitterMs < 0 || options_.jitterMs > options_.delayMs)
    throw std::invalid_argument("a path's jitter must lie between zero and its delay");
  if (auto reason = unavailableReason(options_)) throw std::runtime_error(*reason);
  static std::atomic<int> counter{0};
  std::string prefix = std::string(pathPrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-";
  hostNs_ = prefix + "host";
  viewerNs_ = prefix + "viewer";
  if (options_.delayMs > 0) wireNs_ = prefix + "wire";
  std::string pattern = (std::filesystem::temp_directory_path() / "varnox-lanpath-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  folder_ = pattern;
  try {
    deleteAbandonedPaths();
    build();
    if (!wireNs_.empty()) startWire();
    // A host that lists its addresses before its link runs names no LAN
    // address and offers loopback instead.
    for (Side side : {Side::host, Side::viewer}) awaitOperationalLink(ns(side), device);
  } catch (...) {
    teardown();
    throw;
  }
}

LanPath::~LanPath() { teardown(); }

void LanPath::build() {
  std::vector<std::string> namespaces{hostNs_, viewerNs_};
  if (!wireNs_.empty()) namespaces.push_back(wireNs_);
  for (const std::string& ns : namespaces) {
    runChecked({"ip", "netns", "add", ns});
    made_.push_back(ns);
    runChecked({"ip", "-n", ns, "link", "set", "lo", "up"});
  }
  // Links are made directly inside their namespaces, so their names only
  // need to be unique there.
  if (wireNs_.empty()) {
    runChecked(
        {"ip", "link", "add", device, "netns", hostNs_, "type", "veth", "peer", "name", device, "netns", viewerNs_});
  } else {
    runChecked(
        {"ip", "link", "add", device, "netns", hostNs_, "type", "veth", "peer", "name", "host", "netns", wireNs_});
    runChecked(
        {"ip", "link", "add", device, "netns", viewerNs_, "type", "veth", "peer", "name", "viewer", "netns", wireNs_});
    for (const std::string side : {"host", "viewer"}) {
      runChecked({"ip", "-n", wireNs_, "tuntap", "add", "tap-" + side, "mode", "tap"});
      runChecked({"ip", "-n", wireNs_, "link", "add", "br-" + side, "type", "bridge"});
      for (const std::string& port : {side, "tap-" + side}) {
        runChecked({"ip", "-n", wireNs_, "link", "set", port, "master", "br-" + side});
        runChecked({"ip", "-n", wireNs_, "link", "set", port, "up"});
      }
      runChecked({"ip", "-n", wireNs_, "link", "set", "br-" + side, "up"});
    }
  }
  for (Side side : {Side::host, Side::viewer}) {
    runChecked({"ip", "-n", ns(side), "addr", "add", address(side) + "/24", "dev", device});
    runChecked({"ip", "-n", ns(side), "link", "set", device, "up"});
  }
}

void LanPath::startWire() {
  const std::string sockets = folder_ + "/vde";
  // Both programs read commands from standard input and end at its end: a
  // FIFO opened for reading and writing never ends.
  const std::string console = folder_ + "/console";
  if (::mkfifo(console.c_str(), 0600) != 0) throw std::runtime_error("cannot make the wire's console FIFO");
  hub_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{
          "sh", "-c", "exec vde_switch --hub --tap tap-host --sock " + quoted(sockets) + " 0<>" + quoted(console)},
      wireNs_, folder_ + "/vde_switch.log");
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(sockets + "/ctl")) {
    if (!hub_->running() || std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("vde_switch did not start: " + readFile(folder_ + "/vde_switch.log"));
    std::this_thread::sleep_for(10ms);
  }
  std::string delay = std::to_string(options_.delayMs);
  if (options_.jitterMs > 0) delay += "+" + std::to_string(options_.jitterMs) + "U";
  std::string command = "exec wirefilter -v " + quoted(sockets + ":tap://tap-viewer") + " -d " + delay;
  if (options_.reorder) command += " -N";
  wirefilter_ = std::make_unique<ChildProcess>(std::vector<std::string>{"sh", "-c", command + " 0<>" + quoted(console)},
                                               wireNs_, folder_ + "/wirefilter.log");
  while (!carrierUp(wireNs_, "tap-host") || !carrierUp(wireNs_, "tap-viewer")) {
    if (!hub_->running() || !wirefilter_->running() || std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the delaying wire did not start: " + readFile(folder_ + "/wirefilter.log"));
    std::this_thread::sleep_for(10ms);
  }
  // A carrier only says that the programs hold their taps. A datagram that
  // crossed each way shows that frames pass, and leaves each side knowing
  // the other's link address, so the first connection of a test does not
  // start with a neighbour lookup across the wire.
  UdpProbe host = UdpProbe::openIn(hostNs_);
  UdpProbe viewer = UdpProbe::openIn(viewerNs_);
  for (std::uint32_t number = 0;; ++number) {
    viewer.send(number, UdpProbe::at(address(Side::host), host.port()));
    if (auto there = host.receive(20ms)) {
      host.send(there->number, UdpProbe::at(address(Side::viewer), viewer.port()));
      if (viewer.receive(200ms)) return;
    }
    if (!hub_->running() || !wirefilter_->running() || std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the delaying wire carries no datagrams: " + readFile(folder_ + "/wirefilter.log"));
  }
}

void LanPath::applyRuleset(const std::string& ns, const std::string& ruleset) {
  std::string path = folder_ + "/rules-" + std::to_string(rulesets_++) + ".nft";
  {
    std::ofstream out(path);
    out << ruleset;
  }
  runChecked({"nft", "-f", path}, ns);
}

void LanPath::setLoss(int percent, std::uint32_t seed) {
  if (percent < 0 || percent > 100) throw std::invalid_argument("loss percent");
  std::mt19937 random(seed);
  for (Side side : {Side::host, Side::viewer}) {
    // One transaction: the table is made if missing, so that it can always
    // be deleted, then made again with the new pattern.
    std::string ruleset = "table ip varnox_loss {}\ndelete table ip varnox_loss\n";
    std::string slots = lossSlots(percent * lossCycle / 100, random);
    if (percent > 0)
      ruleset +=
          "table ip varnox_loss {\n  chain output { type filter hook output priority filter; policy accept; "
          "oifname \"" +
          std::string(device) + "\" meta l4proto udp numgen inc mod " + std::to_string(lossCycle) + " { " + slots +
          " } drop; }\n}\n";
    applyRuleset(ns(side), ruleset);
  }
}

void LanPath::setBlocked(bool blocked) {
  std::string ruleset = "table ip varnox_block {}\ndelete table ip varnox_block\n";
  if (blocked)
    ruleset +=
        "table ip varnox_block {\n"
        "  chain output { type filter hook output priority filter; policy accept; oifname \"" +
        std::string(device) +
        "\" drop; }\n"
        "  chain input { type filter hook input priority filter; policy accept; iifname \"" +
        std::string(device) + "\" drop; }\n}\n";
  for (Side side : {Side::host, Side::viewer}) applyRuleset(ns(side), ruleset);
}

void LanPath::teardown() {
  if (wirefilter_) wirefilter_->stop();
  if (hub_) hub_->stop();
  wirefilter_.reset();
  hub_.reset();
  for (auto ns = made_.rbegin(); ns != made_.rend(); ++ns) endProcessesAndDelete(*ns);
  made_.clear();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
}

}  // namespace varnox::test
