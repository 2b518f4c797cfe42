#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/transport/rudp/RudpChannelHarness.hpp"
#include "transport/rudp/VarnoxRudpChannel.hpp"

namespace varnox::test {

// A channel held by a test. A step of the channel on the dispatch pool may
// hold the last reference for a moment after the test lets go, and the
// channel's handlers capture the test's locals; so going out of scope (or on
// reset) it drops the channel and waits until it is gone, after which none of
// its handlers can run. Declare it after the locals its handlers use.
class TestChannel {
 public:
  TestChannel() = default;
  explicit TestChannel(std::shared_ptr<VarnoxRudpChannel> channel) : channel_(std::move(channel)) {}
  TestChannel(const TestChannel&) = delete;
  TestChannel& operator=(const TestChannel&) = delete;
  TestChannel& operator=(std::shared_ptr<VarnoxRudpChannel> channel) {
    reset();
    channel_ = std::move(channel);
    return *this;
  }
  ~TestChannel() { reset(); }

  void reset() {
    std::weak_ptr<VarnoxRudpChannel> gone = channel_;
    channel_.reset();
    if (!eventually([&] { return gone.expired(); }, std::chrono::seconds(30)))
      ADD_FAILURE() << "a step of the channel still holds it";
  }

  VarnoxRudpChannel* operator->() const { return channel_.get(); }
  VarnoxRudpChannel& operator*() const { return *channel_; }

 private:
  std::shared_ptr<VarnoxRudpChannel> channel_;
};

}  // namespace varnox::test
