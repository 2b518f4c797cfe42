/*
 * Builds a small routed network out of five namespaces by running ip and nft, and removes it
 * again. The constructor picks the names, makes a temporary folder, clears labs of dead processes
 * and then builds; a failure in those last two steps leads to the same teardown as the destructor.
 * The list of namespaces made so far drives that teardown, so a half-built lab can be removed too.
 * Later calls load further rulesets into the running lab through files in the folder.
 */
#include "tests/support/NatLab.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/ChildProcess.hpp"

namespace varnox::test {
namespace {

// The owner's process id must follow this prefix directly, because deleteAbandonedLabs reads it
// back from the name.
constexpr const char* labPrefix = "vxlab-";

// Namespaces of labs whose process is gone (a test that crashed).
void deleteAbandonedLabs() {
  // With an error code, a missing /run/netns gives an empty loop instead of an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(labPrefix, 0) != 0) continue;
    std::string rest = name.substr(std::string(labPrefix).size());
    // atoi stops at the first character that is no digit, so "vxlab-4711-0-pub" gives 4711. A name
    // without a number gives 0 and is skipped below; kill would take 0 as the caller's process
    // group.
    pid_t owner = static_cast<pid_t>(std::atoi(rest.c_str()));
    // Signal 0 only tests whether the process exists. ESRCH alone proves that it is gone; another
    // error, such as EPERM, leaves the lab in place.
    if (owner <= 0 || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    // A process inside keeps a namespace alive after its name is deleted, so those processes are
    // killed first.
    CommandResult pids = runCommand({"ip", "netns", "pids", name});
    std::istringstream list(pids.output);
    pid_t pid;
    while (list >> pid) ::kill(pid, SIGKILL);
    runCommand({"ip", "netns", "del", name});
  }
}

}  // namespace

std::optional<std::string> NatLab::unavailableReason() {
  if (::geteuid() != 0) return "network namespace tests need root";
  if (!commandExists("ip")) return "iproute2 (ip) is not installed";
  if (!commandExists("nft")) return "nftables (nft) is not installed";
  return std::nullopt;
}

NatLab::NatLab() {
  if (auto reason = unavailableReason()) throw std::runtime_error(*reason);
  // The process id separates test programs and this counter separates labs within one, as in
  // "vxlab-4711-0-" and "vxlab-4711-1-".
  static std::atomic<int> counter{0};
  prefix_ = std::string(labPrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-";
  publicNs_ = prefix_ + "pub";
  routerA_ = prefix_ + "ra";
  routerB_ = prefix_ + "rb";
  hostA_ = prefix_ + "ha";
  hostB_ = prefix_ + "hb";
  // mkdtemp replaces the X characters in place, so it needs a writable string, which then holds
  // the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "varnox-natlab-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  folder_ = pattern;
  // No destructor runs for an object whose constructor throws, so the cleanup has to be called
  // here.
  try {
    deleteAbandonedLabs();
    build();
  } catch (...) {
    teardown();
    throw;
  }
}

NatLab::~NatLab() { teardown(); }

void NatLab::build() {
  for (const std::string& ns : {publicNs_, routerA_, routerB_, hostA_, hostB_}) {
    runChecked({"ip", "netns", "add", ns});
    // Noted before the next command can throw, so that teardown finds this namespace.
    made_.push_back(ns);
    runChecked({"ip", "-n", ns, "link", "set", "lo", "up"});
  }
  // Links are made directly inside their namespaces, so their names only
  // need to be unique there.
  runChecked({"ip", "link", "add", "pa", "netns", publicNs_, "type", "veth", "peer", "name", "wan", "netns", routerA_});
  runChecked({"ip", "link", "add", "pb", "netns", publicNs_, "type", "veth", "peer", "name", "wan", "netns", routerB_});
  runChecked({"ip", "link", "add", "lan", "netns", routerA_, "type", "veth", "peer", "name", "eth", "netns", hostA_});
  runChecked({"ip", "link", "add", "lan", "netns", routerB_, "type", "veth", "peer", "name", "eth", "netns", hostB_});

  struct Address {
    std::string ns, device, cidr;
  };
  // The server address sits on the loopback device of the public namespace, outside both router
  // networks, so each router reaches it through its default route.
  for (const Address& a : std::vector<Address>{{publicNs_, "pa", "198.51.100.1/24"},
                                               {publicNs_, "pb", "203.0.113.1/24"},
                                               {publicNs_, "lo", std::string(serverAddress) + "/32"},
                                               {routerA_, "wan", "198.51.100.2/24"},
                                               {routerA_, "lan", "192.168.10.1/24"},
                                               {routerB_, "wan", "203.0.113.2/24"},
                                               {routerB_, "lan", "192.168.20.1/24"},
                                               {hostA_, "eth", "192.168.10.2/24"},
                                               {hostB_, "eth", "192.168.20.2/24"}}) {
    runChecked({"ip", "-n", a.ns, "addr", "add", a.cidr, "dev", a.device});
    // The loopback devices were already brought up when the namespaces were made.
    if (a.device != "lo") runChecked({"ip", "-n", a.ns, "link", "set", a.device, "up"});
  }
  // A gateway is accepted only when it is reachable over a running link, so routes come after
  // addresses. The public namespace gets no route to the 192.168 networks: replies find a host
  // only through its router's masquerade.
  runChecked({"ip", "-n", routerA_, "route", "add", "default", "via", "198.51.100.1"});
  runChecked({"ip", "-n", routerB_, "route", "add", "default", "via", "203.0.113.1"});
  runChecked({"ip", "-n", hostA_, "route", "add", "default", "via", "192.168.10.1"});
  runChecked({"ip", "-n", hostB_, "route", "add", "default", "via", "192.168.20.1"});
  for (const std::string& ns : {publicNs_, routerA_, routerB_}) {
    // The networking sysctls belong to the namespace of the thread that writes them.
    bool forwarding = runInNetworkNamespace(ns, [] {
      std::ofstream out("/proc/sys/net/ipv4/ip_forward");
      out << "1\n";
      // Pushes the value to the kernel now, so that a refused write shows in the stream state
      // returned next.
      out.flush();
      return static_cast<bool>(out);
    });
    if (!forwarding) throw std::runtime_error("cannot turn on forwarding in " + ns);
  }

  // An unsolicited datagram is dropped before its connection entry is
  // confirmed, so a peer's early probe does not block the later mapping.
  const std::string router = R"(table ip varnox_nat {
  chain postrouting { type nat hook postrouting priority srcnat; policy accept; oifname "wan" masquerade; }
  chain input { type filter hook input priority filter; policy accept; iifname "wan" ct state new drop; }
  chain forward { type filter hook forward priority filter; policy accept; iifname "wan" ct state new drop; }
}
)";
  // One ruleset fits both routers because each calls its public side "wan".
  applyRuleset(routerA_, router);
  applyRuleset(routerB_, router);
  // A host that lists its addresses before its link runs offers no LAN
  // candidate.
  for (const std::string& ns : {hostA_, hostB_}) awaitOperationalLink(ns, "eth");
}

