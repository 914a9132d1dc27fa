// Packed rectangle arithmetic.
#include "scene_fixture.h"

namespace {

// Each field takes 16 bits in two's complement, so x = -3 is stored as 0xFFFD in the low
// half-word. The height of -1 alone makes the rectangle empty.
TEST(SurfRect, PacksSignedFieldsXLowest) {
  surf_rect r = surf_rect_make(-3, 5, 7, -1);
  EXPECT_EQ(r & 0xFFFF, 0xFFFDu);
  EXPECT_EQ(unpack(r), (R{-3, 5, 7, -1}));
  EXPECT_TRUE(surf_rect_is_empty(r));
  surf_point p = surf_point_make(-2, 300);
  EXPECT_EQ(surf_point_x(p), -2);
  EXPECT_EQ(surf_point_y(p), 300);
}

struct BinaryCase {
  const char* name;
  R a, b, want;
};

class SurfRectIntersect : public testing::TestWithParam<BinaryCase> {};

// Compares all four fields, so an empty result must be exactly {0, 0, 0, 0} and not just some
// rectangle without area.
TEST_P(SurfRectIntersect, Matches) {
  const BinaryCase& c = GetParam();
  EXPECT_EQ(unpack(surf_rect_intersect(pack(c.a), pack(c.b))), c.want);
}

// In the last case the right edges are 60000 and 32100. The first does not fit a signed 16-bit
// value, so edges need wider arithmetic; the result is 32100 - 32000 = 100 wide.
INSTANTIATE_TEST_SUITE_P(Cases, SurfRectIntersect, testing::Values(
    BinaryCase{"overlap", {0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
    BinaryCase{"inside", {0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
    BinaryCase{"touching_edge_is_empty", {0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}},
    BinaryCase{"disjoint_is_zero", {0, 0, 4, 4}, {20, 20, 4, 4}, {0, 0, 0, 0}},
    BinaryCase{"negative_coordinates", {-10, -10, 15, 15}, {0, 0, 10, 10}, {0, 0, 5, 5}},
    BinaryCase{"far_edges_do_not_wrap", {30000, 0, 30000, 5}, {32000, 0, 100, 5}, {32000, 0, 100, 5}}),
    [](const auto& tc) { return std::string(tc.param.name); });

class SurfRectUnion : public testing::TestWithParam<BinaryCase> {};

TEST_P(SurfRectUnion, Matches) {
  const BinaryCase& c = GetParam();
  EXPECT_EQ(unpack(surf_rect_union(pack(c.a), pack(c.b))), c.want);
}

// An empty operand is ignored wherever it lies, and a negative width counts as empty. The last
// case spans -20000 to 20010, which is 40010 wide, so the width is held at 32767 and x is kept.
INSTANTIATE_TEST_SUITE_P(Cases, SurfRectUnion, testing::Values(
    BinaryCase{"bounding_box", {0, 0, 2, 2}, {10, 5, 2, 2}, {0, 0, 12, 7}},
    BinaryCase{"first_empty_gives_second", {50, 50, 0, 3}, {1, 2, 3, 4}, {1, 2, 3, 4}},
    BinaryCase{"second_empty_gives_first", {1, 2, 3, 4}, {0, 0, -5, 9}, {1, 2, 3, 4}},
    BinaryCase{"too_wide_is_held", {-20000, 0, 10, 1}, {20000, 0, 10, 1}, {-20000, 0, 32767, 1}}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct PredicateCase {
  const char* name;
  R a, b;
  bool overlaps, contains;
};

class SurfRectPredicates : public testing::TestWithParam<PredicateCase> {};

TEST_P(SurfRectPredicates, Match) {
  const PredicateCase& c = GetParam();
  EXPECT_EQ(surf_rect_overlaps(pack(c.a), pack(c.b)), c.overlaps);
  EXPECT_EQ(surf_rect_contains(pack(c.a), pack(c.b)), c.contains);
}

// contains asks whether a holds b, so the order matters. The two predicates are independent: an
// empty b inside a is contained without overlapping, while sticking_out overlaps but ends at 15,
// past a's edge at 10.
INSTANTIATE_TEST_SUITE_P(Cases, SurfRectPredicates, testing::Values(
    PredicateCase{"inside", {0, 0, 10, 10}, {1, 1, 2, 2}, true, true},
    PredicateCase{"same", {0, 0, 10, 10}, {0, 0, 10, 10}, true, true},
    PredicateCase{"touching", {0, 0, 10, 10}, {10, 0, 10, 10}, false, false},
    PredicateCase{"sticking_out", {0, 0, 10, 10}, {5, 5, 10, 2}, true, false},
    PredicateCase{"empty_inside_is_contained", {0, 0, 10, 10}, {3, 3, 0, 0}, false, true},
    PredicateCase{"empty_never_overlaps", {0, 0, 0, 10}, {0, 0, 5, 5}, false, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The rectangle covers x 2 to 5 and y 3 to 7; 2 + 4 = 6 and 3 + 5 = 8 are the first coordinates
// outside.
TEST(SurfRect, PointTestExcludesRightAndBottom) {
  surf_rect r = surf_rect_make(2, 3, 4, 5);
  EXPECT_TRUE(surf_rect_contains_point(r, 2, 3));
  EXPECT_TRUE(surf_rect_contains_point(r, 5, 7));
  EXPECT_FALSE(surf_rect_contains_point(r, 6, 3));
  EXPECT_FALSE(surf_rect_contains_point(r, 2, 8));
  EXPECT_FALSE(surf_rect_contains_point(r, 1, 3));
}

}  // namespace
