// The parameter-change queue: event order, time order, the pool, due
// application, and what applied codes do to oscillators.
#include <random>
#include <vector>

#include "deltas.h"
#include "sequencer.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

// Walks the links from the head, so the result is the order in which the changes will be applied.
// An empty queue gives an empty vector.
std::vector<uint32_t> codes_of(const delta_list& q) {
  std::vector<uint32_t> v;
  for (const delta* d = q.head; d; d = d->next) v.push_back(d->code);
  return v;
}

std::vector<uint32_t> tags_of(const delta_list& q) {
  std::vector<uint32_t> v;
  for (const delta* d = q.head; d; d = d->next) v.push_back(d->data);
  return v;
}

// Queues one change whose data is the tag, so a test can read back where it landed. The delta is a
// local, so what the queue holds afterwards must be an entry from the pool, not this object.
void insert(delta_list* q, int32_t time, uint32_t tag) {
  delta d{tag, NO_PARAM, time, 0, nullptr};
  delta_queue_insert(&d, q);
}

class Queue : public Engine {};

// Velocity is set first in `a` yet queued last, so a note starts with its other parameters already
// applied. No block is rendered between the two sends, so both events get the same time and `b`
// must follow `a` whole: 5 + 2 = 7 changes.
TEST_F(Queue, AnEventsVelocityComesLastAndEqualTimesKeepEventOrder) {
  uvo_event a = osc_event(1);
  a.velocity = 1;
  a.amp_coefs[0] = 0.5f;
  a.wave = SAW_UP;
  a.freq_coefs[0] = 220;
  a.pan_coefs[0] = 0.25f;
  uvo_event b = osc_event(2);
  b.velocity = 0.5f;
  b.midi_note = 60;
  send(a);
  send(b);
  EXPECT_EQ(codes_of(uvo_engine.queue),
            (std::vector<uint32_t>{WAVE, AMP, FREQ, PAN, VELOCITY, MIDI_NOTE, VELOCITY}));
  EXPECT_EQ(uvo_engine.queue_len, 7);
}

TEST_F(Queue, BusFieldsComeFirstWithTheMaximumDelayBeforeTheLevel) {
  uvo_event e = osc_event(0);
  e.echo[0] = 0.5f;   // level
  e.echo[2] = 100;    // max delay
  e.chorus[0] = 1;    // level
  e.chorus[1] = 300;  // max delay
  e.volume = 2;
  e.velocity = 1;
  send(e);
  EXPECT_EQ(codes_of(uvo_engine.queue),
            (std::vector<uint32_t>{VOLUME, ECHO_MAX_DELAY, ECHO_LEVEL, CHORUS_DELAY,
                                   CHORUS_LEVEL, VELOCITY}));
}

struct Order {
  const char* name;
  std::vector<int32_t> times;   // inserted in this order, tagged 0, 1, 2 ...
  std::vector<uint32_t> tags;   // the queue's order
};

class QueueOrder : public Engine, public ::testing::WithParamInterface<Order> {};

TEST_P(QueueOrder, InsertsByTime) {
  delta_list q{};
  for (size_t i = 0; i < GetParam().times.size(); i++) insert(&q, GetParam().times[i], i);
  EXPECT_EQ(tags_of(q), GetParam().tags);
  delta_list_free(&q);
}

