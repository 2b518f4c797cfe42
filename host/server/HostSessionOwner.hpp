#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/Bytes.hpp"
#include "platform/crypto/Curve25519.hpp"
#include "platform/dispatch/MainExecutor.hpp"

namespace varnox {

class ActiveHostSession;

// A viewer's proof of the pairing PIN, with what it was computed over.
struct PairingAttempt {
  std::string clientId;
  platform::Key32 clientEd25519Pub{};
  platform::Key32 clientX25519Pub{};
  platform::Key32 serverX25519Pub{};
  platform::Key32 sharedSecret{};
  Bytes clientProof;
};

struct PairingVerdict {
  bool ok = false;
  std::optional<platform::Key32> serverProof;
  std::optional<std::string> error;
};

// What a session asks of the server that admitted it. Every call but the
// key lookup is made on the owner's main executor, which the session reaches
// only while the owner exists (so nothing is queued for an owner that is
// gone).
class HostSessionOwner {
 public:
  virtual ~HostSessionOwner() = default;

  virtual platform::MainExecutor& mainExecutor() = 0;

  virtual std::optional<std::string> activeValidPin() = 0;
  virtual PairingVerdict verifyAndConsumePairingPin(const PairingAttempt& attempt) = 0;
  virtual void recordPairingFailure() = 0;

  // The viewer's key: of an authorised peer, else of a device of the
  // account. Any thread: a session looks it up on its own queue.
  virtual std::optional<platform::Key32> lookupAuthorizedPeerKey(const std::string& clientId) = 0;
  virtual bool requiresAccessPin() const = 0;
  // True when the session became the active one; false when it was refused
  // and has been asked to stop.
  virtual bool promoteActiveSession(const std::shared_ptr<ActiveHostSession>& session, const std::string& clientId,
                                    const std::string& transportTier) = 0;

  virtual std::optional<int> checkPinLockoutRemaining() = 0;
  virtual bool verifyAccessPin(const std::string& pin) = 0;

  virtual void sessionEnded(const ActiveHostSession* session) = 0;
  // Reports of the active session's stream; others are ignored.
  virtual void reportResolution(const ActiveHostSession* session, const std::string& text) = 0;
  virtual void reportFrameRate(const ActiveHostSession* session, double fps) = 0;
};

}  // namespace varnox
