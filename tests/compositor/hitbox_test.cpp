// Hitboxes on the screen under scale, turns and mirroring; hit masks; and
// collisions between nodes.
#include "motion/hitbox.h"
#include "scene_fixture.h"

namespace {

// Tests hitbox lists, their place on the screen, and collisions between nodes, where boxes, hit
// masks and plain rectangles each decide some cases. Tests build small scenes under surf_root(),
// mostly through sprite(), whose RGB565 images have no mask and so count as solid. Images go
// through keep() into one shared list, which TearDown frees after surf_deinit and before the base
// fixture's own teardown.
class SurfHitbox : public Scene {
 protected:
  void TearDown() override {
    // Nodes still in the tree were built on these images, so the scene is shut down before the
    // images are freed.
    surf_deinit();
    for (surf_image* img : images) surf_image_free(img);
    Scene::TearDown();
  }
  surf_image* keep(surf_image* img) {
    images.push_back(img);
    return img;
  }
  surf_node* sprite(int32_t w, int32_t h, int32_t x, int32_t y) {
    surf_node* s = surf_sprite_new(keep(image_565(w, h, [](int, int) { return (uint16_t)1; })), x, y);
    surf_node_add(surf_root(), s);
    return s;
  }
  std::vector<surf_image*> images;
};

TEST_F(SurfHitbox, ListGrowsToThirtyTwoAndShrinksToNothing) {
  surf_node* s = sprite(8, 8, 0, 0);
  EXPECT_EQ(surf_hitbox_add(s, 0, 0, 0, 4), -1);  // no area
  EXPECT_EQ(surf_hitbox_add(s, 0, 0, 4, -1), -1);
  // Each add returns the index of the new box, and 32 boxes fill the list, so the next add is
  // refused.
  for (int32_t i = 0; i < 32; i++) ASSERT_EQ(surf_hitbox_add(s, i, 0, 1, 1), i);
  EXPECT_EQ(surf_hitbox_add(s, 0, 0, 1, 1), -1);
  EXPECT_EQ(surf_hitbox_count(s), 32);
  EXPECT_TRUE(surf_hitbox_remove(s, 0));
  surf_rect r;
  ASSERT_TRUE(surf_hitbox_get(s, 0, &r));
  EXPECT_EQ(surf_rect_x(r), 1);  // the later ones moved down
  // Only 31 boxes are left, at indexes 0 to 30, so 31 is now out of range for get and set.
  EXPECT_FALSE(surf_hitbox_get(s, 31, &r));
  EXPECT_FALSE(surf_hitbox_set(s, 31, 0, 0, 1, 1));
  EXPECT_FALSE(surf_hitbox_set(s, 0, 0, 0, 0, 1));
  EXPECT_TRUE(surf_hitbox_set(s, 0, 2, 3, 4, 5));
  ASSERT_TRUE(surf_hitbox_get(s, 0, &r));
  EXPECT_EQ(unpack(r), (R{2, 3, 4, 5}));
  while (surf_hitbox_count(s) > 0) surf_hitbox_remove(s, 0);
  // Removing the last box must also give up the array, not just bring the count to zero.
  EXPECT_EQ(s->sprite.hitboxes, nullptr);
  EXPECT_FALSE(surf_hitbox_remove(s, 0));
  surf_node* g = surf_group_new(0, 0);
  EXPECT_EQ(surf_hitbox_add(g, 0, 0, 1, 1), -1);
  EXPECT_EQ(surf_hitbox_count(g), 0);
  EXPECT_EQ(surf_hitbox_count(nullptr), 0);
  surf_node_destroy(g);
}

TEST_F(SurfHitbox, AFailedGrowthLeavesTheListAsItWas) {
  surf_node* s = sprite(8, 8, 0, 0);
  ASSERT_EQ(surf_hitbox_add(s, 0, 0, 2, 2), 0);
  // From here the next allocation fails, until -1 turns failures off again. Going from one box to
  // two needs memory, so the add must report -1 and keep the old box.
  surf_mem_fail_after(0);
  EXPECT_EQ(surf_hitbox_add(s, 1, 1, 2, 2), -1);
  surf_mem_fail_after(-1);
  EXPECT_EQ(surf_hitbox_count(s), 1);
  surf_rect r;
  ASSERT_TRUE(surf_hitbox_get(s, 0, &r));
  EXPECT_EQ(unpack(r), (R{0, 0, 2, 2}));
}

// One box on one transformed sprite. The scale is fixed point with SURF_ONE as 1, turns are
// quarter turns, and mirror is a bit set: 1 flips x, 2 flips y, 3 both.
struct ScreenCase {
  const char* name;
  int32_t w, h;  // sprite image
  int32_t scale, turns, mirror;
  R box;
  R want;  // relative to the node's corner
};

class SurfHitboxScreen : public SurfHitbox, public testing::WithParamInterface<ScreenCase> {};

TEST_P(SurfHitboxScreen, FollowsScaleTurnsAndMirroring) {
  const ScreenCase& c = GetParam();
  surf_node* s = sprite(c.w, c.h, 10, 6);
  surf_node_set_transform(s, c.scale, c.turns, c.mirror);
  ASSERT_EQ(surf_hitbox_add(s, c.box.x, c.box.y, c.box.w, c.box.h), 0);
  surf_rect r;
  ASSERT_TRUE(surf_hitbox_screen_rect(s, 0, &r));
  // The node's position is added after the transform and is not scaled itself.
  EXPECT_EQ(unpack(r), (R{10 + c.want.x, 6 + c.want.y, c.want.w, c.want.h}));
}

constexpr int32_t TWO = 2 * SURF_ONE;

// On the 10 x 6 sprite, one turn sends box {1, 2, 3, 1} to x = 2 and y = 10 - 1 - 3 = 6, with its
// sides swapped: {2, 6, 1, 3}. Mirroring both ways equals a half turn, so with one more turn it
// must match three_quarter_turn.
INSTANTIATE_TEST_SUITE_P(Cases, SurfHitboxScreen, testing::Values(
    ScreenCase{"scale_two", 32, 32, TWO, 0, 0, {0, 0, 16, 32}, {0, 0, 32, 64}},
    ScreenCase{"scale_two_mirror_x", 32, 32, TWO, 0, 1, {0, 0, 16, 32}, {32, 0, 32, 64}},
    ScreenCase{"scale_two_quarter_turn", 32, 32, TWO, 1, 0, {0, 0, 16, 32}, {0, 32, 64, 32}},
    ScreenCase{"three_by_three_rounds_down", 3, 3, TWO, 0, 0, {1, 1, 1, 1}, {2, 2, 2, 2}},
    ScreenCase{"half_turn", 10, 6, SURF_ONE, 2, 0, {1, 2, 3, 1}, {6, 3, 3, 1}},
    ScreenCase{"three_quarter_turn", 10, 6, SURF_ONE, 3, 0, {1, 2, 3, 1}, {3, 1, 1, 3}},
    ScreenCase{"one_turn_of_a_wide_sprite", 10, 6, SURF_ONE, 1, 0, {1, 2, 3, 1}, {2, 6, 1, 3}},
    ScreenCase{"mirror_y", 10, 6, SURF_ONE, 0, 2, {1, 2, 3, 1}, {1, 3, 3, 1}},
    ScreenCase{"mirror_both_and_turn", 10, 6, SURF_ONE, 1, 3, {1, 2, 3, 1}, {3, 1, 1, 3}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfHitbox, FilmstripHitboxesApplyToEveryFrame) {
  surf_image* strip = keep(image_565(16, 8, [](int, int) { return (uint16_t)1; }));
  surf_node* f = surf_filmstrip_new(strip, 8, 8, 4, 4);
  surf_node_add(surf_root(), f);
  surf_hitbox_add(f, 2, 2, 4, 4);
  surf_rect r;
  ASSERT_TRUE(surf_hitbox_screen_rect(f, 0, &r));
  EXPECT_EQ(unpack(r), (R{6, 6, 4, 4}));
  // The second frame starts at x = 8 in the strip, but boxes are relative to the frame, so the
  // rectangle must not move.
  f->film.frame = 1;
  ASSERT_TRUE(surf_hitbox_screen_rect(f, 0, &r));
  EXPECT_EQ(unpack(r), (R{6, 6, 4, 4}));
}

// ---------------------------------------------------------------------------
// Masks and collisions
// ---------------------------------------------------------------------------

// A 10 x 10 ARGB ball: solid inside a circle, clear outside.
surf_image* ball() {
  return image_argb(10, 10, [](int x, int y) {
    // Doubled coordinates keep the centre, 4.5, in whole numbers. The leftmost column is clear
    // even in the middle, at y = 4: 81 + 1 > 81. Solid pixels therefore run from x = 1 to x = 8.
    int dx = 2 * x - 9, dy = 2 * y - 9;
    return dx * dx + dy * dy <= 81 ? 0xFFFF0000u : 0x00000000u;
  });
}

// The top half solid, the bottom half clear.
surf_image* top_half() {
  // Alpha 0x20 is not zero, yet it must count as clear.
  return image_argb(8, 8, [](int, int y) { return y < 4 ? 0xFF00FF00u : 0x20000000u; });
}

TEST_F(SurfHitbox, MaskTestFollowsTheTransform) {
  surf_node* s = surf_sprite_new(keep(top_half()), 0, 0);
  surf_node_add(surf_root(), s);
  surf_hit_mask m;
  ASSERT_TRUE(surf_mask_view(s, &m));
  EXPECT_TRUE(surf_mask_test(&m, s, 3, 1));
  EXPECT_FALSE(surf_mask_test(&m, s, 3, 6));
  surf_node_set_transform(s, TWO, 0, 2);  // mirrored in y at double size: the solid half is below
  ASSERT_TRUE(surf_mask_view(s, &m));
  EXPECT_FALSE(surf_mask_test(&m, s, 5, 2));
  // Halving 14 gives row 7, and the mirror turns that into source row 0, which is solid.
  EXPECT_TRUE(surf_mask_test(&m, s, 5, 14));
  surf_node_set_transform(s, SURF_ONE, 1, 0);  // a quarter turn: source row 0 becomes column 0
  ASSERT_TRUE(surf_mask_view(s, &m));
  EXPECT_TRUE(surf_mask_test(&m, s, 1, 3));
  EXPECT_FALSE(surf_mask_test(&m, s, 6, 3));
  // RGB565 and flagged-opaque images have no mask: they count as solid.
  surf_node* solid = sprite(4, 4, 0, 0);
  EXPECT_FALSE(surf_mask_view(solid, &m));
}

struct OverlapCase {
  const char* name;
  int32_t bx, by;  // where the second node is
  bool argb;       // both balls (else two RGB565 squares of the same size)
  bool overlaps;
};

class SurfOverlap : public SurfHitbox, public testing::WithParamInterface<OverlapCase> {};

TEST_P(SurfOverlap, MasksDecideWhereRectanglesMeet) {
  const OverlapCase& c = GetParam();
  surf_image* img = keep(c.argb ? ball() : image_565(10, 10, [](int, int) { return (uint16_t)5; }));
  surf_node* a = surf_sprite_new(img, 0, 0);
  surf_node* b = surf_sprite_new(img, c.bx, c.by);
  surf_node_add(surf_root(), a);
  surf_node_add(surf_root(), b);
  EXPECT_EQ(surf_node_overlaps(a, b), c.overlaps);
  // The answer must not depend on which node is asked.
  EXPECT_EQ(surf_node_overlaps(b, a), c.overlaps);
}

// The ball's solid part spans columns 1 to 8. Shifted by 7 the second ball starts at column 8 and
// the two share it; shifted by 8 it starts at 9 and they miss, though their rectangles still
// overlap.
INSTANTIATE_TEST_SUITE_P(Cases, SurfOverlap, testing::Values(
    OverlapCase{"rgb565_corners_meet", 8, 8, false, true},
    OverlapCase{"rgb565_edges_only_touch", 10, 0, false, false},
    OverlapCase{"argb_corners_are_clear", 8, 8, true, false},
    OverlapCase{"argb_sides_meet", 7, 0, true, true},
    OverlapCase{"argb_round_edges_just_miss", 8, 0, true, false},
    OverlapCase{"argb_apart", 20, 0, true, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfHitbox, OnlyTheNodesOwnHiddenFlagCounts) {
  surf_node* a = sprite(4, 4, 0, 0);
  surf_node* g = surf_group_new(0, 0);
  // Shares the image that sprite() stored for node a.
  surf_node* b = surf_sprite_new(images[0], 2, 2);
  surf_node_add(g, b);
  surf_node_add(surf_root(), g);
  surf_node_set_hidden(g, true);
  EXPECT_TRUE(surf_node_overlaps(a, b));
  surf_node_set_hidden(b, true);
  EXPECT_FALSE(surf_node_overlaps(a, b));
  surf_node_set_hidden(b, false);
  surf_node_detach(g);  // off screen
  EXPECT_FALSE(surf_node_overlaps(a, b));
  EXPECT_FALSE(surf_node_overlaps(a, nullptr));
  // Once detached, the group is no longer under the root, so the test destroys it, and b with it.
  surf_node_destroy(g);
}

TEST_F(SurfHitbox, HitboxesAgainstARectAndAgainstHitboxes) {
  surf_node* a = sprite(30, 10, 0, 0);
  surf_hitbox_add(a, 0, 0, 5, 5);
  surf_hitbox_add(a, 10, 0, 5, 5);
  surf_hitbox_add(a, 20, 0, 5, 5);
  // The wall covers x 12 to 31 and y 2 to 3. It misses box 0 and meets boxes 1 and 2, and bit i
  // stands for box i, hence 0b110.
  surf_node* wall = surf_rect_new(12, 2, 20, 2, 0);
  surf_node_add(surf_root(), wall);
  EXPECT_EQ(surf_node_hits_mask(a, wall), 0b110u);
  EXPECT_TRUE(surf_node_overlaps(wall, a));
  // Against a sprite with hitboxes only box-to-box overlaps count, though
  // the sprites' rectangles overlap everywhere.
  surf_node* b = sprite(30, 10, 0, 0);
  // Covers x 11 to 12 and y 4 to 5, so it shares only row 4 with box 1. Moved to y = 6 below, it
  // lies under all three boxes.
  surf_hitbox_add(b, 11, 4, 2, 2);
  EXPECT_EQ(surf_node_hits_mask(a, b), 0b010u);
  surf_hitbox_set(b, 0, 6, 6, 2, 2);
  EXPECT_EQ(surf_node_hits_mask(a, b), 0u);
  EXPECT_FALSE(surf_node_overlaps(a, b));
  EXPECT_FALSE(surf_node_overlaps(b, a));
  EXPECT_EQ(surf_node_hits_mask(wall, a), 0u);  // a rect has no hitboxes
}

TEST_F(SurfHitbox, HitboxesAgainstAMaskedSprite) {
  surf_node* a = sprite(4, 4, 0, 0);
  surf_hitbox_add(a, 0, 0, 2, 2);  // the node's top-left 2 x 2
  surf_hitbox_add(a, 2, 2, 2, 2);  // bottom-right
  surf_node* b = surf_sprite_new(keep(ball()), 1, 1);  // its clear corner sits under box 0
  surf_node_add(surf_root(), b);
  // Box 0 reaches only the ball's pixel (0, 0), which is clear. Box 1 covers pixels (1, 1) to (2,
  // 2), and (2, 2) is solid since 25 + 25 <= 81.
  EXPECT_EQ(surf_node_hits_mask(a, b), 0b10u);
}

}  // namespace
