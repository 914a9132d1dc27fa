// Scroll views: ranges, dragging with the rubber band, kinetic settling and
// copy scrolling.
#include <cstdlib>

#include "scene_fixture.h"
#include "motion/scroll.h"

namespace {

// Tests scroll views by calling the scroll functions directly and reading back offsets,
// velocities, the list of coasting views and the damage. SurfScroll wraps the display's scroll_v
// so that copies are logged in scrolls and still carried out; the fixtures derived from it add
// parameters or a ready fast-scroll view. A gesture runs from surf_scroll_drag_begin through
// surf_scroll_drag to an up event, after which surf_kinetic_step moves the view frame by frame.
// Offsets and velocities are 16.16 fixed point. Copy tests settle first, so that the damage they
// read comes from the scroll under test.
struct ScrollCall {
  R r;
  int32_t dy;
  bool operator==(const ScrollCall&) const = default;
};
std::ostream& operator<<(std::ostream& o, const ScrollCall& c) { return o << c.r << " by " << c.dy; }

// At file scope because the recording lambda captures nothing; SetUp empties it so that tests do
// not see each other's calls.
std::vector<ScrollCall> scrolls;

class SurfScroll : public Scene {
 protected:
  void SetUp() override {
    Scene::SetUp();
    scrolls.clear();
    // Comes after Scene::SetUp, which opens the display whose function is saved and replaced here.
    real_scroll_v = surf_memdisplay_get()->ops.scroll_v;
    // The lambda must stay without captures to convert to the plain function pointer in ops, hence
    // the static real_scroll_v.
    surf_memdisplay_get()->ops.scroll_v = [](surf_rect r, int32_t dy) {
      scrolls.push_back(ScrollCall{unpack(r), dy});
      real_scroll_v(r, dy);
    };
  }
  // A view of w x h at (x, y) whose one child, an opaque rect, reaches (cw, ch).
  static surf_node* view_with_content(int32_t x, int32_t y, int32_t w, int32_t h, int32_t cw, int32_t ch) {
    // The view is returned unattached; the caller adds it to the root or destroys it.
    surf_node* v = surf_scrollview_new(x, y, w, h);
    surf_node_add(v, surf_rect_new(0, 0, cw, ch, 0x1234));
    return v;
  }
  // Coordinates are narrowed to 16 bits, so they have to lie within -32768 to 32767.
  static surf_touch_event at(int32_t x, int32_t y, uint8_t type) { return surf_touch_event{(int16_t)x, (int16_t)y, type, 0}; }
  // The first point becomes the down event and the others moves. No up is sent, so the view stays
  // held until release or a new drag.
  static void drag(surf_node* v, std::initializer_list<std::pair<int, int>> points) {
    bool first = true;
    for (auto [x, y] : points) {
      surf_touch_event e = at(x, y, first ? SURF_TOUCH_DOWN : SURF_TOUCH_MOVE);
      if (first) {
        surf_scroll_drag_begin(v, &e);
      } else {
        surf_scroll_drag(v, &e);
      }
      first = false;
    }
  }
  static void release(surf_node* v, int32_t x, int32_t y) {
    surf_touch_event e = at(x, y, SURF_TOUCH_UP);
    surf_scroll_drag(v, &e);
  }
  static int32_t frames_to_settle() {
    int32_t frames = 0;
    // The cap ends the loop for a view that would never settle. With nothing coasting the result
    // is 0.
    while (SURF.kinetic_count > 0 && frames < 10000) {
      surf_kinetic_step();
      frames++;
    }
    return frames;
  }
  static inline void (*real_scroll_v)(surf_rect, int32_t);
};

TEST_F(SurfScroll, RangesComeFromTheContentExtent) {
  surf_node* v = surf_scrollview_new(0, 0, 50, 100);
  EXPECT_EQ(surf_scroll_content_extent(v), 0u);
  surf_node_add(v, surf_rect_new(5, 10, 20, 240, 0));
  surf_node_add(v, surf_rect_new(-30, -30, 10, 10, 0));  // above and left of the origin
  // The extent is the far corner of the first rect: 5 + 20 = 25 and 10 + 240 = 250. The second
  // ends at -20 and adds nothing.
  EXPECT_EQ(surf_scroll_content_extent(v), surf_point_make(25, 250));
  int32_t mx, my;
  surf_scroll_range(v, &mx, &my);
  // The range is extent minus viewport, but not below 0: 25 - 50 gives 0, and 250 - 100 gives 150.
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(my, 150);
  EXPECT_FALSE(surf_scroll_can_x(v));
  EXPECT_TRUE(surf_scroll_can_y(v));
  // Scrolling by call is held to the range, unlike a drag, which may go past the ends.
  surf_scroll_to(v, 30, 400);
  EXPECT_EQ(surf_scroll_offset(v), surf_point_make(0, 150));
  surf_scroll_to(v, 0, -20);
  EXPECT_EQ(surf_scroll_offset(v), surf_point_make(0, 0));
  surf_node* r = surf_rect_new(0, 0, 1, 1, 0);
  // A node that is not a scroll view reports offset 0 and cannot scroll.
  EXPECT_EQ(surf_scroll_offset(r), 0u);
  EXPECT_FALSE(surf_scroll_can_y(r));
  // Neither node was added to the root, so the test destroys both itself.
  surf_node_destroy(v);
  surf_node_destroy(r);
}

TEST_F(SurfScroll, DragFollowsTheFingerWithARubberBand) {
  surf_node* v = view_with_content(0, 0, 40, 100, 40, 250);
  surf_node_add(surf_root(), v);
  drag(v, {{10, 50}, {10, 20}});
  EXPECT_EQ(v->scroll.scroll_y, 30 << 16);
  drag(v, {{10, 20}, {10, 50}});  // from 30 down by 30: back to 0
  EXPECT_EQ(v->scroll.scroll_y, 0);
  drag(v, {{10, 20}, {10, 50}});  // from 0 down by 30: half of it beyond the top
  EXPECT_EQ(v->scroll.scroll_y, -15 << 16);
  EXPECT_EQ(v->scroll.scroll_x, 0);  // the content is not wider than the view
  // The range is 250 - 100 = 150, so this is the end. The drag asks for 190, and half of the 40
  // beyond the end gives 170.
  surf_scroll_to(v, 0, 150);
  drag(v, {{10, 50}, {10, 10}});  // 40 beyond the end: 20
  EXPECT_EQ(v->scroll.scroll_y, 170 << 16);
}

TEST_F(SurfScroll, ARubberBandSettlesBackInFifteenFrames) {
  surf_node* v = view_with_content(0, 0, 40, 100, 40, 250);
  surf_node_add(surf_root(), v);
  drag(v, {{10, 20}, {10, 50}});
  // The release at -15 puts the view in the kinetic list, which the steps below work through.
  release(v, 10, 50);
  ASSERT_EQ(SURF.kinetic_count, 1);
  surf_kinetic_step();
  EXPECT_EQ(v->scroll.scroll_y, -(15 << 16) + ((15 << 16) >> 2));  // a quarter of the way
  // Each frame keeps three quarters of the overshoot. After 14 frames 15 x 0.75^14, about 0.27
  // pixels, is left, and the fifteenth snaps it to 0.
  EXPECT_EQ(frames_to_settle(), 14);
  EXPECT_EQ(v->scroll.scroll_y, 0);
}

// Regression: (start - point) << 16 and 5 x 65536 x delta wrapped in 32
// bits for drags across more than 32767 pixels of (injected) touches.
TEST_F(SurfScroll, HugeDragsDoNotWrap) {
  surf_node* v = view_with_content(0, 0, 40, 100, 40, 20000);  // range 19900
  surf_node_add(surf_root(), v);
  // The distance of 40000 needs two points: each fits in 16 bits, but their difference does not.
  drag(v, {{0, 20000}, {0, -20000}});  // 40000 pixels: half of the 20100 beyond the end
  EXPECT_EQ(v->scroll.scroll_y, (19900 + 10050) << 16);
  // One move from rest gives five eighths of its distance as velocity, here 25000 pixels a frame.
  // That fits in 32 bits as 16.16, but the product before the division, 13107200000, does not,
  // hence LL.
  EXPECT_EQ(v->scroll.vel_y, 40000 * 5 * 65536LL / 8);
}

struct FlingCase {
  const char* name;
  int32_t step;       // pixels moved per event, upwards
  int32_t still;      // events without movement before the release
  bool coasts;
};

class SurfScrollFling : public SurfScroll, public testing::WithParamInterface<FlingCase> {};

TEST_P(SurfScrollFling, CoastsWithFrictionAndStopsOnAWholePixel) {
  const FlingCase& c = GetParam();
  // The range of 1960 leaves room for the 120 pixels dragged and about 160 of coasting, so the end
  // of the content plays no part.
  surf_node* v = view_with_content(0, 0, 40, 40, 40, 2000);
  surf_node_add(surf_root(), v);
  surf_touch_event e = at(10, 1000, SURF_TOUCH_DOWN);
  surf_scroll_drag_begin(v, &e);
  int32_t y = 1000;
  // Twelve equal moves bring the velocity close to c.step pixels a frame.
  for (int32_t i = 0; i < 12; i++) {
    y -= c.step;
    e = at(10, y, SURF_TOUCH_MOVE);
    surf_scroll_drag(v, &e);
  }
  // Repeats the last event at the same point. Such moves of zero wear the velocity down, so a
  // 1-pixel drag followed by two of them is too slow to coast.
  for (int32_t i = 0; i < c.still; i++) surf_scroll_drag(v, &e);
  int32_t released = v->scroll.scroll_y;
  release(v, 10, y);
  EXPECT_EQ(SURF.kinetic_count, c.coasts ? 1 : 0);
  int32_t frames = frames_to_settle();
  EXPECT_EQ(v->scroll.vel_y, 0);
  // No fraction may be left, whether or not the view coasted.
  EXPECT_EQ(v->scroll.scroll_y & 0xFFFF, 0);
  if (!c.coasts) {
    // Without coasting, the release leaves the offset where the finger put it.
    EXPECT_EQ(v->scroll.scroll_y, released);
    return;
  }
  // About 10 / (1 - 15/16) = 160 pixels further, slowing until 0.2 px a frame.
  int32_t went = (v->scroll.scroll_y - released) >> 16;
  EXPECT_GT(went, 145);
  EXPECT_LE(went, 160);
  // Speed falls by a sixteenth a frame, so 10 x (15/16)^n reaches 0.2 at n of about 61.
  EXPECT_GT(frames, 55);
  EXPECT_LT(frames, 65);
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfScrollFling, testing::Values(
    FlingCase{"ten_pixels_a_frame", 10, 0, true},
    FlingCase{"slowed_to_a_tenth_of_a_pixel", 1, 2, false},
    FlingCase{"held_still", 0, 0, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfScroll, AFlingIntoTheEndBouncesBack) {
  surf_node* v = view_with_content(0, 0, 40, 40, 40, 100);  // range 60
  surf_node_add(surf_root(), v);
  // The 60 pixels dragged reach the end of the range exactly, so the velocity left at release
  // carries the view past it and the rubber band has to bring it back to 60.
  drag(v, {{10, 100}, {10, 80}, {10, 60}, {10, 40}});
  release(v, 10, 40);
  frames_to_settle();
  EXPECT_EQ(v->scroll.scroll_y, 60 << 16);
}

TEST_F(SurfScroll, ANinthCoastingViewIsNotAdded) {
  std::vector<surf_node*> views;
  // Each view has a range of 90 and is released while moving, so the eight listed ones are still
  // coasting when the counts are checked.
  for (int32_t i = 0; i < 9; i++) {
    surf_node* v = view_with_content(0, 0, 10, 10, 10, 100);
    surf_node_add(surf_root(), v);
    drag(v, {{5, 50}, {5, 40}, {5, 30}});
    release(v, 5, 30);
    views.push_back(v);
  }
  EXPECT_EQ(SURF.kinetic_count, 8);
  EXPECT_NE(views[8]->scroll.vel_y, 0);  // keeps its velocity, but is not stepped
  int32_t stuck = views[8]->scroll.scroll_y;
  surf_kinetic_step();
  EXPECT_EQ(views[8]->scroll.scroll_y, stuck);
  // A new drag or releasing the view takes it out of the list.
  surf_touch_event e = at(5, 5, SURF_TOUCH_DOWN);
  surf_scroll_drag_begin(views[0], &e);
  surf_node_destroy(views[1]);
  // Two of the eight are gone, and the ninth view does not take a free place.
  EXPECT_EQ(SURF.kinetic_count, 6);
}

struct SettleCase {
  const char* name;
  int32_t pos, vel, max;  // 16.16
  int32_t want_pos, want_vel;
  bool moving;
};

// Needs no Scene, because settling one axis works on plain numbers without a display or nodes.
class SurfScrollSettle : public testing::TestWithParam<SettleCase> {};

TEST_P(SurfScrollSettle, OneFrameOfOneAxis) {
  const SettleCase& c = GetParam();
  // Copies, because the function updates position and velocity in place; its result says whether
  // the axis needs another frame.
  int32_t pos = c.pos, vel = c.vel;
  EXPECT_EQ(surf_scroll_settle_axis(&pos, &vel, c.max), c.moving);
  EXPECT_EQ(pos, c.want_pos);
  EXPECT_EQ(vel, c.want_vel);
}

// Beyond an end the velocity is dropped and a quarter of the overshoot taken back: 58 with a
// maximum of 50 goes to 56. Inside, the position moves by the old velocity before friction: 10 +
// 16 = 26, then 16 becomes 15. A step from 48 to 52 leaves the range, so the velocity becomes 0
// and the pull starts a frame later. A velocity of 13000 is just under 0.2 pixels and counts as
// stopped.
INSTANTIATE_TEST_SUITE_P(Cases, SurfScrollSettle, testing::Values(
    SettleCase{"no_range", 5 << 16, 9, 0, 0, 0, false},
    SettleCase{"above_pulls_a_quarter", -(8 << 16), 100, 50 << 16, -(6 << 16), 0, true},
    SettleCase{"below_pulls_a_quarter", 58 << 16, 0, 50 << 16, 56 << 16, 0, true},
    SettleCase{"close_enough_snaps", -0x4000, 0, 50 << 16, 0, 0, false},
    SettleCase{"still_inside", 7 << 16, 0, 50 << 16, 7 << 16, 0, false},
    SettleCase{"friction", 10 << 16, 16 << 16, 50 << 16, 26 << 16, 15 << 16, true},
    SettleCase{"slow_rounds_to_a_pixel", (10 << 16) + 0x9000, 13000, 50 << 16, 11 << 16, 0, false},
    SettleCase{"leaving_the_range_stops", 48 << 16, 4 << 16, 50 << 16, 52 << 16, 0, true},
    // Regression: velocity x 15 wrapped in 32 bits.
    SettleCase{"fast_velocity", 0, 0x7FFF0000, INT32_MAX, 0x7FFF0000, (int32_t)((int64_t)0x7FFF0000 * 15 / 16), true}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ---------------------------------------------------------------------------
// Copy scrolling
// ---------------------------------------------------------------------------

class SurfScrollCopy : public SurfScroll {
 protected:
  void SetUp() override {
    SurfScroll::SetUp();
    // The viewport covers rows 8 to 27 and the range is 100 - 20 = 80, so the offsets used below
    // are not clamped.
    view = view_with_content(8, 8, 32, 20, 32, 100);
    surf_scroll_set_fast_scroll(view, true);
    surf_node_add(surf_root(), view);
    settle();
  }
  surf_node* view = nullptr;
};

// Whether the framebuffer equals a full repaint of the scene.
testing::AssertionResult equals_full_repaint() {
  surf_memdisplay* mem = surf_memdisplay_get();
  // The partial picture is copied first because the full repaint goes into the same framebuffer.
  // Callers render beforehand, and afterwards the framebuffer holds the full repaint, so an error
  // is not carried into the next check.
  std::vector<uint16_t> partial(mem->fb.px, mem->fb.px + mem->fb.w * mem->fb.h);
  surf_damage_add(surf_rect_make(0, 0, mem->fb.w, mem->fb.h));
  surf_render();
  for (size_t i = 0; i < partial.size(); i++) {
    if (partial[i] != mem->fb.px[i]) {
      return testing::AssertionFailure() << "pixel (" << i % mem->fb.w << ", " << i / mem->fb.w << ")";
    }
  }
  return testing::AssertionSuccess();
}

TEST_F(SurfScrollCopy, MovesThePixelsAndDamagesTheExposedStrip) {
  surf_scroll_to(view, 0, 3);
  EXPECT_EQ(scrolls, (std::vector<ScrollCall>{{{8, 8, 32, 20}, 3}}));
  EXPECT_EQ(damage_list(), (std::vector<R>{{8, 24, 32, 4}}));  // rows 25..27, rounded to even
  scrolls.clear();
  settle();
  // Going from 3 back to 1 moves the pixels down by 2 and exposes the top rows 8 and 9, which are
  // already even.
  surf_scroll_to(view, 0, 1);
  EXPECT_EQ(scrolls, (std::vector<ScrollCall>{{{8, 8, 32, 20}, -2}}));
  EXPECT_EQ(damage_list(), (std::vector<R>{{8, 8, 32, 2}}));
}

TEST_F(SurfScrollCopy, PendingDamageMovesWithThePixels) {
  surf_damage_add(surf_rect_make(10, 14, 4, 4));
  surf_scroll_to(view, 0, 3);
  // The pending rows 14 to 17 move up by 3 to 11 to 14. The entry covers old and new places
  // together, rows 11 to 17, so 7 high.
  EXPECT_EQ(damage_list(), (std::vector<R>{{10, 11, 4, 7}, {8, 24, 32, 4}}));
}

TEST_F(SurfScrollCopy, NodesAboveAreRepaintedWhereTheyWereCopiedTo) {
  // Covers rows 4 to 11, of which 8 to 11 lie in the view. The copy drags its pixels along, so
  // rows 8 to 11 widened by 4 and cut to the view, 8 to 15, need repainting.
  surf_node_add(surf_root(), surf_rect_new(20, 4, 6, 8, 0xFFFF));  // reaches into the view
  settle();
  surf_scroll_to(view, 0, 4);
  // Widened by 4 above and below, inside the view.
  EXPECT_EQ(damage_list(), (std::vector<R>{{20, 8, 6, 8}, {8, 24, 32, 4}}));
}

TEST_F(SurfScrollCopy, TheResultEqualsAFullRepaint) {
  for (int32_t y = 0; y < 100; y += 7) surf_node_add(view, surf_rect_new(y % 20, y, 9, 3, (uint16_t)(y * 0x0841)));
  surf_node_add(surf_root(), surf_rect_new(30, 12, 16, 9, 0xF800));
  settle();
  // Goes both ways in steps of 3, 6, -1, 19, -12 and -15, all smaller than the height of 20, so
  // rows remain to be copied.
  for (int32_t y : {3, 9, 8, 27, 15, 0}) {
    surf_scroll_to(view, 0, y);
    surf_render();
    ASSERT_TRUE(equals_full_repaint()) << "offset " << y;
  }
  EXPECT_GE(scrolls.size(), 5u);
}

TEST_F(SurfScrollCopy, ASubPixelChangeCostsNothing) {
  view->scroll.scroll_y = (2 << 16) + 0x7000;
  // The offset is set by hand and the earlier one passed in: 2.0 to 2.4375 is the same whole
  // pixel, so there is nothing to copy or repaint.
  surf_scroll_apply(view, 0, 2 << 16);
  EXPECT_TRUE(scrolls.empty());
  EXPECT_EQ(SURF.damage.count, 0);
}

struct FallbackCase {
  const char* name;
  void (*arrange)(surf_node* view);
  int32_t to_x, to_y;
  R damaged;  // the whole visible viewport
};

class SurfScrollFallback : public SurfScrollCopy, public testing::WithParamInterface<FallbackCase> {};

TEST_P(SurfScrollFallback, RepaintsTheWholeViewport) {
  const FallbackCase& c = GetParam();
  c.arrange(view);
  // Arranging the scene causes damage of its own; settling clears it, so the list below holds just
  // what the scroll added.
  settle();
  surf_scroll_to(view, c.to_x, c.to_y);
  EXPECT_TRUE(scrolls.empty());
  EXPECT_EQ(damage_list(), (std::vector<R>{c.damaged}));
}

// Several cases depend on their numbers. At x = 40 a view 32 wide ends at 72, so 24 columns are
// visible on the 64-wide screen. A scroll by 20 leaves no row to reuse. The rect 50 wide gives an
// x range of 18, without which the x offset of 4 would be clamped to 0.
INSTANTIATE_TEST_SUITE_P(Cases, SurfScrollFallback, testing::Values(
    FallbackCase{"not_fast", [](surf_node* v) { surf_scroll_set_fast_scroll(v, false); }, 0, 3, {8, 8, 32, 20}},
    FallbackCase{"inside_a_clipping_group", [](surf_node* v) {
      surf_node* g = surf_group_new(0, 0);
      // The clip is as large as the screen and cuts nothing off here, yet the view inside it is
      // repainted, not copied.
      surf_group_set_clip(g, 64, 48);
      surf_node_detach(v);
      surf_node_add(g, v);
      surf_node_add(surf_root(), g);
    }, 0, 3, {8, 8, 32, 20}},
    FallbackCase{"inside_another_view", [](surf_node* v) {
      surf_node* outer = surf_scrollview_new(0, 0, 64, 48);
      surf_node_detach(v);
      surf_node_add(outer, v);
      surf_node_add(surf_root(), outer);
    }, 0, 3, {8, 8, 32, 20}},
    FallbackCase{"partly_off_screen", [](surf_node* v) { surf_node_move(v, 40, 8); }, 0, 3, {40, 8, 24, 20}},
    FallbackCase{"by_the_full_height", [](surf_node*) {}, 0, 20, {8, 8, 32, 20}},
    FallbackCase{"x_changes_too", [](surf_node* v) { surf_node_add(v, surf_rect_new(0, 0, 50, 1, 0)); }, 4, 3, {8, 8, 32, 20}},
    FallbackCase{"hidden_ancestor", [](surf_node* v) {
      surf_node* g = surf_group_new(0, 0);
      surf_node_detach(v);
      surf_node_add(g, v);
      surf_node_add(surf_root(), g);
      surf_node_set_hidden(g, true);
    }, 0, 3, {8, 8, 32, 20}},
    FallbackCase{"display_without_scroll_v", [](surf_node*) { surf_memdisplay_get()->ops.scroll_v = nullptr; }, 0, 3, {8, 8, 32, 20}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A rubber band shows what lies beneath the view. Regression: copying those
// rows moved the picture beneath along with the content.
TEST_F(SurfScrollCopy, ARubberBandIsRepaintedNotCopied) {
  // Neighbouring pixels differ, so a background moved by even one row shows up in the comparison.
  surf_image* pattern = image_565(64, 48, [](int x, int y) { return (uint16_t)(x * 31 + y * 2047); });
  surf_node_detach(view);
  surf_node_add(surf_root(), surf_sprite_new(pattern, 0, 0));
  // Added again after the sprite so that the view lies above it.
  surf_node_add(surf_root(), view);
  settle();
  drag(view, {{20, 20}, {20, 30}});  // 10 down from the top: -5
  EXPECT_EQ(view->scroll.scroll_y, -5 << 16);
  surf_render();
  EXPECT_TRUE(equals_full_repaint());
  // The finger is now 20 below where it went down, and half of that is the overshoot of 10.
  surf_touch_event e = at(20, 40, SURF_TOUCH_MOVE);
  surf_scroll_drag(view, &e);  // -10
  surf_render();
  EXPECT_TRUE(equals_full_repaint());
  release(view, 20, 40);
  // Comparing after each frame catches a fault that a later repaint would hide.
  for (int32_t frame = 0; SURF.kinetic_count > 0; frame++) {
    surf_kinetic_step();
    surf_render();
    ASSERT_TRUE(equals_full_repaint()) << "frame " << frame;
  }
  // Covers the drag and the whole way back: no frame with an overshoot was copied.
  EXPECT_TRUE(scrolls.empty());
  surf_scroll_to(view, 0, 6);  // inside the range again: copied
  EXPECT_EQ(scrolls.size(), 1u);
  surf_render();
  EXPECT_TRUE(equals_full_repaint());
  // Ends the scene before freeing the image its sprite shows. TearDown calls surf_deinit again, so
  // a second call has to be harmless.
  surf_deinit();
  surf_image_free(pattern);
}

}  // namespace
