// Delay lines, chorus, echo and reverb: their set-up from events, where
// their state is allocated, their limits and what they do to a bus.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "dsp.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

// Sends effect settings to bus 0 as events, then reads the engine's bus record directly to see
// what they became. The fixture's helpers each fill one event, send it and render a block, so the
// setting has been applied before a test checks it. Signal tests push impulses or ramps through
// bus_effects_process, or through a reverb record of their own that needs no fixture. The
// allocation tests install a counting allocator that can be told to fail; its counters are
// globals, so EffectAllocation clears them before each test.
class BusEffects : public Engine {
 protected:
  bus_state& bus() { return uvo_engine.buses[0]; }
  // An argument left as NAN counts as not given and the bus keeps its present value, so echo(NAN,
  // 100) moves the delay alone.
  void echo(float level, float delay_ms = NAN, float max_ms = NAN, float feedback = NAN,
            float filter = NAN) {
    uvo_event e = uvo_event_default();
    e.echo[0] = level;
    e.echo[1] = delay_ms;
    e.echo[2] = max_ms;
    e.echo[3] = feedback;
    e.echo[4] = filter;
    send(e);
    render();
  }
  void chorus(float level, float max_delay = NAN, float lfo = NAN, float depth = NAN) {
    uvo_event e = uvo_event_default();
    e.chorus[0] = level;
    e.chorus[1] = max_delay;
    e.chorus[2] = lfo;
    e.chorus[3] = depth;
    send(e);
    render();
  }
  // Damping comes before the crossover here, in the order of the event's slots, whereas reverb_set
  // takes the crossover first.
  void reverb(float level, float liveness = NAN, float damping = NAN, float xover = NAN) {
    uvo_event e = uvo_event_default();
    e.reverb[0] = level;
    e.reverb[1] = liveness;
    e.reverb[2] = damping;
    e.reverb[3] = xover;
    send(e);
    render();
  }
};

// ---------------------------------------------------------------------------
// Echo

struct EchoSize {
  const char* name;
  float delay_ms, max_ms;
  // Both are in samples at 44100 per second, so 500 ms is 22050.
  int32_t length, delay;
};

class EchoLines : public BusEffects, public ::testing::WithParamInterface<EchoSize> {};

TEST_P(EchoLines, TakeThePowerOfTwoOfTheMaximumAndKeepTheDelayInside) {
  const EchoSize& c = GetParam();
  echo(0.5f, c.delay_ms, c.max_ms);
  // Stops the test here if there are no lines, since the checks below dereference them.
  ASSERT_NE(bus().echo_lines[0], nullptr);
  EXPECT_EQ(bus().echo_lines[0]->length, c.length);
  EXPECT_EQ(bus().echo_lines[1]->length, c.length);
  EXPECT_EQ(bus().echo_lines[0]->delay, c.delay);
  EXPECT_EQ(bus().echo_lines[1]->delay, c.delay);
  EXPECT_EQ(bus().echo_delay, (uint32_t)c.delay);
}

