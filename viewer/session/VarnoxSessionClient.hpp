#pragma once

#include <memory>

#include "viewer/client/VarnoxClient.hpp"
#include "viewer/session/SessionClient.hpp"

namespace varnox {

// The session's connection on the real viewer client. The client must run
// on the controller's main executor: its reports other than media then reach
// the controller there, in the order the client posted them, and video
// frames and audio packets come on the client's UDP queue.
class VarnoxSessionClient final : public SessionClient {
 public:
  explicit VarnoxSessionClient(std::shared_ptr<VarnoxClient> client);
  // Ends the session without a goodbye; a task of the client that still
  // holds it then finds it stopped.
  ~VarnoxSessionClient() override;
  VarnoxSessionClient(const VarnoxSessionClient&) = delete;
  VarnoxSessionClient& operator=(const VarnoxSessionClient&) = delete;

  // For what the session does not use: foreground resume, key chords, counters.
  VarnoxClient& connection() { return *client_; }

  void setCallbacks(SessionClientCallbacks callbacks) override;
  void setAutoReconnectEnabled(bool enabled) override;
  void connect(const HostProfile& host, const SessionStreamRequest& request) override;
  void disconnect(bool sendBye) override;
  void reconnectIfPossible() override;
  void requestIdr() override;
  void updateStreamConfig(const SessionStreamConfig& config) override;
  void resizeDisplay(std::int64_t width, std::int64_t height, double scale, std::int64_t maxFps) override;
  void sendFastPointerAbs(float nx, float ny) override;
  void sendFastPointerRawRel(float dx, float dy) override;
  void sendFastScrollHiRes(float dx, float dy) override;
  void sendReliableInput(const RemoteInput& input) override;
  void sendClipboard(const std::string& text, bool force) override;
  void sendClipboardImage(const Bytes& png) override;
  void sendPasteText(const std::string& text, bool shift) override;
  void sendUnlockHost(const std::string& pin) override;
  void listDisplays() override;
  void selectDisplay(const std::string& displayId) override;
  void sendFile(const std::filesystem::path& file, bool deleteAfterSend) override;

 private:
  std::shared_ptr<VarnoxClient> client_;
};

}  // namespace varnox
