#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/media/VideoReassembler.hpp"
#include "tests/support/viewer/ScriptedMediaSocket.hpp"
#include "tests/support/viewer/ScriptedViewer.hpp"

namespace varnox::test {

// A viewer of the real host as the program is one: it authenticates, binds
// its media socket, starts the stream and puts the video frames together.
// Dropping it closes its sockets without a goodbye, as a cut path does.
class StreamingViewer {
 public:
  // What a viewer of a 1080p window asks for by default.
  static nlohmann::json defaultStart() {
    return {{"type", "start_session"}, {"width", 1920},       {"height", 1080},
            {"max_fps", 60},           {"codec", "hevc_420"}, {"audio_enabled", true}};
  }

  // Nothing when the host did not let it in.
  static std::unique_ptr<StreamingViewer> connect(std::uint16_t controlPort, std::uint16_t mediaPort,
                                                  const ScriptedViewer::Identity& identity,
                                                  const nlohmann::json& start = defaultStart()) {
    ScriptedViewer viewer = ScriptedViewer::overTcp(controlPort);
    if (!viewer.authenticate(identity).ok()) return nullptr;
    return std::unique_ptr<StreamingViewer>(new StreamingViewer(std::move(viewer), mediaPort, start));
  }

  // Listens until `wanted` whole video frames came or `limit` passed;
  // returns how many came.
  int watch(int wanted, std::chrono::milliseconds limit) {
    int frames = 0;
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (frames < wanted && std::chrono::steady_clock::now() < giveUp) {
      std::optional<UdpCrypto::Opened> datagram = media_.receive(std::chrono::milliseconds(200));
      if (!datagram) {
        // The bind may have been lost, or come before the host listened for it.
        media_.sendBind();
        continue;
      }
      ReassemblyResult result;
      if (datagram->kind == UdpKind::videoFrag) result = reassembler_.push(datagram->plaintext);
      if (datagram->kind == UdpKind::videoFec) result = reassembler_.pushFec(datagram->plaintext);
      if (result.frame) ++frames;
    }
    return frames;
  }

 private:
  StreamingViewer(ScriptedViewer viewer, std::uint16_t mediaPort, const nlohmann::json& start)
      : viewer_(std::move(viewer)), media_(mediaPort, viewer_.sessionId(), *viewer_.keys()) {
    media_.sendBind();
    viewer_.sendSealed(start);
  }

  ScriptedViewer viewer_;
  ScriptedMediaSocket media_;
  VideoReassembler reassembler_;
};

}  // namespace varnox::test
