// The pieces of a long saved state put together: in any order, each save apart, and refused when
// one is missing, comes twice, disagrees with the others or makes the text too long.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloads/state-pieces.h"

namespace zamrel {
namespace {

TEST(StatePiecesTest, PiecesInAnyOrderGiveTheWholeTextNumberedByTheEarliestCall) {
  StatePieces pieces(1024, 4);
  // Two saves whose pieces come mixed, one of them backwards.
  EXPECT_EQ(pieces.add({"a", 0, 3, "ab"}, 10).value(), std::nullopt);
  EXPECT_EQ(pieces.add({"b", 2, 3, "ZZ"}, 11).value(), std::nullopt);
  EXPECT_EQ(pieces.add({"a", 1, 3, "cd"}, 12).value(), std::nullopt);
  EXPECT_EQ(pieces.add({"b", 1, 3, "YY"}, 13).value(), std::nullopt);
  auto a = pieces.add({"a", 2, 3, "e"}, 14).value();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text, "abcde");
  EXPECT_EQ(a->order, 10u);
  auto b = pieces.add({"b", 0, 3, "XX"}, 15).value();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text, "XXYYZZ");
  EXPECT_EQ(b->order, 11u);
  // A one-piece save, and an empty piece.
  EXPECT_EQ(pieces.add({"c", 0, 1, ""}, 16).value()->text, "");
}

TEST(StatePiecesTest, AFaultyPieceDropsItsSaveWithAClearError) {
  struct Case {
    const char* name;
    std::vector<StatePiece> before;
    StatePiece faulty;
    const char* error;
  };
  const std::string long_piece(600, 'x');
  const std::vector<Case> cases = {
      {"index past the count", {}, {"s", 3, 3, "x"}, "invalid piece 4 of 3 of a saved state"},
      {"no pieces", {}, {"s", 0, 0, "x"}, "invalid piece 1 of 0 of a saved state"},
      {"twice", {{"s", 0, 2, "x"}}, {"s", 0, 2, "x"}, "piece 1 of 2 of a saved state came twice"},
      {"another count",
       {{"s", 0, 2, "x"}},
       {"s", 1, 3, "x"},
       "piece 2 of 3 of a saved state does not match its other 2 pieces"},
      {"too long", {{"s", 0, 2, long_piece}}, {"s", 1, 2, long_piece}, "saved state too long: more than 1024 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatePieces pieces(1024, 4);
    for (const auto& piece : c.before) ASSERT_TRUE(pieces.add(piece, 1).has_value());
    auto added = pieces.add(c.faulty, 2);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(), c.error);
    // Nothing of the dropped save is kept: it starts again from its first piece.
    EXPECT_EQ(pieces.add({"s", 0, 1, "fresh"}, 3).value()->text, "fresh");
  }
}

TEST(StatePiecesTest, OnlyTheNewestSavesArePutTogetherAtOnce) {
  StatePieces pieces(1024, 2);
  ASSERT_TRUE(pieces.add({"old", 0, 2, "o"}, 1).has_value());
  ASSERT_TRUE(pieces.add({"mid", 0, 2, "m"}, 2).has_value());
  ASSERT_TRUE(pieces.add({"new", 0, 2, "n"}, 3).has_value());
  // "old" was dropped for "new": its last piece starts a save of its own that never completes.
  EXPECT_EQ(pieces.add({"old", 1, 2, "o"}, 4).value(), std::nullopt);
  EXPECT_EQ(pieces.add({"new", 1, 2, "N"}, 5).value()->text, "nN");
}

}  // namespace
}  // namespace zamrel
