/*
 * Drives the clipboard fetch as a plain state machine, with no X server: each test feeds it
 * property replies and checks what it asks for next. A request result means target() names the
 * next conversion, wait means more chunks are due, and done means take() may collect the contents.
 * Text comes before the image, and a step that fails leaves its part empty without stopping the
 * next one.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/x11/SelectionFetch.hpp"

namespace varnox::platform {
namespace {

using Next = SelectionFetch::Next;
using Property = SelectionFetch::Property;

// Without a server the numbers only have to differ from each other.
constexpr SelectionFetch::Atoms atoms{1, 2, 3, 4, 5};

Property targets(std::vector<SelectionFetch::AtomId> offered) { return Property{4, 32, {}, std::move(offered), false}; }
Property bytes(std::string_view text, SelectionFetch::AtomId type = 2) {
  return Property{type, 8, Bytes(text.begin(), text.end()), {}, false};
}
Property incr() { return Property{atoms.incr, 32, {}, {}, false}; }

TEST(SelectionFetchTest, AsksForTargetsThenTextThenImage) {
  SelectionFetch fetch(atoms, true, 1024);
  EXPECT_EQ(fetch.target(), atoms.targets);
  // Plain text is offered as well, but UTF-8 wins and the plain form is never requested.
  EXPECT_EQ(fetch.reply(targets({atoms.targets, atoms.textPlain, atoms.utf8, atoms.png})), Next::request);
  EXPECT_EQ(fetch.target(), atoms.utf8);
  EXPECT_EQ(fetch.reply(bytes("caf\xC3\xA9")), Next::request);
  EXPECT_EQ(fetch.target(), atoms.png);
  EXPECT_EQ(fetch.reply(bytes("\x89PNG", atoms.png)), Next::done);
  SelectionFetch::Contents contents = fetch.take();
  EXPECT_EQ(contents.text, "caf\xC3\xA9");
  EXPECT_EQ(contents.png, Bytes({0x89, 'P', 'N', 'G'}));
}

TEST(SelectionFetchTest, WhatTheTargetsOfferDecidesTheSteps) {
  struct Case {
    const char* name;
    std::optional<Property> reply;
    bool wantImages;
    SelectionFetch::AtomId next;
  };
  // A missing or cut-off list still leads to a try for UTF-8, even if the part that was read names
  // only an image. A reply of the wrong format counts as an empty offer and ends the fetch.
  for (const Case& c : {
           Case{"plain text only", targets({atoms.textPlain}), true, atoms.textPlain},
           Case{"no targets listed: UTF-8 all the same", std::nullopt, true, atoms.utf8},
           Case{"a list too large to read counts as none", Property{4, 32, {}, {atoms.png}, true}, true, atoms.utf8},
           Case{"image only", targets({atoms.png}), true, atoms.png},
           Case{"image only, images not wanted", targets({atoms.png}), false, SelectionFetch::none},
           Case{"targets as bytes list nothing", bytes("\x02"), true, SelectionFetch::none},
       }) {
    // The fetch carries its state from reply to reply, so each case needs a new one.
    SelectionFetch fetch(atoms, c.wantImages, 1024);
    Next next = fetch.reply(c.reply);
    if (c.next == SelectionFetch::none) {
      EXPECT_EQ(next, Next::done) << c.name;
    } else {
      EXPECT_EQ(next, Next::request) << c.name;
      EXPECT_EQ(fetch.target(), c.next) << c.name;
    }
  }
}

TEST(SelectionFetchTest, AnIncrementalTransferIsKeptWholeOrNotAtAll) {
  // The two chunks add up to five bytes: a limit of 5 is just enough, while 4 is passed at the
  // second chunk.
  for (std::size_t limit : {5u, 4u}) {
    SelectionFetch fetch(atoms, false, limit);
    ASSERT_EQ(fetch.reply(targets({atoms.utf8})), Next::request);
    EXPECT_EQ(fetch.reply(incr()), Next::wait);
    EXPECT_TRUE(fetch.incremental());
    EXPECT_EQ(fetch.chunk(bytes("abc")), Next::wait);
    EXPECT_EQ(fetch.chunk(bytes("de")), Next::wait);
    // An empty chunk marks the end of an incremental transfer. Over the limit, the fetch still
    // waits for it, then gives no text rather than a shortened one.
    EXPECT_EQ(fetch.chunk(bytes("")), Next::done);
    EXPECT_EQ(fetch.take().text, limit == 5 ? std::optional<std::string>("abcde") : std::nullopt) << limit;
  }
}

TEST(SelectionFetchTest, ATimeOutOrARefusalEndsTheStepWithNothing) {
  SelectionFetch fetch(atoms, true, 1024);
  ASSERT_EQ(fetch.reply(targets({atoms.utf8, atoms.png})), Next::request);
  ASSERT_EQ(fetch.reply(incr()), Next::wait);
  ASSERT_EQ(fetch.chunk(bytes("partial")), Next::wait);
  // The time-out drops the partial text and moves on to the image, which the owner then refuses.
  EXPECT_EQ(fetch.timedOut(), Next::request);
  EXPECT_FALSE(fetch.incremental());
  EXPECT_EQ(fetch.reply(std::nullopt), Next::done);
  SelectionFetch::Contents contents = fetch.take();
  EXPECT_FALSE(contents.text);
  EXPECT_FALSE(contents.png);
}

}  // namespace
}  // namespace varnox::platform
