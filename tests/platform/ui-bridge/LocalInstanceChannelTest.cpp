/*
 * Checks that one process can claim a folder and receive messages from later starts through a
 * socket in it. Sends and raw connections come from the test itself, and the tests then run Qt
 * events until the holder's callback has filled the received list. Raw clients bypass the checks
 * in send, to show how the holder copes with peers that do not keep to the format.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui-bridge/LocalInstanceChannel.hpp"
#include "tests/platform/ui-bridge/QtTestLoop.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;

class LocalInstanceChannelTest : public ::testing::Test {
 protected:
  LocalInstanceChannelTest() {
    // The application object has to exist before a test runs the Qt event loop.
    test::qtCoreApplication();
    std::string pattern = (std::filesystem::temp_directory_path() / "varnox-instance-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
  }
  ~LocalInstanceChannelTest() override { std::filesystem::remove_all(folder); }

  std::unique_ptr<LocalInstanceChannel> claim() {
    auto claimed = LocalInstanceChannel::claim(folder, [this](const std::string& m) { received.push_back(m); });
    EXPECT_TRUE(claimed) << claimed.error().message();
    return claimed ? std::move(claimed.value()) : nullptr;
  }

  // A client of our own that writes exactly these bytes and keeps the
  // connection until it goes.
  UniqueFd rawClient(const std::string& bytes) {
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (folder / "instance.sock").c_str());
    EXPECT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With MSG_NOSIGNAL a connection closed by the holder shows as a failed send, instead of a
    // SIGPIPE that would end the test program.
    EXPECT_EQ(::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    return socket;
  }

  std::filesystem::path folder;
  std::vector<std::string> received;
};

TEST_F(LocalInstanceChannelTest, ALaterStartFindsTheFolderTakenAndReachesTheHolder) {
  auto holder = claim();
  ASSERT_TRUE(holder);
  auto second = LocalInstanceChannel::claim(folder, {});
  ASSERT_FALSE(second);
  // This error is how a later start learns that the folder is taken, as opposed to a claim that
  // failed for another reason.
  EXPECT_EQ(second.error(), std::errc::operation_would_block);

  // The result is an error code, so false means the message was sent.
  ASSERT_FALSE(LocalInstanceChannel::send(folder, "show", 1s));
  ASSERT_FALSE(LocalInstanceChannel::send(folder, "callback varnox-auth://done?code=1", 1s));
  ASSERT_TRUE(test::runQtEventsUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received, (std::vector<std::string>{"show", "callback varnox-auth://done?code=1"}));
}

TEST_F(LocalInstanceChannelTest, TheFolderIsFreeAgainOnceTheHolderIsGoneEvenWithItsSocketLeftBehind) {
  {
    auto holder = claim();
    ASSERT_TRUE(holder);
  }
  // A holder that was killed leaves its socket file, bound to nobody.
  UniqueFd dead(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (folder / "instance.sock").c_str());
  // Binding fails if the path exists, so this also shows that the first holder took its socket
  // file away when it went.
  ASSERT_EQ(::bind(dead.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Closing the socket does not remove its file, which leaves the path as a killed process would.
  dead = UniqueFd();
  EXPECT_TRUE(LocalInstanceChannel::send(folder, "show", 50ms)) << "nobody answers a stale socket";

  auto next = claim();
  ASSERT_TRUE(next);
  ASSERT_FALSE(LocalInstanceChannel::send(folder, "show", 1s));
  ASSERT_TRUE(test::runQtEventsUntil([&] { return received.size() == 1; }));
}

TEST_F(LocalInstanceChannelTest, OverlongOrSilentSendersAreDroppedWithoutHoldingUpOthers) {
  auto holder = claim();
  ASSERT_TRUE(holder);
  EXPECT_EQ(LocalInstanceChannel::send(folder, std::string(LocalInstanceChannel::maxMessageBytes + 1, 'x'), 1s),
            std::errc::message_size);
  // A line feed ends a message, so one inside the text would cut it in two; send refuses it with
  // the same error as an overlong one.
  EXPECT_EQ(LocalInstanceChannel::send(folder, "two\nlines", 1s), std::errc::message_size);

  // An unfinished line on a connection that stays open. These descriptors live to the end of the
  // test, so the late client is served while the others are still connected.
  UniqueFd silent = rawClient("sh");
  UniqueFd flood = rawClient(std::string(LocalInstanceChannel::maxMessageBytes + 100, 'y'));
  UniqueFd late = rawClient("show\n");
  ASSERT_TRUE(test::runQtEventsUntil([&] { return !received.empty(); }));
  // Handles what is still pending after the first message, so that anything wrongly accepted from
  // the other two would show in the list.
  test::drainQtEvents();
  EXPECT_EQ(received, std::vector<std::string>{"show"});
}

}  // namespace
}  // namespace varnox::platform
