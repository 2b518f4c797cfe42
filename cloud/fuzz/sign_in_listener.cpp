// What reaches the Apple sign-in's loopback listener, over a real
// connection: the fuzzer's bytes, through the first blank line, with
// "$STATE" standing for this attempt's state. The listener must answer the
// browser exactly as the request calls for (nothing for a head it cannot
// read, the not-found answer for the icon, the signed-in or the failed page
// for a callback), end with the callback's own outcome, and keep waiting
// for the next connection after the others, which a callback that reports an
// error then ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "cloud/AppleCallbackListener.hpp"
#include "platform/dispatch/BlockingTask.hpp"

using namespace varnox;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view state = "st-9f2a41";
// What the listener reads at most of one head.
constexpr std::size_t headBytes = 32768;

// Sends the request, closes the sending side, and reads the whole answer.
std::string askListener(std::uint16_t port, std::string_view request) {
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  require(socket && ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
  for (std::string_view rest = request; !rest.empty();) {
    const ssize_t sent = ::send(socket.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(socket.get(), SHUT_WR);
  std::string answer;
  char chunk[4096];
  while (true) {
    pollfd watched{socket.get(), POLLIN, 0};
    require(::poll(&watched, 1, 20'000) == 1);
    const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
    // A dropped connection may end with a reset rather than an end of stream.
    if (got <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(got));
  }
  return answer;
}

std::string textOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string head(reinterpret_cast<const char*>(data), std::min(size, headBytes));
  if (std::size_t end = head.find("\r\n\r\n"); end != std::string::npos) head.resize(end + 4);
  for (std::size_t at = head.find("$STATE"); at != std::string::npos; at = head.find("$STATE", at + state.size()))
    head.replace(at, 6, state);
  // The head as the listener keeps it, the same whatever pieces it arrives in.
  if (head.size() > headBytes) head.resize(headBytes);

  platform::SysResult<platform::LoopbackHttpListener> made = platform::LoopbackHttpListener::create();
  require(made && !made->listen(8));
  platform::LoopbackHttpListener listener = std::move(made).value();
  const std::uint16_t port = listener.port();
  AppleListenerTimings timings;
  timings.overall = std::chrono::seconds(20);
  timings.acceptWait = std::chrono::milliseconds(50);
  std::promise<platform::Outcome<AppleWebOAuthResult>> ended;
  std::thread listening([&] {
    try {
      ended.set_value(platform::Outcome<AppleWebOAuthResult>::success(
          listenForAppleCallback(listener, std::string(state), timings)));
    } catch (...) {
      ended.set_value(platform::Outcome<AppleWebOAuthResult>::failure(std::current_exception()));
    }
  });

  // What the listener must make of the head.
  const std::optional<std::string> target = AppleSignInCallback::requestTarget(head);
  std::optional<AppleWebOAuthResult> result;
  std::optional<std::string> refusal;
  if (target && *target != AppleSignInCallback::faviconPath) {
    try {
      result = AppleSignInCallback::outcome(*target, port, state);
    } catch (const std::exception& error) {
      refusal = error.what();
    }
  }

  const std::string answer = askListener(port, head);
  if (!target) {
    require(answer.empty());
  } else if (*target == AppleSignInCallback::faviconPath) {
    require(answer == AppleSignInCallback::notFoundAnswer());
  } else {
    require(answer == (result ? AppleSignInCallback::signedInAnswer() : AppleSignInCallback::failedAnswer()));
  }
  // A listener still waiting ends with the next callback.
  const bool waiting = !result && !refusal;
  if (waiting) {
    require(askListener(port, "GET /?error=stop HTTP/1.1\r\n\r\n") == AppleSignInCallback::failedAnswer());
    refusal = "Apple sign-in failed: stop";
  }
  listening.join();
  platform::Outcome<AppleWebOAuthResult> outcome = ended.get_future().get();
  if (result) {
    require(outcome.ok() && outcome.get().idToken == result->idToken && !outcome.get().idToken.empty() &&
            outcome.get().authorizationCode == result->authorizationCode && outcome.get().name == result->name);
  } else {
    require(!outcome.ok() && textOf(outcome.error()) == *refusal);
  }
  return 0;
}
