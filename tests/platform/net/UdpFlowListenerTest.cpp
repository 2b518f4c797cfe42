/*
 * Tests UdpFlowListener with client sockets over loopback. The listener opens on a free port and
 * hands each new flow to a callback, which stores it in order of arrival; a test fetches flows by
 * index, starts them and collects their datagrams in a Received. These callbacks run apart from
 * the test body, so the list of flows and each collection have a mutex and a condition variable,
 * and tests wait on those instead of sleeping.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "platform/base/UniqueFd.hpp"
#include "platform/net/UdpFlowListener.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;

// A client socket connected to the listener at a loopback address: it hears
// only datagrams from that address and port.
class Client {
 public:
  Client(std::uint16_t port, std::uint32_t address = 0x7F000001u) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_port = htons(port);
    host.sin_addr.s_addr = htonl(address);
    ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&host), sizeof host);
  }
  void send(std::string_view text) { ::send(fd_.get(), text.data(), text.size(), 0); }
  std::optional<std::string> receive(std::chrono::milliseconds timeout = 5s) {
    pollfd readable{fd_.get(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[2048];
    ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    // A connected UDP socket also becomes readable when an error is pending; recv then fails and
    // the caller gets nothing.
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }
  std::uint16_t port() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
  }

 private:
  UniqueFd fd_;
};

class UdpFlowListenerTest : public ::testing::Test {
 protected:
  // The thread starts while the members declared after it are not built yet. Its handlers touch
  // them only once the body opens the listener, and by then all of them exist.
  UdpFlowListenerTest() : work_(boost::asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {
    auto opened = UdpFlowListener::open(boost::asio::make_strand(context_), 0, [this](auto flow) {
      std::lock_guard lock(mutex_);
      flows_.push_back(std::move(flow));
      changed_.notify_all();
    });
    EXPECT_TRUE(opened);
    listener_ = std::move(opened.value());
  }
  // stop() ends run() without waiting for work still queued. The join has to come before the
  // members go, because the callback uses the list and its mutex.
  ~UdpFlowListenerTest() override {
    listener_->cancel();
    work_.reset();
    context_.stop();
    thread_.join();
  }

  // Indexes count from 0 in order of arrival. The size is looked at again after the wait, which
  // may have ended by timeout; the result is then null, so callers assert it first.
  std::shared_ptr<UdpFlowListener::Flow> flow(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return flows_.size() > index; });
    return flows_.size() > index ? flows_[index] : nullptr;
  }
  std::size_t flowCount() {
    std::lock_guard lock(mutex_);
    return flows_.size();
  }

  // Collects what a started flow delivers.
  struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> datagrams;
    bool waitFor(std::size_t count) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, 10s, [&] { return datagrams.size() >= count; });
    }
  };
  // The handler keeps a reference to the collection, which therefore has to live as long as the
  // flow may deliver. The new strand keeps one flow's datagrams in order.
  void start(UdpFlowListener::Flow& flow, Received& into) {
    flow.start(boost::asio::make_strand(context_), [&into](ByteView datagram) {
      std::lock_guard lock(into.mutex);
      into.datagrams.emplace_back(reinterpret_cast<const char*>(datagram.data()), datagram.size());
      into.changed.notify_all();
    });
  }

  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
  std::unique_ptr<UdpFlowListener> listener_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<UdpFlowListener::Flow>> flows_;
};

TEST_F(UdpFlowListenerTest, EachRemoteAddressIsAFlowThatKeepsItsEarlyDatagrams) {
  Client a(listener_->port());
  Client b(listener_->port());
  a.send("a1");
  auto first = flow(0);
  ASSERT_TRUE(first);
  // Sent only once the first flow is there, which settles that index 0 is a and index 1 is b.
  b.send("b1");
  auto second = flow(1);
  ASSERT_TRUE(second);
  // No flow has been started yet, so a1, a2 and a3 must all be held until the start below and then
  // come out in that order.
  a.send("a2");
  a.send("a3");
  EXPECT_EQ(first->remote().port, a.port());
  EXPECT_EQ(second->remote().port, b.port());

  Received fromA;
  start(*first, fromA);
  ASSERT_TRUE(fromA.waitFor(3));
  EXPECT_EQ(fromA.datagrams, (std::vector<std::string>{"a1", "a2", "a3"}));
  // Four datagrams from two clients made two flows: a2 and a3 joined the one that a1 had made.
  EXPECT_EQ(flowCount(), 2u);
  EXPECT_GE(listener_->receiveBufferBytes(), 1 << 20);
}

TEST_F(UdpFlowListenerTest, RepliesLeaveFromTheAddressTheClientSentTo) {
  // Every 127/8 address is this machine's; the client's socket is connected
  // to 127.0.0.2 and drops whatever comes from another address.
  Client client(listener_->port(), 0x7F000002u);
  client.send("hello");
  auto made = flow(0);
  ASSERT_TRUE(made);
  made->send(asBytes("answer"));
  EXPECT_EQ(client.receive(), "answer");
}

TEST_F(UdpFlowListenerTest, ACancelledFlowGoesSilentAndTheNextDatagramMakesANewOne) {
  Client client(listener_->port());
  client.send("one");
  auto first = flow(0);
  ASSERT_TRUE(first);
  Received received;
  start(*first, received);
  ASSERT_TRUE(received.waitFor(1));
  first->cancel();
  EXPECT_TRUE(first->cancelled());
  first->send(asBytes("never"));
  EXPECT_FALSE(client.receive(100ms));
  // The same client and port as before: the cancelled flow must no longer claim the datagram, so
  // it appears as the flow at index 1.
  client.send("two");
  auto second = flow(1);
  ASSERT_TRUE(second);
  Received again;
  start(*second, again);
  ASSERT_TRUE(again.waitFor(1));
  EXPECT_EQ(again.datagrams, std::vector<std::string>{"two"});
  // The old collection has not grown, so the second datagram went to the new flow alone.
  EXPECT_EQ(received.datagrams, std::vector<std::string>{"one"});
}

TEST_F(UdpFlowListenerTest, AFloodArrivesWholeAndInOrder) {
  Client client(listener_->port());
  client.send("0");
  auto made = flow(0);
  ASSERT_TRUE(made);
  Received received;
  start(*made, received);
  // With the "0" that made the flow, this comes to 1000 datagrams. UDP has no flow control: what
  // outruns the reader waits in the listener's buffer, and would be lost if that were full.
  for (int i = 1; i < 1000; ++i) client.send(std::to_string(i));
  ASSERT_TRUE(received.waitFor(1000));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(received.datagrams[static_cast<std::size_t>(i)], std::to_string(i));
}

TEST_F(UdpFlowListenerTest, ACancelledListenerFreesItsPortAndEndsItsFlows) {
  Client client(listener_->port());
  client.send("x");
  auto made = flow(0);
  ASSERT_TRUE(made);
  const std::uint16_t port = listener_->port();
  // The flows may end a little later on the other thread, hence the polling below. Once the flow
  // is seen cancelled the socket is closed too, so the port can be bound again. The fixture
  // cancels a second time, which has to be allowed.
  listener_->cancel();
  // The socket is closed before the flows are ended.
  const auto giveUp = std::chrono::steady_clock::now() + 5s;
  while (!made->cancelled() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(made->cancelled());
  auto again = UdpFlowListener::open(boost::asio::make_strand(context_), port, [](auto) {});
  EXPECT_TRUE(again) << again.error().message();
}

}  // namespace
}  // namespace varnox::platform
