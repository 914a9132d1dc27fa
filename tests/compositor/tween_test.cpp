// Tweens and fades, timed by the memory display's clock.
#include "scene_fixture.h"
#include "tween.h"

namespace {

// Checks the tween engine: easing curves, which tweens start or are refused, slot use, cancelling,
// and how applied values are limited and damaged. Time stands still unless a test moves it, so the
// usual path is to start a tween, push the memory display's clock on with advance_ms, and call
// surf_tween_step to bring the nodes up to that time. Results are read from the node's fields and
// from the shared SURF state, its tween table and damage list. Position and opacity targets are
// 16.16 fixed point, while x, y and opacity themselves are whole numbers.
class SurfTween : public Scene {
 protected:
  void SetUp() override {
    Scene::SetUp();
    img = image_565(8, 8, [](int x, int y) { return (uint16_t)(x + y); });
    // Starts from a known time of one second, and only after the base fixture is up, because the
    // clock lives in the memory display.
    clock(1000000);
  }
  void TearDown() override {
    // Shut down before img is freed: sprites, filmstrips and layers are built on img, and some
    // tests leave theirs in the tree.
    surf_deinit();
    surf_image_free(img);
    Scene::TearDown();
  }
  static void clock(uint64_t us) { surf_memdisplay_get()->clock_us = us; }
  // Moves time only; nodes keep their old values until surf_tween_step runs. The clock counts
  // microseconds, hence x 1000.
  static void advance_ms(uint64_t ms) { surf_memdisplay_get()->clock_us += ms * 1000; }
  surf_node* rect_at(int32_t x) {
    surf_node* n = surf_rect_new(x, 0, 4, 4, 0xFFFF);
    surf_node_add(surf_root(), n);
    return n;
  }
  surf_image* img = nullptr;
};

struct EaseCase {
  // Becomes the suffix of the test's name, so it must be unique within the table and use only
  // letters, digits and underscores.
  const char* name;
  int32_t ease;
  int32_t after_ms;
  int32_t want_x;
};

// Uses WithParamInterface, not TestWithParam, because SurfTween is already a test fixture through
// Scene and must not get a second testing::Test base.
class SurfTweenEase : public SurfTween, public testing::WithParamInterface<EaseCase> {};

TEST_P(SurfTweenEase, XFromZeroToHundredOverOneSecond) {
  const EaseCase& c = GetParam();
  surf_node* n = rect_at(0);
  ASSERT_TRUE(surf_tween_start(n, SURF_PROP_X, 100 << 16, 1000, c.ease));
  advance_ms((uint64_t)c.after_ms);
  surf_tween_step();
  EXPECT_EQ(n->x, c.want_x);
}

// Worked from progress t: ease-in is t x t (0.5 gives 0.25, x 25), ease-out is 1 - (1 - t) x (1 -
// t) (0.5 gives 0.75, x 75). Ease-in-out uses 2 x t x t below one half and the mirrored curve
// above it. Fractions of a pixel are cut off, not rounded, so 87.5 ends as 87.
INSTANTIATE_TEST_SUITE_P(Cases, SurfTweenEase, testing::Values(
    EaseCase{"linear_half", SURF_EASE_LINEAR, 500, 50},
    EaseCase{"in_half", SURF_EASE_IN, 500, 25},
    EaseCase{"out_half", SURF_EASE_OUT, 500, 75},
    EaseCase{"in_out_half", SURF_EASE_IN_OUT, 500, 50},
    EaseCase{"in_out_quarter", SURF_EASE_IN_OUT, 250, 12},  // 12.5
    EaseCase{"in_out_three_quarters", SURF_EASE_IN_OUT, 750, 87},  // 87.5
    EaseCase{"unknown_ease_is_linear", 9, 250, 25},
    EaseCase{"ends_on_target", SURF_EASE_OUT, 1000, 100},
    EaseCase{"past_the_end", SURF_EASE_IN, 5000, 100}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct EaseValueCase {
  const char* name;
  // t is the progress and h the eased progress, both in 16.16, so 65536 is the end of the tween.
  int32_t ease, t, h;
};

class SurfEase : public testing::TestWithParam<EaseValueCase> {};

// Regression: the products t x t and 2 x g x g were taken in 32 bits and
// wrapped near the ends of the range.
TEST_P(SurfEase, ValuesAtTheEndsOfTheRange) {
  EXPECT_EQ(surf_ease(GetParam().t, GetParam().ease), GetParam().h);
}

// Products are truncated when scaled back: 65535 x 65535 / 65536 is just over 65534. For ease-out
// at t = 1 the rest is g = 65535, which gives 65536 - 65534 = 2. At 32768 the product 2 x g x g is
// exactly 2^31, one more than a signed 32-bit integer holds.
INSTANTIATE_TEST_SUITE_P(Cases, SurfEase, testing::Values(
    EaseValueCase{"in_near_one", SURF_EASE_IN, 65535, 65534},
    EaseValueCase{"out_at_zero", SURF_EASE_OUT, 0, 0},
    EaseValueCase{"out_near_zero", SURF_EASE_OUT, 1, 2},
    EaseValueCase{"out_near_one", SURF_EASE_OUT, 65535, 65536},
    EaseValueCase{"in_out_lower_half_end", SURF_EASE_IN_OUT, 32767, 32766},
    EaseValueCase{"in_out_upper_half_start", SURF_EASE_IN_OUT, 32768, 32768},
    EaseValueCase{"in_out_at_zero", SURF_EASE_IN_OUT, 0, 0},
    EaseValueCase{"linear", SURF_EASE_LINEAR, 1234, 1234}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Regression: ms x 1000 was kept in 32 bits, so a tween of more than 35
// minutes got a wrapped (negative) duration and jumped to its end.
TEST_F(SurfTween, LongDurationsKeepTheirLength) {
  surf_node* n = rect_at(0);
  // 3,000,000 ms is 3,000,000,000 us, above the signed 32-bit limit of 2,147,483,647.
  ASSERT_TRUE(surf_tween_start(n, SURF_PROP_X, 200 << 16, 3000000, SURF_EASE_LINEAR));  // 50 minutes
  advance_ms(1500000);
  surf_tween_step();
  EXPECT_EQ(n->x, 100);
  EXPECT_TRUE(surf_tween_active(n, SURF_PROP_X));
}

// The distance to go (to - from) needs more than 32 bits in 16.16.
TEST_F(SurfTween, WideRangesInterpolateInSixtyFourBits) {
  surf_node* n = rect_at(-30000);
  // Both ends fit in 32 bits, but the distance of 60000 pixels is 3,932,160,000 in 16.16 and does
  // not.
  ASSERT_TRUE(surf_tween_start(n, SURF_PROP_X, 30000 << 16, 1000, SURF_EASE_LINEAR));
  advance_ms(500);
  surf_tween_step();
  EXPECT_EQ(n->x, 0);
  advance_ms(250);
  surf_tween_step();
  // Three quarters of the way: -30000 + 0.75 x 60000 = 15000.
  EXPECT_EQ(n->x, 15000);
}

struct ImmediateCase {
  const char* name;
  int32_t target;  // x in pixels
  int32_t ms;
  bool clock;
};

class SurfTweenImmediate : public SurfTween, public testing::WithParamInterface<ImmediateCase> {};

TEST_P(SurfTweenImmediate, AppliesAtOnceWithoutASlot) {
  const ImmediateCase& c = GetParam();
  // Removes the display's clock function, not the time value; without it a tween could not
  // progress, so the target has to be applied at the start.
  if (!c.clock) surf_memdisplay_get()->ops.clock_us = nullptr;
  // x starts at 7 so that the already_there row, whose target is also 7, has no distance to go.
  surf_node* n = rect_at(7);
  // Applying at once still counts as success; true does not mean that a slot is in use.
  EXPECT_TRUE(surf_tween_start(n, SURF_PROP_X, c.target << 16, c.ms, SURF_EASE_IN));
  EXPECT_EQ(n->x, c.target);
  EXPECT_EQ(SURF.tween_count, 0);
  // Property -1 asks about any property of the node.
  EXPECT_FALSE(surf_tween_active(n, -1));
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfTweenImmediate, testing::Values(
    ImmediateCase{"zero_duration", 30, 0, true},
    ImmediateCase{"negative_duration", 30, -5, true},
    ImmediateCase{"already_there", 7, 500, true},
    ImmediateCase{"no_clock", 30, 500, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct RefuseCase {
  const char* name;
  int32_t kind;  // node made by the test; 0 for a null node
  int32_t prop;
  bool started;
};

class SurfTweenRefuse : public SurfTween, public testing::WithParamInterface<RefuseCase> {};

TEST_P(SurfTweenRefuse, PropertiesEachKindHas) {
  const RefuseCase& c = GetParam();
  surf_node* n = nullptr;
  switch (c.kind) {
    case SURF_GROUP: n = surf_group_new(0, 0); break;
    case SURF_RECT: n = surf_rect_new(0, 0, 2, 2, 0); break;
    case SURF_SPRITE: n = surf_sprite_new(img, 0, 0); break;
    case SURF_FILMSTRIP: n = surf_filmstrip_new(img, 4, 4, 0, 0); break;
    case SURF_LAYER: n = surf_layer_new(img, 0, 0, 8); break;
    case 0: break;
    // Labels come through here: they are allocated as bare nodes of their kind, without text or
    // font.
    default: n = surf_node_alloc(c.kind); break;
  }
  // The target must differ from the node's present value. An equal one would be applied at once
  // without a slot, and the active check below would fail for the rows that expect a tween.
  int32_t target = c.prop == SURF_PROP_OPACITY ? 10 << 16 : 2 << 16;
  EXPECT_EQ(surf_tween_start(n, c.prop, target, 100, SURF_EASE_LINEAR), c.started);
  EXPECT_EQ(surf_tween_active(n, c.prop), c.started);
  // The node was never added to the root, so the test has to destroy it itself.
  if (n) surf_node_destroy(n);
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfTweenRefuse, testing::Values(
    RefuseCase{"null_node", 0, SURF_PROP_X, false},
    RefuseCase{"property_four", SURF_SPRITE, 4, false},
    RefuseCase{"property_negative", SURF_SPRITE, -1, false},
    RefuseCase{"group_x", SURF_GROUP, SURF_PROP_X, true},
    RefuseCase{"group_opacity", SURF_GROUP, SURF_PROP_OPACITY, false},
    RefuseCase{"group_scale", SURF_GROUP, SURF_PROP_SCALE, false},
    RefuseCase{"rect_opacity", SURF_RECT, SURF_PROP_OPACITY, false},
    RefuseCase{"label_opacity", SURF_LABEL, SURF_PROP_OPACITY, true},
    RefuseCase{"label_scale", SURF_LABEL, SURF_PROP_SCALE, false},
    RefuseCase{"layer_opacity", SURF_LAYER, SURF_PROP_OPACITY, true},
    RefuseCase{"layer_scale", SURF_LAYER, SURF_PROP_SCALE, false},
    RefuseCase{"sprite_scale", SURF_SPRITE, SURF_PROP_SCALE, true},
    RefuseCase{"filmstrip_scale", SURF_FILMSTRIP, SURF_PROP_SCALE, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfTween, OnePerNodeAndProperty) {
  surf_node* n = rect_at(0);
  surf_tween_start(n, SURF_PROP_X, 100 << 16, 1000, SURF_EASE_LINEAR);
  surf_tween_start(n, SURF_PROP_Y, 40 << 16, 1000, SURF_EASE_LINEAR);
  advance_ms(500);
  surf_tween_step();  // x 50, y 20
  // A second x tween replaces the first, starting from where the node is.
  surf_tween_start(n, SURF_PROP_X, 0, 1000, SURF_EASE_LINEAR);
  // Still two: the new x tween took the place of the old one instead of adding a third.
  EXPECT_EQ(SURF.tween_count, 2);
  advance_ms(500);
  surf_tween_step();
  // Halfway from 50, not from 100, down to 0. The y tween has meanwhile run its full second and
  // given up its slot.
  EXPECT_EQ(n->x, 25);
  EXPECT_EQ(n->y, 40);
  EXPECT_FALSE(surf_tween_active(n, SURF_PROP_Y));
  EXPECT_TRUE(surf_tween_active(n, SURF_PROP_X));
  EXPECT_EQ(SURF.tween_count, 1);
}

TEST_F(SurfTween, MovingStopsPositionTweensButAFadeDoesNot) {
  surf_node* s = surf_sprite_new(img, 0, 0);
  surf_node_add(surf_root(), s);
  surf_tween_start(s, SURF_PROP_X, 100 << 16, 1000, SURF_EASE_LINEAR);
  surf_fade_to(s, 0, 1000);
  EXPECT_TRUE(surf_node_fading(s));
  EXPECT_TRUE(surf_tween_active(s, SURF_PROP_X));
  surf_fade_to(s, 40, 1000);  // replaces the fade only
  EXPECT_TRUE(surf_tween_active(s, SURF_PROP_X));
  // A direct move cancels the position tween, which would otherwise overwrite the new place at the
  // next step; the fade is on another property and goes on.
  surf_node_move(s, 5, 5);
  EXPECT_FALSE(surf_tween_active(s, SURF_PROP_X));
  EXPECT_TRUE(surf_node_fading(s));
  surf_node_set_opacity(s, 200);
  EXPECT_FALSE(surf_node_fading(s));
  surf_tween_start(s, SURF_PROP_SCALE, 2 * SURF_ONE, 1000, SURF_EASE_LINEAR);
  surf_node_set_transform(s, SURF_ONE, 1, 0);
  // Setting the transform ended the scale tween, and no other tween is left on the node.
  EXPECT_FALSE(surf_tween_active(s, -1));
}

TEST_F(SurfTween, TheSixtyFifthTweenIsAppliedAtOnce) {
  std::vector<surf_node*> nodes;
  for (int32_t i = 0; i < 65; i++) nodes.push_back(rect_at(0));
  for (int32_t i = 0; i < 65; i++) surf_tween_start(nodes[(size_t)i], SURF_PROP_X, 60 << 16, 1000, SURF_EASE_LINEAR);
  EXPECT_EQ(SURF.tween_count, 64);
  // The 64th node got the last slot and waits for a step; the next one found the table full and
  // jumped to its target.
  EXPECT_EQ(nodes[63]->x, 0);
  EXPECT_EQ(nodes[64]->x, 60);
  EXPECT_FALSE(surf_tween_active(nodes[64], SURF_PROP_X));
  // A freed slot is the first one filled again.
  surf_tween_cancel(nodes[3], -1);
  // Slots were filled in order, so node 3 held slot 3, now the only gap.
  surf_tween_start(nodes[64], SURF_PROP_Y, 9 << 16, 1000, SURF_EASE_LINEAR);
  EXPECT_EQ(SURF.tweens[3].node, nodes[64]);
}

TEST_F(SurfTween, CancellingAndReleasingFreeSlots) {
  surf_node* s = surf_sprite_new(img, 0, 0);
  surf_node_add(surf_root(), s);
  surf_tween_start(s, SURF_PROP_X, 10 << 16, 1000, SURF_EASE_LINEAR);
  surf_tween_start(s, SURF_PROP_Y, 10 << 16, 1000, SURF_EASE_LINEAR);
  surf_tween_start(s, SURF_PROP_SCALE, 3 * SURF_ONE, 1000, SURF_EASE_LINEAR);
  EXPECT_EQ(SURF.tween_count, 3);
  surf_tween_cancel(s, SURF_PROP_Y);
  EXPECT_EQ(SURF.tween_count, 2);
  EXPECT_TRUE(surf_tween_active(s, -1));
  // Destroying the node must release its x and scale tweens, or the step below would write to
  // freed memory.
  surf_node_destroy(s);
  EXPECT_EQ(SURF.tween_count, 0);
  surf_tween_step();  // nothing left that points at the freed node
}

struct OpacityCase {
  const char* name;
  int32_t value;  // 16.16
  int32_t opacity;
};

class SurfTweenOpacity : public SurfTween, public testing::WithParamInterface<OpacityCase> {};

TEST_P(SurfTweenOpacity, AppliedValuesAreHeldToTheByte) {
  surf_node* s = surf_sprite_new(img, 0, 0);
  surf_node_add(surf_root(), s);
  surf_node_set_opacity(s, 100);
  // Clears the damage from adding the sprite and setting its opacity, so the count below comes
  // from surf_tween_apply alone.
  settle();
  surf_tween_apply(s, SURF_PROP_OPACITY, GetParam().value);
  EXPECT_EQ(s->opacity, GetParam().opacity);
  EXPECT_EQ(SURF.damage.count, GetParam().opacity != 100 ? 1 : 0);
}

// 0xFFFFFF is just under 256.0 and truncates to 255; 0x1000000 is 256.0 exactly and must be
// limited to 255, not wrap to 0.
INSTANTIATE_TEST_SUITE_P(Cases, SurfTweenOpacity, testing::Values(
    OpacityCase{"negative", -1, 0},
    OpacityCase{"fraction_truncated", (40 << 16) + 0xFFFF, 40},
    OpacityCase{"just_below_256", 0xFFFFFF, 255},
    OpacityCase{"above_255_99", 0x1000000, 255},
    OpacityCase{"unchanged_no_damage", 100 << 16, 100}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfTween, ScaleTweensGoThroughTheTransformLimits) {
  surf_node* s = surf_sprite_new(img, 0, 0);
  surf_node_add(surf_root(), s);
  surf_node_set_transform(s, SURF_ONE, 1, 2);
  ASSERT_TRUE(surf_tween_start(s, SURF_PROP_SCALE, 3 * SURF_ONE, 1000, SURF_EASE_LINEAR));
  advance_ms(500);
  surf_tween_step();
  // Halfway from 1 to 3. The 8-pixel image is then 16 wide, and the rotation and mirroring set
  // before the tween are kept.
  EXPECT_EQ(surf_node_scale(s), 2 * SURF_ONE);
  EXPECT_EQ(s->w, 16);
  EXPECT_EQ(surf_node_rot(s), 1);
  EXPECT_EQ(surf_node_mirror(s), 2);
  // Applied scales stop at 16, and reading the value back gives the limited scale, not the 100
  // asked for.
  surf_tween_apply(s, SURF_PROP_SCALE, 100 * SURF_ONE);
  EXPECT_EQ(surf_node_scale(s), 16 * SURF_ONE);
  EXPECT_EQ(surf_tween_value(s, SURF_PROP_SCALE), 16 * SURF_ONE);
  // A rect has no scale, so it reports the neutral value.
  EXPECT_EQ(surf_tween_value(rect_at(0), SURF_PROP_SCALE), SURF_ONE);
}

// Every frame reapplies the value, but a value that does not change the
// picture adds no damage.
TEST_F(SurfTween, StepsDamageOnlyWhatMoves) {
  surf_node* n = rect_at(0);
  surf_tween_start(n, SURF_PROP_X, 1 << 16, 1000, SURF_EASE_LINEAR);
  settle();
  advance_ms(100);
  surf_tween_step();  // x still 0
  EXPECT_EQ(SURF.damage.count, 0);
  advance_ms(900);
  surf_tween_step();
  EXPECT_EQ(n->x, 1);
  // The old and new places together cover columns 0 to 4; the damage is expected as one rectangle,
  // 6 wide.
  EXPECT_EQ(damage_list(), (std::vector<R>{{0, 0, 6, 4}}));
  EXPECT_EQ(SURF.tween_count, 0);
}

}  // namespace
