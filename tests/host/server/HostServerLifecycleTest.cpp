/*
 * Checks how the host server starts, refuses to start, pauses and resumes, and that its virtual
 * display setting is stored. The tests call the server on the main thread, compare the state it
 * publishes, and use real sockets to occupy a port or probe one. Most go through the harness; the
 * test with an occupied media port builds its own setup, because the harness asks for any free
 * port.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "host/server/HostTexts.hpp"
#include "platform/base/UniqueFd.hpp"
#include "tests/host/server/HostServerHarness.hpp"

namespace varnox::test {
namespace {

// A UDP socket holding a port, so that the server cannot take it.
platform::UniqueFd udpPortHolder(std::uint16_t& port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in any{};
  // Port and address stay zero, so the system picks a free port and binds it on every local IPv4
  // address.
  any.sin_family = AF_INET;
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any);
  // Reading the bound address back is the only way to learn which port was picked.
  socklen_t length = sizeof any;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&any), &length);
  port = ntohs(any.sin_port);
  // The port stays taken for as long as the caller keeps this descriptor.
  return fd;
}

// The system completes a connection once a socket listens, so true proves an open listener, not
// that the server has handled the connection. The probe closes on return.
bool acceptsConnections(std::uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in host{};
  host.sin_family = AF_INET;
  host.sin_port = htons(port);
  host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&host), sizeof host) == 0;
}

TEST(HostServerLifecycleTest, StartsListeningOnThePortsItReallyTook) {
  HostServerHarness host;
  EXPECT_EQ(host.server->lastStatusNote().get(), "Stopped");
  EXPECT_FALSE(host.server->isListening().get());
  host.startListening();
  const std::uint16_t port = onMain([&] { return host.server->controlPort(); });
  EXPECT_NE(port, 0);
  EXPECT_NE(onMain([&] { return host.server->mediaPort(); }), 0);
  EXPECT_EQ(host.server->lastStatusNote().get(), "Listening on LAN :" + std::to_string(port));
  EXPECT_TRUE(acceptsConnections(port));
  EXPECT_EQ(host.server->hostFingerprint().get().size(), 19u);
}

TEST(HostServerLifecycleTest, ASecondStartWhileStartingOrListeningOpensNothing) {
  HostServerHarness host;
  // Both starts run in one turn of the main thread, before the ready report.
  const auto ports = onMain([&] {
    host.server->start();
    // The port is already known here, before the server reports that it is listening.
    const std::uint16_t first = host.server->controlPort();
    host.server->start();
    return std::pair{first, host.server->controlPort()};
  });
  // With any free port allowed, opening a second listener would normally give another number, so
  // equal ports show the first was kept.
  EXPECT_EQ(ports.first, ports.second);
  ASSERT_TRUE(eventually([&] { return host.server->isListening().get(); }));
  onMain([&] { host.server->start(); });
  EXPECT_EQ(onMain([&] { return host.server->controlPort(); }), ports.first);
  EXPECT_EQ(host.server->lastStatusNote().get(), "Listening on LAN :" + std::to_string(ports.first));
}

TEST(HostServerLifecycleTest, AMediaPortInUseLeavesTheServerNotListeningAtAll) {
  std::uint16_t taken = 0;
  platform::UniqueFd holder = udpPortHolder(taken);
  ScratchFolder folder;
  KeychainStore keychain(std::make_shared<platform::FileSecretStore>(folder.path() / "secrets"));
  platform::DefaultsStore defaults(folder.path() / "defaults.json");
  platform::FixedInterfaces interfaces({});
  HostServer::Setup setup;
  setup.main = &testMain();
  setup.keychain = &keychain;
  setup.defaults = &defaults;
  setup.controlPort = ListenPort::anyFree();
  // A fixed port forces the clash; with any free port the server would simply take another.
  setup.mediaPort = ListenPort::fixed(taken);
  setup.interfaces = &interfaces;
  auto server = onMain([&] { return HostServer::create(std::move(setup)); });

  onMain([&] { server->start(); });
  // Read without waiting, so the failure must be published before start returns.
  EXPECT_EQ(server->lastStatusNote().get(), "Failed starting host: Address already in use");
  EXPECT_FALSE(server->isListening().get());
  // Zero shows that no control port is kept when only the media port fails.
  EXPECT_EQ(onMain([&] { return server->controlPort(); }), 0);

  // Once the port is free, a new start listens.
  holder.reset();
  onMain([&] { server->start(); });
  EXPECT_TRUE(eventually([&] { return server->isListening().get(); }));
  // The same server object still asks for its fixed port, so the earlier failure did not change
  // its setup.
  EXPECT_EQ(onMain([&] { return server->mediaPort(); }), taken);
  // No harness cleans up here, so the server is stopped and released on the main thread while the
  // stores and interfaces it points to still exist.
  onMain([&] {
    server->stop();
    server.reset();
  });
}

TEST(HostServerLifecycleTest, StopClosesTheListenersAndPausesAndAStartResumes) {
  HostServerHarness host;
  host.startListening();
  const std::uint16_t port = onMain([&] { return host.server->controlPort(); });
  onMain([&] {
    host.server->startPairingWindow(300);
    host.server->stop();
  });
  // These checks do not poll: once stop has returned, the state and the closed port must already
  // show.
  EXPECT_FALSE(host.server->isListening().get());
  EXPECT_EQ(host.server->lastStatusNote().get(), "Remote access paused");
  EXPECT_FALSE(acceptsConnections(port));
  // The pairing window survives a pause.
  EXPECT_TRUE(host.server->activePairingPin().get().has_value());
  // Only listening is awaited; the port is not compared, since a new start may take a different
  // free one.
  host.startListening();
}

TEST(HostServerLifecycleTest, EveryVirtualDisplayAssignmentIsStored) {
  HostServerHarness host;
  EXPECT_FALSE(host.server->useVirtualDisplay().get());
  // This assigns the value the setting already has, so a setter that skipped unchanged values
  // would store nothing.
  onMain([&] { host.server->setUseVirtualDisplay(false); });
  EXPECT_EQ(host.defaults.boolean(HostServer::useVirtualDisplayKey), false);
  onMain([&] { host.server->setUseVirtualDisplay(true); });
  EXPECT_EQ(host.defaults.boolean(HostServer::useVirtualDisplayKey), true);
  EXPECT_TRUE(host.server->useVirtualDisplay().get());
}

}  // namespace
}  // namespace varnox::test
