#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "cloud/AppleSignInCallback.hpp"
#include "cloud/QueryItems.hpp"
#include "platform/base/UniqueFd.hpp"
#include "tests/cloud/CloudTestFixture.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;
using Providers = testcloud::StandInIdentityProviders;

// Success becomes an empty string, so a sign-in that succeeds where an error was expected shows up
// as a plain mismatch of messages.
std::string messageOf(const std::exception_ptr& failure) { return failure ? failureMessage(failure) : ""; }

// A client of the loopback listener, as a browser or anything else on this computer.
platform::UniqueFd connectTo(std::uint16_t port) {
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // A refused connection gives an empty descriptor, which the time-out test uses to tell that the
  // port is closed.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return socket;
}

// Everything the listener sends until it closes the connection (bounded by a generous limit).
std::string readToEnd(int socket) {
  std::string received;
  char buffer[4096];
  pollfd watched{socket, POLLIN, 0};
  // The 20 seconds bound each wait for data, not the whole read. An orderly close and a receive
  // error both end the loop, so the caller gets whatever arrived before.
  while (::poll(&watched, 1, 20'000) > 0) {
    ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return received;
}

class AppleSignInTest : public CloudTest {
 protected:
  // Every manager made here uses the keychain named desk, so a test can store a sign-in there
  // before calling this.
  std::shared_ptr<VarnoxAccountManager> manager(AppleListenerTimings timings = {}) {
    return makeManager(keychainNamed("desk"),
                       [&](VarnoxAccountManager::Environment& settings) { settings.appleListener = timings; });
  }

  void startSignIn(VarnoxAccountManager& account, bool link = false) {
    // Without this reset, finish() would return the outcome of an earlier attempt at once. The
    // link flag is captured by value because the posted work runs after this function has
    // returned.
    failure.reset();
    main.post([&, link] {
      auto finished = [&](std::exception_ptr outcome) { failure = outcome; };
      if (link) {
        account.linkAppleWeb(finished);
      } else {
        account.signInWithAppleWeb(finished);
      }
    });
  }
  std::exception_ptr finish() {
    EXPECT_TRUE(runUntil([&] { return failure.has_value(); }));
    return failure.value_or(nullptr);
  }

  // The listener's port and the attempt's state, from the start page's address.
  std::pair<std::uint16_t, std::string> startedAttempt() {
    // The wait ends as soon as any page has been opened, so this suits the first attempt of a
    // test.
    EXPECT_TRUE(runUntil([&] { return !browser->opened().empty(); }));
    std::vector<QueryItem> items = queryItemsOf(browser->opened().back()).value();
    return {static_cast<std::uint16_t>(std::stoi(*firstQueryItem(items, "port")->value)),
            *firstQueryItem(items, "state")->value};
  }

  // Empty while the attempt runs, a null pointer once it has succeeded, and the error once it has
  // failed.
  std::optional<std::exception_ptr> failure;
};

TEST_F(AppleSignInTest, TheStartPageSendsTheBrowserBackToTheListenerAndTheCloudSignsIn) {
  auto account = manager();
  startSignIn(*account);
  EXPECT_EQ(finish(), nullptr);
  EXPECT_TRUE(account->isSignedIn());
  EXPECT_FALSE(account->isBusy.get());
  EXPECT_EQ(account->user.get()->linked_providers, std::optional<std::vector<std::string>>({"apple"}));
  EXPECT_EQ(account->user.get()->name, std::optional<std::string>("Ada A"));

  std::string start = browser->opened().at(0);
  EXPECT_TRUE(start.starts_with(cloud.baseUrl() + "/v1/auth/apple/start?port="));
  std::vector<QueryItem> items = queryItemsOf(start).value();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "port");
  EXPECT_EQ(items[1].name, "state");
  EXPECT_EQ(items[1].value->size(), 32u);

  ASSERT_EQ(browser->pages().size(), 1u);
  FakeBrowser::Page page = browser->pages()[0];
  EXPECT_EQ(page.status, 200u);
  // The announced length has to match the bytes of the body, so a change to the page's text
  // changes both numbers.
  EXPECT_EQ(page.contentLength, "339");
  EXPECT_EQ(page.body.size(), 339u);
  EXPECT_NE(page.body.find("Signed in to Varnox"), std::string::npos);

  nlohmann::json body = nlohmann::json::parse(lastRequest("/v1/auth/oauth")->body);
  EXPECT_EQ(body["provider"], "apple");
  EXPECT_TRUE(body["id_token"].get<std::string>().starts_with("apple-id-"));
  EXPECT_TRUE(body["authorization_code"].get<std::string>().starts_with("apple-code-"));
  EXPECT_EQ(body["name"], "Ada A");
  // Nobody is signed in yet, so the request carries no bearer token; linking, tested below, does
  // carry one.
  EXPECT_FALSE(lastRequest("/v1/auth/oauth")->bearer.has_value());
}

TEST_F(AppleSignInTest, AFailedCallbackShowsTheFailurePageAndSignsNobodyIn) {
  struct Case {
    const char* name;
    Providers::AppleCallback outcome;
    std::string message;
  };
  std::vector<Case> cases = {
      {"the cloud reports an error", Providers::AppleCallback::error, "Apple sign-in failed: user_cancelled_authorize"},
      {"another attempt's state", Providers::AppleCallback::wrongState, "Apple sign-in state mismatch."},
      {"no identity token", Providers::AppleCallback::noIdToken, "Apple sign-in did not return an identity token."},
  };
  // One manager serves all the cases, which also shows that a failed attempt leaves it free to
  // start another.
  auto account = manager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.changeIdentityProviders([&](Providers& p) { p.appleCallback = c.outcome; });
    // Counted before the attempt starts, so that the wait below is for this attempt's page and not
    // an earlier one.
    std::size_t pages = browser->pages().size();
    startSignIn(*account);
    EXPECT_EQ(messageOf(finish()), c.message);
    EXPECT_FALSE(account->isSignedIn());
    EXPECT_FALSE(account->isBusy.get());
    // The error goes to the completion only; lastError stays empty.
    EXPECT_EQ(account->lastError.get(), std::nullopt);
    ASSERT_TRUE(runUntil([&] { return browser->pages().size() == pages + 1; }));
    FakeBrowser::Page page = browser->pages().back();
    // The failure page is also answered with 200, so only its text tells it from the success page.
    EXPECT_EQ(page.status, 200u);
    EXPECT_NE(page.body.find("did not complete"), std::string::npos);
    EXPECT_EQ(page.body.find("Signed in to Varnox"), std::string::npos);
  }
  // All three failures stop the attempt before anything is sent to the cloud's sign-in endpoint.
  EXPECT_EQ(cloud.requestCount("POST", "/v1/auth/oauth"), 0);
}

