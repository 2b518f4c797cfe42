#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "cloud/CloudTimers.hpp"
#include "cloud/VarnoxAccountManager.hpp"
#include "platform/net/InterfaceEnumerator.hpp"
#include "tests/support/cloud/AccountEnvironment.hpp"
#include "tests/support/cloud/StandInCloud.hpp"

// Header only: its includers link the cloud layer themselves.
namespace varnox::testcloud {

// A real account manager on `main`, signed in to the stand-in with e-mail and
// password, its device registered under `role` and its signalling socket
// ready. Throws std::runtime_error when any of that fails. The keychain and
// the interfaces must outlive the manager, which is released on `main` too.
inline std::shared_ptr<VarnoxAccountManager> signedInAccount(platform::MainExecutor& main, StandInCloud& cloud,
                                                             KeychainStore& keychain,
                                                             const platform::InterfaceEnumerator& interfaces,
                                                             const std::string& email, const std::string& password,
                                                             const std::string& role, const std::string& deviceName,
                                                             const std::string& defaultStunServer) {
  VarnoxAccountManager::Environment environment = standInEnvironment(
      main, cloud, keychain, interfaces, std::make_shared<DispatchCloudTimers>(), deviceName, defaultStunServer);

  auto made = std::make_shared<std::promise<std::shared_ptr<VarnoxAccountManager>>>();
  main.post([=, environment = std::move(environment)]() mutable {
    auto manager = VarnoxAccountManager::create(std::move(environment));
    manager->configureLocalPresence(role, role != "viewer", false);
    manager->loginEmail(email, password, [made, manager](std::exception_ptr error) {
      if (error) return made->set_exception(error);
      made->set_value(manager);
    });
  });
  std::shared_ptr<VarnoxAccountManager> manager = made->get_future().get();

  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto ready = std::make_shared<std::promise<bool>>();
    main.post([ready, manager] { ready->set_value(manager->wsConnected.get()); });
    if (ready->get_future().get()) return manager;
    if (std::chrono::steady_clock::now() > giveUp) throw std::runtime_error("the signalling socket never got ready");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace varnox::testcloud
