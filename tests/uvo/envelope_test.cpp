// Breakpoint envelopes, modulation sources and the fixed-point helpers.
#include <vector>

#include "fxpt.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

struct EnvCase {
  const char* name;
  uint8_t type;
  std::vector<float> breakpoints;  // ms, value, ms, value ...
  int32_t off;                     // note-off at this sample, -1: held
  uint32_t at;                     // sample clock evaluated
  float value;
  float tolerance;
};

class Envelope : public Engine, public ::testing::WithParamInterface<EnvCase> {
 protected:
  // Oscillator 0 with envelope 0 set, its note started at sample 0.
  osc_state* setup(const EnvCase& c) {
    EXPECT_TRUE(ensure_osc(0));
    osc_state* o = osc(0);
    for (int i = 0; i < 8; i++) {
      o->eg_times[0][i] = BP_UNSET_TIME;
      o->eg_values[0][i] = NAN;
    }
    for (size_t i = 0; i + 1 < c.breakpoints.size(); i += 2) {
      o->eg_times[0][i / 2] = (uint32_t)(c.breakpoints[i] / 1000 * 44100);
      o->eg_values[0][i / 2] = c.breakpoints[i + 1];
    }
    o->eg_type[0] = c.type;
    envelope_shape_written(o);  // as every writer of breakpoints does
    o->note_on_clock = 0;
    o->note_off_clock = -1;
    return o;
  }
  float at(osc_state* o, uint32_t sample) {
    uvo_engine.sample_clock = sample;
    return s823_to_float(envelope_value(o, 0, 0));
  }
};

TEST_P(Envelope, FollowsItsCurve) {
  const EnvCase& c = GetParam();
  osc_state* o = setup(c);
  if (c.off >= 0 && (int64_t)c.at >= c.off) {
    at(o, (uint32_t)c.off - 1);  // the level reached while the note sounded
    o->note_on_clock = -1;
    o->note_off_clock = c.off;
  }
  EXPECT_NEAR(at(o, c.at), c.value, c.tolerance);
}

// The block's pair of values is the two reads at its start and end, and
// leaves the held level they leave: around the case's time, across the
// segments' ends, with no note, and where the time since the note-on wraps.
TEST_P(Envelope, PairIsTwoSingleReads) {
  const EnvCase& c = GetParam();
  osc_state* o = setup(c);
  if (c.off >= 0 && (int64_t)c.at >= c.off) {
    at(o, (uint32_t)c.off - 1);
    o->note_on_clock = -1;
    o->note_off_clock = c.off;
  }
  struct clocks {
    int32_t on, off;
    std::vector<uint32_t> at;
  };
  const clocks runs[] = {
      {o->note_on_clock, o->note_off_clock, {c.at, c.at - 1, c.at - 64, c.at + 63, 380, 400, 440, 4400, 4410, 8800}},
      {-1, -1, {c.at}},
      {0, -1, {0x7FFFFFFFu - 40, 0x7FFFFFFFu - 64, 0x7FFFFFFFu}},
  };
  for (const clocks& r : runs)
    for (uint32_t t : r.at) {
      o->note_on_clock = r.on;
      o->note_off_clock = r.off;
      uvo_engine.sample_clock = t;
      const int32_t held = o->render.eg_held[0] = s823(0.3f);
      envelope_pair pair = envelope_values(o, 0);
      const int32_t pair_held = o->render.eg_held[0];
      o->render.eg_held[0] = held;
      const int32_t now = envelope_value(o, 0, 0);
      const int32_t next = envelope_value(o, 0, UVO_BLOCK_FRAMES);
      EXPECT_EQ(pair.now, now) << "at " << t << " on " << r.on;
      EXPECT_EQ(pair.next, next) << "at " << t << " on " << r.on;
      EXPECT_EQ(pair_held, o->render.eg_held[0]) << "at " << t << " on " << r.on;
    }
}

