// The stand-in cloud as a program: REST, signalling and relay on this
// computer, for running two instances of the program against each other.
//
//   varnox-standin-cloud [--port N] [--listen IP] [--base-path /api]
//                        [--stun HOST:PORT]... [--tls CA-FILE]
//
// With --tls it serves https and wss and writes the certificate authority to
// trust to CA-FILE. It runs until interrupted.

#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/cloud/StandInCloud.hpp"

namespace {

int usage() {
  std::cerr << "usage: varnox-standin-cloud [--port N] [--listen IP] [--base-path /api] [--stun HOST:PORT]... "
               "[--tls CA-FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  varnox::testcloud::StandInCloud::Options options;
  std::string authorityFile;
  std::vector<std::string> stun;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool hasValue = i + 1 < args.size();
    if (args[i] == "--port" && hasValue) {
      options.port = static_cast<std::uint16_t>(std::stoul(args[++i]));
    } else if (args[i] == "--listen" && hasValue) {
      options.listenIp = args[++i];
    } else if (args[i] == "--base-path" && hasValue) {
      options.basePath = args[++i];
    } else if (args[i] == "--stun" && hasValue) {
      stun.push_back(args[++i]);
    } else if (args[i] == "--tls" && hasValue) {
      options.tls = true;
      authorityFile = args[++i];
    } else {
      return usage();
    }
  }
  if (!stun.empty()) options.stunServers = stun;
  options.certificateHosts = {options.listenIp, "localhost"};

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  varnox::testcloud::StandInCloud cloud(options);
  if (options.tls) {
    std::ofstream(authorityFile) << cloud.authorityPem();
    std::cout << "certificate authority: " << authorityFile << "\n";
  }
  std::cout << "base URL: " << cloud.baseUrl() << "\n";
  if (cloud.relay()) std::cout << "relay: " << cloud.relay()->endpoint() << "\n";
  std::cout << "export VARNOX_CLOUD_API_BASE_URL=" << cloud.baseUrl() << std::endl;

  int received = 0;
  sigwait(&stopSignals, &received);
  return 0;
}
