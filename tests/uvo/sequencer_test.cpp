// The sequencer: storing and refusing messages, when they fire, the clock
// check, and the ticks messages that reach it as text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "message.h"
#include "sequencer.h"
#include "serialize.h"
#include "wire_recorder.h"

namespace {

char* dup(const char* s) { return strdup(s); }

class Sequencer : public testing::Test {
 protected:
  WireRecorder rec;
  static std::vector<std::string> played;              // wire text of every event played
  static std::function<void(const uvo_event&)> on_event;  // runs inside a firing

  void SetUp() override {
    played.clear();
    on_event = nullptr;
    uvo_wire_link link = {rec.env(), record, nullptr, nullptr};
    uvo_wire_link_install(&link);
    ASSERT_TRUE(sequencer_init(8));
    sequencer_recompute_tick_at(120, 0);
  }
  void TearDown() override {
    sequencer_deinit();
    sequencer_set_hook(nullptr);
    uvo_wire_link_install(nullptr);
  }
  static void record(const uvo_event* e) {
    char text[4096];
    uvo_event_to_wire(e, text, sizeof text, 1);
    played.push_back(text);
    if (on_event) on_event(*e);
  }
  // Ticks n times; returns the tick counts at which something was played.
  static std::vector<uint32_t> run(int n) {
    std::vector<uint32_t> at;
    for (int i = 0; i < n; i++) {
      size_t before = played.size();
      sequencer_tick();
      if (played.size() > before) at.push_back(sequencer_tick_count());
    }
    return at;
  }
};

std::vector<std::string> Sequencer::played;
std::function<void(const uvo_event&)> Sequencer::on_event;

struct FireCase {
  const char* name;
  uint32_t tick, period;
  bool tagged;
  std::vector<uint32_t> fires;  // tick counts 1..13 at which the message plays
};

class SequencerFires : public Sequencer, public testing::WithParamInterface<FireCase> {};

TEST_P(SequencerFires, AtTheirTicks) {
  const FireCase& c = GetParam();
  EXPECT_TRUE(sequencer_add(c.tick, c.period, 2, c.tagged, dup("v1l1")));
  EXPECT_EQ(run(13), c.fires);
}

const FireCase kFireCases[] = {
    {"period_4_tick_1", 1, 4, true, {1, 5, 9, 13}},
    {"period_4_tick_0", 0, 4, true, {4, 8, 12}},
    {"period_4_tick_4_never", 4, 4, true, {}},
    {"period_1_every_tick", 0, 1, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
    {"tagged_one_shot", 3, 0, true, {3}},
    {"untagged_one_shot", 3, 0, false, {3}},
    {"untagged_periodic", 2, 5, false, {2, 7, 12}},
};

INSTANTIATE_TEST_SUITE_P(Slots, SequencerFires, testing::ValuesIn(kFireCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Sequencer, ReachedOneShotPlaysAtOnceAndIsNotStored) {
  run(5);
  EXPECT_TRUE(sequencer_add(2, 0, 0, false, dup("v3l1")));
  EXPECT_EQ(played, std::vector<std::string>{"v3l1Z"});
  EXPECT_EQ(sequencer_active_count(), 0u);
}

TEST_F(Sequencer, TagWithTickAndPeriodZeroClearsTag) {
  sequencer_add(0, 4, 2, true, dup("v1l1"));
  sequencer_add(1, 4, 2, true, dup("v2l1"));  // a second slot with the same tag
  sequencer_add(1, 4, 3, true, dup("v3l1"));
  EXPECT_EQ(sequencer_active_count(), 3u);
  EXPECT_FALSE(sequencer_add(0, 0, 2, true, dup("v9l1")));
  EXPECT_EQ(sequencer_active_count(), 1u);
  EXPECT_TRUE(played.empty());
}

TEST_F(Sequencer, RefusalsPrintAndStoreNothing) {
  EXPECT_FALSE(sequencer_add(0, 0, 0, false, dup("v1l1")));
  EXPECT_FALSE(sequencer_add(1, 4, 8, true, dup("v1l1")));
  EXPECT_TRUE(rec.reported(
      "sequencer tag 8 (with tick 1, period 4) is greater than or eq max_sequences 8\n"));
  for (uint32_t i = 0; i < 8; i++) EXPECT_TRUE(sequencer_add(1, 4, i, true, dup("v1l1")));
  EXPECT_FALSE(sequencer_add(1, 4, 5, true, dup("v1l1")));
  EXPECT_TRUE(rec.reported("sequencer full (8 events), dropping tag 5\n"));
  sequencer_clear_tag(9);
  EXPECT_TRUE(rec.reported("sequencer clear tag 9 is greater than or eq max_sequences 8\n"));
  EXPECT_EQ(sequencer_active_count(), 8u);
}

TEST_F(Sequencer, FiresInTagOrderThenOneShots) {
  sequencer_add(1, 0, 0, false, dup("v9l1"));  // one-shot: sorts after every tag
  sequencer_add(0, 1, 5, true, dup("v5l1"));
  sequencer_add(0, 1, 2, true, dup("v2l1"));
  sequencer_add(0, 1, 5, true, dup("v6l1"));   // same tag: after the first
  run(1);
  EXPECT_EQ(played, (std::vector<std::string>{"v2l1Z", "v5l1Z", "v6l1Z", "v9l1Z"}));
}

TEST_F(Sequencer, OneShot257ReplacesTheOldest) {
  for (int i = 0; i < 257; i++)
    sequencer_add(100 + i, 0, 0, false, dup(("v" + std::to_string(i % 1000) + "l1").c_str()));
  EXPECT_EQ(sequencer_active_count(), 256u);
  run(400);
  ASSERT_EQ(played.size(), 256u);
  EXPECT_EQ(played.front(), "v1l1Z");   // the first one was dropped
  EXPECT_EQ(played.back(), "v256l1Z");
  EXPECT_EQ(sequencer_active_count(), 0u);
}

TEST_F(Sequencer, StallResumesFromNowWithoutCatchUp) {
  sequencer_add(0, 1, 0, true, dup("v1l1"));
  uint64_t t = 0;
  for (int b = 0; b < 100; b++) sequencer_check_tick_at(t += 1451);
  uint32_t before = sequencer_tick_count();
  EXPECT_EQ(before, 13u);  // 145100 us at 10416.67 us per tick
  sequencer_check_tick_at(t += 3000000);  // three seconds without blocks
  EXPECT_EQ(sequencer_tick_count(), before + 1);
  sequencer_check_tick_at(t += 1451);
  EXPECT_EQ(sequencer_tick_count(), before + 1);
  sequencer_check_tick_at(t += 10000);
  EXPECT_EQ(sequencer_tick_count(), before + 2);
}

TEST_F(Sequencer, ShortStallCatchesUp) {
  sequencer_check_tick_at(900000);  // under a second behind: every tick is played
  EXPECT_EQ(sequencer_tick_count(), 86u);
}

TEST_F(Sequencer, TicksDoNotDriftFromTempo) {
  // Mended: a period truncated to whole microseconds (10416 instead of
  // 10416.67) gains a tick every 26 s at 120 BPM.
  uint64_t t = 0;
  const uint64_t end = 600000000;  // ten minutes of blocks
  for (uint64_t b = 1; t < end; b++) {
    t = b * 64 * 1000000 / 44100;
    sequencer_check_tick_at(t);
  }
  EXPECT_EQ(sequencer_tick_count(), (uint32_t)(t * 120 * 48 / 60000000));
  EXPECT_EQ(sequencer_period_us(), 10416u);
}

TEST_F(Sequencer, PeriodFromTempo) {
  sequencer_recompute_tick_at(108, 0);
  EXPECT_EQ(sequencer_period_us(), 11574u);
  sequencer_recompute_tick_at(1e6f, 0);
  EXPECT_EQ(sequencer_period_us(), 50u);  // at least 50 us
  sequencer_recompute_tick_at(0, 0);      // never divides by zero: the period stays
  EXPECT_EQ(sequencer_period_us(), 50u);
  sequencer_recompute_tick_at(-5, 0);
  EXPECT_EQ(sequencer_period_us(), 50u);
}

TEST_F(Sequencer, StoppedDoesNotTickExternalClockTicksTwice) {
  sequencer_stop();
  sequencer_check_tick_at(1000000);
  EXPECT_EQ(sequencer_tick_count(), 0u);
  EXPECT_FALSE(sequencer_is_running());
  sequencer_start_at(1000000);
  sequencer_external_tick();
  EXPECT_EQ(sequencer_tick_count(), 2u);
  sequencer_check_tick_at(3000000);  // the own clock waits while MIDI clock leads
  EXPECT_EQ(sequencer_tick_count(), 2u);
  sequencer_start_at(3000000);       // a start while following restarts the count
  EXPECT_EQ(sequencer_tick_count(), 0u);
  sequencer_internal_clock_at(3000000);
  sequencer_check_tick_at(3000000);
  EXPECT_EQ(sequencer_tick_count(), 1u);
}

TEST_F(Sequencer, HookGetsEveryTick) {
  static std::vector<uint32_t> seen;
  seen.clear();
  sequencer_set_hook([](uint32_t tick) { seen.push_back(tick); });
  run(3);
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(Sequencer, SlotClearedDuringWalkIsNotFiredFromFreedText) {
  // Mended: a message fired by the walk may clear and refill the table (a
  // patch load applies a sequencer reset on the spot); the walk goes on with
  // what the slots hold now, and fires nothing from freed text.
  sequencer_add(0, 1, 0, true, dup("v0l1"));
  sequencer_add(0, 1, 1, true, dup("v1l1"));
  sequencer_add(0, 1, 2, true, dup("v2l1"));
  sequencer_add(1, 0, 0, false, dup("v3l1"));
  on_event = [](const uvo_event& e) {
    if (e.osc != 0) return;
    on_event = nullptr;
    sequencer_clear_all();
    sequencer_add(0, 1, 4, true, dup("v4l1"));
  };
  run(1);
  EXPECT_EQ(played, std::vector<std::string>{"v0l1Z"});
  run(1);
  EXPECT_EQ(played.back(), "v4l1Z");
  EXPECT_EQ(sequencer_active_count(), 1u);
}

TEST_F(Sequencer, TableMadeAnewDuringFiringKeepsTheFiredText) {
  // A restart fired by a message frees the slot table and makes it again
  // while the rest of the fired text is still being parsed.
  sequencer_add(1, 0, 0, false, dup("v0l1Zv1l1"));
  sequencer_add(1, 0, 0, false, dup("v2l1"));
  on_event = [](const uvo_event& e) {
    if (e.osc != 0) return;
    sequencer_deinit();
    ASSERT_TRUE(sequencer_init(8));
  };
  run(1);
  EXPECT_EQ(played, (std::vector<std::string>{"v0l1Z", "v1l1Z"}));
  EXPECT_EQ(sequencer_active_count(), 0u);
}

TEST_F(Sequencer, FiredMessageStartsNoNestedCheck) {
  sequencer_add(0, 1, 0, true, dup("v0l1"));
  on_event = [](const uvo_event&) { sequencer_check_tick_at(10000000); };
  sequencer_check_tick_at(10417);
  EXPECT_EQ(sequencer_tick_count(), 1u);
}

TEST_F(Sequencer, DumpListsActiveSlots) {
  sequencer_add(1, 4, 3, true, dup("v1l1"));
  sequencer_add(7, 0, 0, false, dup("v2l0"));
  rec.reports.clear();
  sequencer_dump();
  EXPECT_EQ(rec.reports, (std::vector<std::string>{
                             "sequencer: max_sequences 8 active 2\n",
                             "sequence slot 0 tag 3 tick 1 period 4 wire \"v1l1\"\n",
                             "sequence slot 8 tag 8 (anon) tick 7 period 0 wire \"v2l0\"\n"}));
}

// ---------------------------------------------------------------------------
// Ticks messages
// ---------------------------------------------------------------------------

TEST_F(Sequencer, TicksMessageStoresTheRestOfTheText) {
  uvo_add_message("H1,4,3v0l1Zv1l1Z");
  uvo_add_message("H6v2l1");
  uvo_add_message("H 2 , 3 .v5l0");
  rec.reports.clear();
  sequencer_dump();
  EXPECT_EQ(rec.reports, (std::vector<std::string>{
                             "sequencer: max_sequences 8 active 3\n",
                             "sequence slot 0 tag 3 tick 1 period 4 wire \"v0l1Zv1l1Z\"\n",
                             "sequence slot 8 tag 8 (anon) tick 6 period 0 wire \"v2l1\"\n",
                             "sequence slot 9 tag 9 (anon) tick 2 period 3 wire \"v5l0\"\n"}));
  uvo_add_message("H0,0,3");
  EXPECT_EQ(sequencer_active_count(), 2u);
  EXPECT_TRUE(played.empty());
}

TEST_F(Sequencer, ParsedTextReachesAddEvent) {
  uvo_add_message("v0l1Zv1l0");
  EXPECT_EQ(played, (std::vector<std::string>{"v0l1Z", "v1l0Z"}));
  std::string long_text(UVO_MAX_MESSAGE_LEN + 1, ' ');
  uvo_add_message(long_text.c_str());
  EXPECT_TRUE(rec.reported("wire text longer than 65535 characters ignored"));
}

TEST_F(Sequencer, TicksEventStoredWhole) {
  // Mended: the re-serialized text of an event with ticks is not cut at 1024
  // bytes; the sequencer stores and later plays the whole message.
  uvo_event e = uvo_event_default();
  e.osc = 2;
  float* lists[] = {e.amp_coefs,  e.freq_coefs,       e.filter_freq_coefs, e.duty_coefs,
                    e.pan_coefs,  e.dist_drive_coefs, e.dist_mix_coefs};
  for (float* l : lists)
    for (int i = 0; i < NUM_COMBO_COEFS; i++) l[i] = -12345.678f - i;
  for (float* l : {e.eq, e.reverb, e.chorus}) l[0] = l[2] = -999.125f;
  for (int i = 0; i < 12; i++) {
    e.eg0_times[i] = e.eg1_times[i] = 100000 + i;
    e.eg0_values[i] = e.eg1_values[i] = 0.125f + i;
  }
  char expect[4096];
  uvo_event_to_wire(&e, expect, sizeof expect, 1);
  ASSERT_GT(strlen(expect), 1024u);
  e.ticks[0] = 9;
  e.ticks[1] = 16;
  e.ticks[2] = 1;
  ASSERT_TRUE(add_ticks_event(&e));
  EXPECT_TRUE(played.empty());
  run(9);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0], expect);
  EXPECT_TRUE(rec.reports.empty()) << rec.reports[0];
}

// A producer adds and clears slots while the audio side checks the clock.
TEST(SequencerThreads, ProducerAndClockCheck) {
  uvo_wire_link link = {{0x07, 1024, nullptr}, [](const uvo_event*) {}, nullptr, nullptr};
  uvo_wire_link_install(&link);
  uvo_wire_set_reporter([](const char*) {});
  ASSERT_TRUE(sequencer_init(16));
  sequencer_recompute_tick_at(6000, 0);  // 208 us per tick
  std::thread audio([] {
    for (uint64_t b = 1; b <= 20000; b++) sequencer_check_tick_at(b * 1451);
  });
  for (int i = 0; i < 20000; i++) {
    sequencer_add((uint32_t)(i % 7), (uint32_t)(i % 3), (uint32_t)(i % 16), i % 4 != 0,
                  strdup("v1l1"));
    if (i % 50 == 0) sequencer_clear_tag((uint32_t)(i % 16));
    if (i % 999 == 0) sequencer_clear_all();
  }
  audio.join();
  EXPECT_GT(sequencer_tick_count(), 100000u);
  sequencer_deinit();
  uvo_wire_set_reporter(nullptr);
  uvo_wire_link_install(nullptr);
}

}  // namespace