// A maximum of 2000 ms is 88200 samples, which needs a line of 131072; 100 ms is 4410 and gets
// 8192. The delay may reach length - 1 at most: 1000 ms is 44100 samples and becomes 32767 in a
// line of 32768. A negative delay becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Sizes, EchoLines,
    ::testing::Values(EchoSize{"default_500ms", 500, 743.039f, 32768, 22050},
                      EchoSize{"delay_over_the_maximum_is_cut", 1000, 743.039f, 32768, 32767},
                      EchoSize{"long_maximum", 1500, 2000, 131072, 66150},
                      EchoSize{"huge_maximum_is_limited", 1e9f, 1e12f, ECHO_MAX_LINE_LEN,
                               ECHO_MAX_LINE_LEN - 1},
                      EchoSize{"negative_delay", -5, 100, 8192, 0},
                      EchoSize{"nan_maximum_keeps_the_default", 200, NAN, 32768, 8820}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(BusEffects, EchoLinesAreMadeOnceAndTheDelayStaysInsideThem) {
  echo(0, 100);
  EXPECT_EQ(bus().echo_lines[0], nullptr) << "no lines for a level of 0";
  echo(0.5f);
  ASSERT_NE(bus().echo_lines[0], nullptr);
  // Asks for 66150 samples of delay in a line that stays at 32768. Wrapping would give 66150 -
  // 65536 = 614, a much shorter echo, so the expected 32767 tells a cut from a wrap.
  echo(0.5f, 1500, 2000);
  EXPECT_EQ(bus().echo_max_delay, 131072u);
  EXPECT_EQ(bus().echo_lines[0]->length, 32768) << "lines made earlier keep their size";
  EXPECT_EQ(bus().echo_lines[0]->delay, 32767) << "and the delay is cut to them, not wrapped";
}

TEST_F(BusEffects, SettingsOneByOneKeepTheMaximum) {
  // These events give no maximum. If each one rounded the kept maximum up again, the repeats would
  // show it growing past 32768.
  for (int i = 0; i < 5; i++) echo(0.5f);
  echo(NAN, 100);
  echo(NAN, NAN, NAN, 0.5f);
  EXPECT_EQ(bus().echo_max_delay, 32768u);
  EXPECT_EQ(bus().echo_lines[0]->length, 32768);
  EXPECT_EQ(bus().echo_lines[0]->delay, 4410);
}

// The impulse is 0.5. The first repeat is scaled by the level, 0.5 x 0.5 = 0.25, and each later
// one by the feedback of 0.5 again: 0.125 at sample 882 and 0.0625 at 1323.
TEST_F(BusEffects, EchoRepeatsAtItsDelayAndDecaysByTheFeedback) {
  echo(0.5f, 10, NAN, 0.5f);  // 441 samples
  int32_t stereo[128];
  std::vector<int32_t> left;
  for (int b = 0; b < 40; b++) {
    std::fill(stereo, stereo + 128, 0);
    // The block is not interleaved: 64 left samples come first, then 64 right ones, so index 64 is
    // the first right sample.
    if (b == 0) stereo[0] = stereo[64] = S823_ONE / 2;
    bus_effects_process(0, stereo);
    left.insert(left.end(), stereo, stereo + 64);
  }
  EXPECT_NEAR(s823_to_float(left[441]), 0.25, 1e-3);
  EXPECT_NEAR(s823_to_float(left[882]), 0.125, 1e-3);
  EXPECT_NEAR(s823_to_float(left[1323]), 0.0625, 1e-3);
  // Starts at 1 to pass over the dry impulse. Multiples of 441 hold the repeats; a sample that
  // sounds anywhere else means the delay is off or smeared.
  for (size_t k = 1; k < left.size(); k++) {
    if (k % 441) {
      ASSERT_EQ(left[k], 0) << k;
    }
  }
}

// ---------------------------------------------------------------------------
// Chorus

TEST_F(BusEffects, ChorusLinesComeWithTheFirstPositiveLevel) {
  chorus(0, 300);
  EXPECT_EQ(bus().chorus_lines[0], nullptr);
  EXPECT_EQ(bus().chorus_max_delay, 300) << "the settings are kept for later";
  chorus(0.5f);
  ASSERT_NE(bus().chorus_lines[0], nullptr);
  ASSERT_NE(bus().chorus_lfo, nullptr);
  EXPECT_EQ(bus().chorus_lines[0]->length, DELAY_LINE_LEN);
  // Half of the maximum delay of 300 that was set while the level was still 0.
  EXPECT_EQ(bus().chorus_lines[0]->delay, 150);
  EXPECT_EQ(bus().chorus_lines[1]->delay, 150);
  // The chorus LFO is an oscillator too, kept at index max_oscs, just past the ones numbered from
  // 0.
  osc_state* lfo = osc(uvo_engine.config.max_oscs);
  ASSERT_NE(lfo, nullptr);
  EXPECT_EQ(lfo->wave, TRIANGLE);
  EXPECT_EQ(lfo->amp_coefs[0], 0.5f);
}

// The chorus oscillator's level is its depth, written mid-run into its
// amplitude coefficients: its kept amplitude sum follows.
TEST_F(BusEffects, ChorusDepthMovesItsOscillatorsLevel) {
  chorus(0.5f);
  render(4);
  const float before = mod(uvo_engine.config.max_oscs)->amp;
  EXPECT_NEAR(before, 0.5f, 2e-3f);
  chorus(0.5f, NAN, NAN, 0.25f);
  render();
  EXPECT_NEAR(mod(uvo_engine.config.max_oscs)->amp, 0.25f, 2e-3f) << "from " << before;
}

TEST_F(BusEffects, ChorusAtLevelZeroAddsNothingButKeepsItsLines) {
  chorus(0.5f);
  uvo_event e = osc_event(0);
  e.wave = SINE;
  e.freq_coefs[0] = 441;
  e.velocity = 1;
  send(e);
  render(20);
  // Copied before chorus(0), because that call renders a block itself and the line must come
  // through that block unchanged as well.
  std::vector<int32_t> kept(bus().chorus_lines[0]->samples, bus().chorus_lines[0]->samples + DELAY_LINE_LEN);
  chorus(0);
  ASSERT_NE(bus().chorus_lines[0], nullptr);
  int32_t stereo[128];
  // A ramp gives every sample a different value, so a sample that is moved or mixed shows up in
  // the comparison.
  for (int k = 0; k < 128; k++) stereo[k] = k * 1000;
  int32_t before[128];
  std::copy(stereo, stereo + 128, before);
  bus_effects_process(0, stereo);
  EXPECT_TRUE(std::equal(stereo, stereo + 128, before));
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), bus().chorus_lines[0]->samples));
}