// 1 - 1.0524 (1 - 2^(-4.328125 u)) is the normal curve's fall at u.
INSTANTIATE_TEST_SUITE_P(
    Curves, Envelope,
    ::testing::Values(
        // (0 ms, 1.0), (100 ms, 0.5), (200 ms, 0)
        EnvCase{"zero_length_first_segment", 0, {0, 1, 100, 0.5f, 200, 0}, -1, 0, 1.0f, 1e-3f},
        EnvCase{"decay_halfway", 0, {0, 1, 100, 0.5f, 200, 0}, -1, 2205, 0.5912f, 1e-3f},
        EnvCase{"sustain", 0, {0, 1, 100, 0.5f, 200, 0}, -1, 30000, 0.5f, 1e-6f},
        EnvCase{"release_halfway", 0, {0, 1, 100, 0.5f, 200, 0}, 10000, 14410, 0.0912f, 1e-3f},
        EnvCase{"release_end", 0, {0, 1, 100, 0.5f, 200, 0}, 10000, 18820, 0.0f, 1e-6f},
        EnvCase{"after_release", 0, {0, 1, 100, 0.5f, 200, 0}, 10000, 40000, 0.0f, 0},
        // (10 ms, 1.0) rises from 0
        EnvCase{"attack_start", 0, {10, 1, 100, 0}, -1, 0, 0.0f, 0.01f},
        EnvCase{"attack_halfway", 0, {10, 1, 100, 0}, -1, 220, 0.8175f, 2e-3f},
        EnvCase{"attack_end", 0, {10, 1, 100, 0}, -1, 441, 1.0f, 1e-6f},
        // a note-off in the attack releases from the level reached
        EnvCase{"release_from_attack", 0, {100, 1, 100, 0}, 2205, 4410, 0.8175f * 0.1825f, 2e-3f},
        EnvCase{"linear_halfway", 1, {100, 1, 100, 0}, -1, 2204, 0.5f, 1e-3f},
        EnvCase{"true_exponential_starts_at_minus_74_db", 3, {100, 1, 100, 0}, -1, 0,
                1677.0f / 8388608, 1e-5f},
        EnvCase{"true_exponential_halfway", 3, {100, 1, 100, 0}, -1, 2204, 0.01414f, 3e-4f},
        EnvCase{"dx7_falling_is_exponential", 2, {0, 1, 100, 0.01f, 100, 0}, -1, 2204, 0.1f, 2e-3f},
        EnvCase{"single_breakpoint_holds_full_level", 0, {100, 0.2f}, -1, 500, 1.0f, 0},
        EnvCase{"single_breakpoint_releases", 0, {100, 0.2f}, 1000, 9000, 0.2f, 1e-6f},
        EnvCase{"instant_attack_holds", 0, {0, 1, 0, 0}, -1, 500, 1.0f, 0},
        // every breakpoint in use: the release is the last one addressable
        EnvCase{"eight_breakpoints_sustain", 0, {5, 1, 5, 0.9f, 5, 0.8f, 5, 0.7f, 5, 0.6f, 5, 0.5f, 5, 0.4f, 50, 0},
                -1, 4000, 0.4f, 1e-6f},
        EnvCase{"no_breakpoints", 0, {}, -1, 500, 1.0f, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

class EnvelopeState : public Engine {};

TEST_F(EnvelopeState, ReleaseValuesAreNotKeptAsTheHeldLevel) {
  ASSERT_TRUE(ensure_osc(0));
  osc_state* o = osc(0);
  o->eg_times[0][0] = 0;
  o->eg_values[0][0] = 0.8f;
  o->eg_times[0][1] = 4410;
  o->eg_values[0][1] = 0;
  o->note_on_clock = 0;
  uvo_engine.sample_clock = 1000;
  envelope_value(o, 0, 0);
  EXPECT_EQ(o->render.eg_held[0], s823(0.8f));
  o->note_on_clock = -1;
  o->note_off_clock = 1000;
  uvo_engine.sample_clock = 3000;
  envelope_value(o, 0, 0);
  EXPECT_EQ(o->render.eg_held[0], s823(0.8f));
}

// A held note reads its envelopes' shape as kept where the breakpoints are
// written: breakpoints changed mid-note by a message (a new sustain level, a
// decay lengthened back past the note's time, a breakpoint added after the
// release, the unused envelope given some, one past the eight addressable)
// are followed the next block as the walk over them gives it.
struct ShapeChange {
  const char* name;
  void (*change)(uvo_event& e);
};

class ShapeFollows : public Engine, public ::testing::WithParamInterface<ShapeChange> {};

// Oscillator 0 a sine at full velocity, its first envelope's three
// breakpoints given as ms and value pairs.
uvo_event sine_with_breakpoints(const float (&bps)[6]) {
  uvo_event e = osc_event(0);
  e.wave = SINE;
  for (int i = 0; i < 3; i++) {
    e.eg0_times[i] = (uint32_t)bps[2 * i];
    e.eg0_values[i] = bps[2 * i + 1];
  }
  e.velocity = 1;
  return e;
}

TEST_P(ShapeFollows, ItsBreakpointsAsTheWalkReadsThem) {
  send(sine_with_breakpoints({10, 1, 100, 0.5f, 200, 0}));
  render(200);  // in the sustain
  uvo_event c = osc_event(0);
  GetParam().change(c);
  send(c);
  render();
  osc_state* o = osc(0);
  for (int env = 0; env < 2; env++) {
    const envelope_pair pair = envelope_values(o, env);
    EXPECT_EQ(pair.now, envelope_value(o, env, 0)) << "envelope " << env;
    EXPECT_EQ(pair.next, envelope_value(o, env, UVO_BLOCK_FRAMES)) << "envelope " << env;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ShapeFollows,
    ::testing::Values(ShapeChange{"sustain_level", [](uvo_event& e) { e.eg0_values[1] = 0.25f; }},
                      ShapeChange{"decay_lengthened", [](uvo_event& e) { e.eg0_times[1] = 60000; }},
                      ShapeChange{"breakpoint_after_the_release",
                                  [](uvo_event& e) {
                                    e.eg0_times[3] = 300;
                                    e.eg0_values[3] = 0;
                                  }},
                      ShapeChange{"unused_envelope_given_some",
                                  [](uvo_event& e) {
                                    e.eg1_times[0] = 0, e.eg1_values[0] = 1;
                                    e.eg1_times[1] = 50, e.eg1_values[1] = 0.3f;
                                    e.eg1_times[2] = 100, e.eg1_values[2] = 0;
                                  }},
                      ShapeChange{"past_eight_breakpoints",
                                  [](uvo_event& e) {
                                    for (int i = 3; i < 10; i++) e.eg0_times[i] = 5, e.eg0_values[i] = 0.125f;
                                  }}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A block in the attack or decay starts where the walk of the block before
// ended, while the time, type and breakpoints it was made for stand: changed
// in between (a later note-on, the type written as a message writes it, a
// breakpoint with its shape made again), the start is the walk's over them.
struct WalkChange {
  const char* name;
  void (*change)(osc_state* o);
};

class WalkFollows : public Engine, public ::testing::WithParamInterface<WalkChange> {};

TEST_P(WalkFollows, AsTheValuesOneByOne) {
  send(sine_with_breakpoints({10, 1, 1000, 0.25f, 200, 0}));
  render(40);  // in the decay, each block's walk starting where the last ended
  osc_state* o = osc(0);
  if (GetParam().change) GetParam().change(o);
  const envelope_pair pair = envelope_values(o, 0);
  EXPECT_EQ(pair.now, envelope_value(o, 0, 0));
  EXPECT_EQ(pair.next, envelope_value(o, 0, UVO_BLOCK_FRAMES));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WalkFollows,
    ::testing::Values(WalkChange{"none", nullptr},
                      WalkChange{"note_on_later", [](osc_state* o) { o->note_on_clock += 10 * UVO_BLOCK_FRAMES; }},
                      WalkChange{"type", [](osc_state* o) { o->eg_type[0] = ENVELOPE_LINEAR; }},
                      WalkChange{"decay_level",
                                 [](osc_state* o) {
                                   o->eg_values[0][1] = 0.75f;
                                   envelope_shape_written(o);
                                 }}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(EnvelopeState, WithoutNoteOrBreakpointsReadsFullLevel) {
  ASSERT_TRUE(ensure_osc(0));
  osc_state* o = osc(0);
  o->note_on_clock = -1;
  o->note_off_clock = -1;
  EXPECT_EQ(envelope_value(o, 0, 0), S823_ONE);
  EXPECT_EQ(envelope_value(o, 1, 64), S823_ONE);
}

// ---------------------------------------------------------------------------

class ModSources : public Engine {};

TEST_F(ModSources, OneLfoGivesEveryTargetTheSameValueAndStepsOncePerBlock) {
  uvo_event lfo = osc_event(1);
  lfo.freq_coefs[0] = 5;
  send(lfo);
  for (uint16_t target : {0, 2}) {
    uvo_event e = osc_event(target);
    e.mod_source[0] = 1;
    e.amp_coefs[5] = 0.1f;
    e.velocity = 1;
    send(e);
  }
  render(3);
  uint32_t before = osc(1)->phase_acc;
  render();
  EXPECT_EQ(mod(0)->amp, mod(2)->amp);
  EXPECT_NE(mod(0)->amp, 1.0f) << "the LFO moves the level";
  EXPECT_EQ(osc(1)->phase_acc, (before + phase_inc_per_block(logfreq_to_freq(mod(1)->logfreq))) &
                                   0x7FFFFFFF);
}

TEST_F(ModSources, NamingItselfGivesZero) {
  uvo_event e = osc_event(3);
  e.mod_source[0] = 3;
  send(e);
  render();
  EXPECT_EQ(osc(3)->mod_source[0], NO_OSC);
  EXPECT_EQ(diagnostics(), "osc 3 as mod_source for osc 3 would cause loop.\n");
  osc(3)->mod_source[0] = 3;
  EXPECT_EQ(mod_source_input(osc(3), 0), 0);
  osc(3)->mod_source[1] = 200;  // no such record
  EXPECT_EQ(mod_source_input(osc(3), 1), 0);
}

// ---------------------------------------------------------------------------

struct Fx {
  const char* name;
  int32_t (*f)(int32_t);
  int32_t in;
  int32_t out;
  int32_t tolerance;
};

class FixedPoint : public ::testing::TestWithParam<Fx> {};

TEST_P(FixedPoint, SpotValues) { EXPECT_NEAR(GetParam().f(GetParam().in), GetParam().out, GetParam().tolerance); }

INSTANTIATE_TEST_SUITE_P(
    Values, FixedPoint,
    ::testing::Values(Fx{"log2_one", log2_fxpt, 0x800000, 0, 0},
                      Fx{"log2_two", log2_fxpt, 0x1000000, 0x800000, 0},
                      Fx{"log2_half", log2_fxpt, 0x400000, -0x800000, 0},
                      Fx{"log2_raised_to_8", log2_fxpt, -5, -20 * 0x800000, 0},
                      Fx{"exp2_zero", exp2_fxpt, 0, 0x800000, 0},
                      Fx{"exp2_minus_two", exp2_fxpt, -2 * 0x800000, 0x200000, 0},
                      Fx{"exp2_saturates", exp2_fxpt, 8 * 0x800000, INT32_MAX, 0},
                      Fx{"exp2_underflows", exp2_fxpt, -40 * 0x800000, 0, 0},
                      Fx{"sin_quarter", sin_fxpt, 0x200000, 0x800000, 0},
                      Fx{"sin_three_quarters", sin_fxpt, 0x600000, -0x800000, 0},
                      Fx{"sin_eighth", sin_fxpt, 0x100000, 5931642, 200},
                      Fx{"cos_zero", cos_fxpt, 0, 0x800000, 0},
                      Fx{"cos_half", cos_fxpt, 0x400000, -0x800000, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
