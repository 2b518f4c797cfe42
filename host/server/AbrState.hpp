#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/media/NetFeedbackPacket.hpp"

namespace varnox {

// A host session's adaptive state: from the viewer's caps and receive
// reports it decides the encoder's bitrate and frame rate, the parity group
// size and whether the sender paces as congested. Without automatic bitrate
// it applies the viewer's fixed values. Every product is exact integer
// arithmetic truncated towards zero. A plain value of the session queue.
struct AbrState {
  explicit AbrState(std::string_view transportTier);

  void configure(int userMaxBitrateKbps, int userMaxFps, bool autoBitrate);
  // A key-frame request: in automatic mode a 15 % cut; returns whether the bitrate changed.
  bool onIdrRequested();
  struct Change {
    bool bitrate = false;
    bool frameRate = false;
    bool operator==(const Change&) const = default;
  };
  Change onFeedback(const NetFeedbackPacket& report, double encodeMs);
  // What the encoder is given: room left for audio and parity.
  int effectiveVideoBitrateKbps() const;

  bool isLan;
  bool isRelay;
  int userMaxBitrateKbps = 25000;
  int userMaxFps = 60;
  bool autoBitrate = true;
  int currentBitrateKbps = 25000;
  int ssthreshKbps = 100000;
  int currentFps = 60;
  int hostFpsCap = 120;
  int fecGroupSize;
  int cleanWindows;
  bool congested = false;
  bool configuredOnce = false;

 private:
  void severeCut(const NetFeedbackPacket& report, int c);
};

}  // namespace varnox