TEST_F(BusEffects, ShallowChorusLfoSwingsBothWays) {
  // A whole block of this LFO moves less than the auto-off level.
  chorus(0.5f, NAN, 5, 0.03f);
  // Both extremes start at 0, so an LFO that swings to one side only, or stops, leaves one of them
  // at 0 and fails the test.
  int32_t low = 0, high = 0;
  // 2000 blocks of 64 samples are about 2.9 s.
  for (int b = 0; b < 2000; b++) {
    render();
    for (int k = 0; k < 64; k++) {
      low = std::min(low, bus().chorus_lfo[k]);
      high = std::max(high, bus().chorus_lfo[k]);
    }
  }
  EXPECT_NEAR(s823_to_float(high), 0.03, 0.003);
  EXPECT_NEAR(s823_to_float(low), -0.03, 0.003);
}

TEST_F(BusEffects, ChorusSwingsTheTwoSidesApart) {
  uvo_event e = osc_event(0);
  e.wave = SINE;
  e.freq_coefs[0] = 441;
  e.velocity = 1;
  send(e);
  size_t differ = 0;
  for (int b = 0; b < 20; b++) {
    const int16_t* out = uvo_render_block();
    // uvo_render_block returns interleaved frames, unlike the blocks given to bus_effects_process.
    for (int k = 0; k < 64; k++) differ += out[2 * k] != out[2 * k + 1];
  }
  EXPECT_EQ(differ, 0u) << "centred without the chorus";
  chorus(1, NAN, 2, 0.5f);
  for (int b = 0; b < 200; b++) {
    const int16_t* out = uvo_render_block();
    for (int k = 0; k < 64; k++) differ += out[2 * k] != out[2 * k + 1];
  }
  // The count carries on from the 0 checked above. 200 blocks hold 12800 frames, so the two sides
  // must differ in more than half of them.
  EXPECT_GT(differ, 100u * 64);
}

// ---------------------------------------------------------------------------
// Reverb

TEST_F(BusEffects, ReverbIsMadeWithTheFirstPositiveLevelWithItsDefaults) {
  reverb(0);
  EXPECT_EQ(bus().reverb, nullptr);
  reverb(0.3f);
  ASSERT_NE(bus().reverb, nullptr);
  // Gains are fixed point with 2^23 as 1.0: the default liveness 0.85 x 8388608 rounds to 7130317,
  // and 0x400000 is 0.5.
  EXPECT_EQ(bus().reverb->liveness, 7130317);
  EXPECT_EQ(bus().reverb->xover, 3585530);
  EXPECT_EQ(bus().reverb->damping, 0x400000);
  for (int i = 0; i < REVERB_LINES; i++) EXPECT_NE(bus().reverb->lines[i], nullptr) << i;
}

