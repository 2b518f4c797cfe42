/*
 * Tests the small binary records exchanged between peers: network feedback, cursor position, fast
 * input and audio, plus the least lengths of the video ones. Writers are compared with literal
 * big-endian bytes, and readers are fed exact, padded, altered and shortened input. A reader
 * answers with an empty optional when it refuses, so a failure needs no exception. The last test
 * fixes the text the test printers give for media records.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/media/AudioPayload.hpp"
#include "core/media/CursorPosDecoder.hpp"
#include "core/media/FastInputDecoder.hpp"
#include "core/media/FastInputEncoder.hpp"
#include "core/media/NetFeedbackPacket.hpp"
#include "core/media/VideoPacketHeaders.hpp"
#include "tests/core/media/VideoPackets.hpp"
#include "tests/support/HexBytes.hpp"
#include "tests/support/RecordPrinters.hpp"

namespace varnox {
namespace {

using test::hex;

Bytes bytesOf(const FastInputRecord& record) { return Bytes(record.begin(), record.end()); }

// Each byte of the numeric fields differs and they rise in wire order, so swapped fields or bytes
// show up in the hex.
const NetFeedbackPacket sampleFeedback{.rttMsX10 = 0x0102,
                                       .minRttMsX10 = 0x0304,
                                       .lossPermille = 0x0506,
                                       .fecRecovered = 0x0708,
                                       .droppedFrames = 0x090A,
                                       .decodeFpsX10 = 0x0B0C,
                                       .rxKbps = 0x0D0E0F10,
                                       .flags = NetFeedbackPacket::flagAutoBitrateOff};

TEST(NetFeedbackPacketTest, WireLayout) {
  // Six 16-bit fields, one 32-bit field, a flag byte and three zero bytes make 20 bytes.
  EXPECT_EQ(sampleFeedback.encode(), hex("0102 0304 0506 0708 090A 0B0C 0D0E0F10 02 000000"));
  EXPECT_EQ(NetFeedbackPacket{}.encode(), Bytes(20, 0));
  // With each field at its maximum, the last three bytes must still be zero.
  NetFeedbackPacket full{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFF};
  EXPECT_EQ(full.encode(), hex("FFFFFFFFFFFFFFFFFFFFFFFF FFFFFFFF FF 000000"));
}

TEST(NetFeedbackPacketTest, DecodeRoundTripsAndIgnoresTheTail) {
  Bytes wire = sampleFeedback.encode();
  EXPECT_EQ(NetFeedbackPacket::decode(wire), sampleFeedback);

  EXPECT_EQ(NetFeedbackPacket::decode(ByteView(wire).first(19)), std::nullopt);
  EXPECT_EQ(NetFeedbackPacket::decode({}), std::nullopt);

  Bytes padded = wire;
  // Bytes 17 to 19 are the padding and the appended one lies past the record. None of them may
  // change the result.
  padded[17] = 0xAA;
  padded[18] = 0xBB;
  padded[19] = 0xCC;
  padded.push_back(0xDD);
  EXPECT_EQ(NetFeedbackPacket::decode(padded), sampleFeedback);
}

TEST(CursorPosDecoderTest, DecodesClampsAndRefusesNonFiniteCoordinates) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<CursorPos> expected;
  };
  // One visibility byte and two big-endian floats, 9 bytes in all. 3F000000 is 0.5, 3FC00000 is
  // 1.5 and clamps to 1, and BE800000 is -0.25 and clamps to 0. Infinity is refused, not clamped.
  const Case cases[] = {
      {"shown at (0.5, 0.25)", hex("01 3F000000 3E800000"), CursorPos{true, 0.5f, 0.25f}},
      {"any non-zero byte is shown", hex("07 3F800000 00000000"), CursorPos{true, 1.0f, 0.0f}},
      {"hidden, clamped into 0..1", hex("00 3FC00000 BE800000"), CursorPos{false, 1.0f, 0.0f}},
      {"a tenth byte is ignored", hex("01 3F000000 3F000000 FF"), CursorPos{true, 0.5f, 0.5f}},
      {"x not a number", hex("01 7FC00000 3F000000"), std::nullopt},
      {"y infinite", hex("01 3F000000 7F800000"), std::nullopt},
      {"x minus infinity", hex("01 FF800000 3F000000"), std::nullopt},
      {"8 bytes", hex("01 3F000000 3F0000"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CursorPosDecoder::decode(c.bytes), c.expected) << c.name;
}

TEST(FastInputTest, EachWriterGivesItsTypeAndBigEndianFloats) {
  EXPECT_EQ(bytesOf(FastInputEncoder::pointerRel(1.0f, -2.0f)), hex("01 3F800000 C0000000"));
  EXPECT_EQ(bytesOf(FastInputEncoder::scrollHiRes(0.5f, 0.0f)), hex("02 3F000000 00000000"));
  EXPECT_EQ(bytesOf(FastInputEncoder::pointerAbs(1.0f, 0.25f)), hex("03 3F800000 3E800000"));
  EXPECT_EQ(bytesOf(FastInputEncoder::pointerRawRel(-1.0f, 1.0f)), hex("04 BF800000 3F800000"));
}

TEST(FastInputTest, DecoderReadsTypesOneToFourOnly) {
  // 3.5 and -0.125 are exact in binary, so the round trip can be compared with plain equality.
  EXPECT_EQ(FastInputDecoder::decode(bytesOf(FastInputEncoder::scrollHiRes(3.5f, -0.125f))),
            (FastInput{FastInputType::scrollHiRes, 3.5f, -0.125f}));
  EXPECT_EQ(FastInputDecoder::decode(hex("04 3F800000 3F800000 EE")),
            (FastInput{FastInputType::pointerRawRel, 1.0f, 1.0f}));
  EXPECT_EQ(FastInputDecoder::decode(hex("00 3F800000 3F800000")), std::nullopt);
  EXPECT_EQ(FastInputDecoder::decode(hex("05 3F800000 3F800000")), std::nullopt);
  // A valid type with 8 of the 9 bytes, so the length alone causes the refusal.
  EXPECT_EQ(FastInputDecoder::decode(hex("01 3F800000 3F8000")), std::nullopt);
  // Values pass as sent; the injector decides about them.
  std::optional<FastInput> nan = FastInputDecoder::decode(hex("01 7FC00000 3F800000"));
  ASSERT_TRUE(nan);
  // NaN is unequal to itself, so comparing whole records could not confirm it.
  EXPECT_TRUE(std::isnan(nan->first));
}

TEST(AudioPayloadTest, HeaderLayout) {
  // After the 4-byte sequence and the 8-byte timestamp come BB80, which is 48000, then 2 channels
  // and a duration of 0x14, which is 20. The header is 16 bytes long.
  EXPECT_EQ(AudioPayload::write(1, 0x0102030405060708, hex("AABB")), hex("00000001 0102030405060708 BB80 02 14 AABB"));
  EXPECT_EQ(AudioPayload::write(0xFFFFFFFF, 0, {}), hex("FFFFFFFF 0000000000000000 BB80 02 14"));
}

TEST(AudioPayloadTest, ReaderNeedsTheHeaderAndOneOpusByte) {
  Bytes payload = AudioPayload::write(9, 123456789, hex("AA"));
  ASSERT_EQ(payload.size(), 17u);
  std::optional<AudioPayload::Received> received = AudioPayload::read(payload);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->ptsUs, 123456789u);
  EXPECT_EQ(Bytes(received->opus.begin(), received->opus.end()), hex("AA"));

  // A bare header without audio data is refused, although the writer is able to produce one.
  EXPECT_FALSE(AudioPayload::read(ByteView(payload).first(16)));
  // Sequence, rate, channels and duration are not examined.
  EXPECT_TRUE(AudioPayload::read(hex("00000000 0000000000000001 0000 00 00 01")));
}

// Peer records cut short anywhere are refused, never read past their end.
TEST(PeerRecordsTest, EveryRecordCutShortIsRefused) {
  const Bytes fragment = test::fragmentPayload(test::frameHeader(7), 1, 3, hex("ABCD"));
  const Bytes parity = test::parityPayload(test::frameHeader(7), 0, 2, 3, 0x0004, hex("ABCD"));
  struct Case {
    const char* name;
    Bytes whole;
    // The least length the reader accepts. For a fragment it is the 22-byte header alone, since an
    // empty frame still sends one; parity needs its 26-byte header and at least one byte.
    std::size_t shortest;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    bool (*decodes)(ByteView);
  };
  const Case cases[] = {
      {"feedback", sampleFeedback.encode(), 20, [](ByteView b) { return NetFeedbackPacket::decode(b).has_value(); }},
      {"cursor", hex("01 3F000000 3F800000"), 9, [](ByteView b) { return CursorPosDecoder::decode(b).has_value(); }},
      {"fast input", bytesOf(FastInputEncoder::pointerAbs(0.5f, 0.25f)), 9,
       [](ByteView b) { return FastInputDecoder::decode(b).has_value(); }},
      {"audio", AudioPayload::write(1, 20'000, hex("F8")), 17,
       [](ByteView b) { return AudioPayload::read(b).has_value(); }},
      {"video fragment", fragment, 22, [](ByteView b) { return readVideoFragment(b).has_value(); }},
      {"video parity", parity, 27, [](ByteView b) { return readVideoParity(b).has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a badly built sample would be refused at each length and the loop below would
    // pass for the wrong reason.
    ASSERT_TRUE(c.decodes(c.whole));
    EXPECT_TRUE(c.decodes(ByteView(c.whole).first(c.shortest)));
    for (std::size_t length = 0; length < c.shortest; ++length)
      EXPECT_FALSE(c.decodes(ByteView(c.whole).first(length))) << length << " bytes";
  }
}

// A failed comparison shows the records by their fields.
TEST(RecordPrintersTest, MediaRecordsPrintTheirFields) {
  const VideoFrameHeader header{42, VideoCodec::h264420, true, false, 1280, 720, 987654321};
  EXPECT_EQ(testing::PrintToString(header), "{frame 42 h264_420 key 1280x720 pts 987654321us}");
  // Only the leading bytes are printed, followed by dots, so a large frame does not flood a
  // failure message.
  EXPECT_EQ(testing::PrintToString(ReassembledVideoFrame(header, Bytes(20, 0xAB))),
            "{frame 42 h264_420 key 1280x720 pts 987654321us, 20 bytes abababababababababababababababab...}");
  EXPECT_EQ(testing::PrintToString(ReassemblerWindowStats{1, 2, 3, 4, 5, 6}),
            "{completed 1, dropped 2, fecRecovered 3, fragsReceived 4, fragsMissing 5, rxBytes 6}");
  EXPECT_EQ(testing::PrintToString(CursorPos{true, 0.5f, 0.25f}), "{visible at 0.5, 0.25}");
}

}  // namespace
}  // namespace varnox
