/*
 * Pins the header of a control frame, four big-endian length bytes before the body, and the check
 * of that length against a limit the caller picks.
 */
#include <gtest/gtest.h>

#include "core/session/ControlFrame.hpp"

namespace varnox {
namespace {

TEST(ControlFrameTest, TheHeaderCountsTheBodyBigEndian) {
  EXPECT_EQ(ControlFrame::encode(asBytes("{}")), (Bytes{0, 0, 0, 2, '{', '}'}));
}

TEST(ControlFrameTest, LengthsOutsideOneToTheLimitAreRefused) {
  struct Case {
    std::array<std::uint8_t, 4> header;
    std::size_t limit;
    std::optional<std::size_t> length;
  };
  // The limit itself passes and one more is refused: header 0, 4, 0, 0 is 4 × 65,536 = 262,144,
  // and a last byte of 1 exceeds it.
  for (const Case& c : {
           Case{{0, 0, 0, 0}, ControlFrame::maxBody, std::nullopt},
           Case{{0, 0, 0, 1}, ControlFrame::maxBody, 1},
           Case{{0, 4, 0, 0}, ControlFrame::maxPlainBody, 262'144},
           Case{{0, 4, 0, 1}, ControlFrame::maxPlainBody, std::nullopt},
           Case{{0, 8, 0, 0}, ControlFrame::maxBody, 524'288},
           Case{{0, 8, 0, 1}, ControlFrame::maxBody, std::nullopt},
           Case{{0xFF, 0xFF, 0xFF, 0xFF}, ControlFrame::maxBody, std::nullopt},
       })
    EXPECT_EQ(ControlFrame::bodyLength(c.header, c.limit), c.length);
}

}  // namespace
}  // namespace varnox
