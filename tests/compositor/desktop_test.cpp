// The SDL2 desktop display under SDL's dummy video driver: view geometry,
// opening, drawing, presenting, resizing, screenshots and frame pacing.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scene_fixture.h"
#include "desktop_view.h"

namespace {

// The value is the text of the environment variable, with nullptr standing for an unset one.
struct ScaleCase {
  const char* name;
  const char* value;
  int32_t scale;
};

class ViewScale : public testing::TestWithParam<ScaleCase> {};

TEST_P(ViewScale, FromTheEnvironment) {
  // The result is held to 1 to 8, and text that is not a number falls back to 1, so a bad setting
  // still gives a usable window.
  EXPECT_EQ(view_scale_from_env(GetParam().value), GetParam().scale);
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewScale, testing::Values(
    ScaleCase{"missing", nullptr, 1},
    ScaleCase{"zero", "0", 1},
    ScaleCase{"negative", "-3", 1},
    ScaleCase{"three", "3", 3},
    ScaleCase{"twenty_held_at_eight", "20", 8},
    ScaleCase{"junk", "big", 1}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ViewWindowSize, EachAxisReducedToTheUsableArea) {
  int32_t w, h;
  // Three times 1024 x 600 is 3072 x 1800, too big on both axes. Each axis is cut on its own, so
  // the result need not keep the framebuffer's aspect.
  view_window_size(1024, 600, 3, 1920, 1040, &w, &h);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1040);
  // The width of 3072 now fits and is kept; the height alone is cut.
  view_window_size(1024, 600, 3, 4000, 1040, &w, &h);
  EXPECT_EQ(w, 3072);
  EXPECT_EQ(h, 1040);
  // A usable area of 0 x 0 must mean no limit, or the window would shrink to nothing.
  view_window_size(1024, 600, 3, 0, 0, &w, &h);  // bounds unknown
  EXPECT_EQ(w, 3072);
  EXPECT_EQ(h, 1800);
}

// The size is that of the drawable, and the wanted rectangle is where the 1024 x 600 framebuffer
// lands inside it.
struct FitCase {
  const char* name;
  int32_t dw, dh;
  SDL_Rect want;
};

class ViewFit : public testing::TestWithParam<FitCase> {};

TEST_P(ViewFit, LetterboxesAtTheLargestScale) {
  // The tighter axis sets the scale and the rest is split in two. For 800 x 600 the scale is 800 /
  // 1024 = 0.78, the height 468 after dropping the fraction, and y is (600 - 468) / 2 = 66. For
  // 2060 x 1210 the scale of about 2.01 snaps to 2, leaving margins of 6 and 5.
  SDL_Rect r = view_fit_rect(GetParam().dw, GetParam().dh, 1024, 600);
  SDL_Rect want = GetParam().want;
  // SDL_Rect is a plain C struct without operator==, so both sides are copied into R to be
  // compared.
  EXPECT_EQ((R{r.x, r.y, r.w, r.h}), (R{want.x, want.y, want.w, want.h}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewFit, testing::Values(
    FitCase{"hair_above_two_snaps_to_two", 2060, 1210, {6, 5, 2048, 1200}},
    FitCase{"height_bound", 1500, 600, {238, 0, 1024, 600}},
    FitCase{"below_one", 800, 600, {0, 66, 800, 468}},
    FitCase{"exact", 1024, 600, {0, 0, 1024, 600}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A pacer clock that only moves when slept; it counts the sleeps and the reads.
uint64_t fake_now;
// Tests zero these after the pacer's first call when they want to count idle frames alone.
int fake_sleeps, fake_reads;
// The comma counts the read first and then yields the time.
uint64_t now_fn() { return fake_reads++, fake_now; }
// A deadline already passed leaves the clock alone but still counts as a sleep. Otherwise the
// clock lands 300 us late, so a pacer that builds on the wake time drifts.
void sleep_fn(uint64_t deadline) {
  fake_sleeps++;
  if (fake_now < deadline) fake_now = deadline + 300;  // sleeps overshoot
}
const surf_pacer_clock fake_clock = {now_fn, sleep_fn};

TEST(SurfPacer, DivisorTwoPacesToThirtyFrames) {
  fake_now = 1000000;
  // A zeroed pacer has no deadline yet, which is what makes the next call the first one.
  surf_pacer p{};
  surf_pacer_wait(&p, 2, &fake_clock);  // the first call only sets the deadline
  // Taken after the first call, so the measured span holds exactly 60 paced frames.
  uint64_t start = fake_now;
  for (int frame = 0; frame < 60; frame++) {
    fake_now += 10000;  // 10 ms of work per frame
    surf_pacer_wait(&p, 2, &fake_clock);
  }
  double seconds = (double)(fake_now - start) / 1e6;
  // The tolerance catches drift: if each 300 us overshoot were carried on, 60 frames would take
  // about 2.018 s, or 29.7 per second. Deadlines therefore have to step from the previous
  // deadline, not from the wake time.
  EXPECT_NEAR(60 / seconds, 30.0, 0.05);
}

// An idle frame is one read of the clock and one sleep, never a poll of the clock.
TEST(SurfPacer, AnIdleFrameSleepsOnceWithoutPolling) {
  fake_now = 2000000;
  surf_pacer p{};
  surf_pacer_wait(&p, 1, &fake_clock);
  // Reset after the first call, whose clock read belongs to no idle frame.
  fake_sleeps = fake_reads = 0;
  for (int frame = 0; frame < 100; frame++) {
    // Work of 500 us plus the overshoot is far below the 16667 us period, so each frame has time
    // left to sleep away.
    fake_now += 500;  // a frame that draws almost nothing
    surf_pacer_wait(&p, 1, &fake_clock);
  }
  EXPECT_EQ(fake_sleeps, 100);
  EXPECT_EQ(fake_reads, 100);
}

TEST(SurfPacer, AStallRestartsInsteadOfBursting) {
  fake_now = 5000000;
  surf_pacer p{};
  surf_pacer_wait(&p, 1, &fake_clock);
  // One period is a sixtieth of a second in whole microseconds, 16667.
  EXPECT_EQ(p.deadline, 5000000u + 16667);
  fake_now += 100000;  // a 100 ms stall
  uint64_t before = fake_now;
  surf_pacer_wait(&p, 1, &fake_clock);
  EXPECT_EQ(fake_now, before);  // returned at once
  // The deadline restarts from the present. Stepping on from the old one, about 83 ms in the past,
  // would let some five frames run without a wait to catch up.
  EXPECT_EQ(p.deadline, before + 16667);
  // This is 20000 - 16667 = 3333 us past the deadline, less than a period, so the rhythm is kept
  // and the small delay is made up.
  fake_now += 20000;  // a little late: no wait, the deadline steps on
  surf_pacer_wait(&p, 1, &fake_clock);
  EXPECT_EQ(p.deadline, before + 2 * 16667);
  surf_pacer_wait(&p, 0, &fake_clock);  // no pacing
  // A divisor of 0 leaves the pacer's state as it was.
  EXPECT_EQ(p.deadline, before + 2 * 16667);
}

// ---------------------------------------------------------------------------
// The window under the dummy driver
// ---------------------------------------------------------------------------

class View : public testing::Test {
 protected:
  void SetUp() override {
    // Both variables must be settled before the open: the driver is chosen when SDL's video
    // starts, and a SURF_SCALE from the caller's shell would change the window sizes tested here.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    unsetenv("SURF_SCALE");
    ops = view_open(64, 40, "Vorpa 2");
    ASSERT_NE(ops, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    // The compositor goes first, because it draws through the display that view_close takes down.
    // This also runs for tests that never called surf_init.
    surf_deinit();
    view_close();
  }
  // The display's function table, set by SetUp; null means the open failed.
  const surf_display_ops* ops = nullptr;
};

TEST_F(View, OpensWithTheDesktopTable) {
  EXPECT_STREQ(SDL_GetWindowTitle(VIEW.window), "Vorpa 2");
  EXPECT_EQ(VIEW.fb_w, 64);
  // The framebuffer starts on a 64-byte boundary, and so does memory from the table's alloc below.
  EXPECT_EQ((uintptr_t)VIEW.fb % 64, 0u);
  // Null entries mark operations the desktop does not offer, so a caller has to check them before
  // use.
  EXPECT_EQ(ops->alloc_fast, nullptr);
  EXPECT_EQ(ops->image_copy, nullptr);
  EXPECT_EQ(ops->flush, nullptr);
  EXPECT_EQ(ops->refresh_hz(), 60.0f);
  int32_t stride = 0;
  EXPECT_EQ(ops->framebuffer(&stride), VIEW.fb);
  // The stride is in bytes, not pixels: 64 pixels of 2 bytes each.
  EXPECT_EQ(stride, 128);
  void* p = ops->alloc(100);
  EXPECT_EQ((uintptr_t)p % 64, 0u);
  ops->free(p);
  uint64_t t0 = ops->clock_us();
  SDL_Delay(2);
  // Asks for 1.5 ms after a 2 ms delay, which leaves room for timer rounding while still showing
  // that the clock counts microseconds.
  EXPECT_GE(ops->clock_us() - t0, 1500u);
  EXPECT_EQ(view_open(64, 40, "again"), nullptr);  // one window per process
}

TEST_F(View, RendersPresentsAndWritesAScreenshot) {
  surf_config cfg{64, 0x0000};
  ASSERT_TRUE(surf_init(ops, 64, 40, &cfg));
  surf_node_add(surf_root(), surf_rect_new(0, 0, 64, 40, 0xF800));
  // Added after the red one that fills the screen, so it is drawn on top.
  surf_node_add(surf_root(), surf_rect_new(10, 10, 3, 2, 0x07E0));
  surf_render();
  // The process id keeps test processes running side by side from writing the same file.
  std::string path = testing::TempDir() + "view_shot_" + std::to_string(getpid()) + ".ppm";
  ASSERT_TRUE(view_screenshot_ppm(path.c_str()));
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string header = "P6\n64 40\n255\n";
  // The size is exact: the header, then 3 bytes per pixel with no padding between rows.
  ASSERT_EQ(bytes.size(), header.size() + 64 * 40 * 3);
  EXPECT_EQ(bytes.substr(0, header.size()), header);
  // The length is given because the pixel holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(bytes.substr(header.size(), 3), std::string("\xFF\x00\x00", 3));
  // Pixel (11, 10) lies inside the green rectangle, which covers x 10 to 13 and y 10 to 12.
  size_t green = header.size() + (10 * 64 + 11) * 3;
  EXPECT_EQ(bytes.substr(green, 3), std::string("\x00\xFF\x00", 3));
  std::remove(path.c_str());
  // A path that cannot be created must be reported as false.
  EXPECT_FALSE(view_screenshot_ppm("/nonexistent-dir/shot.ppm"));
}

TEST_F(View, MovesAreRememberedUntilThePresent) {
  // A move by (0, 0) changes no pixel and so must not be remembered.
  view_move_region(surf_rect_make(0, 0, 8, 8), 0, 0);
  EXPECT_FALSE(VIEW.moved_set);
  view_move_region(surf_rect_make(0, 0, 8, 8), 2, 0);
  view_scroll_v(surf_rect_make(20, 20, 4, 6), 1);
  EXPECT_TRUE(VIEW.moved_set);
  // The two areas are kept as one box around both: 20 + 4 = 24 wide and 20 + 6 = 26 high.
  EXPECT_EQ(unpack(VIEW.moved), (R{0, 0, 24, 26}));
  // A present without rectangles still uses up the remembered moves.
  view_present(nullptr, 0);
  EXPECT_FALSE(VIEW.moved_set);
}

TEST_F(View, ResizeReplacesTheFramebuffer) {
  // Asking for the current size succeeds, while a zero width is refused.
  EXPECT_TRUE(view_resize(64, 40));
  EXPECT_FALSE(view_resize(0, 10));
  // A mark in the old framebuffer; reading 0 after the resize shows that the old pixels were not
  // carried over.
  VIEW.fb[0] = 0xFFFF;
  ASSERT_TRUE(view_resize(50, 30));
  EXPECT_EQ(VIEW.fb_w, 50);
  EXPECT_EQ(VIEW.fb[0], 0);
  int w = 0, h = 0;
  SDL_GetWindowSize(VIEW.window, &w, &h);
  EXPECT_EQ(w, 50);
  EXPECT_EQ(h, 30);
  view_fill(surf_rect_make(0, 0, 50, 30), 0x001F);
  // The last pixel of the new size, reached when both the fill and the stride follow the resize.
  EXPECT_EQ(VIEW.fb[50 * 30 - 1], 0x001F);
}

// Under SDL's software renderer the texture is the window's XRGB8888: the
// window shows each framebuffer pixel widened, and a present of one
// rectangle changes that rectangle only.
TEST_F(View, TheWindowShowsEachPixelWidenedAndAPresentChangesOnlyItsRectangles) {
  // The comparison below is exact for this texture format alone, so the test stops if SDL chose
  // another.
  ASSERT_EQ(VIEW.texture_format, (uint32_t)SDL_PIXELFORMAT_RGB888);
  const uint16_t edges[] = {0xFFFF, 0x0000, 0xF800, 0x07E0, 0x001F, 0x0821};
  // The first six pixels are the extremes of each channel, plus one with the lowest bit of each
  // set. The rest get a scattered pattern, so that a shifted row or column shows up.
  for (int i = 0; i < 64 * 40; i++) VIEW.fb[i] = i < 6 ? edges[i] : (uint16_t)(i * 0x9E37 + 11);
  auto widened = [](uint16_t p) {
    uint32_t r = p >> 11, g = p >> 5 & 63, b = p & 31;
    // The top bits are repeated below the value so that full stays full: 31 becomes 248 + 7 = 255,
    // and 0 stays 0.
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
  };
  auto shown = [&]() {
    std::vector<uint32_t> px(64 * 40);
    EXPECT_EQ(SDL_RenderReadPixels(VIEW.renderer, nullptr, SDL_PIXELFORMAT_RGB888, px.data(), 64 * 4), 0);
    // The top byte of this format carries no colour, so it is cleared before comparing.
    for (uint32_t& p : px) p &= 0xFFFFFF;
    return px;
  };
  surf_rect all = surf_rect_make(0, 0, 64, 40);
  view_present(&all, 1);
  std::vector<uint32_t> first = shown();
  for (int i = 0; i < 64 * 40; i++) ASSERT_EQ(first[i], widened(VIEW.fb[i])) << i;
  // The whole framebuffer turns blue, but only one rectangle is presented, so any blue outside it
  // means that too much was copied.
  for (int i = 0; i < 64 * 40; i++) VIEW.fb[i] = 0x001F;
  surf_rect part = surf_rect_make(10, 5, 8, 4);
  view_present(&part, 1);
  std::vector<uint32_t> second = shown();
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 64; x++) {
      // Right and bottom edges are exclusive: 10 + 8 = 18 and 5 + 4 = 9.
      bool in = x >= 10 && x < 18 && y >= 5 && y < 9;
      ASSERT_EQ(second[y * 64 + x], in ? 0x0000FFu : first[y * 64 + x]) << x << "," << y;
    }
}

TEST_F(View, TouchRingAndTouchPoints) {
  surf_touch_event e;
  EXPECT_FALSE(view_touch_pop(&e));
  // The event is placed by hand and the write index moved past it, as a producer would do.
  VIEW.touch_ring[0] = surf_touch_event{5, 6, SURF_TOUCH_DOWN, 0};
  VIEW.touch_write = 1;
  ASSERT_TRUE(view_touch_pop(&e));
  EXPECT_EQ(e.x, 5);
  EXPECT_FALSE(view_touch_pop(&e));
  surf_touch_point pts[4];
  EXPECT_EQ(view_touches(pts, 4), 0);
  VIEW.mouse_held = 1;
  VIEW.last_mouse = surf_point_make(7, 8);
  ASSERT_EQ(view_touches(pts, 4), 1);
  EXPECT_EQ(pts[0].x, 7);
  // Slots 2 and 4 are used, with gaps between, to show that free slots are skipped.
  VIEW.fingers[2] = view_finger{99, surf_point_make(1, 2), 1};
  VIEW.fingers[4] = view_finger{98, surf_point_make(3, 4), 1};
  ASSERT_EQ(view_touches(pts, 4), 2);  // fingers win over the mouse
  // The id reported is the slot index, 2, and not the finger's own id, 99.
  EXPECT_EQ(pts[0].id, 2);
  EXPECT_EQ(pts[1].id, 4);
  // The result never exceeds the room the caller gives, even with two fingers down.
  EXPECT_EQ(view_touches(pts, 1), 1);
}

TEST(ViewOpen, RefusesBadSizes) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  EXPECT_EQ(view_open(0, 10, "x"), nullptr);
  // A refused open must not leave a window behind.
  EXPECT_EQ(VIEW.window, nullptr);
}

}  // namespace
