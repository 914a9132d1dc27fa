// Tree operations, geometry and the damage every change adds.
#include "scene_fixture.h"
#include "tween.h"

namespace {

// Damage left over from setting up the scene is cleared first, so a test sees only what its own
// changes add.
class SurfTree : public Scene {
 protected:
  void SetUp() override {
    Scene::SetUp();
    clear_damage();
  }
};

std::vector<surf_node*> children(const surf_node* p) {
  std::vector<surf_node*> out;
  for (surf_node* c = p->first; c; c = c->next) out.push_back(c);
  return out;
}

// Besides the forward order this checks last and prev, the links that walking from first through
// next would not show to be broken.
TEST_F(SurfTree, AddAppendsInDrawingOrder) {
  surf_node* g = surf_group_new(0, 0);
  surf_node* a = surf_rect_new(0, 0, 1, 1, 0);
  surf_node* b = surf_rect_new(0, 0, 1, 1, 0);
  surf_node_add(g, a);
  surf_node_add(g, b);
  EXPECT_EQ(children(g), (std::vector<surf_node*>{a, b}));
  EXPECT_EQ(g->last, b);
  EXPECT_EQ(b->prev, a);
  EXPECT_EQ(surf_node_parent(a), g);
}

struct AddCase {
  const char* name;
  int32_t parent_kind;  // made by the test
  bool child_has_parent;
  bool added;
};

class SurfTreeAdd : public SurfTree, public testing::WithParamInterface<AddCase> {};

// The refused cases must leave both sides alone: the child's parent pointer and the parent's first
// child. Comparing each with the expected flag checks success and refusal in the same two lines.
TEST_P(SurfTreeAdd, OnlyGroupsAndScrollViewsTakeParentlessChildren) {
  const AddCase& c = GetParam();
  surf_image* img = surf_image_new(4, 4, SURF_RGB565);
  surf_node* parent = nullptr;
  switch (c.parent_kind) {
    case SURF_GROUP: parent = surf_group_new(0, 0); break;
    case SURF_SCROLLVIEW: parent = surf_scrollview_new(0, 0, 10, 10); break;
    case SURF_RECT: parent = surf_rect_new(0, 0, 4, 4, 0); break;
    case SURF_SPRITE: parent = surf_sprite_new(img, 0, 0); break;
    // Kinds without a case above, here the label, are allocated bare, since only the kind matters
    // for the refusal.
    default: parent = surf_node_alloc(c.parent_kind); break;
  }
  surf_node* child = surf_rect_new(0, 0, 2, 2, 0);
  surf_node* other = surf_group_new(0, 0);
  if (c.child_has_parent) surf_node_add(other, child);
  surf_node_add(parent, child);
  EXPECT_EQ(child->parent == parent, c.added);
  EXPECT_EQ(parent->first == child, c.added);
  surf_node_destroy(parent);
  surf_node_destroy(other);
  surf_image_free(img);
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfTreeAdd, testing::Values(
    AddCase{"group", SURF_GROUP, false, true},
    AddCase{"scroll_view", SURF_SCROLLVIEW, false, true},
    AddCase{"child_already_has_parent", SURF_GROUP, true, false},
    AddCase{"rect", SURF_RECT, false, false},
    AddCase{"sprite", SURF_SPRITE, false, false},
    AddCase{"label", SURF_LABEL, false, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Regression: an add below the node's own descendant made the tree a cycle
// and every walk over it recursed forever.
TEST_F(SurfTree, AddRefusesCycles) {
  // Builds the chain a, b, c, detached from the root, so that a has no parent and the parent check
  // alone would let it be added below c.
  surf_node* a = surf_group_new(0, 0);
  surf_node* b = surf_group_new(0, 0);
  surf_node* c = surf_group_new(0, 0);
  surf_node_add(a, b);
  surf_node_add(b, c);
  surf_node_add(c, a);  // a has no parent, but c lies below it
  EXPECT_EQ(a->parent, nullptr);
  surf_node_add(a, a);
  EXPECT_EQ(a->first, b);
  EXPECT_EQ(a->parent, nullptr);
  // The root has no parent either, and c is not below it yet, so this needs a refusal of its own.
  surf_node_add(c, surf_root());
  EXPECT_EQ(c->first, nullptr);
  surf_node_add(surf_root(), a);
  EXPECT_TRUE(surf_node_on_screen(c));
  // The bounds walk visits the whole chain, so it also shows that the tree still ends. Groups
  // without any drawn child have an empty extent, packed as 0.
  EXPECT_EQ(surf_node_bounds(surf_root(), 0, 0), 0u);
}

// The damage is the child's rectangle, 10 + 2 = 12 on both axes, as a group has no extent of its
// own. The subtree stays whole and can be added again later.
TEST_F(SurfTree, DetachKeepsChildrenAndDamagesTheOldPlace) {
  surf_node* g = surf_group_new(10, 10);
  surf_node* a = surf_rect_new(2, 2, 4, 4, 0);
  surf_node_add(g, a);
  surf_node_add(surf_root(), g);
  clear_damage();
  surf_node_detach(g);
  EXPECT_EQ(damage_list(), (std::vector<R>{{12, 12, 4, 4}}));
  EXPECT_EQ(g->parent, nullptr);
  EXPECT_EQ(g->next, nullptr);
  EXPECT_EQ(a->parent, g);
  EXPECT_FALSE(surf_node_on_screen(a));
  surf_node_detach(g);  // no parent: nothing
  surf_node_detach(nullptr);
}

TEST_F(SurfTree, DetachReleasesTouchCapturesBelowTheNode) {
  surf_node* g = surf_group_new(0, 0);
  surf_node* a = surf_rect_new(0, 0, 4, 4, 0);
  surf_node* elsewhere = surf_rect_new(0, 0, 4, 4, 0);
  surf_node_add(g, a);
  surf_node_add(surf_root(), g);
  surf_node_add(surf_root(), elsewhere);
  // Slots are filled by hand instead of dispatching touches. Detaching clears the captor but
  // leaves the slot active, so the finger still counts as down. The capture outside the subtree
  // must survive.
  SURF.touches[0] = surf_touch_slot{1, 0, a, nullptr, 0};
  SURF.touches[1] = surf_touch_slot{1, 1, elsewhere, nullptr, 0};
  surf_node_detach(g);
  EXPECT_EQ(SURF.touches[0].node, nullptr);
  EXPECT_EQ(SURF.touches[0].active, 1);
  EXPECT_EQ(SURF.touches[1].node, elsewhere);
}

TEST_F(SurfTree, DestroyFreesTheSubtreeButNeverTheRoot) {
  surf_node* g = surf_group_new(0, 0);
  surf_node* a = surf_group_new(0, 0);
  surf_node* b = surf_rect_new(0, 0, 1, 1, 0);
  surf_node_add(surf_root(), g);
  surf_node_add(g, a);
  surf_node_add(a, b);
  surf_node_destroy(surf_root());
  EXPECT_EQ(surf_root()->kind, SURF_GROUP);
  surf_node_destroy(g);
  // Nodes can still be read after they are destroyed: the kind SURF_FREE marks each as unused. The
  // child b is checked as well as g, since destroying reaches every level.
  for (surf_node* n : {g, a, b}) EXPECT_EQ(n->kind, SURF_FREE);
  EXPECT_EQ(surf_root()->first, nullptr);
  surf_node_destroy(nullptr);
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

TEST_F(SurfTree, GroupExtentIsItsChildrenNotItsSize) {
  surf_node* g = surf_group_new(5, 5);
  surf_node_add(surf_root(), g);
  EXPECT_EQ(surf_node_screen_rect(g), 0u);
  // The size is written straight into the node to show that it plays no part in the extent of a
  // group that does not clip.
  g->w = 30;
  g->h = 30;
  EXPECT_EQ(surf_node_screen_rect(g), 0u);
  surf_node* a = surf_rect_new(1, 2, 3, 4, 0);
  surf_node* b = surf_rect_new(20, 20, 2, 2, 0);
  surf_node_add(g, a);
  surf_node_add(g, b);
  // The first rectangle covers (6, 7) to (9, 11) and the second (25, 25) to (27, 27). Their union
  // runs from (6, 7) to (27, 27), hence 21 x 20.
  EXPECT_EQ(unpack(surf_node_screen_rect(g)), (R{6, 7, 21, 20}));
}

struct ScreenRectCase {
  const char* name;
  bool clip_group;    // outer group clips to 20 x 20
  int32_t scroll_y;   // the scroll view's offset in pixels (0: no scroll view)
  R want;
};

class SurfScreenRect : public SurfTree, public testing::WithParamInterface<ScreenRectCase> {};

// outer group at (4, 4); inside it (scroll view at (2, 2), 16 x 10 when used)
// holds a rect at (0, 6, 30, 8).
TEST_P(SurfScreenRect, ClipsByScrollViewsAndClippingGroups) {
  const ScreenRectCase& c = GetParam();
  surf_node* outer = surf_group_new(4, 4);
  if (c.clip_group) surf_group_set_clip(outer, 20, 20);
  surf_node* holder = outer;
  if (c.scroll_y) {
    holder = surf_scrollview_new(2, 2, 16, 10);
    holder->scroll.scroll_y = c.scroll_y << 16;
    surf_node_add(outer, holder);
  }
  surf_node* r = surf_rect_new(0, 6, 30, 8, 0);
  surf_node_add(holder, r);
  // Added to the root before the query, because a node off the tree has an empty screen rectangle.
  surf_node_add(surf_root(), outer);
  EXPECT_EQ(unpack(surf_node_screen_rect(r)), c.want);
}

// With scroll 3 the view covers x 6 to 22 and y 6 to 16. The rectangle starts at 4 + 2 + 6 - 3 = 9
// and would end at 17, so 7 rows remain and its width of 30 is cut to 16. With scroll 20 it ends
// at y 0, above the view, and the result is all zeros.
INSTANTIATE_TEST_SUITE_P(Cases, SurfScreenRect, testing::Values(
    ScreenRectCase{"plain_group", false, 0, {4, 10, 30, 8}},
    ScreenRectCase{"clipping_group", true, 0, {4, 10, 20, 8}},
    ScreenRectCase{"scroll_view_shifts_and_clips", false, 3, {6, 9, 16, 7}},
    ScreenRectCase{"scrolled_out_of_view", false, 20, {0, 0, 0, 0}},
    ScreenRectCase{"scroll_view_in_clipping_group", true, 2, {6, 10, 16, 6}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The group is never added to the root, so the changes to its child have no place on screen to
// repaint.
TEST_F(SurfTree, OffTreeNodesDamageNothing) {
  surf_node* g = surf_group_new(0, 0);
  surf_node* a = surf_rect_new(0, 0, 5, 5, 0);
  surf_node_add(g, a);
  surf_node_move(a, 10, 10);
  surf_rect_set_color(a, 0xFFFF);
  EXPECT_TRUE(damage_list().empty());
  EXPECT_EQ(surf_node_screen_rect(a), 0u);
}

// x is 10 + 1 - 3 = 8 and y is 20 + 2 - 5 = 17. The view is not below the root: the position is
// summed up the parents, whether or not they lead to the screen.
TEST_F(SurfTree, AbsolutePositionSubtractsScrollOffsets) {
  surf_node* v = surf_scrollview_new(10, 20, 50, 50);
  v->scroll.scroll_x = (3 << 16) | 0x8000;  // the fraction does not count
  v->scroll.scroll_y = 5 << 16;
  surf_node* a = surf_rect_new(1, 2, 3, 3, 0);
  surf_node_add(v, a);
  int32_t x, y;
  surf_node_abs_pos(a, &x, &y);
  EXPECT_EQ(x, 8);
  EXPECT_EQ(y, 17);
  // A null node gives 0, and an output that is not wanted may be null. x held 8 before, so the 0
  // was really written.
  surf_node_abs_pos(nullptr, &x, nullptr);
  EXPECT_EQ(x, 0);
}

// ---------------------------------------------------------------------------
// Changes
// ---------------------------------------------------------------------------

struct MoveCase {
  const char* name;
  int32_t to_x;
  std::vector<R> damage;
};

class SurfTreeMove : public SurfTree, public testing::WithParamInterface<MoveCase> {};

TEST_P(SurfTreeMove, DamagesOneUnionOrTwoRectangles) {
  surf_node* a = surf_rect_new(10, 10, 10, 10, 0);
  surf_node_add(surf_root(), a);
  // The fields are set directly and the damage cleared, so that the move under test starts at (0,
  // 0) with an empty list.
  a->x = 0;
  a->y = 0;
  clear_damage();
  surf_node_move(a, GetParam().to_x, 0);
  EXPECT_EQ(damage_list(), GetParam().damage);
}

// Two pixels to the right, the union is 12 x 10 = 120 pixels, against 200 for the two places taken
// separately. At 40 the union would be 50 x 10 = 500, mostly untouched screen, so both places are
// listed on their own.
INSTANTIATE_TEST_SUITE_P(Cases, SurfTreeMove, testing::Values(
    MoveCase{"one_pixel_gives_the_union", 2, {{0, 0, 12, 10}}},
    MoveCase{"far_gives_two", 40, {{0, 0, 10, 10}, {40, 0, 10, 10}}},
    MoveCase{"unchanged_gives_nothing", 0, {}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfTree, OddMoveDamagesTheRoundedUnion) {
  // 10 x 10 at (1, 1) moved to (2, 1): the union (1, 1, 11, 10) rounds to (0, 0, 12, 12).
  surf_node* a = surf_rect_new(1, 1, 10, 10, 0);
  surf_node_add(surf_root(), a);
  clear_damage();
  surf_node_move(a, 2, 1);
  // Edges move outward to even coordinates: left and top go from 1 to 0, the right edge at 12
  // stays and the bottom goes from 11 to 12.
  EXPECT_EQ(damage_list(), (std::vector<R>{{0, 0, 12, 12}}));
}

// The tweens are written straight into the table, so tween_count must be set to match.
// surf_node_place changes the position without touching them, while surf_node_move takes over from
// x and y animations and leaves the opacity one running.
TEST_F(SurfTree, MoveCancelsPositionTweensOnly) {
  surf_node* a = surf_rect_new(0, 0, 4, 4, 0);
  SURF.tweens[0] = surf_tween{a, 0, 1000, 0, 0, SURF_PROP_X, 0};
  SURF.tweens[1] = surf_tween{a, 0, 1000, 0, 0, SURF_PROP_OPACITY, 0};
  SURF.tweens[2] = surf_tween{a, 0, 1000, 0, 0, SURF_PROP_Y, 0};
  SURF.tween_count = 3;
  surf_node_place(a, 3, 3);
  EXPECT_TRUE(surf_tween_active(a, SURF_PROP_X));
  surf_node_move(a, 5, 5);
  EXPECT_FALSE(surf_tween_active(a, SURF_PROP_X));
  EXPECT_FALSE(surf_tween_active(a, SURF_PROP_Y));
  EXPECT_TRUE(surf_tween_active(a, SURF_PROP_OPACITY));
  EXPECT_EQ(SURF.tween_count, 1);
}

TEST_F(SurfTree, HidingDamagesTheOldExtentAndShowingTheNew) {
  surf_node* a = surf_rect_new(4, 4, 6, 6, 0);
  surf_node_add(surf_root(), a);
  clear_damage();
  surf_node_set_hidden(a, true);
  EXPECT_EQ(damage_list(), (std::vector<R>{{4, 4, 6, 6}}));
  EXPECT_TRUE(surf_node_any_hidden(a));
  clear_damage();
  // Hiding what is already hidden changes nothing on screen and so adds no damage.
  surf_node_set_hidden(a, true);
  EXPECT_TRUE(damage_list().empty());
  // Moved while hidden. Showing it must damage the place where it appears now, x 20, and not x 4,
  // which was repainted when it was hidden.
  a->x = 20;
  surf_node_set_hidden(a, false);
  EXPECT_EQ(damage_list(), (std::vector<R>{{20, 4, 6, 6}}));
}

TEST_F(SurfTree, OpacityOnlyForKindsThatHaveIt) {
  surf_image* img = surf_image_new(4, 4, SURF_RGB565);
  surf_node* s = surf_sprite_new(img, 0, 0);
  surf_node* r = surf_rect_new(0, 0, 4, 4, 0);
  surf_node* g = surf_group_new(0, 0);
  surf_node_add(surf_root(), s);
  clear_damage();
  EXPECT_TRUE(surf_node_set_opacity(s, 128));
  EXPECT_EQ(surf_node_opacity(s), 128);
  EXPECT_EQ(damage_list().size(), 1u);
  clear_damage();
  // Setting the value it already has still succeeds, as true says that the kind supports opacity
  // and not that something changed. No damage is added.
  EXPECT_TRUE(surf_node_set_opacity(s, 128));
  EXPECT_TRUE(damage_list().empty());
  EXPECT_FALSE(surf_node_set_opacity(r, 3));
  EXPECT_FALSE(surf_node_set_opacity(g, 3));
  // A kind without opacity reads as fully opaque, 255, and only a missing node gives -1.
  EXPECT_EQ(surf_node_opacity(r), 255);
  EXPECT_EQ(surf_node_opacity(nullptr), -1);
  surf_node_destroy(s);
  surf_image_free(img);
}

// A zero in either size turns clipping off. The sizes are stored all the same, so w stays 10 while
// the flag alone decides whether the group clips.
TEST_F(SurfTree, GroupClipNeedsBothSizesPositive) {
  surf_node* g = surf_group_new(0, 0);
  surf_group_set_clip(g, 10, 10);
  EXPECT_TRUE(g->flags & SURF_CLIP);
  surf_group_set_clip(g, 10, 0);
  EXPECT_FALSE(g->flags & SURF_CLIP);
  EXPECT_EQ(g->w, 10);
}

// ---------------------------------------------------------------------------
// Transforms, filmstrips and nine-patches
// ---------------------------------------------------------------------------

struct TransformCase {
  const char* name;
  int32_t img_w, img_h;
  int32_t scale, turns, mirror;
  int32_t want_scale, want_w, want_h;
};

class SurfTransform : public SurfTree, public testing::WithParamInterface<TransformCase> {};

// The scale is 16.16 fixed point and is clamped, while turns and mirror keep only their low two
// bits. Width and height come from the image after scaling, and an odd number of quarter turns
// swaps them.
TEST_P(SurfTransform, FitsTheSize) {
  const TransformCase& c = GetParam();
  surf_image* img = surf_image_new(c.img_w, c.img_h, SURF_RGB565);
  surf_node* s = surf_sprite_new(img, 0, 0);
  surf_node_set_transform(s, c.scale, c.turns, c.mirror);
  EXPECT_EQ(surf_node_scale(s), c.want_scale);
  EXPECT_EQ(surf_node_rot(s), c.turns & 3);
  EXPECT_EQ(surf_node_mirror(s), c.mirror & 3);
  EXPECT_EQ(s->w, c.want_w);
  EXPECT_EQ(s->h, c.want_h);
  surf_node_destroy(s);
  surf_image_free(img);
}

// The smallest scale is 4096 / 65536 = 1/16, so 32 pixels become 2, and a single pixel stays 1
// rather than vanishing. Six turns are 6 & 3 = 2, a half turn, so 80 x 40 is not swapped. 30000
// times 16 << 16 does not fit 32 bits, and the scaled width of 480000 is held at 32767.
INSTANTIATE_TEST_SUITE_P(Cases, SurfTransform, testing::Values(
    TransformCase{"tiny_scale_clamps_to_a_sixteenth", 32, 32, 655, 0, 0, 4096, 2, 2},
    TransformCase{"huge_scale_clamps_to_16", 4, 4, 100 << 16, 0, 0, 16 << 16, 64, 64},
    TransformCase{"one_pixel_stays_one_pixel", 1, 1, 4096, 0, 0, 4096, 1, 1},
    TransformCase{"quarter_turn_swaps", 40, 20, SURF_ONE, 1, 0, SURF_ONE, 20, 40},
    TransformCase{"turns_and_mirror_modulo_4", 40, 20, SURF_ONE * 2, 6, 7, SURF_ONE * 2, 80, 40},
    TransformCase{"big_product_does_not_overflow", 30000, 2, 16 << 16, 0, 0, 16 << 16, 32767, 32}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfTree, TransformIgnoresNonPositiveScalesAndOtherKinds) {
  surf_image* img = surf_image_new(10, 10, SURF_RGB565);
  surf_node* s = surf_sprite_new(img, 0, 0);
  surf_node_add(surf_root(), s);
  clear_damage();
  // A scale of 0 rejects the whole call, including the quarter turn passed along with it.
  surf_node_set_transform(s, 0, 1, 0);
  EXPECT_EQ(surf_node_rot(s), 0);
  surf_node_set_transform(s, SURF_ONE, 0, 0);  // unchanged
  EXPECT_TRUE(damage_list().empty());
  surf_node* r = surf_rect_new(0, 0, 3, 3, 0);
  surf_node_set_transform(r, SURF_ONE * 2, 1, 1);
  EXPECT_EQ(r->w, 3);
  EXPECT_EQ(surf_node_scale(r), SURF_ONE);
  EXPECT_FALSE(surf_node_is_transformable(r));
  surf_node_destroy(s);
  surf_image_free(img);
}

// 100 / 32 gives 3 whole frames in a row, with 4 pixels left over, and 64 / 32 gives 2 rows, so 6
// frames. The smaller image holds 2, so the current frame 5 is pulled back to the last one, 1. An
// image too narrow for a single frame is refused and the old one stays.
TEST_F(SurfTree, FilmstripFramesFollowTheImage) {
  surf_image* big = surf_image_new(100, 64, SURF_RGB565);
  surf_image* small = surf_image_new(64, 32, SURF_RGB565);
  surf_image* narrow = surf_image_new(16, 64, SURF_RGB565);
  surf_node* f = surf_filmstrip_new(big, 32, 32, 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->film.frames_per_row, 3);
  EXPECT_EQ(f->film.frame_count, 6);
  EXPECT_EQ(f->w, 32);
  f->film.frame = 5;
  EXPECT_TRUE(surf_node_set_image(f, small));
  EXPECT_EQ(f->film.frame_count, 2);
  EXPECT_EQ(f->film.frame, 1);
  EXPECT_FALSE(surf_node_set_image(f, narrow));
  EXPECT_EQ(f->film.image, small);
  EXPECT_EQ(surf_filmstrip_new(narrow, 32, 32, 0, 0), nullptr);
  EXPECT_EQ(surf_filmstrip_new(big, 0, 32, 0, 0), nullptr);
  surf_node_destroy(f);
  for (surf_image* i : {big, small, narrow}) surf_image_free(i);
}

// The new image drops the earlier 4 x 4 source and sizes the node to all of its 7 x 3 pixels. The
// reference moves with it: the old image falls to 0 and the new one rises to 1. The refused null
// leaves the node holding its image until it is destroyed.
TEST_F(SurfTree, SpriteImageChangeTakesTheWholeImage) {
  surf_image* a = surf_image_new(10, 10, SURF_RGB565);
  surf_image* b = surf_image_new(7, 3, SURF_RGB565);
  surf_node* s = surf_sprite_new(a, 0, 0);
  surf_sprite_set_src(s, surf_rect_make(2, 2, 4, 4));
  EXPECT_EQ(s->w, 4);
  EXPECT_TRUE(surf_node_set_image(s, b));
  EXPECT_EQ(unpack(s->sprite.src), (R{0, 0, 7, 3}));
  EXPECT_EQ(s->w, 7);
  EXPECT_EQ(a->refs, 0);
  EXPECT_EQ(b->refs, 1);
  EXPECT_FALSE(surf_node_set_image(s, nullptr));
  surf_node_destroy(s);
  EXPECT_EQ(b->refs, 0);
  surf_image_free(a);
  surf_image_free(b);
}

struct SourceCase {
  const char* name;
  R asked, stored;
};

class SurfSpriteSource : public SurfTree, public testing::WithParamInterface<SourceCase> {};

// Regression: a source rectangle beyond the image was stored as given, and
// drawing it read outside the pixels.
TEST_P(SurfSpriteSource, IsClippedToTheImage) {
  surf_image* img = surf_image_new(10, 8, SURF_RGB565);
  surf_node* s = surf_sprite_new(img, 0, 0);
  surf_sprite_set_src(s, pack(GetParam().asked));
  EXPECT_EQ(unpack(s->sprite.src), GetParam().stored);
  surf_node_destroy(s);
  surf_image_free(img);
}

// The part outside is cut off, not shifted inside. From 6 with width 10 only 4 columns remain
// before the edge at 10. From -5 with size 8 the end is at 3, leaving 3 x 3 at the corner. With
// nothing in common, all four values become 0.
INSTANTIATE_TEST_SUITE_P(Cases, SurfSpriteSource, testing::Values(
    SourceCase{"inside", {1, 1, 4, 4}, {1, 1, 4, 4}},
    SourceCase{"past_the_right_edge", {6, 0, 10, 8}, {6, 0, 4, 8}},
    SourceCase{"negative_corner", {-5, -5, 8, 8}, {0, 0, 3, 3}},
    SourceCase{"entirely_outside", {20, 20, 4, 4}, {0, 0, 0, 0}}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct NineCase {
  const char* name;
  int32_t left, top, right, bottom;
  bool made;
};

class SurfNinePatchNew : public SurfTree, public testing::WithParamInterface<NineCase> {};

TEST_P(SurfNinePatchNew, RefusesInsetsOutsideTheImage) {
  const NineCase& c = GetParam();
  surf_image* img = surf_image_new(30, 20, SURF_RGB565);
  surf_node* n = surf_ninepatch_new(img, 0, 0, 50, 50, c.left, c.top, c.right, c.bottom);
  EXPECT_EQ(n != nullptr, c.made);
  // A refused patch is null here, which surf_node_destroy accepts, so both outcomes share the same
  // cleanup.
  surf_node_destroy(n);
  surf_image_free(img);
}

// Left plus right may equal the image width, 30 + 0, which leaves an empty centre, but not exceed
// it: 20 + 11 = 31 is refused. The same holds for 10 + 11 = 21 against the height of 20.
INSTANTIATE_TEST_SUITE_P(Cases, SurfNinePatchNew, testing::Values(
    NineCase{"fits", 10, 5, 10, 5, true},
    NineCase{"insets_fill_the_image", 30, 20, 0, 0, true},
    NineCase{"wider_than_the_image", 20, 0, 11, 0, false},
    NineCase{"taller_than_the_image", 0, 10, 0, 11, false},
    NineCase{"negative_inset", -1, 0, 0, 0, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfTree, NinePatchFindsSolidSlices) {
  // 3 x 3 blocks of 2 x 2: every block one colour except the centre; ARGB
  // slices count only when opaque.
  surf_image* img = image_565(6, 6, [](int x, int y) {
    // The centre block gets 1 in its left column and 2 in its right, so it is the only one that is
    // not a single colour.
    if (x / 2 == 1 && y / 2 == 1) return (uint16_t)(x == 2 ? 1 : 2);
    return (uint16_t)(0x1000 * (y / 2) + x / 2);
  });
  surf_node* n = surf_ninepatch_new(img, 0, 0, 6, 6, 2, 2, 2, 2);
  for (int i = 0; i < 9; i++) {
    // Slices are numbered row by row, so slice i is in row i / 3 and column i % 3, and the centre
    // is 4.
    EXPECT_EQ(n->nine.solid[i], i != 4) << i;
    if (i != 4) {
      EXPECT_EQ(n->nine.solid_color[i], 0x1000 * (i / 3) + i % 3) << i;
    }
  }
  // The left column is half transparent and the right one opaque green. With insets of 1 left and
  // right and none above or below, the middle row takes the full height: slice 3 is the left
  // column and slice 5 the right. Slice 3 has one colour but is not opaque, so it does not count
  // as solid.
  surf_image* argb = image_argb(2, 2, [](int x, int) { return x ? 0xFF00FF00u : 0x80FF0000u; });
  surf_node* m = surf_ninepatch_new(argb, 0, 0, 6, 6, 1, 0, 1, 0);
  EXPECT_FALSE(m->nine.solid[3]);
  EXPECT_TRUE(m->nine.solid[5]);
  // The solid colour is kept as RGB565, where full green is 0x07E0.
  EXPECT_EQ(m->nine.solid_color[5], 0x07E0);
  EXPECT_FALSE(m->nine.solid[4]);  // the centre column is empty
  surf_node_destroy(n);
  surf_node_destroy(m);
  surf_image_free(img);
  surf_image_free(argb);
}

// The width is the caller's and may exceed the image, 50 against 20, while the height is the
// image's own. A zero width or a missing image gives no node.
TEST_F(SurfTree, LayerTakesTheImageHeight) {
  surf_image* img = surf_image_new(20, 9, SURF_RGB565);
  surf_node* l = surf_layer_new(img, 3, 4, 50);
  EXPECT_EQ(l->w, 50);
  EXPECT_EQ(l->h, 9);
  EXPECT_EQ(surf_layer_offset(l), 0);
  EXPECT_EQ(surf_layer_new(img, 0, 0, 0), nullptr);
  EXPECT_EQ(surf_layer_new(nullptr, 0, 0, 5), nullptr);
  surf_node_destroy(l);
  surf_image_free(img);
}

}  // namespace
