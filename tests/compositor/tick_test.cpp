// The frame tick: its order, and frame pacing with the divisor.
#include <cmath>
#include <limits>
#include <string>

#include "motion/filmstrip.h"
#include "scene_fixture.h"
#include "motion/tick.h"
#include "tween.h"

namespace {

// Shared log that the display stubs, touch handlers and destroy hooks append to, so one comparison
// checks both what ran and in which order. It sits at file scope because those callbacks are
// captureless lambdas with no fixture to reach.
std::vector<std::string> events;

class SurfTick : public Scene {
 protected:
  void SetUp() override {
    Scene::SetUp();
    events.clear();
    surf_memdisplay* mem = surf_memdisplay_get();
    mem->clock_us = 1000000;
    // Save the real function before the next statement replaces it. Read afterwards, it would be
    // the wrapper itself, which would then call itself without end.
    real_present = mem->ops.present;
    mem->ops.present = [](const surf_rect* r, int32_t n) {
      events.push_back("present " + std::to_string(n));
      real_present(r, n);
    };
    // Only logs the divisor and returns at once, so no test waits for a real display.
    mem->ops.wait_frame = [](int32_t d) { events.push_back("wait " + std::to_string(d)); };
  }
  static inline void (*real_present)(const surf_rect*, int32_t);
};

// Everything is queued before the one tick under test. The log is cleared after settle(), so the
// hook entry shows that destroying a node leaves its hook to the tick. The handler logs x as it is
// at that moment: 10 means touches run before tweens, which then bring x to 20 in the same tick.
TEST_F(SurfTick, RunsEachStepInItsOrder) {
  surf_node* doomed = surf_rect_new(0, 0, 2, 2, 0);
  static surf_destroy_hook hook;
  surf_node_add_destroy_hook(doomed, &hook, nullptr, [](void*) { events.push_back("destroy hook"); });
  surf_node_destroy(doomed);
  surf_node* button = surf_rect_new(10, 10, 8, 8, 0xF800);
  surf_node_add(surf_root(), button);
  surf_node_set_touch_handler(button, [](surf_node* n, const surf_touch_event*, void*) {
    events.push_back("touch at x " + std::to_string(n->x));
  }, nullptr);
  surf_tween_start(button, SURF_PROP_X, 20 << 16, 100, SURF_EASE_LINEAR);
  surf_memdisplay_get()->touch_queue.push_back(surf_touch_event{12, 12, SURF_TOUCH_DOWN, 0});
  surf_set_frame_divisor(2);
  settle();
  events.clear();
  // 100000 us is the tween's full 100 ms, so x lands exactly on its end value.
  surf_memdisplay_get()->clock_us += 100000;
  surf_tick();
  EXPECT_EQ(events, (std::vector<std::string>{"destroy hook", "touch at x 10", "present 1", "wait 2"}));
  EXPECT_EQ(button->x, 20);
}

TEST_F(SurfTick, WithoutADivisorTheTickReturnsAfterPresenting) {
  surf_node_add(surf_root(), surf_rect_new(0, 0, 4, 4, 0x07E0));
  surf_tick();
  EXPECT_EQ(events, (std::vector<std::string>{"present 1"}));
  surf_tick();  // nothing damaged: no present either
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(SurfTick, PlaysFilmstripsOnTheClock) {
  surf_image* strip = image_565(8, 4, [](int x, int) { return (uint16_t)(x / 4); });
  surf_node* f = surf_filmstrip_new(strip, 4, 4, 0, 0);
  surf_node_add(surf_root(), f);
  surf_filmstrip_set_fps(f, 20 * SURF_ONE);
  surf_filmstrip_play(f, true);
  surf_tick();
  // 50000 us is one frame at 20 per second. Frame 1 is the right half of the strip, whose pixels
  // all hold 4 / 4 = 1.
  surf_memdisplay_get()->clock_us += 50000;
  surf_tick();
  EXPECT_EQ(surf_filmstrip_frame(f), 1);
  EXPECT_EQ(px(0, 0), 1);
  // The filmstrip node still uses the strip, so the scene goes down before the image is freed.
  surf_deinit();
  surf_image_free(strip);
}

TEST_F(SurfTick, NothingBeforeInit) {
  surf_deinit();
  surf_tick();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(surf_refresh_rate(), 60.0f);
}

TEST_F(SurfTick, InitClearsTheDivisor) {
  surf_set_frame_divisor(3);
  surf_deinit();
  open(W, H, 0, 16);
  EXPECT_EQ(surf_frame_divisor(), 0);
  surf_set_frame_divisor(-4);
  EXPECT_EQ(surf_frame_divisor(), 0);
}

struct RateCase {
  const char* name;
  double fps;
  int32_t divisor;
  double rate;
};

class SurfFrameRate : public SurfTick, public testing::WithParamInterface<RateCase> {};

// The divisor is refresh / fps + 0.5 cut to a whole number, and the rate returned is refresh /
// divisor. For 25: 60 / 25 + 0.5 = 2.9, so 2 and 30 fps. For 1000 the sum is 0.56, which is raised
// to 1, because 0 means no pacing.
TEST_P(SurfFrameRate, DivisorFromTheRequestedRate) {
  const RateCase& c = GetParam();
  EXPECT_DOUBLE_EQ(surf_frame_rate(c.fps), c.rate);
  EXPECT_EQ(surf_frame_divisor(), c.divisor);
}

constexpr double INF = std::numeric_limits<double>::infinity();

// Regression: a tiny or not-a-number rate cast an out-of-range float to int
// (undefined) and the divisor's budget, divisor x 16667, overflowed.
INSTANTIATE_TEST_SUITE_P(Cases, SurfFrameRate, testing::Values(
    RateCase{"sixty", 60, 1, 60.0},
    RateCase{"thirty", 30, 2, 30.0},
    RateCase{"twenty_five_gives_thirty", 25, 2, 30.0},
    RateCase{"twenty", 20, 3, 20.0},
    RateCase{"thousand", 1000, 1, 60.0},
    RateCase{"two_hundred", 200, 1, 60.0},
    RateCase{"zero_is_no_pacing", 0, 0, 60.0},
    RateCase{"negative_is_no_pacing", -5, 0, 60.0},
    RateCase{"nan_is_no_pacing", std::nan(""), 0, 60.0},
    RateCase{"infinite", INF, 1, 60.0},
    RateCase{"tiny_is_held", 1e-12, SURF_FRAME_DIVISOR_MAX, 60.0 / SURF_FRAME_DIVISOR_MAX},
    RateCase{"one_frame_a_minute", 1.0 / 60, 3600, 60.0 / 3600}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfTick, AHeldDivisorStillPacesWithinThirtyTwoBits) {
  surf_memdisplay* mem = surf_memdisplay_get();
  mem->ops.wait_frame = nullptr;
  surf_frame_rate(1e-12);
  // The product is taken in 64 bits so that the check cannot overflow itself.
  EXPECT_LE((int64_t)surf_frame_divisor() * 16667, (int64_t)INT32_MAX);
  surf_tick();  // a display without wait_frame is simply not paced
}

TEST_F(SurfTick, RefreshRateComesFromTheDisplay) {
  surf_memdisplay_get()->ops.refresh_hz = [] { return 50.0f; };
  EXPECT_EQ(surf_refresh_rate(), 50.0f);
  EXPECT_DOUBLE_EQ(surf_frame_rate(30), 25.0);  // 50 / 30 + 0.5 = 2.17: two refreshes
  EXPECT_EQ(surf_frame_divisor(), 2);
  surf_memdisplay_get()->ops.refresh_hz = nullptr;
  EXPECT_EQ(surf_refresh_rate(), 60.0f);
}

}  // namespace
