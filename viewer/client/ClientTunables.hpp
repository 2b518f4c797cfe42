#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace varnox {

// Every duration and size the viewer connection works with, in one record, so
// that tests shorten them instead of waiting for the real ones.
struct ClientTunables {
  using Duration = std::chrono::steady_clock::duration;
  using ms = std::chrono::milliseconds;

  // Direct TCP connect: the plain time-out, and the shorter one for a host
  // that can also be reached through the cloud.
  Duration directConnectTimeout = ms(6000);
  Duration directConnectTimeoutBeforeCloud = ms(750);
  // Each plain frame write, and each of a plain frame's two reads.
  Duration handshakeIoTimeout = ms(10000);
  // The least time a single receive of a plain read is given.
  Duration minimumReceiveTimeout = ms(50);
  // Each handshake frame read over the reliable channel.
  Duration channelHandshakeReadTimeout = ms(8000);

  // Keepalive: first tick, period, and the silence after which the host is lost.
  Duration keepaliveFirst = ms(1000);
  Duration keepalivePeriod = ms(1000);
  Duration hostSilenceLimit = ms(12000);
  Duration staleCheckFirst = ms(50);
  Duration staleCheckPeriod = ms(25);
  Duration feedbackFirst = ms(500);
  Duration feedbackPeriod = ms(500);

  // Delays of the backoff attempts 1 to 5.
  std::array<Duration, 5> backoff = {ms(1000), ms(2000), ms(4000), ms(8000), ms(8000)};
  Duration resumeWatchdog = ms(1400);
  // How long a closing control connection may take to flush what was queued.
  Duration gracefulCloseBound = ms(250);
  // Bursts of path updates closer together than this count as one.
  Duration pathUpdateSettle = ms(100);

  // File sending: pause after each chunk, back-pressure poll, and the queued
  // bytes above which the sender waits for the transport.
  Duration fileChunkPause = ms(10);
  Duration fileBackPressurePoll = ms(10);
  std::size_t channelPendingLimit = 8192;
  std::size_t tcpPendingLimit = 256 * 1024;
};

}  // namespace varnox
