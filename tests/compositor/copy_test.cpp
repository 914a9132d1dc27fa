// Copy scrolling of sprites and layers: when a source move is done by moving
// framebuffer pixels, what is damaged, and when the plain path is taken.
#include "pixels.h"
#include "scene_fixture.h"

namespace {

struct MoveCall {
  R r;
  int dx, dy;
};
std::vector<MoveCall> moves;

void recording_move(surf_rect r, int32_t dx, int32_t dy) {
  moves.push_back({unpack(r), dx, dy});
  surf_px_move_region(&surf_memdisplay_get()->fb, r, dx, dy);
}

// True when some damage entry covers r.
bool damaged(R r) {
  for (const R& e : damage_list()) {
    if (surf_rect_contains(pack(e), pack(r))) return true;
  }
  return false;
}

class SurfCopy : public Scene {
 protected:
  void SetUp() override {
    Scene::SetUp();
    moves.clear();
    surf_memdisplay_get()->ops.move_region = recording_move;
    img = image_565(40, 40, [](int x, int y) { return (uint16_t)(x * 64 + y); });
    sprite = surf_sprite_new(img, 10, 10);
    surf_sprite_set_src(sprite, surf_rect_make(0, 0, 20, 20));
    surf_sprite_set_fast_scroll(sprite, true);
    surf_node_add(surf_root(), sprite);
    settle();
  }
  void TearDown() override {
    surf_node_destroy(sprite);
    surf_image_free(img);
    Scene::TearDown();
  }
  surf_image* img = nullptr;
  surf_node* sprite = nullptr;
};

TEST_F(SurfCopy, SpriteSourceMoveMovesPixelsAndDamagesTheStrip) {
  surf_sprite_set_src(sprite, surf_rect_make(4, 0, 20, 20));
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].r, (R{10, 10, 20, 20}));
  EXPECT_EQ(moves[0].dx, -4);
  EXPECT_EQ(moves[0].dy, 0);
  EXPECT_EQ(damage_list(), (std::vector<R>{{26, 10, 4, 20}}));
  EXPECT_EQ(sprite->sprite.copied, 1);
  surf_render();
  EXPECT_EQ(px(10, 10), surf_image_row16(img, 0)[4]);
  EXPECT_EQ(px(29, 29), surf_image_row16(img, 19)[23]);
}

TEST_F(SurfCopy, DiagonalMoveDamagesBothStripsOnce) {
  surf_sprite_set_src(sprite, surf_rect_make(0, 3, 20, 20));
  surf_render();
  surf_memdisplay_get()->presents.clear();
  surf_sprite_set_src(sprite, surf_rect_make(3, 0, 20, 20));  // dx = 3, dy = -3
  EXPECT_TRUE(damaged({26, 10, 4, 20}));  // columns (30 - 3) rounded down to even, to 30
  EXPECT_TRUE(damaged({10, 10, 16, 3}));  // the top rows, beside the column strip
  surf_render();
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) ASSERT_EQ(px(10 + x, 10 + y), surf_image_row16(img, y)[3 + x]) << x << "," << y;
}

TEST_F(SurfCopy, NodesAboveAreDamagedWidenedByTheMove) {
  surf_node* label = surf_rect_new(12, 12, 8, 8, 0xFFFF);  // stands for a label drawn above
  surf_node_add(surf_root(), label);
  settle();
  surf_sprite_set_src(sprite, surf_rect_make(4, 0, 20, 20));
  EXPECT_TRUE(damaged({10, 12, 14, 8}));  // (8, 12, 16, 8) inside the sprite's (10, 10, 20, 20)
  surf_render();
  EXPECT_EQ(px(12, 12), 0xFFFF);
  EXPECT_EQ(px(11, 12), surf_image_row16(img, 2)[5]);
}

// Regression: damage pending inside the sprite when its pixels moved was not
// moved along, so the stale pixels copied out of it stayed as a ghost.
TEST_F(SurfCopy, PendingDamageMovesWithThePixels) {
  surf_damage_add(surf_rect_make(20, 14, 2, 2));  // not yet repainted
  surf_sprite_set_src(sprite, surf_rect_make(6, 0, 20, 20));  // pixels move 6 left
  EXPECT_TRUE(damaged({14, 14, 8, 2}));
  surf_render();
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) ASSERT_EQ(px(10 + x, 10 + y), surf_image_row16(img, y)[6 + x]) << x << "," << y;
}

struct PlainCase {
  const char* name;
  void (*setup)(surf_node* sprite, surf_image* img);
  R to;  // the new source rectangle
};

class SurfCopyRefused : public SurfCopy, public testing::WithParamInterface<PlainCase> {};

