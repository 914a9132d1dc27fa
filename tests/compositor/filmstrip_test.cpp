// Filmstrip playback, timed by the memory display's clock.
#include "motion/filmstrip.h"
#include "scene_fixture.h"

namespace {

// Plays a filmstrip against a hand-set clock: a test moves the clock, then calls
// surf_filmstrip_step, which changes the frame only once the due time is reached. The fixture puts
// an eight-frame strip in the scene, sets the clock to five seconds and settles, so damage seen
// later comes from the calls under test. After play starts, the first step merely sets the due
// time. TearDown frees the strip image after surf_deinit, because the film node made from it may
// still be in the scene.
class SurfFilmstrip : public Scene {
 protected:
  void SetUp() override {
    Scene::SetUp();
    // Eight 4 x 4 frames, four per row.
    strip = image_565(16, 8, [](int x, int y) { return (uint16_t)(x / 4 + 4 * (y / 4)); });
    film = surf_filmstrip_new(strip, 4, 4, 10, 10);
    surf_node_add(surf_root(), film);
    clock(5000000);
    settle();
  }
  void TearDown() override {
    surf_deinit();
    surf_image_free(strip);
    Scene::TearDown();
  }
  static void clock(uint64_t us) { surf_memdisplay_get()->clock_us = us; }
  static void advance_us(uint64_t us) { surf_memdisplay_get()->clock_us += us; }
  surf_image* strip = nullptr;
  surf_node* film = nullptr;
};

TEST_F(SurfFilmstrip, TenFramesPerSecondStepsEveryHundredMilliseconds) {
  ASSERT_EQ(film->film.frame_count, 8);
  // Rates are 16.16 fixed point, so the period is 65536000000 / (10 * 65536) = 100000 us.
  surf_filmstrip_set_fps(film, 10 * SURF_ONE);
  surf_filmstrip_play(film, true);
  surf_filmstrip_step();  // schedules the first frame
  EXPECT_EQ(surf_filmstrip_frame(film), 0);
  advance_us(99999);
  surf_filmstrip_step();
  EXPECT_EQ(surf_filmstrip_frame(film), 0);
  // The clock now stands exactly on the due time, which already counts as due.
  advance_us(1);
  surf_filmstrip_step();
  EXPECT_EQ(surf_filmstrip_frame(film), 1);
  EXPECT_EQ(damage_list(), (std::vector<R>{{10, 10, 4, 4}}));
  advance_us(100000);
  surf_filmstrip_step();
  EXPECT_EQ(surf_filmstrip_frame(film), 2);
}

// After a stall the strip jumps by the frames it missed (modulo its length)
// and is scheduled one period after now instead of racing to catch up.
TEST_F(SurfFilmstrip, CatchesUpAfterAStallWithoutRacing) {
  surf_filmstrip_set_fps(film, 10 * SURF_ONE);
  surf_filmstrip_play(film, true);
  surf_filmstrip_step();
  advance_us(100000);
  surf_filmstrip_step();
  ASSERT_EQ(surf_filmstrip_frame(film), 1);
  advance_us(100000 + 2500000);  // due, then stalled for 2.5 s
  surf_filmstrip_step();  // (25 + 1) mod 8 frames
  // The strip was at frame 1 and 26 mod 8 is 2, so it lands on 3.
  EXPECT_EQ(surf_filmstrip_frame(film), 3);
  EXPECT_EQ(film->film.next_due, surf_memdisplay_get()->clock_us + 100000);
  // One microsecond short of the new due time; a schedule that only added one period to the old
  // one would fire here.
  advance_us(99999);
  surf_filmstrip_step();
  EXPECT_EQ(surf_filmstrip_frame(film), 3);
}

// Regression: the period 65 536 000 000 / rate was computed from a 32-bit
// constant, so slow rates got a wrong period.
TEST_F(SurfFilmstrip, TheSlowestRateHasItsTrueLongPeriod) {
  surf_filmstrip_set_fps(film, 1);  // 1/65536 frame per second
  surf_filmstrip_play(film, true);
  surf_filmstrip_step();
  // The sum, 65541000000, does not fit in 32 bits, so a truncated period would fail here.
  EXPECT_EQ(film->film.next_due, 5000000u + 65536000000u);
  advance_us(65535999999);
  surf_filmstrip_step();
  EXPECT_EQ(surf_filmstrip_frame(film), 0);
  advance_us(1);
  surf_filmstrip_step();
  EXPECT_EQ(surf_filmstrip_frame(film), 1);
}

TEST_F(SurfFilmstrip, AOneFrameStripNeverChanges) {
  surf_image* one = image_565(4, 4, [](int, int) { return (uint16_t)7; });
  surf_node* f = surf_filmstrip_new(one, 4, 4, 30, 30);
  surf_node_add(surf_root(), f);
  surf_filmstrip_set_fps(f, 30 * SURF_ONE);
  surf_filmstrip_play(f, true);
  // Clears the damage from adding the node, so the zero count below is about playback alone.
  settle();
  for (int32_t i = 0; i < 5; i++) {
    // Longer than the 33333 us period, so a strip with more frames would move on each pass after
    // the first.
    advance_us(50000);
    surf_filmstrip_step();
  }
  EXPECT_EQ(surf_filmstrip_frame(f), 0);
  EXPECT_EQ(SURF.damage.count, 0);
  surf_node_destroy(f);
  surf_image_free(one);
}

TEST_F(SurfFilmstrip, APausedStripResumesFromItsFrame) {
  surf_filmstrip_set_fps(film, 10 * SURF_ONE);
  surf_filmstrip_play(film, true);
  surf_filmstrip_step();
  advance_us(300000);
  surf_filmstrip_step();  // two periods late: three frames at once
  int32_t at = surf_filmstrip_frame(film);
  EXPECT_EQ(at, 3);
  surf_filmstrip_play(film, false);
  EXPECT_FALSE(surf_filmstrip_playing(film));
  advance_us(1000000);
  surf_filmstrip_step();
  EXPECT_EQ(surf_filmstrip_frame(film), at);
  surf_filmstrip_play(film, true);
  // Had the old due time been kept, this step would be 900000 us late and jump 10 mod 8 = 2
  // frames, to 5.
  surf_filmstrip_step();  // rescheduled from now
  EXPECT_EQ(surf_filmstrip_frame(film), at);
  advance_us(100000);
  surf_filmstrip_step();
  EXPECT_EQ(surf_filmstrip_frame(film), at + 1);
}

struct FrameCase {
  const char* name;
  int32_t set, shown;
};

class SurfFilmstripFrame : public SurfFilmstrip, public testing::WithParamInterface<FrameCase> {};

TEST_P(SurfFilmstripFrame, SetFrameClampsToTheStrip) {
  surf_filmstrip_set_frame(film, GetParam().set);
  EXPECT_EQ(surf_filmstrip_frame(film), GetParam().shown);
  // The film starts on frame 0, so only a clamped frame other than 0 adds damage; -5 becomes 0 and
  // adds none.
  EXPECT_EQ(SURF.damage.count, GetParam().shown != 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfFilmstripFrame, testing::Values(
    FrameCase{"negative_is_first", -5, 0},
    FrameCase{"beyond_is_last", 1000, 7},
    FrameCase{"inside", 5, 5},
    FrameCase{"same_frame_no_damage", 0, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The playing count says whether the step has anything to do.
TEST_F(SurfFilmstrip, PlayingCountFollowsRateAndPause) {
  // A strip is counted only while it is set to play and also has a rate above zero.
  EXPECT_EQ(SURF.playing_filmstrips, 0);
  surf_filmstrip_play(film, true);  // no rate yet
  EXPECT_EQ(SURF.playing_filmstrips, 0);
  surf_filmstrip_set_fps(film, 5 * SURF_ONE);
  EXPECT_EQ(SURF.playing_filmstrips, 1);
  surf_filmstrip_set_fps(film, 8 * SURF_ONE);
  EXPECT_EQ(SURF.playing_filmstrips, 1);
  surf_filmstrip_play(film, false);
  // Pausing twice must not lower the count twice.
  surf_filmstrip_play(film, false);
  EXPECT_EQ(SURF.playing_filmstrips, 0);
  surf_filmstrip_play(film, true);
  // A negative rate is stored as 0 and uncounts the strip, but the play setting survives: the next
  // positive rate counts it again without another play call.
  surf_filmstrip_set_fps(film, -3 * SURF_ONE);
  EXPECT_EQ(surf_filmstrip_fps(film), 0);
  EXPECT_EQ(SURF.playing_filmstrips, 0);
  surf_filmstrip_set_fps(film, 5 * SURF_ONE);
  EXPECT_EQ(SURF.playing_filmstrips, 1);
  surf_node_destroy(film);
  EXPECT_EQ(SURF.playing_filmstrips, 0);
}

// On a node of another kind the setters have no effect and the getters give zero or false.
TEST_F(SurfFilmstrip, OtherKindsAreIgnored) {
  surf_node* r = surf_rect_new(0, 0, 2, 2, 0);
  surf_filmstrip_set_fps(r, SURF_ONE);
  surf_filmstrip_play(r, true);
  surf_filmstrip_set_frame(r, 3);
  EXPECT_EQ(surf_filmstrip_frame(r), 0);
  EXPECT_EQ(surf_filmstrip_fps(r), 0);
  EXPECT_FALSE(surf_filmstrip_playing(r));
  EXPECT_FALSE(surf_filmstrip_playing(nullptr));
  EXPECT_EQ(SURF.playing_filmstrips, 0);
  surf_node_destroy(r);
}

}  // namespace
