// The renderer: what covers a damaged rectangle, the early-out, and how each
// kind draws (nine-patch tiling, layer wrap, transformed sprites), with
// golden pictures where a picture shows the case.
#include "pixels.h"
#include "scene_fixture.h"

namespace {

struct FillCall {
  R r;
  uint16_t color;
};
std::vector<FillCall> fills;

// Still draws after logging, so a test can check both the number of fills and the pixels they
// leave.
void recording_fill(surf_rect r, uint16_t c) {
  fills.push_back({unpack(r), c});
  surf_px_fill(&surf_memdisplay_get()->fb, r, c);
}

class SurfRender : public Scene {
 protected:
  static constexpr uint16_t BG = 0x10A3;
  void SetUp() override {
    Scene::SetUp();
    surf_memdisplay_get()->ops.fill = recording_fill;
    // Settling runs with the recorder installed, so the log is cleared afterwards and holds only
    // the fills of the test itself.
    settle();
    fills.clear();
  }
  // Recognises the background by colour alone, so a test that counts with it must not give a node
  // the colour BG.
  static int background_fills() {
    int n = 0;
    for (const FillCall& f : fills) n += f.color == BG;
    return n;
  }
  static testing::AssertionResult golden(const std::string& name) {
    surf_memdisplay* m = surf_memdisplay_get();
    return matches_golden(name, m->fb.px, m->fb.w, m->fb.h, m->fb.stride);
  }
};

// The top node fills the damaged area by itself, so the single fill is the cover's: neither the
// background nor the rectangle below is drawn.
TEST_F(SurfRender, OpaqueCoverSkipsTheBackgroundAndEverythingBelow) {
  surf_node* below = surf_rect_new(0, 0, 10, 10, 0x001F);
  surf_node* cover = surf_rect_new(0, 0, W, H, 0xF800);
  surf_node_add(surf_root(), below);
  surf_node_add(surf_root(), cover);
  surf_render();
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].color, 0xF800);
  EXPECT_EQ(px(3, 3), 0xF800);
}

TEST_F(SurfRender, TranslucentSpriteOnTopDrawsBoth) {
  surf_image* img = image_565(W, H, [](int, int) { return (uint16_t)0xFFFF; });
  surf_node* cover = surf_rect_new(0, 0, W, H, 0x0000);
  surf_node* s = surf_sprite_new(img, 0, 0);
  // One step below full opacity is enough for the sprite to stop counting as a cover. The search
  // then goes down to the black rectangle, which hides the background, so there is one fill with
  // the sprite blended over it.
  surf_node_set_opacity(s, 254);
  surf_node_add(surf_root(), cover);
  surf_node_add(surf_root(), s);
  surf_render();
  EXPECT_EQ(background_fills(), 0);
  EXPECT_EQ(fills.size(), 1u);
  EXPECT_EQ(px(5, 5), surf_blend565_color(0, 0xFFFF, 254));
  surf_node_set_opacity(s, 255);
  fills.clear();
  surf_render();
  EXPECT_TRUE(fills.empty());  // the opaque sprite now covers everything
  EXPECT_EQ(px(5, 5), 0xFFFF);
  surf_node_destroy(s);
  surf_image_free(img);
}

TEST_F(SurfRender, OpaqueContentInsideASmallViewportDoesNotStopCollection) {
  surf_node* v = surf_scrollview_new(8, 8, 16, 16);
  surf_node* big = surf_rect_new(0, 0, 60, 60, 0xF800);
  surf_node_add(v, big);
  surf_node_add(surf_root(), v);
  // Drops the damage from adding the nodes, so exactly the 32 x 32 square is redrawn. The
  // rectangle is 60 wide but shows only in the viewport, x and y 8 to 23, and cannot cover that
  // square.
  clear_damage();
  surf_damage_add(surf_rect_make(0, 0, 32, 32));
  surf_render();
  EXPECT_EQ(background_fills(), 1);
  EXPECT_EQ(px(2, 2), BG);
  EXPECT_EQ(px(10, 10), 0xF800);
  EXPECT_EQ(px(26, 10), BG);
}

