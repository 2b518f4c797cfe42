#pragma once

#include <memory>
#include <string>
#include <utility>

#include "cloud/CloudTimers.hpp"
#include "cloud/VarnoxAccountManager.hpp"
#include "platform/http/BeastHttpClient.hpp"
#include "platform/http/WebSocketConnection.hpp"
#include "platform/net/InterfaceEnumerator.hpp"
#include "tests/support/cloud/StandInCloud.hpp"

// Header only: its includers link the cloud layer themselves.
namespace varnox::testcloud {

// What an account manager on `main` needs to talk to the stand-in: real HTTP
// and WebSocket clients with the system's trust, the given timers, and a
// Linux desktop named `deviceName`. The keychain and the interfaces must
// outlive the manager.
inline VarnoxAccountManager::Environment standInEnvironment(platform::MainExecutor& main, StandInCloud& cloud,
                                                            KeychainStore& keychain,
                                                            const platform::InterfaceEnumerator& interfaces,
                                                            std::shared_ptr<CloudTimers> timers,
                                                            const std::string& deviceName,
                                                            const std::string& defaultStunServer) {
  VarnoxAccountManager::Environment environment;
  environment.main = &main;
  environment.keychain = &keychain;
  environment.apiBaseURL = cloud.baseUrl();
  environment.defaultStunServer = defaultStunServer;
  environment.http = std::make_shared<platform::BeastHttpClient>();
  environment.webSockets = std::make_shared<platform::WebSocketClient>();
  environment.timers = std::move(timers);
  environment.interfaces = &interfaces;
  environment.device = DeviceDescription{deviceName, "linux", "x86_64", "0.1.0"};
  return environment;
}

}  // namespace varnox::testcloud
