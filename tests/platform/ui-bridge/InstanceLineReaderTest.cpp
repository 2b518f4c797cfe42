/*
 * Checks a reader that collects pieces of a stream until the first line feed or until a size limit
 * is passed. Each case feeds its pieces in order and compares the verdict, the line and the number
 * of pieces it took.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui-bridge/InstanceLineReader.hpp"

namespace varnox::platform {
namespace {

struct Heard {
  bool done = false;
  // Empty while done is true means the line was refused; empty while done is false means the
  // reader still waits.
  std::optional<std::string> line;
  // Pieces taken before the reader was done.
  std::size_t taken = 0;
};

// Stops at the first finished step, so taken tells which piece decided: "sh", "o", "w\nrest" gives
// 3.
Heard read(std::size_t limit, const std::vector<std::string>& pieces) {
  InstanceLineReader reader(limit);
  Heard heard;
  for (const std::string& piece : pieces) {
    ++heard.taken;
    InstanceLineReader::Step step = reader.add(piece);
    if (step.done) {
      heard.done = true;
      heard.line = step.line;
      break;
    }
  }
  return heard;
}

TEST(InstanceLineReaderTest, TakesTheFirstLineThatEndsWithinTheLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool done;
    std::optional<std::string> line;
    std::size_t taken;
  };
  // Exactly the limit used below. The line feed does not count towards it, so eight letters and a
  // line feed pass, while a ninth letter is refused without waiting for one.
  const std::string eight(8, 'a');
  for (const Case& c : {
           Case{"one piece", {"show\n"}, true, "show", 1},
           Case{"split", {"sh", "o", "w\nrest"}, true, "show", 3},
           Case{"empty line", {"\n"}, true, "", 1},
           Case{"exactly the limit", {eight + "\n"}, true, eight, 1},
           Case{"one over the limit, line feed seen", {eight + "a\n"}, true, std::nullopt, 1},
           Case{"over the limit without a line feed", {eight, "a", "\n"}, true, std::nullopt, 2},
           Case{"at the limit, still waiting", {eight}, false, std::nullopt, 1},
           Case{"nothing after the line feed counts", {"a\n" + std::string(100, 'b')}, true, "a", 1},
       }) {
    Heard heard = read(8, c.pieces);
    EXPECT_EQ(heard.done, c.done) << c.name;
    EXPECT_EQ(heard.line, c.line) << c.name;
    EXPECT_EQ(heard.taken, c.taken) << c.name;
  }
}

}  // namespace
}  // namespace varnox::platform