TEST_F(SurfRender, HiddenAndTransparentNodesAreSkipped) {
  surf_image* img = image_565(4, 4, [](int, int) { return (uint16_t)0x07E0; });
  surf_node* g = surf_group_new(0, 0);
  surf_node* in_hidden = surf_rect_new(0, 0, 8, 8, 0xF800);
  surf_node* clear = surf_sprite_new(img, 10, 0);
  surf_node_add(g, in_hidden);
  surf_node_add(surf_root(), g);
  surf_node_add(surf_root(), clear);
  surf_node_set_opacity(clear, 0);
  surf_node_set_hidden(g, true);
  // Damages the whole screen so that both tested places are certainly redrawn, whatever the calls
  // above damaged.
  surf_damage_add(surf_rect_make(0, 0, W, H));
  surf_render();
  EXPECT_EQ(px(2, 2), BG);
  EXPECT_EQ(px(11, 1), BG);
  surf_node_destroy(clear);
  surf_image_free(img);
}

// The clip covers 4 to 9 on both axes, while the child reaches from 2 to 21, so it would show on
// every side without the clip.
TEST_F(SurfRender, ClippingGroupClipsItsChildren) {
  surf_node* g = surf_group_new(4, 4);
  surf_group_set_clip(g, 6, 6);
  surf_node* r = surf_rect_new(-2, -2, 20, 20, 0xF800);
  surf_node_add(g, r);
  surf_node_add(surf_root(), g);
  surf_render();
  EXPECT_EQ(px(3, 3), BG);
  EXPECT_EQ(px(4, 4), 0xF800);
  EXPECT_EQ(px(9, 9), 0xF800);
  EXPECT_EQ(px(10, 9), BG);
}

// Drawing routine of the text kinds, as their modules install it.
std::vector<surf_render_entry> text_entries;
// Copies the entry, so the test can read it after surf_render has returned.
void record_entry(const surf_render_entry* e) { text_entries.push_back(*e); }

TEST_F(SurfRender, TextKindsDrawThroughTheirInstalledRoutines) {
  text_entries.clear();
  for (int32_t k : {SURF_LABEL, SURF_EDIT, SURF_GRID}) surf_render_set_kind(k, record_entry);
  surf_node* v = surf_scrollview_new(10, 10, 20, 20);
  // Scroll positions have 16 fraction bits, so this is 4 pixels. The label lands at x 10 + 2 = 12
  // and y 10 + 2 - 4 = 8. Its origin stays unclipped, while the clip keeps x 12 to 29 and y 10 to
  // 15, which is 18 x 6.
  v->scroll.scroll_y = 4 << 16;
  surf_node* label = surf_node_alloc(SURF_LABEL);
  label->x = 2;
  label->y = 2;
  label->w = 30;
  label->h = 8;
  surf_node_add(v, label);
  surf_node_add(surf_root(), v);
  surf_node* grid = surf_node_alloc(SURF_GRID);
  grid->w = grid->h = 4;
  surf_node_add(surf_root(), grid);
  surf_node* edit = surf_node_alloc(SURF_EDIT);
  edit->x = 50;
  edit->w = edit->h = 4;
  surf_node_add(surf_root(), edit);
  surf_render();
  ASSERT_EQ(text_entries.size(), 3u);
  EXPECT_EQ(text_entries[0].node, label);
  EXPECT_EQ(text_entries[0].x, 12);
  EXPECT_EQ(text_entries[0].y, 8);
  EXPECT_EQ(unpack(text_entries[0].clip), (R{12, 10, 18, 6}));
  EXPECT_EQ(text_entries[1].node, grid);
  EXPECT_EQ(text_entries[2].node, edit);
}