// Loads the text with nft inside the namespace. The inner block closes the file first, so nft
// reads it complete; the counter gives each ruleset a file of its own.
void NatLab::applyRuleset(const std::string& ns, const std::string& ruleset) {
  static std::atomic<int> files{0};
  std::string path = folder_ + "/rules-" + std::to_string(files++) + ".nft";
  {
    std::ofstream out(path);
    out << ruleset;
  }
  runChecked({"nft", "-f", path}, ns);
}

// The servers live in the public namespace itself, so datagrams to them pass its input hook and
// not this forward chain. Two rules are needed, one for each direction.
void NatLab::dropUdpBetweenRouters() {
  applyRuleset(publicNs_, R"(table ip varnox_block {
  chain forward {
    type filter hook forward priority filter; policy accept;
    ip saddr 198.51.100.0/24 ip daddr 203.0.113.0/24 meta l4proto udp drop
    ip saddr 203.0.113.0/24 ip daddr 198.51.100.0/24 meta l4proto udp drop
  }
}
)");
}

std::string NatLab::addUdpLoss(const std::string& ns, int percent) {
  if (percent < 0 || percent > 100) throw std::invalid_argument("loss percent");
  CommandResult links = runCommand({"ip", "-o", "link", "show"}, ns);
  std::vector<std::string> devices;
  std::istringstream lines(links.output);
  std::string line;
  while (std::getline(lines, line)) {
    // In "2: eth@if3: <...", the name starts after the first ": " and ends at "@" or ":", which
    // gives "eth". Veth devices show their peer after the "@".
    std::size_t first = line.find(": ");
    std::size_t second = line.find_first_of("@:", first + 2);
    if (first == std::string::npos || second == std::string::npos) continue;
    std::string device = line.substr(first + 2, second - first - 2);
    if (device != "lo") devices.push_back(device);
  }
  // Netem counts only if it works on all the devices; the first failure ends the loop and leads to
  // nftables.
  bool netem = !devices.empty() && commandExists("tc");
  for (const std::string& device : devices) {
    if (!netem) break;
    netem =
        runCommand({"tc", "qdisc", "add", "dev", device, "root", "netem", "loss", std::to_string(percent) + "%"}, ns)
            .exitCode == 0;
  }
  if (netem) return "netem";
  // Removes netem from devices that took it before another failed, or their datagrams would be
  // dropped by both means. Where there is none the command fails, and its result is ignored.
  for (const std::string& device : devices) runCommand({"tc", "qdisc", "del", "dev", device, "root"}, ns);
  // The random number runs from 0 to 99, so "< 5" matches five values in a hundred, a loss of 5
  // percent.
  std::string rule = "meta l4proto udp numgen random mod 100 < " + std::to_string(percent) + " drop";
  // Datagrams sent from the namespace pass output and those crossing it pass forward, so none
  // meets the rule twice here.
  applyRuleset(ns,
               "table ip varnox_loss {\n"
               "  chain output { type filter hook output priority filter; policy accept; " +
                   rule +
                   "; }\n"
                   "  chain forward { type filter hook forward priority filter; policy accept; " +
                   rule + "; }\n}\n");
  return "nftables";
}

// Uses runCommand, not runChecked, so a command that exits with an error does not stop the rest of
// the cleanup. The list and the folder name are cleared, which leaves a second call nothing to do.
void NatLab::teardown() {
  for (auto ns = made_.rbegin(); ns != made_.rend(); ++ns) {
    CommandResult pids = runCommand({"ip", "netns", "pids", *ns});
    std::istringstream list(pids.output);
    pid_t pid;
    while (list >> pid) ::kill(pid, SIGKILL);
    runCommand({"ip", "netns", "del", *ns});
  }
  made_.clear();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
}

}  // namespace varnox::test