// In "equal_after_earlier", tag 1 (time 1) goes before tag 0, tag 2 (time 5) after it, and tag 3
// (time 1) behind its equal, tag 1: 1, 3, 0, 2. In the wrap case INT32_MIN + 1 lies 3 ms after
// INT32_MAX - 1, so it sorts last although it is the smallest number.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueueOrder,
    ::testing::Values(
        Order{"ascending", {1, 2, 3}, {0, 1, 2}},
        Order{"descending", {3, 2, 1}, {2, 1, 0}},
        Order{"equal_times_keep_insertion_order", {5, 5, 5}, {0, 1, 2}},
        Order{"equal_after_earlier", {5, 1, 5, 1}, {1, 3, 0, 2}},
        Order{"middle", {10, 30, 20}, {0, 2, 1}},
        Order{"across_the_clock_wrap", {INT32_MAX - 1, INT32_MIN + 1, INT32_MAX}, {0, 2, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The appending fast path must give exactly the order of the walk from the head.
TEST_F(Queue, TailAppendsGiveTheOrderOfTheWalk) {
  std::mt19937 rng(7);
  delta_list q{};
  std::vector<std::pair<int32_t, uint32_t>> ref;
  uint32_t clock = INT32_MAX - 3000;  // crosses the wrap on the way
  for (uint32_t tag = 0; tag < 3000; tag++) {
    clock += rng() % 3;
    // Times run up to 39 ms ahead of the clock, and about a quarter are redrawn up to 9 ms behind
    // it, so the inserts mix appends at the tail with places further up the list.
    int32_t t = (int32_t)(clock + rng() % 40);
    if (rng() % 4 == 0) t = (int32_t)(clock - rng() % 10);
    insert(&q, t, tag);
    // The reference goes past each entry that is not later than t, which keeps equal times in
    // insertion order. Subtracting unsigned and reading the result as signed makes the comparison
    // hold across the wrap: INT32_MIN less INT32_MAX gives 1, so it counts as later.
    size_t at = 0;
    while (at < ref.size() && (int32_t)((uint32_t)t - (uint32_t)ref[at].first) >= 0) at++;
    ref.insert(ref.begin() + at, {t, tag});
  }
  std::vector<uint32_t> want;
  for (auto& r : ref) want.push_back(r.second);
  EXPECT_EQ(tags_of(q), want);
  // The tail must be the true last entry, because appends link new changes there.
  EXPECT_EQ(q.tail->next, nullptr);
  EXPECT_EQ(q.tail->data, want.back());
  delta_list_free(&q);
}

TEST_F(Queue, EventWithoutTimeIsDueNowPlusLatency) {
  uvo_event e = uvo_event_default();
  e.latency_ms = 30;
  send(e);
  // The latency is itself a queued change, so it takes a block to come into force before the note
  // is sent.
  render();
  ASSERT_EQ(uvo_engine.latency_ms, 30);
  // With the first block this makes 11 blocks, 704 frames or 15 whole ms, so the note is due at
  // 45. After 20 more the clock is at 1984 frames, just short of 45 ms.
  render(10);  // 14 ms
  e = osc_event(3);
  e.velocity = 1;
  send(e);
  ASSERT_NE(uvo_engine.queue.head, nullptr);
  EXPECT_EQ(uvo_engine.queue.head->time, (int32_t)(uvo_sysclock_ms() + 30));
  render(20);  // 29 ms: not yet
  EXPECT_NE(osc(3)->status, SYNTH_AUDIBLE);
  render(2);
  EXPECT_EQ(osc(3)->status, SYNTH_AUDIBLE);
}

TEST_F(Queue, DueChangesWaitAcrossTheClockWrap) {
  // 50 ms before the millisecond clock passes 2^31.
  uvo_engine.blocks.store((uint32_t)((2147483648ull - 50) * 44100 / 64000));
  // Both counters describe the same moment, one in blocks and one in frames, so they are moved
  // together.
  uvo_engine.sample_clock = uvo_engine.blocks.load() * 64;
  uvo_event e = osc_event(1);
  // The due time falls about 50 ms past 2^31 and is negative as an int32_t. A plain signed
  // comparison would take it as long overdue and start the note at once.
  e.time = uvo_sysclock_ms() + 100;
  e.velocity = 1;
  send(e);
  render(60);  // 87 ms
  EXPECT_EQ(osc(1)->status, SYNTH_OFF);
  render(10);
  EXPECT_EQ(osc(1)->status, SYNTH_AUDIBLE);
}

TEST_F(Queue, PoolOfSixteenBlocksDropsTheNextChangeWithAPanic) {
  // A time of 100000 ms keeps the changes from falling due, so the blocks rendered below free none
  // of them. 16 x 2048 = 32768 entries use up the pool.
  for (int i = 0; i < MAX_DELTA_BLOCKS * DELTAS_PER_BLOCK; i++) insert(&uvo_engine.queue, 100000, i);
  ASSERT_EQ(deltas_pool_blocks(), 16);
  ASSERT_EQ(deltas_free_count(), 0);
  uint16_t len = uvo_engine.queue_len;
  insert(&uvo_engine.queue, 100000, 1);
  EXPECT_EQ(uvo_engine.queue_len, len);
  EXPECT_EQ(diagnostics(), "**PANIC: Ran out of deltas (16 blocks of 2048 deltas)\n");
  render(2);
  EXPECT_EQ(delta_list_length(&uvo_engine.queue), 32768);
}

int counted_allocs;
void* counting_alloc(uint32_t size, uint32_t) {
  counted_allocs++;
  return malloc(size);
}

TEST_F(Queue, TheAudioThreadNeverGrowsThePool) {
  uvo_set_allocator(counting_alloc);
  counted_allocs = 0;
  // Marks this thread as the rendering one, where the pool may not grow. The two starting blocks
  // hold 4096 changes, so the last of the 4097 inserts is dropped.
  uvo_render_enter();
  for (int i = 0; i < DELTA_BLOCKS_AT_START * DELTAS_PER_BLOCK + 1; i++)
    insert(&uvo_engine.queue, 100000, i);
  uvo_flush_diagnostics();  // held back: this thread is rendering
  uvo_render_leave();
  EXPECT_EQ(counted_allocs, 0);
  EXPECT_EQ(deltas_pool_blocks(), DELTA_BLOCKS_AT_START);
  EXPECT_EQ(diagnostics(), "**PANIC: Ran out of deltas (2 blocks of 2048 deltas)\n");
}

TEST_F(Queue, ProducersKeepASpareBlock) {
  // Leaves 4096 - 3000 = 1096 entries free, less than a block. Plain inserts do not top up the
  // pool here; sending an event does.
  for (int i = 0; i < 3000; i++) insert(&uvo_engine.queue, 100000, i);
  ASSERT_LT(deltas_free_count(), DELTAS_PER_BLOCK);
  send(osc_event(0));
  EXPECT_EQ(deltas_pool_blocks(), DELTA_BLOCKS_AT_START + 1);
  EXPECT_GE(deltas_free_count(), DELTAS_PER_BLOCK);
}

TEST_F(Queue, ClearReturnsEveryChangeToThePool) {
  uvo_event e = osc_event(0);
  e.velocity = 1;
  e.time = 5000;
  send(e);
  delta_queue_clear();
  EXPECT_EQ(uvo_engine.queue.head, nullptr);
  EXPECT_EQ(uvo_engine.queue_len, 0);
  EXPECT_EQ(deltas_free_count(), DELTA_BLOCKS_AT_START * DELTAS_PER_BLOCK);
}

// ---------------------------------------------------------------------------
// Applied codes

class Apply : public Engine {
 protected:
  // Applies one event at once.
  void now(const uvo_event& e) {
    // Sending only queues the changes. With no time and no latency they are due at the current
    // clock, so they are applied without rendering a block, and changes with a later time stay
    // queued.
    send(e);
    apply_due_deltas();
  }
};

TEST_F(Apply, NoteOffWithoutANoteDoesNothing) {
  uvo_event e = osc_event(4);
  e.velocity = 0;
  now(e);
  EXPECT_EQ(osc(4)->note_off_clock, 0);
  EXPECT_EQ(osc(4)->note_on_clock, -1);
}

TEST_F(Apply, PhaseStartsTheNoteAndUnsetPhaseContinues) {
  uvo_event e = osc_event(4);
  e.phase = 0.25f;
  e.velocity = 1;
  now(e);
  // A full cycle is 2^31 in the accumulator, so a phase of 0.25 is 2^29.
  EXPECT_EQ(osc(4)->phase_acc, 0x20000000u);
  render(3);
  uint32_t running = osc(4)->phase_acc;
  e = osc_event(4);
  e.velocity = 1;
  // The oscillator keeps the 0.25 of the first event, which would restart the wave; NaN stands for
  // no phase set.
  osc(4)->phase = NAN;
  now(e);
  EXPECT_EQ(osc(4)->phase_acc, running);
}

TEST_F(Apply, NegativeFitStoresNaN) {
  uvo_event e = osc_event(1);
  e.fit = -1;
  now(e);
  EXPECT_TRUE(std::isnan(osc(1)->fit));
  e.fit = 0.5f;
  now(e);
  EXPECT_EQ(osc(1)->fit, 0.5f);
}

TEST_F(Apply, ChainThatLoopsBackIsRefusedAndCleared) {
  uvo_event e = osc_event(1);
  e.chained_osc = 2;
  now(e);
  e = osc_event(2);
  e.chained_osc = 3;
  now(e);
  ASSERT_EQ(osc(1)->chained, 2);
  EXPECT_EQ(osc(2)->role, SYNTH_IS_CHAINED);
  // Oscillators 1, 2 and 3 already form a chain, so linking 3 back to 1 would close a loop.
  e = osc_event(3);
  e.chained_osc = 1;
  now(e);
  EXPECT_EQ(osc(3)->chained, NO_OSC);
  EXPECT_EQ(diagnostics(), "chaining osc 1 to osc 3 would cause loop.\n");
  e = osc_event(1);
  e.chained_osc = 9999;  // not an oscillator: unchains
  now(e);
  EXPECT_EQ(osc(1)->chained, NO_OSC);
  EXPECT_EQ(osc(2)->role, SYNTH_IS_NORMAL);
}

TEST_F(Apply, ModulationSourceLoopIsRefused) {
  uvo_event e = osc_event(1);
  e.mod_source[0] = 2;
  now(e);
  ASSERT_EQ(osc(1)->mod_source[0], 2);
  EXPECT_EQ(osc(2)->role, SYNTH_IS_MOD_SOURCE);
  // A modulation source runs without a note of its own: its velocity coefficient is cleared so
  // that its level does not depend on one, and it is not left in a release.
  EXPECT_EQ(osc(2)->amp_coefs[2], 0.0f);
  EXPECT_EQ(osc(2)->note_off_clock, -1);
  e = osc_event(2);
  // The loop is found although it closes through the other source slot.
  e.mod_source[1] = 1;
  now(e);
  EXPECT_EQ(osc(2)->mod_source[1], NO_OSC);
  EXPECT_EQ(diagnostics(), "osc 1 as mod_source for osc 2 would cause loop.\n");
}

TEST_F(Apply, BadTempoIsIgnored) {
  uvo_event e = uvo_event_default();
  e.tempo = 0;
  now(e);
  EXPECT_EQ(uvo_engine.tempo, 108.0f);
  EXPECT_EQ(diagnostics(), "bad tempo 0.000000 ignored\n");
  e.tempo = 120;
  now(e);
  // 60000000 us / (120 beats x 48 ticks) = 10416.67, cut to whole microseconds.
  EXPECT_EQ(sequencer_period_us(), 10416u);
}

TEST_F(Apply, ClampedIntegerCodes) {
  uvo_event e = osc_event(1);
  e.dist_bits = 30;
  e.dist_rate = 0;
  e.portamento_ms = 100;
  now(e);
  EXPECT_EQ(osc(1)->dist_bits, 24);
  EXPECT_EQ(osc(1)->dist_rate, 1);
  // 100 ms are 4410 frames, or 68.9 blocks of 64, counted as 69.
  EXPECT_FLOAT_EQ(osc(1)->portamento_alpha, 1.0f - 1.0f / 69.0f);
}

TEST_F(Apply, AmplitudeChangeRevivesAHeldNoteOnly) {
  uvo_event e = osc_event(1);
  e.velocity = 1;
  now(e);
  osc(1)->status = SYNTH_INAUDIBLE;
  e = osc_event(1);
  e.amp_coefs[0] = 0.5f;
  now(e);
  EXPECT_EQ(osc(1)->status, SYNTH_AUDIBLE);
  osc(1)->status = SYNTH_INAUDIBLE;
  // A note-off time marks the note as released, so the same amplitude change must not bring it
  // back.
  osc(1)->note_off_clock = 10;
  now(e);
  EXPECT_EQ(osc(1)->status, SYNTH_INAUDIBLE);
}

TEST_F(Apply, TimebaseResetKeepsQueuedChangesRelativeToTheNewZero) {
  render(100);  // 145 ms
  uvo_event e = osc_event(2);
  // Due at 185 ms on the old clock. The reset takes 145 ms off queued times and 100 x 64 frames
  // off note starts, so waits and envelope positions are unchanged.
  e.time = uvo_sysclock_ms() + 40;
  e.velocity = 1;
  send(e);
  e = osc_event(1);
  e.velocity = 1;
  now(e);
  int32_t started = osc(1)->note_on_clock;
  e = uvo_event_default();
  e.reset_osc = RESET_TIMEBASE;
  now(e);
  render();
  EXPECT_EQ(uvo_blocks(), 1u);
  ASSERT_NE(uvo_engine.queue.head, nullptr);
  EXPECT_EQ(uvo_engine.queue.head->time, 40);  // due 40 ms after 145 ms, which became 0
  EXPECT_EQ(osc(1)->note_on_clock, started - 100 * 64) << "sounding notes keep their time";
}

}  // namespace