TEST_F(SurfRender, TextGridCoversButLabelsDoNot) {
  surf_node* below = surf_rect_new(0, 0, W, H, 0xF800);
  surf_node* grid = surf_node_alloc(SURF_GRID);
  grid->w = W;
  grid->h = H;
  surf_node_add(surf_root(), below);
  surf_node_add(surf_root(), grid);
  surf_render();
  EXPECT_TRUE(fills.empty());
  // Only the kind changes, so the same area stops being a cover and the red rectangle below is
  // filled again. Writing the field directly reports no damage, hence the explicit call after it.
  grid->kind = SURF_LABEL;
  surf_damage_add(surf_rect_make(0, 0, 4, 4));
  surf_render();
  EXPECT_EQ(fills.size(), 1u);
}

// ---------------------------------------------------------------------------
// Per-kind drawing
// ---------------------------------------------------------------------------

TEST_F(SurfRender, LayerWrapsItsImageHorizontally) {
  // A 2 x 2 image of columns A and B at offset 1.5 shows B A B A ...
  const uint16_t A = 0xF800, B = 0x001F;
  surf_image* img = image_565(2, 2, [&](int x, int) { return x ? B : A; });
  surf_node* l = surf_layer_new(img, 3, 0, 7);
  // 1.5 in 16.16 fixed point. The fraction is dropped, so the first screen column shows image
  // column 1, which is B; rounding up would wrap to column 0 and start with A.
  surf_layer_set_offset(l, (3 << 16) / 2);
  surf_node_add(surf_root(), l);
  surf_render();
  for (int x = 0; x < 7; x++) EXPECT_EQ(px(3 + x, 1), x % 2 ? A : B) << x;
  EXPECT_EQ(px(10, 1), BG);
  surf_layer_set_offset(l, -(1 << 16));  // wraps to 1.0
  EXPECT_EQ(surf_layer_offset(l), 1 << 16);
  surf_node_destroy(l);
  surf_image_free(img);
}

// A 30 x 30 image of nine 10 x 10 slices, each with a frame line so that
// tiling shows; drawn at 70 x 50.
surf_image* nine_image(bool solid_edges) {
  return image_565(30, 30, [=](int x, int y) {
    // Slices are numbered 0 to 8 row by row: 4 is the centre, odd numbers are the edges. Each gets
    // its own colour, for example red 12, green 28 and blue 19 for slice 4.
    int slice = (y / 10) * 3 + x / 10;
    uint16_t base = (uint16_t)(((slice * 3) & 31) << 11 | ((slice * 7) & 63) << 5 | (31 - slice * 3));
    bool edge_slice = slice == 1 || slice == 3 || slice == 5 || slice == 7;
    if (solid_edges && edge_slice) return base;
    return (x % 10 == 0 || y % 10 == 0) ? (uint16_t)0xFFFF : base;
  });
}

TEST_F(SurfRender, NinePatchTilesEdgesAndCentre) {
  surf_image* img = nine_image(false);
  // The margins of 10 leave a middle of 40 x 20, so the centre slice repeats 4 by 2 times from
  // (12, 13). At x = 52 the right edge slice begins, and its frame line is white as well.
  surf_node* n = surf_ninepatch_new(img, 2, 3, 60, 40, 10, 10, 10, 10);
  surf_node_add(surf_root(), n);
  surf_render();
  EXPECT_TRUE(golden("ninepatch_tiled"));
  // The centre area (50 x 20 at (12, 13)) is the 10 x 10 centre slice repeated.
  for (int ty = 0; ty < 2; ty++)
    for (int tx = 0; tx < 5; tx++) EXPECT_EQ(px(12 + tx * 10, 13 + ty * 10), 0xFFFF);
  surf_node_destroy(n);
  surf_image_free(img);
}

// A slice of one colour goes through the fill operation instead of being tiled. The opaque patch
// covers its own damage, so no background fill is added to the four; at opacity 200 every slice
// has to be blended.
TEST_F(SurfRender, NinePatchFillsSolidSlicesOnlyAtFullOpacity) {
  surf_image* img = nine_image(true);
  surf_node* n = surf_ninepatch_new(img, 0, 0, 50, 40, 10, 10, 10, 10);
  surf_node_add(surf_root(), n);
  surf_render();
  size_t solid_fills = fills.size();
  EXPECT_EQ(solid_fills, 4u);  // the four edge slices
  fills.clear();
  surf_node_set_opacity(n, 200);
  surf_render();
  EXPECT_EQ(fills.size(), 1u);  // only the background under the blend
  surf_node_destroy(n);
  surf_image_free(img);
}