TEST_P(SurfCopyRefused, TakesThePlainPath) {
  GetParam().setup(sprite, img);
  settle();
  surf_sprite_set_src(sprite, pack(GetParam().to));
  EXPECT_TRUE(moves.empty());
  EXPECT_EQ(sprite->sprite.copied, 0);
  surf_render();
  surf_rect want = surf_rect_intersect(surf_node_screen_rect(sprite), surf_rect_make(0, 0, W, H));
  if (want == 0) return;
  int32_t ax, ay;
  surf_node_abs_pos(sprite, &ax, &ay);
  surf_rect src = sprite->sprite.src;
  if (sprite->sprite.scale != SURF_ONE || sprite->opacity != 255) return;
  EXPECT_EQ(px(surf_rect_x(want), surf_rect_y(want)),
            surf_image_row16(img, surf_rect_y(src) + surf_rect_y(want) - ay)[surf_rect_x(src) + surf_rect_x(want) - ax]);
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfCopyRefused, testing::Values(
    PlainCase{"not_fast", [](surf_node* s, surf_image*) { surf_sprite_set_fast_scroll(s, false); }, {4, 0, 20, 20}},
    PlainCase{"translucent", [](surf_node* s, surf_image*) { surf_node_set_opacity(s, 200); }, {4, 0, 20, 20}},
    PlainCase{"scaled", [](surf_node* s, surf_image*) { surf_node_set_transform(s, 2 * SURF_ONE, 0, 0); }, {4, 0, 20, 20}},
    PlainCase{"partly_off_screen", [](surf_node* s, surf_image*) { surf_node_move(s, 50, 10); }, {4, 0, 20, 20}},
    PlainCase{"move_as_wide_as_the_sprite", [](surf_node*, surf_image*) {}, {20, 0, 20, 20}},
    PlainCase{"size_changes", [](surf_node*, surf_image*) {}, {4, 0, 18, 20}},
    PlainCase{"image_not_opaque", [](surf_node*, surf_image* i) { i->opaque = 0; }, {4, 0, 20, 20}},
    PlainCase{"inside_a_clipping_group", [](surf_node* s, surf_image*) {
      surf_node* g = surf_group_new(0, 0);
      surf_group_set_clip(g, Scene::W, Scene::H);
      surf_node_detach(s);
      surf_node_add(g, s);
      surf_node_add(surf_root(), g);
    }, {4, 0, 20, 20}},
    PlainCase{"inside_a_scroll_view", [](surf_node* s, surf_image*) {
      surf_node* v = surf_scrollview_new(0, 0, Scene::W, Scene::H);
      surf_node_detach(s);
      surf_node_add(v, s);
      surf_node_add(surf_root(), v);
    }, {4, 0, 20, 20}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfCopy, SamePlaceRepaintsOnceTheCopyConditionsFail) {
  surf_sprite_set_src(sprite, surf_rect_make(2, 0, 20, 20));
  settle();
  surf_sprite_set_src(sprite, surf_rect_make(2, 0, 20, 20));
  EXPECT_TRUE(damage_list().empty());  // still fast: nothing to do
  sprite->opacity = 200;  // set behind the sprite's back, as a tween step would not
  surf_sprite_set_src(sprite, surf_rect_make(2, 0, 20, 20));
  EXPECT_EQ(damage_list(), (std::vector<R>{{10, 10, 20, 20}}));
  EXPECT_EQ(sprite->sprite.copied, 0);
}

TEST_F(SurfCopy, LayerMovesTheShortWayRound) {
  surf_image* strip = image_565(64, 8, [](int x, int) { return (uint16_t)(x * 1000); });
  surf_node* l = surf_layer_new(strip, 0, 30, 60);
  surf_layer_set_fast_scroll(l, true);
  surf_layer_set_offset(l, 60 << 16);
  surf_node_add(surf_root(), l);
  settle();
  moves.clear();
  surf_layer_set_offset(l, 2 << 16);  // +6 round the end of the 64-pixel strip
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].r, (R{0, 30, 60, 8}));
  EXPECT_EQ(moves[0].dx, -6);
  EXPECT_EQ(damage_list(), (std::vector<R>{{54, 30, 6, 8}}));
  surf_render();
  for (int x = 0; x < 60; x++) ASSERT_EQ(px(x, 33), surf_image_row16(strip, 0)[(x + 2) % 64]) << x;
  moves.clear();
  surf_layer_set_offset(l, (2 << 16) + 100);  // a fraction only: nothing moves
  EXPECT_TRUE(moves.empty());
  surf_layer_set_offset(l, 40 << 16);  // 38 is wider than half the strip: -26 the other way
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].dx, 26);
  surf_node_destroy(l);
  surf_image_free(strip);
}

}  // namespace
