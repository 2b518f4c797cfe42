// The real host server of this machine as a small program: capturer,
// encoder, audio, cursor, input injector and clipboard on the X display it is
// given, its stores in the user's XDG folders, and a pairing window open from
// the start. It prints one JSON line on standard output:
//
//   {"pairing_link": "varnox://pair?...", "pin": "123456", "control_port": N, "media_port": M}
//
// and serves until SIGINT or SIGTERM. SIGUSR1 opens a new pairing window and
// prints its line (a pairing PIN works once).
//
//   varnox-test-host [--display :N] [--sound-server SERVER] [--control-port N] [--media-port N]
//                    [--lan] [--access-pin PIN] [--pairing-seconds S] [--virtual-display]
//                    [--dispatch-threads N]
//
// Without arguments: free ports, a pairing link naming loopback, the display
// in DISPLAY and the user's sound server. --lan names this machine's first
// LAN address in the link instead; a port of 0 is the production port.
// --dispatch-threads sizes the pool that runs every queue (the program's
// own size otherwise), so that a test can see what a small machine does.

#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/signal_set.hpp>
#include <nlohmann/json.hpp>

#include "core/store/KeychainStore.hpp"
#include "host/server/HostServer.hpp"
#include "host/server/SystemHostMediaFactory.hpp"
#include "platform/dispatch/DispatchPool.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "platform/net/InterfaceEnumerator.hpp"