TEST_F(SurfRender, NinePatchCentreSliceTilesFiveByThree) {
  surf_deinit();
  // This size holds the whole 70 x 50 patch, whose middle of 50 x 30 takes 5 by 3 tiles. SetUp
  // does not run again, so the recorder is installed anew below.
  open(80, 60, BG, 64);
  surf_memdisplay_get()->ops.fill = recording_fill;
  surf_image* img = nine_image(false);
  surf_node* n = surf_ninepatch_new(img, 0, 0, 70, 50, 10, 10, 10, 10);
  surf_node_add(surf_root(), n);
  surf_render();
  int white_corners = 0;
  for (int ty = 0; ty < 3; ty++)
    for (int tx = 0; tx < 5; tx++) white_corners += px(10 + tx * 10, 10 + ty * 10) == 0xFFFF;
  EXPECT_EQ(white_corners, 15);
  EXPECT_EQ(px(60, 40), 0xFFFF);  // bottom-right corner slice at its own size
  EXPECT_EQ(px(69, 49), surf_image_row16(img, 29)[29]);
  surf_node_destroy(n);
  surf_image_free(img);
}

TEST_F(SurfRender, SpriteTransformsAndFilmstripFrames) {
  // A 4 x 2 sprite, each pixel its own colour: top row red, yellow, green,
  // cyan; bottom row blue, magenta, white, grey.
  static const uint16_t colors[8] = {0xF800, 0xFFE0, 0x07E0, 0x07FF, 0x001F, 0xF81F, 0xFFFF, 0x8410};
  surf_image* img = image_565(4, 2, [](int x, int y) { return colors[x + 4 * y]; });
  // Read in pairs with mirrors: the four quarter turns without mirroring, then mirror 1 unturned
  // and mirror 2 with one turn.
  const int turns[] = {0, 1, 2, 3, 0, 1};
  const int mirrors[] = {0, 0, 0, 0, 1, 2};
  for (int i = 0; i < 6; i++) {
    surf_node* s = surf_sprite_new(img, 2 + 10 * i, 2);
    // Doubled, the 4 x 2 image becomes 8 x 4, or 4 x 8 after an odd turn, so the spacing of 10
    // keeps the sprites apart.
    surf_node_set_transform(s, 2 * SURF_ONE, turns[i], mirrors[i]);
    surf_node_add(surf_root(), s);
  }
  // Two 3 x 4 frames: frame 0 red, frame 1 green with a white top-left and a blue bottom row.
  surf_image* strip = image_565(6, 4, [](int x, int y) {
    if (x < 3) return (uint16_t)0xF800;
    if (x == 3 && y == 0) return (uint16_t)0xFFFF;
    return (uint16_t)(y == 3 ? 0x001F : 0x07E0);
  });
  surf_node* f = surf_filmstrip_new(strip, 3, 4, 2, 24);
  f->film.frame = 1;
  surf_node_add(surf_root(), f);
  surf_node* g = surf_filmstrip_new(strip, 3, 4, 10, 24);
  g->film.frame = 1;
  surf_node_set_transform(g, 3 * SURF_ONE, 1, 0);
  surf_node_add(surf_root(), g);
  surf_render();
  EXPECT_TRUE(golden("sprite_transforms"));
  EXPECT_EQ(px(2, 24), 0xFFFF);
  EXPECT_EQ(px(4, 27), 0x001F);
  // Only the first of eight nodes is destroyed. The others still refer to the images, so the calls
  // below release the pixels while the records wait for the last node.
  surf_node_destroy(surf_root()->first);
  surf_image_free(img);
  surf_image_free(strip);
}

