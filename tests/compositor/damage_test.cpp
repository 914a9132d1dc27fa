// The damage list: rounding, clipping, merging and the 32-entry collapse.
#include "scene_fixture.h"

namespace {

// Works on top of the shared scene, with a damage list that starts empty for each test.
class SurfDamage : public Scene {
 protected:
  void SetUp() override {
    Scene::SetUp();
    // Must follow the scene's setup: whatever damage that setup leaves would otherwise join the
    // entries a test adds and change the expected lists.
    clear_damage();
  }
};

// Rectangles are x, y, width, height. An added {3, 5, 4, 4} covers x 3 to 7 and y 5 to 9; rounding
// out moves the edges to 2, 8, 4 and 10, hence {2, 4, 6, 6}.
struct AddCase {
  const char* name;
  std::vector<R> added;
  std::vector<R> want;
};

class SurfDamageAdd : public SurfDamage, public testing::WithParamInterface<AddCase> {};

TEST_P(SurfDamageAdd, Matches) {
  // Order matters, since a later rectangle can join earlier ones. In merge_restarts_the_scan the
  // third joins the second as {28, 0, 6, 34}. The fourth then grows the first to {0, 0, 30, 4},
  // which now reaches x 28 and so swallows that one too.
  for (const R& r : GetParam().added) surf_damage_add(pack(r));
  EXPECT_EQ(damage_list(), GetParam().want);
}

// The screen is 64 x 48.
INSTANTIATE_TEST_SUITE_P(Cases, SurfDamageAdd, testing::Values(
    AddCase{"rounds_out_to_even_edges", {{3, 5, 4, 4}}, {{2, 4, 6, 6}}},
    AddCase{"odd_width_at_even_x", {{2, 2, 3, 1}}, {{2, 2, 4, 2}}},
    AddCase{"negative_corner_rounds_down", {{-3, -3, 6, 6}}, {{0, 0, 4, 4}}},
    AddCase{"off_screen_is_dropped", {{100, 0, 10, 10}, {0, -20, 5, 5}}, {}},
    AddCase{"empty_is_dropped", {{4, 4, 0, 9}}, {}},
    AddCase{"straddling_is_clipped", {{60, 40, 10, 10}}, {{60, 40, 4, 8}}},
    AddCase{"overlapping_merge", {{0, 0, 10, 10}, {8, 8, 10, 10}}, {{0, 0, 18, 18}}},
    AddCase{"touching_stay_apart", {{0, 0, 10, 10}, {10, 0, 10, 10}}, {{0, 0, 10, 10}, {10, 0, 10, 10}}},
    AddCase{"chain_merges_all_three", {{0, 0, 4, 4}, {20, 0, 4, 4}, {2, 2, 20, 2}}, {{0, 0, 24, 4}}},
    AddCase{"merge_restarts_the_scan", {{0, 0, 4, 4}, {30, 30, 4, 4}, {28, 0, 4, 32}, {2, 0, 28, 2}},
            {{0, 0, 34, 34}}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfDamage, ThirtyThirdDisjointRectangleCollapsesTheList) {
  // 32 disjoint 2 x 2 cells on an 8 x 4 grid, 8 pixels apart.
  for (int i = 0; i < 32; i++) surf_damage_add(surf_rect_make((i % 8) * 8, (i / 8) * 8, 2, 2));
  // The cells are 2 wide with gaps of 6, so none merge and the list is exactly full.
  EXPECT_EQ(SURF.damage.count, 32);
  // Overlaps no cell, as the cells end at x 58 and y 26, so it cannot be absorbed and needs a 33rd
  // entry.
  surf_damage_add(surf_rect_make(60, 44, 2, 2));
  // The collapse leaves the box around everything: from the cell at (0, 0) to 60 + 2 = 62 and 44 +
  // 2 = 46.
  EXPECT_EQ(damage_list(), (std::vector<R>{{0, 0, 62, 46}}));
}

TEST_F(SurfDamage, InvariantHoldsAfterManyRandomAdds) {
  uint32_t seed = 12345;
  auto next = [&seed](int n) {
    // A fixed seed gives the same sequence on each run, so a failure can be repeated. The unsigned
    // product wraps, and the upper 16 bits are the ones used.
    seed = seed * 1103515245 + 12345;
    return (int)((seed >> 16) % (uint32_t)n);
  };
  for (int i = 0; i < 500; i++) {
    // x runs from -8 to 71, y from -6 to 53 and the sizes from 0 to 19, which mixes empty, odd,
    // clipped and off-screen rectangles on the 64 x 48 screen.
    surf_damage_add(surf_rect_make(next(80) - 8, next(60) - 6, next(20), next(20)));
    for (int a = 0; a < SURF.damage.count; a++) {
      surf_rect e = SURF.damage.rects[a];
      // Checked after each add, so a failure points at the add that broke the rule: bounds hold
      // each entry, corners are even, and no two entries overlap.
      ASSERT_TRUE(surf_rect_contains(SURF.damage.bounds, e));
      ASSERT_EQ(surf_rect_x(e) % 2, 0);
      ASSERT_EQ(surf_rect_y(e) % 2, 0);
      for (int b = a + 1; b < SURF.damage.count; b++) ASSERT_FALSE(surf_rect_overlaps(e, SURF.damage.rects[b]));
    }
  }
}

TEST_F(SurfDamage, NoDamageMeansNoPresent) {
  surf_render();
  // An empty list must skip the display's present altogether, not present zero rectangles.
  EXPECT_EQ(surf_memdisplay_get()->present_count, 0);
}

TEST_F(SurfDamage, RenderPresentsTheListAndEmptiesIt) {
  surf_damage_add(surf_rect_make(0, 0, 4, 4));
  surf_damage_add(surf_rect_make(10, 10, 4, 4));
  surf_render();
  surf_memdisplay* mem = surf_memdisplay_get();
  // One present carries both rectangles; they are not presented one by one.
  ASSERT_EQ(mem->presents.size(), 1u);
  EXPECT_EQ(mem->presents[0], (std::vector<surf_rect>{surf_rect_make(0, 0, 4, 4), surf_rect_make(10, 10, 4, 4)}));
  EXPECT_EQ(SURF.damage.count, 0);
  // With the list empty, the bounds read as the whole screen, not as an empty rectangle.
  EXPECT_EQ(unpack(SURF.damage.bounds), (R{0, 0, W, H}));
}

// A label-kind drawing routine that damages while the renderer runs.
void damage_while_drawing(const surf_render_entry*) {
  // Overlaps the rectangle being drawn: merged into it, it would be lost.
  surf_damage_add(surf_rect_make(0, 0, 40, 40));
}

// Regression: damage added during the render could merge into an entry that
// was already drawn (or collapse the list) and be reset with it, unseen.
TEST_F(SurfDamage, DamageAddedWhileRenderingIsDrawnNextFrame) {
  surf_render_set_kind(SURF_LABEL, damage_while_drawing);
  surf_node* label = surf_node_alloc(SURF_LABEL);
  // Puts the label over the cell added at (0, 16), so that the render has a reason to draw it and
  // call the routine.
  label->y = 16;
  label->w = 8;
  label->h = 8;
  surf_node_add(surf_root(), label);
  // These cells leave the list with no free entry, so damage added during the render faces both
  // the merge and the collapse.
  for (int i = 0; i < 32; i++) surf_damage_add(surf_rect_make((i % 8) * 8, (i / 8) * 8 + 16, 2, 2));
  surf_render();
  // What is left is exactly the routine's own rectangle; the 32 cells of the first frame are gone.
  EXPECT_EQ(damage_list(), (std::vector<R>{{0, 0, 40, 40}}));
  // Without this the second render would damage again and the list would not end empty.
  surf_render_set_kind(SURF_LABEL, nullptr);
  surf_render();
  EXPECT_TRUE(damage_list().empty());
  EXPECT_EQ(surf_memdisplay_get()->present_count, 2);
}

// The wanted rectangle is the box around the pending one and its moved copy. In the left case x 20
// to 24 moves by -6 to 14 to 18, so the box runs from 14 to 24.
struct MoveCase {
  const char* name;
  R pending;
  int32_t dx, dy;
  R want;
};

class SurfDamageMove : public SurfDamage, public testing::WithParamInterface<MoveCase> {};

// Pixels inside (10, 10, 20, 20) move by (dx, dy).
TEST_P(SurfDamageMove, WidensPendingDamageOverItsMovedCopy) {
  // Written straight into the list, so the entry is exactly the case's rectangle and no adding
  // rule touches it.
  SURF.damage.rects[0] = pack(GetParam().pending);
  SURF.damage.count = 1;
  surf_damage_move(surf_rect_make(10, 10, 20, 20), GetParam().dx, GetParam().dy);
  // The result is not rounded to even edges: the up case wants y 17 and height 7. In
  // only_the_part_inside_moves, x 10 to 14 moves to 16 to 20, which with the old left edge 4 gives
  // width 16.
  EXPECT_EQ(damage_list(), (std::vector<R>{GetParam().want}));
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfDamageMove, testing::Values(
    MoveCase{"left", {20, 12, 4, 4}, -6, 0, {14, 12, 10, 4}},
    MoveCase{"up", {12, 20, 4, 4}, 0, -3, {12, 17, 4, 7}},
    MoveCase{"diagonal", {12, 12, 4, 4}, 5, 5, {12, 12, 9, 9}},
    MoveCase{"copy_clipped_to_the_area", {26, 12, 4, 4}, 8, 0, {26, 12, 4, 4}},
    MoveCase{"outside_the_area_untouched", {40, 40, 4, 4}, -6, 0, {40, 40, 4, 4}},
    MoveCase{"only_the_part_inside_moves", {4, 12, 10, 2}, 6, 0, {4, 12, 16, 2}}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