TEST_F(AppleSignInTest, TheListenerServesTheIconDropsSilentAndTricklingClientsAndWaitsForTheCallback) {
  AppleListenerTimings timings;
  // The two limits are told apart by the clients below. A silent client runs into the 300 ms
  // limit. One that sends a byte every 50 ms never does, and is cut off only when its 600 ms are
  // over, after about 12 bytes.
  timings.receiveTimeout = 300ms;
  timings.perConnection = 600ms;
  auto account = manager(timings);
  // Keeps the real callback from arriving until the test visits the start page itself.
  browser->follows = false;
  startSignIn(*account);
  std::uint16_t port = startedAttempt().first;

  platform::UniqueFd icon = connectTo(port);
  ASSERT_TRUE(icon);
  std::string iconRequest = "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(icon.get(), iconRequest.data(), iconRequest.size(), 0), static_cast<ssize_t>(iconRequest.size()));
  std::string notFound = readToEnd(icon.get());
  EXPECT_EQ(notFound, AppleSignInCallback::notFoundAnswer());
  EXPECT_EQ(notFound.size(), 64u);

  // Sends nothing: given up without an answer.
  platform::UniqueFd silent = connectTo(port);
  EXPECT_EQ(readToEnd(silent.get()), "");

  // Sends a byte now and then, each well within the receive time-out:
  // cut off after its time on the listener, without an answer.
  platform::UniqueFd trickling = connectTo(port);
  std::atomic<bool> cut{false};
  std::thread trickle([&] {
    while (!cut) {
      // Sending on a connection the listener has closed would raise SIGPIPE and end the test
      // program; with this flag the call returns an error and the loop stops.
      if (::send(trickling.get(), " ", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(50ms);
    }
  });
  EXPECT_EQ(readToEnd(trickling.get()), "");
  cut = true;
  trickle.join();

  // None of the three clients was the callback, so the attempt must still be open; visiting the
  // same start page then completes it.
  EXPECT_FALSE(failure.has_value());
  browser->visit(browser->opened().back());
  EXPECT_EQ(finish(), nullptr);
  EXPECT_TRUE(account->isSignedIn());
}

TEST_F(AppleSignInTest, NoCallbackInTimeFailsAndClosesThePort) {
  AppleListenerTimings timings;
  timings.overall = 300ms;
  auto account = manager(timings);
  browser->follows = false;
  startSignIn(*account);
  std::uint16_t port = startedAttempt().first;
  std::exception_ptr timedOut = finish();
  EXPECT_EQ(messageOf(timedOut), "Timed out waiting for Apple sign-in in browser.");
  // Rethrowing is the way to reach the domain and code behind the pointer. An exception of another
  // type is not caught here and fails the test.
  try {
    std::rethrow_exception(timedOut);
  } catch (const DomainError& error) {
    EXPECT_EQ(error.domain(), "VarnoxCloud");
    EXPECT_EQ(error.code(), 408);
  }
  EXPECT_FALSE(account->isBusy.get());
  EXPECT_FALSE(connectTo(port));
}

TEST_F(AppleSignInTest, LinkingAppleAddsItToTheSignedInAccount) {
  // This must come before manager(), because the manager reads the stored tokens and user when it
  // is constructed.
  signUp(keychainNamed("desk"));
  auto account = manager();
  await([&](auto done) { account->startIfSignedIn(done); });
  startSignIn(*account, true);
  EXPECT_EQ(finish(), nullptr);
  // The password comes from signing up, and apple is added after it rather than replacing it.
  EXPECT_EQ(account->user.get()->linked_providers, std::optional<std::vector<std::string>>({"password", "apple"}));
  auto link = lastRequest("/v1/auth/link-oauth");
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(link->bearer.has_value());
  nlohmann::json body = nlohmann::json::parse(link->body);
  EXPECT_EQ(body["provider"], "apple");
  EXPECT_TRUE(body.contains("authorization_code"));
  // A link request leaves the name out, whereas the sign-in above sends "Ada A".
  EXPECT_FALSE(body.contains("name"));
}

}  // namespace
}  // namespace varnox::test
