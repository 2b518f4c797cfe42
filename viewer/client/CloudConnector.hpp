#pragma once

#include <functional>
#include <memory>

#include "core/model/HostProfile.hpp"
#include "platform/dispatch/BlockingTask.hpp"
#include "viewer/client/ClientChannel.hpp"

namespace varnox {

// The cloud road up to a running reliable channel: the UDP socket, the
// transport candidates, the negotiation through the cloud account and the
// punched or relayed link. The client runs the signed handshake over the
// channel it is given. Without a connector a host that has no reachable
// address cannot be reached.
class CloudConnector {
 public:
  // One attempt under way; cancel (or destruction) ends it, closing what it
  // made, and its completion then never reports a channel.
  class Attempt {
   public:
    virtual ~Attempt() = default;
    virtual void cancel() = 0;
  };
  using Completion = std::function<void(platform::Outcome<std::shared_ptr<ClientChannel>>)>;

  virtual ~CloudConnector() = default;

  // Called on the client's network queue for a host with a cloud device
  // identifier. The completion runs exactly once, on any thread: with the
  // channel, or with the failure (a DomainError; the cloud's refusals in the
  // domain cloudErrorDomain with the HTTP status as code).
  virtual std::unique_ptr<Attempt> connect(const HostProfile& host, Completion completion) = 0;
};

}  // namespace varnox