namespace {

using namespace std::chrono_literals;

struct Arguments {
  std::string display;
  std::string soundServer;
  std::optional<std::uint16_t> controlPort;
  std::optional<std::uint16_t> mediaPort;
  bool lan = false;
  std::optional<std::string> accessPin;
  double pairingSeconds = 300;
  bool virtualDisplay = false;
  unsigned dispatchThreads = 0;
};

int usage(const std::string& why) {
  std::cerr << "varnox-test-host: " << why
            << "\nusage: varnox-test-host [--display :N] [--sound-server SERVER] [--control-port N] "
               "[--media-port N] [--lan] [--access-pin PIN] [--pairing-seconds S] [--virtual-display] "
               "[--dispatch-threads N]\n";
  return 2;
}

// A whole decimal number from 0 to `limit`.
std::optional<unsigned> numberOf(const std::string& text, unsigned limit) {
  try {
    std::size_t used = 0;
    unsigned long value = std::stoul(text, &used);
    if (used != text.size() || value > limit) return std::nullopt;
    return static_cast<unsigned>(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Arguments> parse(const std::vector<std::string>& args, std::string& why) {
  Arguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    const bool hasValue = i + 1 < args.size();
    if (name == "--lan") {
      parsed.lan = true;
    } else if (name == "--virtual-display") {
      parsed.virtualDisplay = true;
    } else if (!hasValue) {
      why = "unknown option or missing value: " + name;
      return std::nullopt;
    } else if (name == "--display") {
      parsed.display = args[++i];
    } else if (name == "--sound-server") {
      parsed.soundServer = args[++i];
    } else if (name == "--control-port" || name == "--media-port") {
      std::optional<unsigned> port = numberOf(args[++i], 65535);
      if (!port) {
        why = "not a port: " + args[i];
        return std::nullopt;
      }
      (name == "--control-port" ? parsed.controlPort : parsed.mediaPort) = static_cast<std::uint16_t>(*port);
    } else if (name == "--access-pin") {
      parsed.accessPin = args[++i];
    } else if (name == "--pairing-seconds") {
      try {
        parsed.pairingSeconds = std::stod(args[++i]);
      } catch (const std::exception&) {
        parsed.pairingSeconds = 0;
      }
      if (!(parsed.pairingSeconds > 0)) {
        why = "not a number of seconds: " + args[i];
        return std::nullopt;
      }
    } else if (name == "--dispatch-threads") {
      std::optional<unsigned> count = numberOf(args[++i], 64);
      if (!count || *count == 0) {
        why = "not a number of threads from 1 to 64: " + args[i];
        return std::nullopt;
      }
      parsed.dispatchThreads = *count;
    } else {
      why = "unknown option: " + name;
      return std::nullopt;
    }
  }
  return parsed;
}

varnox::ListenPort listenPort(const std::optional<std::uint16_t>& given) {
  return given ? varnox::ListenPort::fixed(*given) : varnox::ListenPort::anyFree();
}

// Opens a pairing window and prints its line; on the main thread.
void announcePairing(varnox::HostServer& server, double seconds) {
  server.startPairingWindow(seconds);
  nlohmann::ordered_json line{{"pairing_link", server.activePairingURI().get().value_or("")},
                              {"pin", server.activePairingPin().get().value_or("")},
                              {"control_port", server.controlPort()},
                              {"media_port", server.mediaPort()}};
  std::cout << line.dump() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  std::optional<Arguments> args = parse(std::vector<std::string>(argv + 1, argv + argc), why);
  if (!args) return usage(why);
  if (args->dispatchThreads != 0) varnox::platform::DispatchPool::chooseSharedThreadCount(args->dispatchThreads);

  // Never destroyed: sessions' queues may still post to it while the process ends.
  auto* main = new varnox::platform::AsioMainExecutor;
  static const varnox::platform::FixedInterfaces loopbackOnly(std::vector<varnox::platform::InterfaceAddress>{});

  auto media = std::make_shared<varnox::SystemHostMediaFactory>(
      *main, varnox::SystemHostMediaFactory::Options{args->display, args->soundServer});
  varnox::HostServer::Setup setup = varnox::HostServer::Setup::forThisComputer(*main, nullptr, media);
  setup.controlPort = listenPort(args->controlPort);
  setup.mediaPort = listenPort(args->mediaPort);
  if (!args->lan) setup.interfaces = &loopbackOnly;
  // A test machine has no session manager to ask for staying awake.
  setup.keepAwake = nullptr;
  std::shared_ptr<varnox::HostServer> server = varnox::HostServer::create(std::move(setup));

  bool stopping = false;
  int exitCode = 0;
  boost::asio::signal_set stopSignals(main->context(), SIGINT, SIGTERM);
  boost::asio::signal_set pairSignal(main->context(), SIGUSR1);
  std::function<void()> awaitPairSignal = [&] {
    pairSignal.async_wait([&](const boost::system::error_code& error, int) {
      if (error) return;
      announcePairing(*server, args->pairingSeconds);
      awaitPairSignal();
    });
  };
  stopSignals.async_wait([&](const boost::system::error_code& error, int) {
    if (!error) stopping = true;
  });

  main->post([&] {
    server->setUseVirtualDisplay(args->virtualDisplay);
    if (args->accessPin) {
      try {
        server->setAccessPin(*args->accessPin);
      } catch (const std::exception& error) {
        std::cerr << "varnox-test-host: the access PIN was refused: " << error.what() << "\n";
        exitCode = 1;
        stopping = true;
        return;
      }
    } else {
      server->clearAccessPin();
    }
    server->start();
  });
  const bool listening =
      main->runUntil([&] { return stopping || server->isListening().get(); }, std::chrono::seconds(30));
  if (stopping || !listening) {
    if (exitCode == 0 && !stopping) {
      std::cerr << "varnox-test-host: the server did not start: " << server->lastStatusNote().get() << "\n";
      exitCode = 1;
    }
  } else {
    announcePairing(*server, args->pairingSeconds);
    awaitPairSignal();
    std::cerr << "varnox-test-host: " << server->lastStatusNote().get() << std::endl;
    while (!main->runUntil([&] { return stopping; }, std::chrono::hours(1))) {
    }
  }
  stopSignals.cancel();
  pairSignal.cancel();
  // The server is touched on its main thread only, also while it stops;
  // what the stop posts (sessions ending, listeners closing) runs before the
  // process ends.
  main->post([&] {
    server->stop();
    server.reset();
  });
  main->runFor(300ms);
  return exitCode;
}
