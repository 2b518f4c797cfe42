/*
 * Hands the client a working channel without any cloud service: an attempt opens two loopback
 * sockets, points each at the other's port, builds a channel on each, queues one end for the test
 * and passes the other to the completion. The completion runs inside connect, so the outcome is
 * out before the caller holds the Attempt. One mutex covers the queue, the refusal and the
 * counter, which the test and the client may use from different threads.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include "tests/support/host/ScriptedHost.hpp"
#include "transport/VarnoxEstablishedUdpLink.hpp"
#include "transport/VarnoxPosixUdp.hpp"
#include "transport/rudp/VarnoxRudpChannel.hpp"
#include "viewer/client/CloudConnector.hpp"

namespace varnox::test {

// The cloud road as a pair of real reliable channels over loopback sockets:
// the viewer's end goes to the client, the host's end waits for the test.
class LoopbackCloudRoad final : public CloudConnector {
 public:
  std::unique_ptr<Attempt> connect(const HostProfile&, Completion completion) override {
    // The refusal is copied out so that the completion below runs without the lock; a callback
    // that came back into this object would otherwise lock the mutex twice.
    std::exception_ptr refusal;
    {
      std::lock_guard lock(mutex_);
      ++attempts_;
      refusal = refusal_;
    }
    if (refusal) {
      completion(platform::Outcome<std::shared_ptr<ClientChannel>>::failure(refusal));
      return std::make_unique<Finished>();
    }
    VarnoxPosixUdp::BoundSocket viewer = VarnoxPosixUdp::bindEphemeral();
    VarnoxPosixUdp::BoundSocket host = VarnoxPosixUdp::bindEphemeral();
    // The link holds the bare descriptor number, read before the socket's ownership moves into the
    // channel.
    VarnoxEstablishedUdpLink hostLink = link(host.fd.get(), viewer.localPort, true);
    VarnoxEstablishedUdpLink viewerLink = link(viewer.fd.get(), host.localPort, false);
    auto hostChannel = VarnoxRudpChannel::create(hostLink, std::move(host.fd));
    auto viewerChannel = VarnoxRudpChannel::create(viewerLink, std::move(viewer.fd));
    {
      std::lock_guard lock(mutex_);
      hostEnds_.push_back(hostChannel);
      arrived_.notify_all();
    }
    completion(platform::Outcome<std::shared_ptr<ClientChannel>>::success(
        std::make_shared<VarnoxRudpClientChannel>(viewerChannel)));
    return std::make_unique<Finished>();
  }

  // Every later attempt fails with this error.
  void refuseWith(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(error);
  }

  std::shared_ptr<VarnoxRudpChannel> nextHostEnd(std::chrono::milliseconds limit = hostPatience) {
    std::unique_lock lock(mutex_);
    // The predicate also covers an end that was queued before the wait began. Ends come out oldest
    // first.
    if (!arrived_.wait_for(lock, limit, [&] { return !hostEnds_.empty(); }))
      throw HostScriptError("no cloud attempt in time");
    auto end = hostEnds_.front();
    hostEnds_.pop_front();
    return end;
  }

  int attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }

 private:
  struct Finished final : Attempt {
    void cancel() override {}
  };

  static VarnoxEstablishedUdpLink link(int fd, std::uint16_t peerPort, bool isHost) {
    return {fd,
            "P2P",
            platform::Ipv4SocketAddress::loopback(peerPort),
            std::nullopt,
            isHost,
            std::nullopt,
            std::chrono::steady_clock::now()};
  }

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::shared_ptr<VarnoxRudpChannel>> hostEnds_;
  std::exception_ptr refusal_;
  int attempts_ = 0;
};

}  // namespace varnox::test