TEST_F(SurfRender, BlendedScene) {
  // A translucent ARGB sprite, an A8 shape in a tint and a faded sprite over stripes.
  for (int i = 0; i < 8; i++) surf_node_add(surf_root(), surf_rect_new(i * 8, 0, 4, H, (uint16_t)(0x1111 * i)));
  surf_image* disc = image_argb(20, 20, [](int x, int y) {
    int dx = x - 10, dy = y - 10, d2 = dx * dx + dy * dy;
    // Opaque within radius 8, then fading out to radius 10. The largest fading value is 99, giving
    // 255 - 35 * 7 = 10, so the subtraction never goes below zero before the cast.
    uint32_t a = d2 < 64 ? 255 : d2 < 100 ? (uint32_t)(255 - (d2 - 64) * 7) : 0;
    return a << 24 | 0xFF8000u;
  });
  // The mask matters near the last corner: 15 * 16 + 15 * 3 = 285 wraps to 29, which puts a sharp
  // step in the coverage.
  surf_image* ring = image_a8(16, 16, [](int x, int y) { return (uint8_t)((x * 16 + y * 3) & 255); });
  ring->tint = 0x07FF;
  surf_image* plain = image_565(12, 12, [](int x, int y) { return (uint16_t)((x ^ y) & 1 ? 0xFFFF : 0xF81F); });
  surf_node* a = surf_sprite_new(disc, 4, 4);
  surf_node* b = surf_sprite_new(ring, 30, 6);
  surf_node* c = surf_sprite_new(plain, 40, 28);
  surf_node_set_opacity(c, 96);
  surf_node* d = surf_sprite_new(disc, 20, 26);
  // The opacity belongs to the node, so a keeps full strength although it shows the same image.
  surf_node_set_opacity(d, 128);
  for (surf_node* n : {a, b, c, d}) surf_node_add(surf_root(), n);
  surf_render();
  EXPECT_TRUE(golden("blended_scene"));
  for (surf_node* n : {a, b, c, d}) surf_node_destroy(n);
  for (surf_image* i : {disc, ring, plain}) surf_image_free(i);
}

// Regression: an image destroyed while a sprite showed it left the sprite
// drawing freed pixels.
TEST_F(SurfRender, DestroyedImageDrawsNothingAndFreesWithItsLastNode) {
  surf_image* img = image_565(8, 8, [](int, int) { return (uint16_t)0xF800; });
  surf_node* s = surf_sprite_new(img, 0, 0);
  surf_node* t = surf_sprite_new(img, 20, 0);
  surf_node_add(surf_root(), s);
  surf_node_add(surf_root(), t);
  surf_render();
  EXPECT_EQ(px(1, 1), 0xF800);
  // Releases the pixels at once but keeps the record for the two sprites, so img may still be read
  // until the second one is destroyed.
  surf_image_free(img);
  EXPECT_EQ(img->pixels, nullptr);
  EXPECT_EQ(img->refs, 2);
  surf_render();  // the free damaged both sprites
  EXPECT_EQ(px(1, 1), BG);  // draws nothing, no longer counts as opaque
  EXPECT_EQ(px(21, 1), BG);
  surf_node_destroy(s);
  surf_node_destroy(t);  // the record goes with the last reference (ASan checks)
  EXPECT_EQ(surf_memdisplay_get()->live_blocks, 0);
}

TEST_F(SurfRender, DeinitDropsImageReferences) {
  surf_image* img = surf_image_new(4, 4, SURF_RGB565);
  surf_node_add(surf_root(), surf_sprite_new(img, 0, 0));
  surf_layer_new(img, 0, 0, 9);  // detached nodes hold references too
  EXPECT_EQ(img->refs, 2);
  surf_deinit();
  // Dropping the last node reference does not free the record, because the caller has not given up
  // its own hold yet; that is why refs can be read here.
  EXPECT_EQ(img->refs, 0);
  // surf_deinit leaves SURF.ops null, so a display is opened again before the image is freed.
  open(W, H, BG, 32);
  surf_image_free(img);
}

}  // namespace
