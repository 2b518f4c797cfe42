#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/cloud/StandInAccounts.hpp"
#include "tests/support/cloud/StandInIdentityProviders.hpp"
#include "tests/support/cloud/StandInRelay.hpp"
#include "tests/support/cloud/web/TestCertificateAuthority.hpp"
#include "tests/support/cloud/web/TestWebServer.hpp"

namespace varnox::testcloud {

// The cloud service as the program relies on it, on loopback: the REST API
// (accounts, tokens, the device registry), the signalling WebSocket hub
// (directory snapshot, presence, device changes, routing of connection
// offers with signed relay grants) and the UDP relay. Over https and wss it
// serves a certificate of its own authority, which tests hand to the client
// as the one to trust.
//
// Every call of the test control API may come from any thread.
class StandInCloud {
 public:
  struct Options {
    bool tls = false;
    // The names the server certificate is issued for.
    std::vector<std::string> certificateHosts{"127.0.0.1", "localhost"};
    std::string listenIp = "127.0.0.1";
    // Inside this network namespace; empty: the test's own.
    std::string netns;
    // 0: a free port.
    std::uint16_t port = 0;
    // The REST API lives under this path ("/api"); the WebSocket is always at "/v1/ws".
    std::string basePath;
    // Handed out in the directory snapshot and "/v1/me"; loopback only in tests.
    std::vector<std::string> stunServers{"127.0.0.1:3478"};
    bool relay = true;
    // Where the relay listens when not beside the service (a network lab's
    // public side); empty: the service's address and namespace.
    std::string relayListenIp;
    std::string relayNetns;
    // Relay grants carry tokens signed with another key, which the relay refuses.
    bool relayGrantsForged = false;
    std::chrono::seconds accessTokenLifetime{3600};
    // The installed client that the stand-in's Google knows, and the
    // redirect it accepts: its reversed-client scheme, then ":/oauth2redirect".
    std::string googleClientId = "1234-standin.apps.googleusercontent.com";
    std::string googleRedirectSchemePrefix = "com.googleusercontent.apps.";
  };

  // One request as it arrived. The path is relative to the base path, still
  // percent-encoded, without its query.
  struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;
    // The bearer token, when the request carried one.
    std::optional<std::string> bearer;
    std::string body;
  };

  StandInCloud();
  explicit StandInCloud(Options options);
  ~StandInCloud();
  StandInCloud(const StandInCloud&) = delete;
  StandInCloud& operator=(const StandInCloud&) = delete;

  // "http://127.0.0.1:<port>" (https with TLS) followed by the base path.
  std::string baseUrl() const;
  std::uint16_t port() const { return port_; }
  // The authority of the server certificate (empty without TLS).
  std::string authorityPem() const;
  StandInRelay* relay() { return relay_.get(); }
  const Options& options() const { return options_; }

  // Google's endpoints, served at the stand-in's root.
  std::string googleAuthorizationEndpoint() const;
  std::string googleTokenEndpoint() const;

  // The browser user and the outcomes of Google and of the Apple start page.
  void changeIdentityProviders(const std::function<void(StandInIdentityProviders&)>& change);
  int googleTokenRequests() const;

  // An account made as a sign-up makes it; returns its first sign-in.
  CloudAuthResponse createAccount(const std::string& email, const std::string& password,
                                  const std::optional<std::string>& name = std::nullopt);
  // The devices an account has registered, as "/v1/me" lists them.
  std::vector<CloudDevice> devicesOf(const std::string& userId) const;

  // Test control. A route is a method and a path relative to the base path;
  // a path ending in "*" matches every path that begins with the rest.
  void expireAccessTokens();
  // What the next snapshots and "/v1/me" replies list as STUN servers.
  void setStunServers(std::vector<std::string> servers);
  // The next `times` requests of the route (all of them for -1) get this
  // status with {"error": {"message": message}}, or with `rawBody` when set.
  void failRoute(const std::string& method, const std::string& path, unsigned status, const std::string& message,
                 int times = -1, std::optional<std::string> rawBody = std::nullopt);
  void clearFailures();
  // The route answers only after this long.
  void addLatency(const std::string& method, const std::string& path, std::chrono::milliseconds delay);
  // Requests of the route wait, unanswered, until the route is released.
  void holdRoute(const std::string& method, const std::string& path);
  void releaseRoute(const std::string& method, const std::string& path);
  // Requests of the route that are waiting now.
  int heldCount(const std::string& method, const std::string& path) const;

  std::vector<RecordedRequest> requests() const;
  int requestCount(const std::string& method, const std::string& path) const;
  void clearRequests();

  // Closes the TCP connection of every WebSocket (of one device), without a close frame.
  void dropSockets();
  void dropSocketsOf(const std::string& deviceId);
  // Sends any text or bytes to every socket of a device, as the hub would.
  void sendRaw(const std::string& deviceId, const std::string& text);
  void sendBinary(const std::string& deviceId, const std::string& bytes);
  // While held, new sockets get no directory snapshot; releasing sends each
  // waiting socket its snapshot as the directory is then.
  void holdSnapshots();
  void releaseSnapshots();
  // While set, the hub sends a viewer its offer's acknowledgement only after
  // the host's answer, so that the answer comes first.
  void acknowledgeOffersAfterAnswers(bool after);
  // The text messages the hub received from a device, in order.
  std::vector<std::string> receivedFrom(const std::string& deviceId) const;
  // Sockets of the device that are open (snapshot sent or not).
  int openSockets(const std::string& deviceId) const;

  struct Service;

 private:
  Options options_;
  std::unique_ptr<testweb::TestCertificateAuthority> authority_;
  std::unique_ptr<StandInRelay> relay_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<testweb::TestWebServer> web_;
  std::uint16_t port_ = 0;
};

}  // namespace varnox::testcloud
