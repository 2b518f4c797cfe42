/*
 * Drives a RudpChannelCore by hand, without a socket, a thread or a real clock. Tests hand it
 * datagrams as if from the peer, pass the time in as seconds after t0, and read what it sends from
 * a recorder. Frames, media, read results and the closed callback arrive while the call into the
 * channel is still running, so a test checks them as soon as it returns. Taking the recorder's log
 * empties it, which lets later checks count only what was sent since.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/base/ByteOrder.hpp"
#include "transport/VarnoxRelayDatagram.hpp"
#include "transport/VarnoxUdpBroker.hpp"
#include "transport/rudp/RudpChannelCore.hpp"
#include "transport/rudp/RudpDatagram.hpp"
#include "transport/rudp/VarnoxRudpError.hpp"

namespace varnox {
namespace {

using TimePoint = RudpChannelCore::TimePoint;
using platform::Ipv4SocketAddress;

const TimePoint t0 = TimePoint{} + std::chrono::hours(1);
// Rounds to the nearest clock tick; truncation could place a moment one tick early and so just
// short of a limit under test.
TimePoint at(double seconds) {
  return t0 + std::chrono::round<TimePoint::duration>(std::chrono::duration<double>(seconds));
}

const Ipv4SocketAddress peerAddr = Ipv4SocketAddress::loopback(40000);
// Differs from the peer in the port alone, so a check of the source must compare more than the IP
// address.
const Ipv4SocketAddress strangerAddr = Ipv4SocketAddress::loopback(40001);

PunchTag testTag() {
  PunchTag tag;
  for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = static_cast<std::uint8_t>(0xA0 + i);
  return tag;
}

// The descriptor is -1 because the channel's output goes to the recorder. Its establishing time is
// t0, the same moment the channels start at.
VarnoxEstablishedUdpLink directLink() { return {-1, "LAN", peerAddr, std::nullopt, false, testTag(), t0}; }

RelaySessionHash testHash() {
  RelaySessionHash hash;
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(i + 1);
  return hash;
}

// A datagram as the channel sent it.
struct Sent {
  std::uint8_t kind = 0;
  std::uint32_t seq = 0;
  std::uint32_t ack = 0;
  Bytes payload;
  // The full bytes, needed for answers such as punch acknowledgements. When a datagram does not
  // parse as a channel datagram, the fields above keep their zeros.
  Bytes raw;

  bool is(RudpKind k) const { return kind == static_cast<std::uint8_t>(k); }
};

// Stands in for the channel's output side and enforces two rules in passing: nothing is sent once
// shutDown has been called, and shutDown is called at most once.
class RecordingIo final : public RudpChannelCore::Io {
 public:
  void send(ByteView datagram) override {
    EXPECT_FALSE(shutDownCalled) << "a datagram left after closing began";
    Sent out;
    out.raw.assign(datagram.begin(), datagram.end());
    if (std::optional<RudpDatagram> parsed = RudpDatagram::parse(datagram)) {
      out.kind = parsed->kind;
      out.seq = parsed->seq;
      out.ack = parsed->ack;
      out.payload.assign(parsed->payload.begin(), parsed->payload.end());
    }
    sent.push_back(std::move(out));
  }
  void sendKeepalive() override { ++keepalives; }
  void publishPendingTxBytes(std::int64_t bytes) override { pending = bytes; }
  void shutDown() override {
    EXPECT_FALSE(shutDownCalled);
    shutDownCalled = true;
  }

  // Hands over the log and leaves an empty one, so an index of 0 afterwards means the first
  // datagram sent since this call.
  std::vector<Sent> take() { return std::exchange(sent, {}); }

  std::vector<Sent> sent;
  int keepalives = 0;
  // Holds just the latest published value, since each publication overwrites the one before.
  std::int64_t pending = 0;
  bool shutDownCalled = false;
};

// The header states the true payload size. Tests that need a wrong length cut or extend the
// finished datagram instead.
Bytes datagram(RudpKind kind, std::uint32_t seq, std::uint32_t ack, ByteView payload = {}) {
  Bytes out(RudpDatagram::headerLen);
  RudpDatagram::writeHeader(out, kind, seq, ack, payload.size());
  append(out, payload);
  return out;
}
// With the default first number of 1, the default ack of 0 acknowledges nothing.
Bytes dataChunk(std::uint32_t seq, ByteView payload, std::uint32_t ack = 0) {
  return datagram(RudpKind::data, seq, ack, payload);
}
Bytes ackOf(std::uint32_t ack) { return datagram(RudpKind::ack, 0, ack); }

// Puts the stream's four-byte big-endian length before the frame: "first" becomes 00 00 00 05 and
// its five letters, nine bytes in all.
Bytes framed(ByteView frame) {
  Bytes out;
  appendBigEndian(out, static_cast<std::uint32_t>(frame.size()));
  append(out, frame);
  return out;
}
Bytes frameOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
// The step of 13 is odd, so the pattern repeats only after 256 bytes. Bytes 1140 apart differ by
// 228 modulo 256, so exchanging two neighbouring full chunks changes the result.
Bytes bytesOf(std::size_t size, std::uint8_t seed = 0) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 13);
  return out;
}

std::vector<Sent> ofKind(const std::vector<Sent>& sent, RudpKind kind) {
  std::vector<Sent> out;
  for (const Sent& s : sent)
    if (s.is(kind)) out.push_back(s);
  return out;
}

// A reader's outcome: the frame, or the error code.
struct ReadResult {
  // While a read is still waiting, the frame is empty and the code is 0.
  std::optional<Bytes> frame;
  int code = 0;
};

class RudpChannelCoreTest : public ::testing::Test {
 protected:
  // The closed callback is installed here for each test that uses the fixture's channel. A test
  // calling setHandlers again replaces it, and then closedCalls no longer counts.
  explicit RudpChannelCoreTest(VarnoxEstablishedUdpLink link = directLink(), std::uint32_t firstSeq = 1)
      : core(std::move(link), io, t0, firstSeq) {
    core.setHandlers({}, [this] { ++closedCalls; });
  }

  void fromPeer(ByteView bytes, double seconds = 0) { core.receive(bytes, peerAddr, at(seconds)); }

  // Without this handler or a reader, frames pile up in the channel's store, which holds 16. Tests
  // that deliver more than that call this first.
  void collectFrames() {
    core.setControlFrameHandler([this](Bytes frame) { frames.push_back(std::move(frame)); });
  }

  // Returns an id when the read has to wait and nothing when it completed at once. The callback
  // keeps a reference to the result, which must therefore outlive a waiting read. A failed outcome
  // throws from get(), and that is where the code is taken from.
  std::optional<std::uint64_t> read(ReadResult& result) {
    return core.readNextFrame([&result](platform::Outcome<Bytes> outcome) {
      try {
        result.frame = outcome.get();
      } catch (const VarnoxRudpError& error) {
        EXPECT_EQ(error.domain(), "VarnoxRudp");
        result.code = error.code();
      }
    });
  }

  ReadResult readNow() {
    ReadResult result;
    EXPECT_FALSE(read(result).has_value()) << "the read should have completed at once";
    return result;
  }

  // Counts the FINs logged since the last take(), so a take() between the closing and this check
  // would hide them.
  void expectClosedWithFins(int fins) {
    EXPECT_TRUE(core.closed());
    EXPECT_TRUE(io.shutDownCalled);
    EXPECT_EQ(closedCalls, 1);
    EXPECT_EQ(ofKind(io.sent, RudpKind::fin).size(), static_cast<std::size_t>(fins));
  }

  // Declared before the channel, which is constructed with a reference to it and must be destroyed
  // first.
  RecordingIo io;
  RudpChannelCore core;
  std::vector<Bytes> frames;
  int closedCalls = 0;
};

TEST_F(RudpChannelCoreTest, FramesSplitOverChunksAndSharingAChunk) {
  collectFrames();
  // Both frames travel in one chunk, so the channel must go on parsing after the first frame ends.
  Bytes two = framed(frameOf("first"));
  append(two, framed(frameOf("second")));
  fromPeer(dataChunk(1, two));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], frameOf("first"));
  EXPECT_EQ(frames[1], frameOf("second"));

  Bytes big = bytesOf(3000);
  // The prefix makes 3004 bytes, cut into 1140, 1140 and 724. No frame may appear until the last
  // piece is in.
  Bytes stream = framed(big);
  fromPeer(dataChunk(2, ByteView(stream).first(1140)));
  fromPeer(dataChunk(3, ByteView(stream).subspan(1140, 1140)));
  EXPECT_EQ(frames.size(), 2u);
  fromPeer(dataChunk(4, ByteView(stream).subspan(2280)));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2], big);
  // Every DATA is answered at once with the cumulative acknowledgement.
  std::vector<Sent> acks = ofKind(io.sent, RudpKind::ack);
  ASSERT_EQ(acks.size(), 4u);
  EXPECT_EQ(acks.back().ack, 4u);
}

TEST_F(RudpChannelCoreTest, DuplicateChunkIsDeliveredOnceAndAckedAgain) {
  collectFrames();
  Bytes chunk = dataChunk(1, framed(frameOf("once")));
  fromPeer(chunk);
  fromPeer(chunk);
  EXPECT_EQ(frames.size(), 1u);
  // The repeat is answered too, because the peer may have sent it again after losing the first
  // ACK.
  std::vector<Sent> acks = ofKind(io.sent, RudpKind::ack);
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0].ack, 1u);
  EXPECT_EQ(acks[1].ack, 1u);
}

TEST_F(RudpChannelCoreTest, OutOfOrderStoreHolds128Chunks) {
  collectFrames();
  auto chunkFor = [](std::uint32_t seq) { return dataChunk(seq, framed(Bytes{static_cast<std::uint8_t>(seq)})); };
  // Chunk 1 is missing, so 2 to 129 fill the 128 places and 130 finds none. The cumulative
  // acknowledgement stays at 0 throughout.
  for (std::uint32_t seq = 2; seq <= 130; ++seq) fromPeer(chunkFor(seq));
  EXPECT_TRUE(frames.empty());
  std::vector<Sent> acks = io.take();
  ASSERT_EQ(acks.size(), 129u);  // chunk 130 is dropped, yet answered
  for (const Sent& ack : acks) EXPECT_EQ(ack.ack, 0u);

  // Filling the gap releases the stored chunks in order: 1 to 129 are delivered within this one
  // call.
  fromPeer(chunkFor(1));
  ASSERT_EQ(frames.size(), 129u);
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], Bytes{static_cast<std::uint8_t>(i + 1)});
  EXPECT_EQ(io.take().back().ack, 129u);

  // Chunk 130 was not kept, so it has to arrive again before it can be delivered.
  fromPeer(chunkFor(130));
  ASSERT_EQ(frames.size(), 130u);
  EXPECT_EQ(io.take().back().ack, 130u);
}

TEST_F(RudpChannelCoreTest, ReceivedFrameLengthsOutsideOneTo524288CloseWithFin) {
  struct Case {
    std::uint32_t length;
    bool closes;
  };
  // Only the four prefix bytes are sent, so a bad length must be refused before any of the body
  // arrives. A permitted length leaves the channel open, waiting for the rest.
  for (Case c : {Case{0, true}, Case{524289, true}, Case{524288, false}, Case{1, false}}) {
    SCOPED_TRACE(c.length);
    RecordingIo caseIo;
    RudpChannelCore channel(directLink(), caseIo, t0);
    Bytes prefix;
    appendBigEndian(prefix, c.length);
    channel.receive(dataChunk(1, prefix), peerAddr, t0);
    EXPECT_EQ(channel.closed(), c.closes);
    EXPECT_EQ(ofKind(caseIo.sent, RudpKind::fin).size(), c.closes ? 2u : 0u);
    // When the channel closes while handling the chunk, no ACK follows.
    EXPECT_EQ(ofKind(caseIo.sent, RudpKind::ack).size(), c.closes ? 0u : 1u);
  }
}

TEST_F(RudpChannelCoreTest, LargestFrameIsDeliveredWhole) {
  collectFrames();
  // At 524288 bytes the prefixed stream is 524292 bytes long: 459 full chunks and a last one of
  // 1032 bytes, which is why the loop takes the smaller of 1140 and what remains.
  Bytes big = bytesOf(RudpChannelCore::maxFrameLen, 7);
  Bytes stream = framed(big);
  std::uint32_t seq = 1;
  for (std::size_t offset = 0; offset < stream.size(); offset += 1140, ++seq)
    fromPeer(dataChunk(seq, ByteView(stream).subspan(offset, std::min<std::size_t>(1140, stream.size() - offset))));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], big);
  EXPECT_FALSE(core.closed());
}

TEST_F(RudpChannelCoreTest, SeventeenthUnreadFrameClosesAndTheSixteenStayReadable) {
  // With no reader and no handler the frames are stored. The first 16 fit and the 17th closes the
  // channel.
  for (std::uint32_t seq = 1; seq <= 17; ++seq) fromPeer(dataChunk(seq, framed(Bytes{static_cast<std::uint8_t>(seq)})));
  expectClosedWithFins(2);
  for (std::uint8_t i = 1; i <= 16; ++i) {
    ReadResult result = readNow();
    ASSERT_TRUE(result.frame);
    EXPECT_EQ(*result.frame, Bytes{i});
  }
  // The error comes only after the stored frames have been read, so closing does not cost the
  // reader data that had already arrived.
  EXPECT_EQ(readNow().code, VarnoxRudpError::closedCode);
}

TEST_F(RudpChannelCoreTest, FramesGoToTheReaderThenTheHandlerThenTheStore) {
  fromPeer(dataChunk(1, framed(frameOf("a"))));
  fromPeer(dataChunk(2, framed(frameOf("b"))));
  collectFrames();  // takes the waiting frames first, oldest first
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], frameOf("a"));
  EXPECT_EQ(frames[1], frameOf("b"));

  ReadResult reader;
  // A waiting reader takes precedence over the installed handler, but for one frame only: "c" goes
  // to the reader and "d" to the handler again.
  ASSERT_TRUE(read(reader).has_value());
  fromPeer(dataChunk(3, framed(frameOf("c"))));
  EXPECT_EQ(reader.frame, frameOf("c"));
  fromPeer(dataChunk(4, framed(frameOf("d"))));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2], frameOf("d"));
}

TEST_F(RudpChannelCoreTest, ReaderTimesOutAndTheNextFrameWaitsForTheNextReader) {
  ReadResult first;
  std::optional<std::uint64_t> id = read(first);
  ASSERT_TRUE(id);
  core.expireReader(*id);
  EXPECT_EQ(first.code, VarnoxRudpError::handshakeTimeoutCode);
  core.expireReader(*id);  // a second time-out of the same reader does nothing

  // The expired reader no longer counts as waiting, so this frame goes to the store and the
  // earlier result stays without one.
  fromPeer(dataChunk(1, framed(frameOf("late"))));
  EXPECT_FALSE(first.frame);
  EXPECT_EQ(readNow().frame, frameOf("late"));
}

TEST_F(RudpChannelCoreTest, FinIsAnsweredWithTheLaterAckAndClosesWithoutFin) {
  struct Case {
    std::uint32_t finSeq;
    std::uint32_t expectedAck;
  };
  // Four chunks have been received when the FIN arrives. A FIN numbered 10 is acknowledged as 10,
  // while one numbered 3 lies behind them and draws 4, so the acknowledgement never steps back.
  for (Case c : {Case{10, 10}, Case{3, 4}}) {
    SCOPED_TRACE(c.finSeq);
    RecordingIo caseIo;
    RudpChannelCore channel(directLink(), caseIo, t0);
    int closed = 0;
    ReadResult reader;
    channel.setHandlers({}, [&closed] { ++closed; });
    // This handler uses up the four frames. Left in the store, one of them would complete the read
    // below at once, and no reader would be waiting when the FIN arrives.
    channel.setControlFrameHandler([](Bytes) {});
    for (std::uint32_t seq = 1; seq <= 4; ++seq) channel.receive(dataChunk(seq, framed(Bytes{1})), peerAddr, t0);
    channel.readNextFrame([&reader](platform::Outcome<Bytes> outcome) {
      try {
        outcome.get();
      } catch (const VarnoxRudpError& error) {
        reader.code = error.code();
      }
    });
    // Drops the four ACKs for the chunks, so the single datagram checked below is the answer to
    // the FIN.
    caseIo.take();
    channel.receive(datagram(RudpKind::fin, c.finSeq, 0), peerAddr, t0);
    ASSERT_EQ(caseIo.sent.size(), 1u);
    EXPECT_TRUE(caseIo.sent[0].is(RudpKind::ack));
    EXPECT_EQ(caseIo.sent[0].ack, c.expectedAck);
    EXPECT_TRUE(channel.closed());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(reader.code, VarnoxRudpError::closedCode);
  }
}

TEST_F(RudpChannelCoreTest, CloseSendsTwoFinsAndLeavesUnreadFramesReadable) {
  fromPeer(dataChunk(1, framed(frameOf("kept"))));
  // This frame fits one chunk and takes number 1, which leaves 2 for the FIN. The FIN's ack of 1
  // covers the chunk received above.
  core.sendFrame(frameOf("out"), at(0));
  io.take();
  core.close();
  expectClosedWithFins(2);
  EXPECT_EQ(io.sent[0].seq, 2u);  // the number the next chunk would carry
  EXPECT_EQ(io.sent[0].ack, 1u);

  io.take();
  // Sending, ticking and closing again must all do nothing on a closed channel. At 60 s an open
  // one would have an unacknowledged chunk to resend and its idle limit behind it.
  core.sendFrame(frameOf("ignored"), at(1));
  core.tick(at(60));
  core.close();
  EXPECT_TRUE(io.sent.empty());
  EXPECT_EQ(closedCalls, 1);
  EXPECT_EQ(readNow().frame, frameOf("kept"));
  EXPECT_EQ(readNow().code, VarnoxRudpError::closedCode);
}

TEST_F(RudpChannelCoreTest, RefusesToSendFramesThePeerWouldRejectAndCloses) {
  for (std::size_t size : {std::size_t{0}, RudpChannelCore::maxFrameLen + 1}) {
    SCOPED_TRACE(size);
    // Each size needs a channel of its own, since the refusal closes it for good.
    RecordingIo caseIo;
    RudpChannelCore channel(directLink(), caseIo, t0);
    int closed = 0;
    channel.setHandlers({}, [&closed] { ++closed; });
    channel.sendFrame(Bytes(size, 1), t0);
    EXPECT_TRUE(channel.closed());
    EXPECT_EQ(closed, 1);
    ASSERT_EQ(caseIo.sent.size(), 2u);
    EXPECT_TRUE(caseIo.sent[0].is(RudpKind::fin) && caseIo.sent[1].is(RudpKind::fin));
    EXPECT_EQ(caseIo.sent[0].seq, 1u);  // nothing of the frame went out
  }
}

TEST_F(RudpChannelCoreTest, WindowHoldsThirtyTwoChunksAndPendingBytesCountTheStream) {
  Bytes frame = bytesOf(40000);
  // The stream is 40,004 bytes, or 36 chunks. The window lets out 32 of them, 36,480 bytes, and
  // the other four wait for an acknowledgement.
  core.sendFrame(frame, at(0));
  std::vector<Sent> sent = io.take();
  ASSERT_EQ(sent.size(), 32u);
  for (std::uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(sent[i].seq, i + 1);
    EXPECT_EQ(sent[i].payload.size(), 1140u);
  }
  EXPECT_EQ(io.pending, 40004);  // the length prefix counts

  // Acknowledging 10 chunks moves the window up to number 42, so chunks 33 to 36 can all leave
  // now.
  fromPeer(ackOf(10), 0.01);
  sent = io.take();
  ASSERT_EQ(sent.size(), 4u);  // the stream's remaining 3,524 bytes
  EXPECT_EQ(sent[0].seq, 33u);
  // The 35 full chunks carry 39,900 bytes, which leaves 104 for the last.
  EXPECT_EQ(sent[3].payload.size(), 40004u - 35 * 1140);
  // Pending bytes fall when chunks are acknowledged, not when they are sent: 28,604 remain
  // although the whole stream has gone out.
  EXPECT_EQ(io.pending, 40004 - 10 * 1140);

  fromPeer(ackOf(36), 0.02);
  EXPECT_EQ(io.pending, 0);
}

TEST_F(RudpChannelCoreTest, AcknowledgementBeyondWhatWasSentIsIgnored) {
  core.sendFrame(bytesOf(3000), at(0));
  io.take();
  ASSERT_EQ(io.pending, 3004);
  fromPeer(ackOf(4), 0.01);  // only chunks 1 to 3 exist
  fromPeer(ackOf(900), 0.01);
  EXPECT_EQ(io.pending, 3004);
  // The ignored numbers must leave no trace, so the correct acknowledgement still clears all three
  // chunks.
  fromPeer(ackOf(3), 0.02);
  EXPECT_EQ(io.pending, 0);
}

class RudpChannelCoreWrapTest : public RudpChannelCoreTest {
 protected:
  // Starts two numbers below the wrap, so a three-chunk stream uses 0xFFFFFFFE, 0xFFFFFFFF and 0.
  RudpChannelCoreWrapTest() : RudpChannelCoreTest(directLink(), 0xFFFFFFFE) {}
};

TEST_F(RudpChannelCoreWrapTest, SequenceNumbersWrapAndAckZeroAcknowledgesAfterTheWrap) {
  core.sendFrame(bytesOf(3000), at(0));
  std::vector<Sent> sent = io.take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].seq, 0xFFFFFFFEu);
  EXPECT_EQ(sent[1].seq, 0xFFFFFFFFu);
  EXPECT_EQ(sent[2].seq, 0u);
  // Covers two full chunks and leaves 724 bytes pending.
  fromPeer(ackOf(0xFFFFFFFF), 0.01);
  EXPECT_EQ(io.pending, 3004 - 2 * 1140);
  // Zero is smaller than the previous acknowledgement as a plain number, yet it is one step later
  // in the sequence. A simple comparison would discard it and chunk 0 would stay pending.
  fromPeer(ackOf(0), 0.02);
  EXPECT_EQ(io.pending, 0);

  collectFrames();
  // Receiving starts at the same first number. The 2504 bytes are cut into 1140, 1140 and 224, and
  // the last piece is delivered first.
  Bytes stream = framed(bytesOf(2500, 3));
  fromPeer(dataChunk(0, ByteView(stream).subspan(2280)));  // ahead of order, across the wrap
  fromPeer(dataChunk(0xFFFFFFFE, ByteView(stream).first(1140)));
  fromPeer(dataChunk(0xFFFFFFFF, ByteView(stream).subspan(1140, 1140)));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], bytesOf(2500, 3));
  EXPECT_EQ(io.take().back().ack, 0u);
}

TEST_F(RudpChannelCoreTest, EveryThirdDuplicateAckResendsTheNextChunk) {
  // With the prefix this is 11,400 bytes, exactly ten full chunks, all sent at once within the
  // window.
  core.sendFrame(bytesOf(10 * 1140 - 4), at(0));
  io.take();
  // Empties the log and gives the number of the first DATA in it, so each call reports only
  // resends since the previous one.
  auto resent = [this] {
    std::vector<Sent> data = ofKind(io.take(), RudpKind::data);
    return data.empty() ? std::optional<std::uint32_t>{} : data[0].seq;
  };
  fromPeer(ackOf(0), 0.001);
  fromPeer(ackOf(0), 0.002);
  EXPECT_FALSE(resent());
  fromPeer(ackOf(0), 0.003);
  EXPECT_EQ(resent(), 1u);
  // The count starts over after a resend: the fourth and fifth duplicates are quiet and the sixth
  // resends chunk 1 again.
  for (int i = 0; i < 2; ++i) fromPeer(ackOf(0), 0.004);
  EXPECT_FALSE(resent());
  fromPeer(ackOf(0), 0.005);
  EXPECT_EQ(resent(), 1u);

  fromPeer(ackOf(2), 0.01);  // a new acknowledgement restarts the count
  for (int i = 0; i < 2; ++i) fromPeer(ackOf(2), 0.011);
  EXPECT_FALSE(resent());
  fromPeer(ackOf(2), 0.012);
  EXPECT_EQ(resent(), 3u);
  // Duplicates are counted from ACKs only, not from the ack field of DATA.
  for (std::uint32_t seq = 1; seq <= 3; ++seq) fromPeer(dataChunk(seq, Bytes{0}, 2), 0.013);
  // The three one-byte payloads are part of a length prefix and complete no frame, so the channel
  // has nothing to reject.
  EXPECT_FALSE(resent());
}

TEST_F(RudpChannelCoreTest, TimedRetransmissionBacksOffAndGivesUpAfterFifteenRetries) {
  // Two chunks are outstanding, which lets the test see that the timer resends only the first.
  core.sendFrame(bytesOf(2000), at(0));
  io.take();
  std::vector<double> resends;
  for (int step = 1; step <= 28 * 40 && !core.closed(); ++step) {
    // Computed from the step number rather than summed up, so no rounding error builds up and the
    // times below can be compared exactly.
    double now = step * 25 / 1000.0;
    core.tick(at(now));
    for (const Sent& s : ofKind(io.take(), RudpKind::data)) {
      EXPECT_EQ(s.seq, 1u);  // only the oldest chunk is looked at
      resends.push_back(now);
    }
  }
  // The waits are 0.25, 0.5 and 1.0 s, then thirteen of 2.0 s, which adds up to 27.75 s. That is
  // well inside the idle limit of 45 s, so idleness cannot be what ends the channel.
  ASSERT_EQ(resends.size(), 16u);
  EXPECT_DOUBLE_EQ(resends[0], 0.25);
  EXPECT_DOUBLE_EQ(resends[1], 0.75);  // 0.5 later
  EXPECT_DOUBLE_EQ(resends[2], 1.75);  // 1.0 later
  EXPECT_DOUBLE_EQ(resends[3], 3.75);  // capped at 2.0 from here on
  EXPECT_DOUBLE_EQ(resends[15], 27.75);
  // The first tick after the sixteenth retransmission ends the channel, silently.
  EXPECT_TRUE(core.closed());
  EXPECT_EQ(ofKind(io.sent, RudpKind::fin).size(), 0u);
  EXPECT_EQ(closedCalls, 1);
}

// A peer whose duplicate acknowledgements draw many fast resends of a chunk
// it keeps missing is alive: only the timer's retransmissions count toward
// the limit, so neither the resends nor a few seconds of silence after them
// end the channel.
TEST_F(RudpChannelCoreTest, FastResendsLeaveTheRetryLimitToTimedRetransmissions) {
  core.sendFrame(bytesOf(10 * 1140 - 4), at(0));
  io.take();
  // Each third duplicate draws a resend, so 60 give 20, more than the 16 timed retransmissions
  // that end a channel.
  for (int i = 0; i < 60; ++i) fromPeer(ackOf(0), 0.01);
  EXPECT_EQ(ofKind(io.take(), RudpKind::data).size(), 20u);

  int timed = 0;
  // Runs 3 s of silence. Waits of 0.25, 0.5 and 1.0 s take 1.75 s together, so at least three
  // timed resends fit in.
  for (int step = 1; step <= 3 * 40; ++step) {
    core.tick(at(0.01 + step * 0.025));
    timed += static_cast<int>(ofKind(io.take(), RudpKind::data).size());
  }
  EXPECT_GE(timed, 3);
  EXPECT_FALSE(core.closed());
  fromPeer(ackOf(10), 3.1);
  EXPECT_EQ(io.pending, 0);
  EXPECT_FALSE(core.closed());
}

TEST_F(RudpChannelCoreTest, FastResentChunkGivesNoRoundTripSample) {
  // The chunk goes out at 0 s and again at 0.001 s. The acknowledgement at 1.0 s could answer
  // either copy, so it says nothing certain about the round trip.
  core.sendFrame(bytesOf(100), at(0));
  for (int i = 0; i < 3; ++i) fromPeer(ackOf(0), 0.001);
  // A sample would be 1 s and raise the time-out to 2 s.
  fromPeer(ackOf(1), 1.0);
  core.sendFrame(bytesOf(100), at(1.0));
  io.take();
  // Exactly 0.25 s after the second chunk was sent; with a longer time-out this tick would send
  // nothing.
  core.tick(at(1.25));
  EXPECT_EQ(ofKind(io.take(), RudpKind::data).size(), 1u) << "the first time-out of 0.25 s still holds";
}

TEST_F(RudpChannelCoreTest, RoundTripSamplesSetTheTimeoutAndRetransmittedChunksGiveNone) {
  // Ticks in 10 ms steps and returns the moment of the first resend, or nothing if none comes by
  // the end. It empties the log on the way, so callers must first take the original transmission
  // out of it.
  auto firstResend = [this](double from, double until) -> std::optional<double> {
    for (int ms = static_cast<int>(from * 1000); ms <= static_cast<int>(until * 1000); ms += 10) {
      double now = ms / 1000.0;
      core.tick(at(now));
      if (!ofKind(io.take(), RudpKind::data).empty()) return now;
    }
    return std::nullopt;
  };
  core.sendFrame(bytesOf(100), at(0));
  fromPeer(ackOf(1), 0.1);  // R = 0.1: srtt 0.1, rttvar 0.05, RTO 0.3
  core.sendFrame(bytesOf(100), at(1));
  io.take();
  std::optional<double> resend = firstResend(1.0, 2.0);
  ASSERT_TRUE(resend);
  // Within one 10 ms step of 0.3 s: rounding in the estimate may cost a step.
  EXPECT_NEAR(*resend, 1.3, 0.0101);  // RTO 0.3 doubles to 0.6

  fromPeer(ackOf(2), 1.35);  // retransmitted: no sample, the doubled RTO stays
  // The next chunk leaves at 2 s and is due again at 2.6 s. Had the acknowledgement at 1.35 s been
  // taken as a sample, a fresh estimate would have replaced the doubled time-out of 0.6 s.
  core.sendFrame(bytesOf(100), at(2));
  io.take();
  resend = firstResend(2.0, 3.0);
  ASSERT_TRUE(resend);
  EXPECT_NEAR(*resend, 2.6, 0.0101);
}

TEST_F(RudpChannelCoreTest, KeepaliveEveryEightSecondsAndIdleCloseAfterFortyFive) {
  std::vector<double> keepaliveAcks;
  int relayKeepalives = 0;
  // Runs one 25 ms step past 45 s. Nothing is received, and the channel's own keepalives must not
  // put off the idle close.
  for (int step = 1; step <= 45 * 40 + 1; ++step) {
    double now = step * 25 / 1000.0;
    core.tick(at(now));
    for (const Sent& s : io.take()) {
      EXPECT_TRUE(s.is(RudpKind::ack));
      EXPECT_EQ(s.ack, 0u);
      keepaliveAcks.push_back(now);
    }
    relayKeepalives = io.keepalives;
    if (step == 45 * 40) {
      EXPECT_FALSE(core.closed()) << "45 s exactly is not past the limit";
    }
  }
  EXPECT_EQ(keepaliveAcks, (std::vector<double>{8, 16, 24, 32, 40}));
  // The recorder counts these apart from the ACKs: each of the five keepalive moments produces one
  // of both.
  EXPECT_EQ(relayKeepalives, 5);
  EXPECT_TRUE(core.closed());
  EXPECT_EQ(ofKind(io.sent, RudpKind::fin).size(), 0u);
  EXPECT_EQ(closedCalls, 1);
}

TEST_F(RudpChannelCoreTest, MediaResetsTheIdleLimitButPunchAndEmptyDatagramsDoNot) {
  std::vector<Bytes> media;
  core.setHandlers([&media](ByteView d) { media.emplace_back(d.begin(), d.end()); }, {});
  fromPeer(Bytes{0x56, 0x58, 1, 2}, 30);  // a sealed media datagram
  // Exactly 45 s after the media datagram, which is not yet past the limit.
  core.tick(at(75.0));
  EXPECT_FALSE(core.closed());

  // Had this probe or the empty datagram counted as activity, the limit would have moved to 115 s
  // and the tick at 75.03 s would have left the channel open.
  fromPeer(VarnoxUdpBroker::punchDatagram(VarnoxUdpBroker::PunchType::probe, testTag()), 70);
  core.receive({}, peerAddr, at(70));
  core.tick(at(75.03));
  EXPECT_TRUE(core.closed());
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0], (Bytes{0x56, 0x58, 1, 2}));
}

TEST_F(RudpChannelCoreTest, PunchProbesAreAnsweredForFiveSeconds) {
  PunchTag wrong = testTag();
  // Flips one bit in byte 15 alone, so a comparison of just the leading bytes would wrongly accept
  // the tag.
  wrong[15] ^= 1;
  struct Case {
    VarnoxUdpBroker::PunchDatagram datagram;
    double at;
    bool answered;
  };
  using VarnoxUdpBroker::PunchType;
  // The limit itself is already too late: 4.9 s is answered and 5.0 s is not. The last two cases
  // fall well within the time, so only the wrong tag or the type can explain the silence.
  // Answering an ack with an ack could go on without end.
  for (const Case& c : {Case{VarnoxUdpBroker::punchDatagram(PunchType::probe, testTag()), 4.9, true},
                        Case{VarnoxUdpBroker::punchDatagram(PunchType::probe, testTag()), 5.0, false},
                        Case{VarnoxUdpBroker::punchDatagram(PunchType::probe, wrong), 1.0, false},
                        Case{VarnoxUdpBroker::punchDatagram(PunchType::ack, testTag()), 1.0, false}}) {
    SCOPED_TRACE(c.at);
    fromPeer(c.datagram, c.at);
    std::vector<Sent> sent = io.take();
    ASSERT_EQ(sent.size(), c.answered ? 1u : 0u);
    if (c.answered) {
      VarnoxUdpBroker::PunchDatagram ack = VarnoxUdpBroker::punchDatagram(PunchType::ack, testTag());
      EXPECT_EQ(sent[0].raw, Bytes(ack.begin(), ack.end()));
    }
  }
}

TEST_F(RudpChannelCoreTest, DatagramsByShapeAndSource) {
  std::vector<Bytes> media;
  core.setHandlers([&media](ByteView d) { media.emplace_back(d.begin(), d.end()); }, {});
  collectFrames();

  Bytes shortVc{0x56, 0x43, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0};  // 12 bytes: not a channel datagram
  fromPeer(shortVc);
  // From another address neither kind gets through: the first would otherwise count as media, and
  // the second would deliver a frame and draw an ACK.
  core.receive(Bytes{1, 2, 3}, strangerAddr, at(0));
  core.receive(dataChunk(1, framed(frameOf("spoof"))), strangerAddr, at(0));
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0], shortVc);
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(io.sent.empty());

  Bytes truncated = dataChunk(1, framed(frameOf("cut")));
  truncated.pop_back();
  fromPeer(truncated);
  EXPECT_TRUE(io.sent.empty()) << "a chunk shorter than it says is dropped without an ACK";

  // Reuses number 1, which the truncated chunk must not have used up. The three bytes beyond the
  // stated length are ignored.
  Bytes padded = dataChunk(1, framed(frameOf("pad")));
  append(padded, Bytes{9, 9, 9});
  fromPeer(padded);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], frameOf("pad"));

  fromPeer(datagram(static_cast<RudpKind>(7), 5, 0));  // an unknown kind: nothing but its ack field
  // The one datagram is the ACK for the padded chunk. The unknown kind draws no answer and is not
  // handed on as media either.
  EXPECT_EQ(io.sent.size(), 1u);
  EXPECT_EQ(media.size(), 1u);
}

class RudpChannelCoreRelayTest : public RudpChannelCoreTest {
 protected:
  RudpChannelCoreRelayTest()
      : RudpChannelCoreTest(VarnoxEstablishedUdpLink(-1, "Relay", peerAddr, testHash(), true, testTag(), t0)) {}
};

TEST_F(RudpChannelCoreRelayTest, OnlyDataWrappersOfThisSessionReachTheChannel) {
  collectFrames();
  RelaySessionHash other = testHash();
  other[0] ^= 0xFF;
  // Four datagrams the channel must ignore: a wrapper with another session's hash, a keepalive, a
  // wrapper head with nothing inside and a bare chunk. They arrive at 40 s, so counting any as
  // activity would keep the channel open at 45.03 s.
  fromPeer(VarnoxRelayDatagram::dataDatagram(other, dataChunk(1, framed(frameOf("x")))), 40);
  fromPeer(VarnoxRelayDatagram::keepaliveDatagram(testHash(), false), 40);
  fromPeer(VarnoxRelayDatagram::dataHead(testHash()), 40);
  fromPeer(dataChunk(1, framed(frameOf("bare"))), 40);  // unwrapped, from the relay's address
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(io.sent.empty());
  core.tick(at(45.03));
  EXPECT_TRUE(core.closed()) << "none of them counted as activity";
}

TEST_F(RudpChannelCoreRelayTest, WrappedChunksAreDelivered) {
  collectFrames();
  fromPeer(VarnoxRelayDatagram::dataDatagram(testHash(), dataChunk(1, framed(frameOf("relayed")))), 40);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], frameOf("relayed"));
  ASSERT_EQ(io.sent.size(), 1u);
  EXPECT_EQ(io.sent[0].ack, 1u);  // wrapping the answer is the link's business
  // The counterpart to the test above: a valid wrapper at 40 s does count as activity and moves
  // the idle limit to 85 s.
  core.tick(at(45.03));
  EXPECT_FALSE(core.closed());
}

}  // namespace
}  // namespace varnox