struct ReverbParams {
  const char* name;
  float liveness, xover_hz, damping;
  int32_t want_liveness, want_xover, want_damping;
};

class ReverbSetter : public ::testing::TestWithParam<ReverbParams> {};

TEST_P(ReverbSetter, ConvertsAndLimits) {
  const ReverbParams& c = GetParam();
  // Zeroed and without delay lines, which is enough because only the three converted coefficients
  // are read.
  reverb_state r{};
  reverb_set(&r, c.liveness, c.xover_hz, c.damping);
  EXPECT_EQ(r.liveness, c.want_liveness);
  EXPECT_EQ(r.xover, c.want_xover);
  EXPECT_EQ(r.damping, c.want_damping);
}

// Damping is stored inverted, as 1 - damping: 0 gives 0x800000, which is 1.0, and 1 gives 0. The
// crossover is held between 0 and 1.0, and NAN ends as 0 in all three fields.
INSTANTIATE_TEST_SUITE_P(
    Values, ReverbSetter,
    ::testing::Values(ReverbParams{"defaults", 0.85f, 3000, 0.5f, 7130317, 3585530, 0x400000},
                      ReverbParams{"crossover_limited_to_one", 0.5f, 1e6f, 0, 0x400000, 0x800000, 0x800000},
                      ReverbParams{"negative_crossover", 0.5f, -100, 1, 0x400000, 0, 0},
                      ReverbParams{"nan_values", NAN, NAN, NAN, 0, 0, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

// An impulse through a fresh reverb record; the left and right outputs.
struct Tail {
  std::vector<int32_t> left, right;
};

// Processes in place, with the same buffers as input and output. In mono the right pointers are
// null, so rr keeps its impulse and the caller can see that nothing wrote to it.
Tail impulse_tail(float liveness, int blocks, bool mono) {
  reverb_state* r = reverb_new();
  EXPECT_TRUE(init_stereo_reverb(r));
  reverb_set(r, liveness, 3000, 0.5f);
  Tail t;
  for (int b = 0; b < blocks; b++) {
    int32_t l[64] = {}, rr[64] = {};
    if (b == 0) l[0] = rr[0] = S823_ONE / 2;
    stereo_reverb_process(r, l, mono ? nullptr : rr, l, mono ? nullptr : rr, 64, S823_ONE);
    t.left.insert(t.left.end(), l, l + 64);
    t.right.insert(t.right.end(), rr, rr + 64);
  }
  reverb_free(r);
  return t;
}

TEST(Reverb, AMonoCallFeedsTheLeftInputToBothSidesAndWritesOnlyTheLeft) {
  Tail mono = impulse_tail(0.85f, 300, true);
  Tail stereo = impulse_tail(0.85f, 300, false);
  EXPECT_EQ(mono.left, stereo.left) << "the right input taken from the left is the same input";
  for (size_t k = 1; k < mono.right.size(); k++) ASSERT_EQ(mono.right[k], 0) << k;
  EXPECT_EQ(mono.right[0], S823_ONE / 2) << "the right output is left alone";
}

TEST(Reverb, LivenessZeroSilencesTheFeedbackAfterOnePass) {
  Tail t = impulse_tail(0, 300, false);
  // The longest path through the diffusers without feedback: A + B + C + D1 + D2 + D3.
  const size_t path = 3319 + 1920 + 1138 + 855 + 722 + 602;
  bool sounded = false;
  for (size_t k = 1; k < path; k++) sounded |= t.left[k] != 0;
  EXPECT_TRUE(sounded);
  // The path adds up to 8556 samples and the run has 300 x 64 = 19200, so more than half of it
  // must be exactly zero.
  for (size_t k = path + 1; k < t.left.size(); k++) {
    ASSERT_EQ(t.left[k], 0) << k;
    ASSERT_EQ(t.right[k], 0) << k;
  }
}

// Sums the squares over [from, to), where to must not pass the end of x. Doubles are used because
// a square can come near 2^62 and a sum of them would overflow 64 bits.
double energy(const std::vector<int32_t>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t k = from; k < to; k++) e += (double)x[k] * x[k];
  return e;
}

// The tail decays at a rate set by the liveness, down to the floor of the
// output's pre-shift (yL >> 11 at level 1.0 steps by 2^11), and stays there.
TEST(Reverb, ATailDecaysWithItsLiveness) {
  // 50 ms, or 2205 samples.
  const size_t window = 44100 / 20;
  Tail live = impulse_tail(0.85f, 6 * 690, false);
  Tail dead = impulse_tail(0.5f, 6 * 690, false);
  // Window 4 starts at sample 8820, just after the 8556 samples of the longest diffuser path, so
  // the windows compared hold only recirculating sound.
  for (size_t w = 4; w < 9; w++)  // from 0.2 s on, past the diffusers
    EXPECT_LT(energy(live.left, (w + 1) * window, (w + 2) * window),
              energy(live.left, w * window, (w + 1) * window)) << w;
  EXPECT_LT(energy(dead.left, 5 * window, 7 * window),
            0.25 * energy(live.left, 5 * window, 7 * window));
  // From 2 s to the end of a run of about 6 s, each sample must lie within one step of 2^11 =
  // 2048.
  for (size_t k = 40 * window; k < live.left.size(); k++) {
    ASSERT_LE(std::abs(live.left[k]), 2048) << k;
    ASSERT_LE(std::abs(live.right[k]), 2048) << k;
  }
}

// ---------------------------------------------------------------------------
// Where the state is allocated

int allocs_in_render;
int allocs_elsewhere;
int fail_from;  // allocations elsewhere from this count on fail (0: none fail)
// Allocations made during a render are counted but not refused. Those made elsewhere are counted
// only while fail_from is set, so a value of 1 refuses the very first and all that follow.
void* counting_alloc(uint32_t size, uint32_t) {
  if (uvo_in_render()) {
    allocs_in_render++;
  } else if (fail_from && ++allocs_elsewhere >= fail_from) {
    return nullptr;
  }
  // malloc(0) may return null, which would look like a failed allocation.
  return malloc(size ? size : 1);
}

class EffectAllocation : public BusEffects {
 protected:
  void SetUp() override {
    BusEffects::SetUp();
    // Cleared after the engine has started, so that its own start-up does not show in the counts.
    allocs_in_render = allocs_elsewhere = fail_from = 0;
    uvo_set_allocator(counting_alloc);
  }
};

TEST_F(EffectAllocation, HappensOnTheThreadThatQueuesTheLevel) {
  uvo_event e = uvo_event_default();
  e.echo[0] = 0.5f;
  e.chorus[0] = 0.5f;
  e.reverb[0] = 0.5f;
  e.time = 500;  // not due yet: the state is there before the level applies
  send(e);
  EXPECT_NE(bus().echo_lines[0], nullptr);
  EXPECT_NE(bus().chorus_lines[0], nullptr);
  EXPECT_NE(bus().reverb, nullptr);
  // 400 blocks of 64 samples last about 580 ms, which takes the engine past the event's time of
  // 500.
  render(400);
  EXPECT_GT(bus().echo_level, 0);
  EXPECT_EQ(allocs_in_render, 0);
}

std::vector<uvo_event> events_in_render;
// Runs as the render hook, so add_event is called from inside a render. Clearing the list makes
// later calls of the hook send nothing.
void send_from_render() {
  for (const uvo_event& e : events_in_render) add_event(&e);
  events_in_render.clear();
}

TEST_F(EffectAllocation, ALevelRaisedOnTheAudioThreadWaitsForAnotherThread) {
  start([](uvo_config& c) { c.render_hook = send_from_render; });
  // Installed again because start() has just run a second time to add the hook.
  uvo_set_allocator(counting_alloc);
  uvo_event e = uvo_event_default();
  e.echo[0] = 0.5f;
  e.reverb[0] = 0.25f;
  events_in_render.push_back(e);
  render(3);
  EXPECT_EQ(allocs_in_render, 0);
  EXPECT_EQ(bus().echo_lines[0], nullptr);
  EXPECT_GT(bus().echo_level, 0) << "the level is kept";
  // Called outside a render, this makes the state that the event could not allocate and applies
  // the delay and liveness to it.
  uvo_service();
  ASSERT_NE(bus().echo_lines[0], nullptr);
  EXPECT_EQ(bus().echo_lines[0]->delay, 22050) << "and the set-up finished";
  ASSERT_NE(bus().reverb, nullptr);
  EXPECT_EQ(bus().reverb->liveness, 7130317);
}

struct Failure {
  const char* name;
  // NAN leaves an effect out of the event, so only the one under test can add a message.
  float echo, chorus, reverb;  // levels asked for
  const char* text;
};

class EffectAllocationFailure : public EffectAllocation,
                                public ::testing::WithParamInterface<Failure> {};

TEST_P(EffectAllocationFailure, LeavesTheEffectOffWithItsMessage) {
  const Failure& c = GetParam();
  fail_from = 1;
  uvo_event e = uvo_event_default();
  e.echo[0] = c.echo;
  e.chorus[0] = c.chorus;
  e.reverb[0] = c.reverb;
  send(e);
  render(2);
  // The whole text must match, so a message repeated by the two rendered blocks would fail too.
  EXPECT_EQ(diagnostics(), c.text);
  EXPECT_EQ(bus().echo_lines[0], nullptr);
  EXPECT_EQ(bus().chorus_lines[0], nullptr);
  EXPECT_EQ(bus().reverb, nullptr);
  EXPECT_EQ(bus().chorus_level, 0);
  EXPECT_EQ(bus().reverb_level, 0);
  fail_from = 0;
  int32_t stereo[128] = {};
  stereo[0] = S823_ONE;
  bus_effects_process(0, stereo);  // still renders
  EXPECT_EQ(stereo[0], S823_ONE);
}

// The echo gives up at its first failed line and reports one, while the chorus tries both lines
// and reports each before its own message.
INSTANTIATE_TEST_SUITE_P(
    Effects, EffectAllocationFailure,
    ::testing::Values(Failure{"echo", 0.5f, NAN, NAN,
                              "unable to alloc delay line of 32768 samples\n"
                              "unable to alloc echo of 32768 samples\n"},
                      Failure{"chorus", NAN, 0.5f, NAN,
                              "unable to alloc delay line of 512 samples\n"
                              "unable to alloc delay line of 512 samples\n"
                              "unable to alloc chorus of 512 samples\n"},
                      Failure{"reverb", NAN, NAN, 0.5f,
                              "init_stereo_reverb: allocation failed, reverb disabled\n"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(BusEffects, FeaturesThatAreOffAllocateNothing) {
  start([](uvo_config& c) { c.features = 0; });
  uvo_event e = uvo_event_default();
  e.echo[0] = 0.5f;
  e.chorus[0] = 0.5f;
  e.reverb[0] = 0.5f;
  send(e);
  render(2);
  EXPECT_EQ(bus().echo_lines[0], nullptr);
  EXPECT_EQ(bus().chorus_lines[0], nullptr);
  EXPECT_EQ(bus().reverb, nullptr);
}

TEST_F(BusEffects, AResetKeepsTheStateButTurnsTheEffectsOff) {
  echo(0.5f);
  chorus(0.5f);
  reverb(0.5f);
  uvo_reset_all();
  EXPECT_NE(bus().echo_lines[0], nullptr);
  EXPECT_NE(bus().reverb, nullptr);
  EXPECT_EQ(bus().echo_level, 0);
  EXPECT_EQ(bus().chorus_level, 0);
  EXPECT_EQ(bus().reverb_level, 0);
  // The delay is back at its default of 500 ms.
  EXPECT_EQ(bus().echo_delay, 22050u);
  render(2);
  EXPECT_NE(osc(uvo_engine.config.max_oscs), nullptr) << "the chorus LFO is back";
}

}  // namespace
