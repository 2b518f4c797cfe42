/*
 * Checks fixed-width integers stored most significant byte first, the cursor that walks a buffer
 * of them, and the hex text helpers. A read at an explicit offset ends the process when it would
 * leave the buffer, whereas the cursor answers a short read with an empty result and stays where
 * it was. Most expectations spell the bytes out, so a swapped order or shifted offset shows up as
 * a different number.
 */
#include <gtest/gtest.h>

#include "core/base/ByteOrder.hpp"
#include "core/base/ByteReader.hpp"
#include "platform/base/Hex.hpp"
#include "tests/support/HexBytes.hpp"

namespace varnox {
namespace {

using test::hex;

TEST(ByteOrderTest, AppendsEveryWidthMostSignificantFirst) {
  Bytes out;
  appendBigEndian(out, std::uint8_t{0xAB});
  appendBigEndian(out, std::uint16_t{0x0102});
  // In two's complement -2 is 0xFFFFFFFE, so the signed value must appear as fffffffe.
  appendBigEndian(out, std::int32_t{-2});
  appendBigEndian(out, std::uint64_t{0x0102030405060708});
  appendBigEndian(out, std::int8_t{-1});
  EXPECT_EQ(toHex(out), "ab0102fffffffe0102030405060708ff");
}

TEST(ByteOrderTest, ReadsAtOffsetsOfASlice) {
  Bytes buffer = hex("00 11 22 33 44 55 66 77 88 99 aa bb");
  ByteView slice = ByteView(buffer).subspan(2);
  EXPECT_EQ(readUInt32BE(slice, 0), 0x22334455u);
  EXPECT_EQ(readUInt16BE(slice, 1), 0x3344u);
  EXPECT_EQ(readUInt64BE(slice, 0), 0x2233445566778899u);
  EXPECT_EQ(readUInt64BE(buffer, 4), 0x445566778899aabbu);
}

TEST(ByteOrderTest, ReadPastTheEndStopsTheProgram) {
  Bytes buffer(3);
  EXPECT_DEATH(readUInt32BE(buffer, 0), "check failed");
  // With the largest size_t as offset, offset + 2 wraps round to 1, which is below the size of 3;
  // a bounds check written as that sum would let the read through.
  EXPECT_DEATH(readUInt16BE(buffer, std::size_t(-1)), "check failed");
}

TEST(ByteReaderTest, ShortReadsReturnNothingAndKeepThePosition) {
  Bytes buffer = hex("01 0203 04050607");
  ByteReader reader(buffer);
  EXPECT_EQ(reader.u8(), 1);
  EXPECT_EQ(reader.u16(), 0x0203);
  // Four bytes remain after position 3, too few for eight, and the u32 below still needs all four.
  EXPECT_FALSE(reader.u64().has_value());
  EXPECT_EQ(reader.position(), 3u);
  EXPECT_EQ(reader.u32(), 0x04050607u);
  EXPECT_FALSE(reader.u8().has_value());
  EXPECT_FALSE(reader.take(1).has_value());
  EXPECT_TRUE(reader.take(0).has_value());
  EXPECT_TRUE(reader.rest().empty());
}

TEST(ByteReaderTest, FixedRecordsAreTakenWholeOrNotAtAll) {
  Bytes buffer = hex("AA 0102 03040506 0708090A0B0C0D0E FF");
  ByteReader reader(buffer);
  ASSERT_TRUE(reader.skip(1));
  // The buffer holds 16 bytes and one is skipped, so 15 remain: too few for 16, enough for the 14
  // of 2 + 4 + 8.
  EXPECT_FALSE(reader.fixed<16>().has_value());
  EXPECT_EQ(reader.position(), 1u);
  std::optional<FixedBytes<14>> record = reader.fixed<14>();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((record->read<std::uint16_t, 0>()), 0x0102);
  EXPECT_EQ((record->read<std::uint32_t, 2>()), 0x03040506u);
  EXPECT_EQ((record->read<std::uint64_t, 6>()), 0x0708090A0B0C0D0Eu);
  EXPECT_EQ((record->read<std::uint8_t, 13>()), 0x0E);
  EXPECT_EQ(reader.u8(), 0xFF);
}

TEST(HexTest, RoundTripsAndRefusesMalformedText) {
  EXPECT_EQ(toHex(hex("00ff10")), "00ff10");
  EXPECT_EQ(fromHex("ABcd"), (Bytes{0xab, 0xcd}));
  EXPECT_EQ(fromHex(""), Bytes{});
  EXPECT_FALSE(fromHex("abc").has_value());
  EXPECT_FALSE(fromHex("zz").has_value());
}

}  // namespace
}  // namespace varnox
