/*
 * Checks the records filled from session messages: statistics, display lists, cursor shapes and
 * file transfer answers. They treat bad input differently. Statistics are updated in place and
 * keep the old value when a key is absent or mistyped, cursor shapes and transfer answers start
 * from defaults, and a display list is taken whole or not at all. Comparing whole records also
 * shows that no other field has changed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/codec/Base64.hpp"
#include "core/codec/JsonDecodeError.hpp"
#include "core/model/CursorShapePacket.hpp"
#include "core/model/FileTransferAck.hpp"
#include "core/model/RemoteDisplayInfo.hpp"
#include "core/model/SessionStats.hpp"
#include "tests/support/RecordPrinters.hpp"

namespace varnox {
namespace {

using nlohmann::json;

TEST(SessionStatsTest, NewRecordHoldsTheDefaults) {
  SessionStats stats;
  EXPECT_EQ(stats.activeWidth, 0);
  EXPECT_EQ(stats.activeHeight, 0);
  EXPECT_EQ(stats.activeScale, 2.0);
  EXPECT_EQ(stats.activeCodec, VideoCodec::hevc420);
  EXPECT_FALSE(stats.tvTrackpadMode);
  EXPECT_EQ(stats.encoderFps + stats.decoderFps + stats.rttMs + stats.lossPct, 0);
  EXPECT_EQ(stats.bitrateKbps + stats.fecRecovered + stats.droppedFrames, 0);
  EXPECT_EQ(stats.displayConnector, "Meta-0");
  EXPECT_EQ(stats.transportTier, "LAN");
}

TEST(SessionStatsTest, StatusMessageCopiesEveryKeyOfTheRightType) {
  SessionStats stats;
  // A whole number written as 1964.0 is accepted for an integer field, and the tier name is
  // normalised from relay to Relay.
  stats.applySessionStatus(json::parse(R"({"type": "session_status", "active_width": 3024, "active_height": 1964.0,
      "active_scale": 1.5, "active_codec": "h264_420", "tv_trackpad_mode": true, "encoder_fps": 59.9,
      "bitrate_kbps": 18000, "display_connector": "Virtual-1", "transport_tier": "relay"})"));
  SessionStats expected;
  expected.activeWidth = 3024;
  expected.activeHeight = 1964;
  expected.activeScale = 1.5;
  expected.activeCodec = VideoCodec::h264420;
  expected.tvTrackpadMode = true;
  expected.encoderFps = 59.9;
  expected.bitrateKbps = 18000;
  expected.displayConnector = "Virtual-1";
  expected.transportTier = "Relay";
  EXPECT_EQ(stats, expected);

  // Absent and mistyped keys leave their fields alone.
  SessionStats after = stats;
  // None of these values may get through: 1920.5 is not whole, vp9 is a string but no known codec,
  // and 0 is not a boolean.
  after.applySessionStatus(json::parse(R"({"active_width": 1920.5, "active_height": "1080", "active_scale": null,
      "active_codec": "vp9", "tv_trackpad_mode": 0, "encoder_fps": "60", "display_connector": 3})"));
  EXPECT_EQ(after, stats);
  after.applySessionStatus(json::parse(R"({"bitrate_kbps": 4000})"));
  SessionStats onlyBitrate = stats;
  onlyBitrate.bitrateKbps = 4000;
  EXPECT_EQ(after, onlyBitrate);
  // A message that is not an object is ignored without throwing.
  after.applySessionStatus(json::array({1, 2}));
  EXPECT_EQ(after, onlyBitrate);
}

TEST(SessionStatsTest, TransportTierMapping) {
  struct Case {
    const char* received;
    const char* tier;
  };
  // Known names match in the spellings listed, and any other non-empty text becomes Direct. White
  // space is not trimmed, so a leading blank turns lan into Direct.
  const Case cases[] = {{"LAN", "LAN"}, {"lan", "LAN"},        {"Relay", "Relay"}, {"p2p", "P2P"},
                        {"P2P", "P2P"}, {"direct_p2p", "P2P"}, {"wifi", "Direct"}, {" lan", "Direct"}};
  for (const Case& c : cases) {
    SessionStats stats;
    // Starting from a tier other than the default LAN shows that the LAN results come from the
    // message.
    stats.transportTier = "Relay";
    stats.applySessionStatus(json{{"transport_tier", c.received}});
    EXPECT_EQ(stats.transportTier, c.tier) << c.received;
  }
  SessionStats stats;
  stats.transportTier = "P2P";
  // Empty text is treated like an absent key and keeps the tier, rather than becoming Direct.
  stats.applySessionStatus(json{{"transport_tier", ""}});
  EXPECT_EQ(stats.transportTier, "P2P");
}

const char* displayList = R"({"type": "display_list", "active_id": "phys:1", "displays": [
  {"id": "phys:1", "name": "Built-in", "width": 3024, "height": 1964, "scale": 2, "is_virtual": false,
   "is_primary": true},
  {"id": "virtual", "name": "Varnox", "width": 1920, "height": 1080, "scale": 1.0, "is_virtual": true,
   "is_primary": false}]})";

TEST(RemoteDisplayInfoTest, DisplayListMessageRoundTrips) {
  auto list = DisplayList::fromMessage(json::parse(displayList));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->activeId, "phys:1");
  ASSERT_EQ(list->displays.size(), 2u);
  EXPECT_EQ(list->displays[0], (RemoteDisplayInfo{"phys:1", "Built-in", 3024, 1964, 2.0, false, true}));
  // Encoding an entry must give back the object it was read from, with the same keys and values.
  EXPECT_EQ(list->displays[1].toJson(), json::parse(displayList)["displays"][1]);
  EXPECT_EQ(RemoteDisplayInfo::fromJson(list->displays[0].toJson()), list->displays[0]);
}

TEST(RemoteDisplayInfoTest, OneBadEntryIgnoresTheWholeMessage) {
  json message = json::parse(displayList);
  // The first entry is still good, yet it is not kept; a caller never sees a shortened list.
  message["displays"][1].erase("is_primary");
  EXPECT_EQ(DisplayList::fromMessage(message), std::nullopt);
  message = json::parse(displayList);
  message["displays"][0]["width"] = 3024.5;
  EXPECT_EQ(DisplayList::fromMessage(message), std::nullopt);
  message["displays"] = json::object();
  EXPECT_EQ(DisplayList::fromMessage(message), std::nullopt);
  message.erase("displays");
  EXPECT_EQ(DisplayList::fromMessage(message), std::nullopt);

  // An empty array is a valid list, unlike a missing one, and a mistyped active_id falls back to
  // empty text instead of refusing the message.
  auto empty = DisplayList::fromMessage(json::parse(R"({"displays": [], "active_id": 4})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->displays.empty());
  EXPECT_EQ(empty->activeId, "");
  // A single entry read directly throws; fromMessage reports the same kind of fault as nullopt.
  EXPECT_THROW(RemoteDisplayInfo::fromJson(json::parse(R"({"id": "a"})")), JsonDecodeError);
}

TEST(CursorShapePacketTest, ReadsTheMessageKeyByKey) {
  // Four bytes per pixel: 2 * 3 * 4 = 24 bytes, exactly what a 2 by 3 image needs.
  Bytes pixels(2 * 3 * 4, 0x7F);
  auto packet = CursorShapePacket::fromMessage(json{{"width", 2},
                                                    {"height", 3},
                                                    {"hotspot_x", 1},
                                                    {"hotspot_y", 2},
                                                    {"visible", true},
                                                    {"rgba_b64", base64Encode(pixels)}});
  EXPECT_EQ(packet, (CursorShapePacket{2, 3, 1, 2, true, pixels}));
  EXPECT_TRUE(packet.hasDrawableImage());

  // Every value here has the wrong type or cannot be decoded and hotspot_y is absent, so the
  // packet equals a new one.
  auto mistyped = CursorShapePacket::fromMessage(
      json{{"width", "2"}, {"height", 3.5}, {"hotspot_x", nullptr}, {"visible", 1}, {"rgba_b64", "not base64!"}});
  EXPECT_EQ(mistyped, CursorShapePacket());
  // The sizes are kept although the pixels are missing; only hasDrawableImage tells that there is
  // nothing to draw.
  auto noData = CursorShapePacket::fromMessage(json{{"width", 16}, {"height", 16}, {"visible", true}});
  EXPECT_TRUE(noData.rgbaData.empty());
  EXPECT_EQ(noData.width, 16);
  EXPECT_FALSE(noData.hasDrawableImage());
}

TEST(CursorShapePacketTest, DrawableOnlyWithSaneSidesAndEnoughData) {
  struct Case {
    std::int64_t width, height;
    std::size_t bytes;
    bool drawable;
  };
  // Both sides must lie between 1 and 256, and the data must cover width * height * 4 bytes, so 2
  // by 2 fails with 15 of its 16 bytes. The huge sides guard against overflow: 2^32 times 2^32 is
  // 2^64, which is 0 in 64-bit arithmetic and would make 64 bytes look sufficient. The side limits
  // therefore have to be checked before multiplying.
  const Case cases[] = {
      {1, 1, 4, true},    {256, 256, 256 * 256 * 4, true}, {2, 2, 15, false},         {0, 4, 64, false},
      {4, -1, 64, false}, {257, 1, 257 * 4, false},        {INT64_MAX, 2, 64, false}, {1LL << 32, 1LL << 32, 64, false},
  };
  for (const Case& c : cases) {
    CursorShapePacket packet;
    packet.width = c.width;
    packet.height = c.height;
    packet.rgbaData.resize(c.bytes);
    EXPECT_EQ(packet.hasDrawableImage(), c.drawable) << c.width << "x" << c.height;
  }
}

TEST(FileTransferAckTest, ReadsTheMessageKeyByKey) {
  // Without an id the text stays empty, and without ok the answer counts as failed, so success
  // needs an explicit true.
  EXPECT_EQ(FileTransferAck::fromMessage(json::parse(R"({"ok": true})")), (FileTransferAck{"", true, {}, {}}));
  EXPECT_EQ(FileTransferAck::fromMessage(json::parse(R"({"transfer_id": "t1"})")),
            (FileTransferAck{"t1", false, {}, {}}));
  // A null error reads as no error, the same as a missing key.
  EXPECT_EQ(FileTransferAck::fromMessage(json::parse(
                R"({"transfer_id": "t2", "ok": true, "saved_path": "/home/a/Downloads/x.png", "error": null})")),
            (FileTransferAck{"t2", true, "/home/a/Downloads/x.png", {}}));
  // The string "yes" is not a boolean and leaves ok false, while the well-typed error beside it is
  // still read.
  EXPECT_EQ(FileTransferAck::fromMessage(json::parse(R"({"transfer_id": 7, "ok": "yes", "error": "Disk full"})")),
            (FileTransferAck{"", false, {}, "Disk full"}));
}

}  // namespace
}  // namespace varnox
