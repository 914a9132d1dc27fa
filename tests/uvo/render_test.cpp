// Block rendering: the mixer and soft clip, bus gains, the panner, the
// modulation step, auto-off, chains, hooks and the real-time rules.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp.h"
#include "fxpt.h"
#include "message.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

struct Clip {
  const char* name;
  int32_t sum;
  int16_t out;
};

class SoftClip : public ::testing::TestWithParam<Clip> {};

TEST_P(SoftClip, MapsTheSumTo16Bits) { EXPECT_EQ(mix_clip(GetParam().sum), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Values, SoftClip,
    ::testing::Values(Clip{"zero", 0, 0}, Clip{"below_one_step", 255, 0}, Clip{"one_step", 256, 1},
                      Clip{"knee_minus_one", 7549695, 29490}, Clip{"knee", 7549696, 29491},
                      Clip{"full_scale", 0x800000, 32282}, Clip{"negative_full_scale", -0x800000, -32282},
                      Clip{"table_top", 34404 * 256, 32766}, Clip{"past_table", 34405 * 256, 32767},
                      Clip{"largest", INT32_MAX, 32767}, Clip{"smallest", INT32_MIN, -32767}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct Gain {
  const char* name;
  float volume;
  int32_t gain;
};

class BusGain : public ::testing::TestWithParam<Gain> {};

TEST_P(BusGain, IsATenthOfTheVolume) { EXPECT_EQ(bus_gain_of(GetParam().volume), GetParam().gain); }

INSTANTIATE_TEST_SUITE_P(
    Volumes, BusGain,
    ::testing::Values(Gain{"unity", 1.0f, 838656}, Gain{"silent", 0, 0},
                      Gain{"negative", -1.0f, -838656}, Gain{"not_a_number", NAN, 0},
                      Gain{"ten", 10.0f, 8386560},
                      // saturated: no wrap into a wrong sign or level
                      Gain{"huge", 1e9f, 16 * 0x800000}, Gain{"huge_negative", -1e9f, -16 * 0x800000}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(PanMix, EqualPowerWithARampAcrossTheBlock) {
  int32_t block[64], stereo[128] = {};
  for (int32_t& x : block) x = 0x800000;
  pan_mix(stereo, block, 0.0f, 1.0f, 1.0f);
  EXPECT_NEAR(s823_to_float(stereo[0]), 0.98, 0.01);   // s(1) on the left first
  EXPECT_NEAR(s823_to_float(stereo[64]), 0.0, 0.01);
  EXPECT_NEAR(s823_to_float(stereo[63]), 0.0, 0.03);   // then moved to the right
  EXPECT_NEAR(s823_to_float(stereo[127]), 0.97, 0.02);
  for (int k = 1; k < 64; k++) {
    ASSERT_LE(stereo[k], stereo[k - 1]);
    ASSERT_GE(stereo[64 + k], stereo[64 + k - 1]);
  }
  int32_t center[128] = {};
  pan_mix(center, block, 0.5f, 0.5f, 0.5f);
  EXPECT_EQ(center[0], center[64]);
  EXPECT_NEAR(s823_to_float(center[10]), 0.5 * 0.7314, 0.002);
}

TEST(PanMix, HugeGainsSaturateInsteadOfWrapping) {
  int32_t block[64], stereo[128] = {};
  for (int32_t& x : block) x = 0x800000;
  pan_mix(stereo, block, 0.5f, 0.5f, 1e30f);
  EXPECT_GT(stereo[0], 0);
  EXPECT_GT(stereo[64], 0);
}

// The wide kernel gives the baseline's sums to the bit: ramps both ways,
// gains at the limits, products that wrap, and mixes already near either
// int32 limit so that adds saturate in some lanes and not in others. With a
// chain, both kernels give the sums of the block and the chain added first
// (wrapping where the two frames' sum does).
struct Sums {
  const char* name;
  int32_t L, dL, R, dR;
  int32_t mix_start;  // the mix before: mix_start + k * 1000003 (wrapping)
  bool chained;
};

class PanSums : public ::testing::TestWithParam<Sums> {};

TEST_P(PanSums, WideKernelEqualsTheBaseline) {
  const Sums& c = GetParam();
  int32_t block[UVO_BLOCK_FRAMES], chain[UVO_BLOCK_FRAMES], added[UVO_BLOCK_FRAMES];
  int32_t wide[2 * UVO_BLOCK_FRAMES], base[2 * UVO_BLOCK_FRAMES], want[2 * UVO_BLOCK_FRAMES];
  uint32_t seed = 12345;
  auto next = [&] { return (int32_t)(seed = seed * 1664525u + 1013904223u); };
  for (int32_t& x : block) x = next();
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) chain[k] = next() >> (k % 4 ? 8 : 0);  // a few at full scale
  block[0] = INT32_MIN, chain[0] = -1;  // the frames' sums wrap both ways
  block[1] = INT32_MAX, chain[1] = 1;
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++)
    added[k] = c.chained ? (int32_t)((uint32_t)block[k] + (uint32_t)chain[k]) : block[k];
  for (int k = 0; k < 2 * UVO_BLOCK_FRAMES; k++)
    want[k] = wide[k] = base[k] = (int32_t)((uint32_t)c.mix_start + (uint32_t)k * 1000003u);
  const int32_t* more = c.chained ? chain : nullptr;
  pan_mix_sums(want, added, nullptr, c.L, c.dL, c.R, c.dR, false);
  pan_mix_sums(wide, block, more, c.L, c.dL, c.R, c.dR, true);
  pan_mix_sums(base, block, more, c.L, c.dL, c.R, c.dR, false);
  for (int k = 0; k < 2 * UVO_BLOCK_FRAMES; k++) {
    ASSERT_EQ(wide[k], want[k]) << "sum " << k;
    ASSERT_EQ(base[k], want[k]) << "sum " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Gains, PanSums,
    ::testing::Values(Sums{"still_centre", 0x5D9F7A, 0, 0x5D9F7A, 0, 0, false},
                      Sums{"ramp_left_to_right", 0x800000, -0x20000, 0, 0x20000, -1000, false},
                      Sums{"top_gains_wrap", 16 * 0x800000, 0, 16 * 0x800000, 0, 0, false},
                      Sums{"full_ramps", -16 * 0x800000, 0x400000, 16 * 0x800000, -0x400000, 7, false},
                      Sums{"near_the_top", 0x800000, 0, 0x400000, 0, INT32_MAX - 40000000, false},
                      Sums{"near_the_bottom", 0x800000, 0x1000, 0x800000, -0x1000, INT32_MIN + 50000000, false},
                      Sums{"chain_still_centre", 0x5D9F7A, 0, 0x5D9F7A, 0, 0, true},
                      Sums{"chain_full_ramps", -16 * 0x800000, 0x400000, 16 * 0x800000, -0x400000, 7, true},
                      Sums{"chain_one_side_ramps", 0x800000, 0, 0, 0x20000, -1000, true},
                      Sums{"chain_near_the_top", 0x800000, 0, 0x400000, 0, INT32_MAX - 40000000, true},
                      Sums{"chain_near_the_bottom", 0x800000, 0x1000, 0x800000, -0x1000, INT32_MIN + 50000000,
                           true}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ---------------------------------------------------------------------------

class Render : public Engine {
 protected:
  void note(uint16_t n, uint16_t wave, float freq, float velocity) {
    uvo_event e = osc_event(n);
    e.wave = wave;
    e.freq_coefs[0] = freq;
    e.velocity = velocity;
    send(e);
  }
};

// The walk passes empty stretches of the table eight entries at a time; an
// oscillator anywhere in it, the last entries included, is still rendered.
class TableWalk : public Render, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(TableWalk, RendersAnOscillatorAmongEmptyEntries) {
  ASSERT_EQ(uvo_engine.config.max_oscs % 8, 2) << "the last two entries fall outside a whole eight";
  note(GetParam(), SINE, 440, 1);
  render(2);
  int32_t peak = 0;
  const int16_t* out = uvo_last_output_block();
  for (int k = 0; k < 2 * UVO_BLOCK_FRAMES; k++) peak = std::max(peak, std::abs((int32_t)out[k]));
  EXPECT_GT(peak, 1000);
}

INSTANTIATE_TEST_SUITE_P(Entries, TableWalk, ::testing::Values(0, 7, 8, 15, 247, 248, 249));

struct AmpCase {
  const char* name;
  std::vector<float> coefs;  // amp_coefs from element 0
  float velocity;
  float note;
  float amp;
};

class AmplitudeProduct : public Render, public ::testing::WithParamInterface<AmpCase> {};

TEST_P(AmplitudeProduct, MultipliesTheInputsToThePowerOfTheirCoefficients) {
  const AmpCase& c = GetParam();
  uvo_event e = osc_event(0);
  for (size_t i = 0; i < c.coefs.size(); i++) e.amp_coefs[i] = c.coefs[i];
  e.midi_note = c.note;
  e.velocity = c.velocity;
  send(e);
  render();
  EXPECT_NEAR(mod(0)->amp, c.amp, c.amp * 2e-4 + 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Coefficients, AmplitudeProduct,
    ::testing::Values(AmpCase{"defaults", {1, 0, 1, 1}, 1, 60, 1},
                      AmpCase{"velocity", {1, 0, 1, 1}, 0.5f, 60, 0.5f},
                      AmpCase{"constant", {0.25f, 0, 1, 1}, 1, 60, 0.25f},
                      AmpCase{"velocity_squared", {1, 0, 2, 1}, 0.5f, 60, 0.25f},
                      AmpCase{"gain_above_one", {4, 0, 1, 1}, 1, 60, 4},
                      AmpCase{"note_power", {1, 1, 1, 1}, 1, 81, 1},
                      AmpCase{"below_threshold_is_zero", {1, 0, 1, 1}, 0.001f, 60, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The amplitude's sum is kept for what it is made from: a change of one of
// its coefficients, of an input one of them reads (the bend, the velocity) or
// of none is followed the next block, as a fresh oscillator gives it.
struct AmpChange {
  const char* name;
  float bend_coef, bend;     // amp coefficient 6 and the pitch bend it reads, after the first block
  float velocity;
};

class AmplitudeFollows : public Render, public ::testing::WithParamInterface<AmpChange> {};

TEST_P(AmplitudeFollows, ItsInputsAsAFreshOscillatorDoes) {
  const AmpChange& c = GetParam();
  auto start = [](uint16_t n, float bend_coef, float velocity) {
    uvo_event e = osc_event(n);
    e.amp_coefs[6] = bend_coef;
    e.velocity = velocity;
    send(e);
  };
  start(0, 0.5f, 0.8f);
  uvo_engine.pitch_bend = 0.7f;
  render();
  start(0, c.bend_coef, c.velocity);
  render();
  uvo_engine.pitch_bend = c.bend;
  render();
  const float followed = mod(0)->amp;
  start(1, c.bend_coef, c.velocity);
  render();
  EXPECT_EQ(followed, mod(1)->amp);
  EXPECT_EQ(mod(0)->amp, mod(1)->amp);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, AmplitudeFollows,
    ::testing::Values(AmpChange{"none", 0.5f, 0.7f, 0.8f}, AmpChange{"coefficient", 2, 0.7f, 0.8f},
                      AmpChange{"input_it_reads", 0.5f, 0.3f, 0.8f},
                      AmpChange{"input_read_by_none", 0, 0.3f, 0.8f},
                      AmpChange{"coefficient_to_minus_zero", -0.0f, 0.3f, 0.8f},
                      AmpChange{"terms_before", 0.5f, 0.7f, 0.4f}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The control sums read only the columns whose coefficients are not all 0,
// kept as the coefficients are written: a column that becomes used or unused
// mid-note, or an input read by none that stops being finite (the external
// input from its hook, or the bend from a message), is followed the next
// block, as a fresh oscillator gives it.
struct ControlChange {
  const char* name;
  int column;                // pan coefficient set after the first block
  float coef;
  float external;            // the first external input after the change
  bool more_than_four;       // duty coefficients 3..5 in use besides
  bool to_bend = false;      // `external` goes to the pitch bend (a message) instead
};

class ControlSumsFollow : public Render, public ::testing::WithParamInterface<ControlChange> {};

float external_input = 0;
float read_external(uint32_t channel) { return channel == 0 ? external_input : 0; }

TEST_P(ControlSumsFollow, TheirCoefficientsAsAFreshOscillatorDoes) {
  const ControlChange& c = GetParam();
  auto start = [&](uint16_t n, int column, float coef) {
    uvo_event e = osc_event(n);
    for (int i = 0; i < NUM_COMBO_COEFS; i++) e.pan_coefs[i] = e.duty_coefs[i] = i == 0 ? 0.5f : 0;
    if (c.more_than_four)
      for (int i = 3; i <= 5; i++) e.duty_coefs[i] = 0.125f;
    if (column >= 0) e.pan_coefs[column] = coef;
    if (c.to_bend) e.freq_coefs[COEF_BEND] = 0;  // then read by none
    e.velocity = 0.75f;
    send(e);
  };
  const uvo_external_coef_fn before = uvo_config_in_force()->uvo_external_coef_hook;
  uvo_config_in_force()->uvo_external_coef_hook = read_external;
  external_input = 0.25f;
  start(0, 2, 0.5f);
  render();
  start(0, c.column, c.coef);
  render();
  if (c.to_bend) {
    uvo_event b = uvo_event_default();
    b.pitch_bend = c.external;
    send(b);
  } else {
    external_input = c.external;
  }
  render();
  const osc_mod_state followed = *mod(0);
  start(1, c.column, c.coef);
  render();
  const osc_mod_state* fresh = mod(1);
  for (auto [a, b] : {std::pair{followed.pan, fresh->pan}, {followed.duty, fresh->duty},
                      {followed.logfreq, fresh->logfreq}})
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << a << " against " << b;
  // 0 x an input not finite is NaN in every sum, read or not.
  EXPECT_EQ(std::isnan(followed.pan), !std::isfinite(c.external));
  uvo_config_in_force()->uvo_external_coef_hook = before;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ControlSumsFollow,
    ::testing::Values(ControlChange{"none", -1, 0, 0.25f, false},
                      ControlChange{"column_to_zero", 2, 0, 0.25f, false},
                      ControlChange{"column_to_minus_zero", 2, -0.0f, 0.25f, false},
                      ControlChange{"zero_column_used", 7, 0.375f, 0.25f, false},
                      ControlChange{"input_read_by_none_infinite", 2, 0.5f, INFINITY, false},
                      ControlChange{"input_read_by_none_nan", 2, 0.5f, NAN, false},
                      ControlChange{"more_than_four_to_zero", 2, 0, 0.25f, true},
                      ControlChange{"more_than_four_infinite", 2, 0.5f, INFINITY, true},
                      ControlChange{"bend_infinite", 2, 0.5f, INFINITY, false, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A held note's modulation step is left out while its inputs, its settings
// and its modulated values stay as the last step left them. Each change below
// comes after blocks long enough for that, and is followed the next blocks as
// by a twin whose step is made whole each block (its flag and kept sum's key
// cleared before each).
struct HeldChange {
  const char* name;
  void (*before)(osc_state*, osc_mod_state*);  // then three blocks
  void (*change)(osc_state*, osc_mod_state*);  // then two
  bool to_source = false;                      // both go to the modulation source instead
  bool left_out = true;                        // the step is left out before the change
  void (*then)(osc_state*, osc_mod_state*) = nullptr;  // then two more
};

class HeldStepFollows : public Render, public ::testing::WithParamInterface<HeldChange> {};

TEST_P(HeldStepFollows, AsAStepMadeEachBlock) {
  const HeldChange& c = GetParam();
  // Oscillators 0 and 2 (its source) and their twins 1 and 3.
  for (uint16_t n = 0; n < 2; n++) {
    uvo_event s = osc_event(2 + n);
    s.wave = TRIANGLE;
    s.freq_coefs[COEF_CONST] = 3;
    send(s);
    uvo_event e = osc_event(n);
    e.wave = SAW_DOWN;
    e.freq_coefs[COEF_CONST] = 220;
    e.filter_type = FILTER_LPF;
    e.filter_freq_coefs[COEF_CONST] = 2000;
    e.mod_source[0] = 2 + n;
    e.velocity = 0.8f;
    send(e);
  }
  auto blocks = [](int k) {
    for (int i = 0; i < k; i++) {
      for (uint16_t twin : {1, 3}) {
        osc(twin)->step_still = false;
        memset(osc(twin)->amp_sum_key, 0, sizeof osc(twin)->amp_sum_key);
      }
      render();
    }
  };
  const uint16_t first = c.to_source ? 2 : 0;
  auto both = [&](void (*f)(osc_state*, osc_mod_state*)) {
    if (f)
      for (uint16_t n = first; n < first + 2; n++) f(osc(n), mod(n));
  };
  blocks(3);
  both(c.before);
  blocks(3);
  ASSERT_EQ(osc(first)->step_still, c.left_out);
  both(c.change);
  blocks(2);
  if (c.then) {
    both(c.then);
    blocks(2);
  }
  for (uint16_t n : {0, 2}) {
    const osc_mod_state *m = mod(n), *twin = mod(n + 1);
    EXPECT_EQ(memcmp(m, twin, offsetof(osc_mod_state, state)), 0)
        << "oscillator " << n << ": amp " << m->amp << " / " << twin->amp << ", last " << m->last_amp << " / "
        << twin->last_amp << ", logfreq " << m->logfreq << " / " << twin->logfreq << ", filter "
        << m->filter_logfreq << " / " << twin->filter_logfreq << ", drive " << m->dist_drive << " / "
        << twin->dist_drive;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, HeldStepFollows,
    ::testing::Values(
        HeldChange{"none", nullptr, nullptr},
        HeldChange{"resonance", nullptr, [](osc_state* o, osc_mod_state*) { o->resonance = 2.5f; }},
        HeldChange{"feedback", nullptr, [](osc_state* o, osc_mod_state*) { o->feedback = 0.25f; }},
        HeldChange{"velocity", nullptr, [](osc_state* o, osc_mod_state*) { o->velocity = 0.5f; }},
        HeldChange{"bend", nullptr, [](osc_state*, osc_mod_state*) { uvo_engine.pitch_bend = 0.5f; }},
        // 0 x the bend, read by none, is NaN in every sum once it is not finite.
        HeldChange{"bend_read_by_none_infinite",
                   [](osc_state* o, osc_mod_state*) {
                     o->lfr_coefs[COEF_BEND] = 0;
                     osc_control_coefs_written(o);
                   },
                   [](osc_state*, osc_mod_state*) {
                     uvo_engine.pitch_bend = INFINITY;
                     osc_controls_written();
                   }},
        // The release starts at the held level and falls over the block.
        HeldChange{"release",
                   [](osc_state* o, osc_mod_state*) {
                     o->eg_times[0][1] = UVO_SAMPLE_RATE / 2;
                     envelope_shape_written(o);
                   },
                   [](osc_state* o, osc_mod_state*) {
                     o->note_on_clock = -1;
                     o->note_off_clock = (int32_t)uvo_engine.sample_clock;
                   }},
        HeldChange{"pan_coefficient", nullptr,
                   [](osc_state* o, osc_mod_state*) {
                     o->pan_coefs[COEF_CONST] = 0.25f;
                     osc_control_coefs_written(o);
                   }},
        // The source's value, read by no coefficient until then.
        HeldChange{"amplitude_reads_the_source", nullptr,
                   [](osc_state* o, osc_mod_state*) { o->amp_coefs[COEF_MOD] = 0.5f; }},
        HeldChange{"pan_reads_the_source", nullptr,
                   [](osc_state* o, osc_mod_state*) {
                     o->pan_coefs[COEF_MOD] = 0.5f;
                     osc_control_coefs_written(o);
                   }},
        // Written outside the step, as the auto-off rule and a string's
        // note-off write them.
        HeldChange{"filter_written", nullptr, [](osc_state*, osc_mod_state* m) { m->filter_logfreq = 0; }},
        HeldChange{"amplitude_written", nullptr, [](osc_state*, osc_mod_state* m) { m->amp = 0; }},
        // A portamento close to 1 holds the log-frequency a step above its
        // target, where a smaller one moves it on.
        HeldChange{"portamento",
                   [](osc_state* o, osc_mod_state* m) {
                     o->portamento_alpha = nextafterf(1, 0);
                     m->logfreq = m->last_logfreq = nextafterf(m->logfreq, 10);
                   },
                   [](osc_state* o, osc_mod_state*) { o->portamento_alpha = 0.5f; }},
        // The amplitude's key kept by a step with distortion holds the bend
        // it reads, which the held steps after it follow (with a portamento
        // of 1, whose bits are input 0's in that key).
        HeldChange{"amplitude_reads_the_bend_after_distortion",
                   [](osc_state* o, osc_mod_state*) {
                     o->portamento_alpha = 1;
                     o->lfr_coefs[COEF_BEND] = 0;
                     osc_control_coefs_written(o);
                   },
                   [](osc_state* o, osc_mod_state*) {
                     o->amp_coefs[COEF_BEND] = 0.5f;
                     o->dist_flags = DIST_CLIP;
                   },
                   false, true,
                   [](osc_state* o, osc_mod_state*) {
                     o->dist_flags = 0;
                     uvo_engine.pitch_bend = 0.5f;
                   }},
        HeldChange{"distortion", nullptr,
                   [](osc_state* o, osc_mod_state*) {
                     o->dist_flags = DIST_CLIP;
                     o->dsd_coefs[COEF_CONST] = 1;
                   }},
        // A source's last level of 0, kept while it is an operator's, is
        // replaced by its start value once it is not.
        HeldChange{"source_role",
                   [](osc_state* o, osc_mod_state* m) {
                     o->role = SYNTH_IS_ALGO_SOURCE;
                     m->last_amp = 0;
                   },
                   [](osc_state* o, osc_mod_state*) { o->role = SYNTH_IS_MOD_SOURCE; }, true, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Render, LogFrequencyFollowsNoteBendAndPortamento) {
  uvo_event e = osc_event(0);
  e.midi_note = 81;
  e.pitch_bend = 0.5f;
  e.velocity = 1;
  send(e);
  render();
  EXPECT_FLOAT_EQ(mod(0)->logfreq, 1.5f);
  e = osc_event(0);
  e.portamento_ms = 2;  // alpha 0.5
  e.midi_note = 69;
  e.pitch_bend = 0;
  send(e);
  render();
  EXPECT_FLOAT_EQ(mod(0)->logfreq, 0.75f);
  render();
  EXPECT_FLOAT_EQ(mod(0)->logfreq, 0.375f);
}

TEST_F(Render, FilterFrequencyFallsAtMostThreeOverResonanceOctavesPerBlock) {
  uvo_event e = osc_event(0);
  e.filter_freq_coefs[0] = 7040;  // log 4
  e.resonance = 2;
  e.velocity = 1;
  send(e);
  render();
  EXPECT_NEAR(mod(0)->filter_logfreq, 4, 1e-4);
  e = osc_event(0);
  e.filter_freq_coefs[0] = 1;  // far below the floor
  send(e);
  render();
  EXPECT_NEAR(mod(0)->filter_logfreq, 2.5, 1e-4);
  render(4);
  EXPECT_FLOAT_EQ(mod(0)->filter_logfreq, MIN_FILTER_LOGFREQ);
}

TEST_F(Render, ANewNoteStartsAtItsPanWithoutASweep) {
  uvo_event e = osc_event(0);
  e.pan_coefs[0] = 0;
  e.velocity = 1;
  send(e);
  render(2);
  e = osc_event(0);
  e.pan_coefs[0] = 1;
  send(e);
  render();
  EXPECT_EQ(mod(0)->last_pan, 0.0f) << "a pan change glides";
  e.velocity = 1;
  e.pan_coefs[0] = 0.25f;
  send(e);
  render();
  EXPECT_EQ(mod(0)->last_pan, 0.25f) << "a new note does not";
}

TEST_F(Render, ReleasedOscillatorStopsWithItsChain) {
  uvo_event e = osc_event(0);
  e.chained_osc = 1;
  send(e);
  note(1, SAW_UP, 220, 1);
  note(0, SINE, 440, 1);
  render(3);
  ASSERT_EQ(osc(0)->status, SYNTH_AUDIBLE);
  ASSERT_EQ(osc(1)->status, SYNTH_AUDIBLE);
  note(0, SINE, 440, 0);
  render(2);  // the first ramps down to silence, the second has a low peak
  EXPECT_EQ(osc(0)->status, SYNTH_OFF);
  EXPECT_EQ(osc(1)->status, SYNTH_INAUDIBLE);
  EXPECT_EQ(osc(1)->phase_acc, 0u);
  const int16_t* out = uvo_render_block();
  for (int i = 0; i < 128; i++) ASSERT_EQ(out[i], 0);
}

TEST_F(Render, SilentOscillatorStopsOnlyAfterItsRelease) {
  uvo_event e = osc_event(0);
  e.amp_coefs[0] = 0;
  e.velocity = 1;
  send(e);
  render(10);
  EXPECT_EQ(osc(0)->status, SYNTH_AUDIBLE);
  e.velocity = 0;
  send(e);
  render();
  EXPECT_EQ(osc(0)->status, SYNTH_OFF);
}

TEST_F(Render, ReleasedNoteRingsUntilItsPeakIsLow) {
  uvo_event e = osc_event(0);
  e.wave = SINE;
  e.bp_is_set[0] = 1;
  e.eg0_times[0] = 0;
  e.eg0_values[0] = 1;
  e.eg0_times[1] = 100;  // 100 ms release
  e.eg0_values[1] = 0;
  e.velocity = 1;
  send(e);
  render(5);
  e = osc_event(0);
  e.velocity = 0;
  send(e);
  int blocks = 0;
  while (osc(0)->status == SYNTH_AUDIBLE && blocks < 1000) {
    render();
    blocks++;
  }
  // The normalised curve reaches 0.001 in the last blocks of the 69-block release.
  EXPECT_GE(blocks, 66);
  EXPECT_LE(blocks, 70);
}

std::vector<int32_t> block_peaks;
bool capture_peaks(uint16_t osc, int32_t* block, uint16_t) {
  int32_t m = 0;
  for (int k = 0; k < 64; k++) m = std::max(m, std::abs(block[k]));
  if (osc < block_peaks.size()) block_peaks[osc] = m;
  return false;
}

TEST_F(Render, AChainMemberRendersOncePerBlock) {
  start([](uvo_config& c) { c.osc_render_hook = capture_peaks; });
  block_peaks.assign(4, -1);
  for (uint16_t parent : {0, 2}) {
    uvo_event e = osc_event(parent);
    e.amp_coefs[0] = 0;  // the parents add nothing of their own
    e.chained_osc = 1;
    send(e);
  }
  note(1, SINE, 440, 1);
  note(0, SINE, 440, 1);
  note(2, SINE, 440, 1);
  render(2);
  EXPECT_GT(block_peaks[0], 0x700000) << "the chain member renders into its first parent";
  EXPECT_EQ(block_peaks[1], 0) << "and not again on its own";
  EXPECT_EQ(block_peaks[2], 0) << "nor into its second parent";
  EXPECT_EQ(osc(1)->render_stamp, uvo_engine.sample_clock - 64);
}

bool swallow(uint16_t, int32_t*, uint16_t) { return true; }

TEST_F(Render, OscRenderHookCanTakeTheBlock) {
  start([](uvo_config& c) { c.osc_render_hook = swallow; });
  note(0, SINE, 440, 1);
  render(2);
  const int16_t* out = uvo_render_block();
  for (int i = 0; i < 128; i++) ASSERT_EQ(out[i], 0);
}

TEST_F(Render, OutputBlocksAlternate) {
  note(0, SINE, 440, 1);
  const int16_t* a = uvo_render_block();
  const int16_t* b = uvo_render_block();
  const int16_t* c = uvo_render_block();
  EXPECT_NE(a, b);
  EXPECT_EQ(a, c);
}

TEST_F(Render, ClockCountsBlocks) {
  render(441);
  EXPECT_EQ(uvo_blocks(), 441u);
  EXPECT_EQ(uvo_engine.sample_clock, 441u * 64);
  EXPECT_EQ(uvo_sysclock_ms(), 640u);
  EXPECT_FLOAT_EQ(uvo_engine.seconds, 0.64f);
}

// Levels far past full scale saturate where the fixed-point products would wrap.
TEST_F(Render, HugeLevelsSaturateInsteadOfWrapping) {
  start([](uvo_config& c) { c.osc_render_hook = capture_peaks; });
  block_peaks.assign(1, -1);
  uvo_event e = osc_event(0);
  e.amp_coefs[0] = 1e6f;
  e.volume = 1e6f;
  e.eq[0] = 1000;  // dB
  e.velocity = 1;
  send(e);
  render(2);
  EXPECT_GT(block_peaks[0], 15 * 0x800000) << "the amplitude stops at 16.0";
  EXPECT_EQ(uvo_engine.buses[0].eq_gain[0], INT32_MAX);
  const int16_t* out = uvo_render_block();
  int16_t lo = 0, hi = 0;
  for (int i = 0; i < 128; i++) {
    lo = std::min(lo, out[i]);
    hi = std::max(hi, out[i]);
  }
  EXPECT_EQ(hi, 32767) << "clipped, not wrapped";
  EXPECT_EQ(lo, -32767);
}

// 1024 full-scale sines in phase on one bus sum far past what the mix can
// hold: the output clips at both peaks and keeps the sign of one sine.
TEST_F(Render, ManyFullScaleOscillatorsOnOneBusClipWithoutChangingSign) {
  auto play = [this](int n) {
    start([](uvo_config& c) { c.max_oscs = 1024; });
    for (uint16_t i = 0; i < n; i++) {
      uvo_event e = osc_event(i);
      e.wave = SINE;
      e.freq_coefs[0] = 441;  // a period of 100 frames
      e.phase = 0;
      e.pan_coefs[0] = 0.5f;
      e.velocity = 1;
      send(e);
    }
    std::vector<int16_t> out;
    for (int b = 0; b < 8; b++) {
      const int16_t* o = uvo_render_block();
      out.insert(out.end(), o, o + 2 * UVO_BLOCK_FRAMES);
    }
    return out;
  };
  const std::vector<int16_t> one = play(1), many = play(1024);
  int16_t lo = 0, hi = 0;
  for (size_t i = 0; i < one.size(); i++) {
    lo = std::min(lo, many[i]);
    hi = std::max(hi, many[i]);
    if (std::abs(one[i]) < 200) continue;  // near a zero crossing
    ASSERT_EQ(one[i] > 0, many[i] > 0) << "sample " << i << ": one sine " << one[i]
                                       << ", 1024 sines " << many[i];
  }
  EXPECT_EQ(hi, 32767);
  EXPECT_EQ(lo, -32767);
}

// ---------------------------------------------------------------------------
// Real-time rules

int render_allocs;
void* render_counting_alloc(uint32_t size, uint32_t) {
  if (uvo_in_render()) render_allocs++;
  return malloc(size ? size : 1);
}

TEST_F(Render, SteadyStateAllocatesNothingOnTheAudioThread) {
  uvo_set_allocator(render_counting_alloc);
  render_allocs = 0;
  const uint16_t waves[] = {SINE, PULSE, SAW_DOWN, SAW_UP, TRIANGLE, NOISE};
  for (int block = 0; block < 2000; block++) {
    uint16_t n = (uint16_t)(block % 64);
    uvo_event e = osc_event(n);
    e.wave = waves[n % 6];
    e.midi_note = 40 + n;
    e.bp_is_set[0] = 1;
    e.eg0_times[0] = 5;
    e.eg0_values[0] = 1;
    e.eg0_times[n % 20 + 1] = 50;  // grows some envelopes to 16 and 24 breakpoints
    e.eg0_values[n % 20 + 1] = 0;
    e.velocity = block % 128 < 64 ? 1.0f : 0.0f;
    send(e);
    render();
  }
  EXPECT_EQ(render_allocs, 0);
}

TEST_F(Render, DiagnosticsOfTheAudioThreadWaitForAnotherThread) {
  uvo_event e = uvo_event_default();
  e.tempo = -1;
  send(e);
  render();
  EXPECT_EQ(captured(), "") << "nothing printed from inside the render";
  EXPECT_EQ(diagnostics(), "bad tempo -1.000000 ignored\n");
}

// ---------------------------------------------------------------------------
// Filters run several oscillators at a time, the oscillators held until their
// lanes are full. A render hook that declines every block turns the holding
// off (each oscillator is then rendered, filtered and mixed in turn), so the
// output with and without it must be the same to the bit: patches whose
// voices are a silent head filtering its chain, a saw with a chain after its
// filter and FM, lone filtered oscillators beside them, notes held, released
// and stopping.

bool decline(uint16_t, int32_t*, uint16_t) { return false; }

struct Held {
  const char* name;
  std::vector<const char*> start, later;  // messages before the first block and after the 24th
};

class HeldFilters : public Engine, public ::testing::WithParamInterface<Held> {
 protected:
  std::vector<int16_t> run(bool one_by_one) {
    if (one_by_one)
      start([](uvo_config& c) { c.osc_render_hook = decline; });
    else
      start();
    std::vector<int16_t> out;
    for (const char* m : GetParam().start) uvo_add_message(m);
    for (int b = 0; b < 120; b++) {
      if (b == 24)
        for (const char* m : GetParam().later) uvo_add_message(m);
      const int16_t* block = uvo_render_block();
      out.insert(out.end(), block, block + 2 * UVO_BLOCK_FRAMES);
    }
    return out;
  }
};

TEST_P(HeldFilters, GiveWhatOneByOneGives) {
  std::vector<int16_t> held = run(false), alone = run(true);
  ASSERT_EQ(held.size(), alone.size());
  int32_t loudest = 0;
  for (size_t i = 0; i < held.size(); i++) {
    ASSERT_EQ(held[i], alone[i]) << "frame " << i / 2;
    loudest = std::max(loudest, std::abs((int32_t)held[i]));
  }
  EXPECT_GT(loudest, 1000) << "the script sounds";
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, HeldFilters,
    ::testing::Values(
        Held{"silent_heads", {"i1iv12K0", "i1n40l0.8", "i1n43l0.8", "i1n47l0.8", "i1n52l0.6", "i1n55l0.7",
                              "i1n59l0.8", "i1n64l0.9", "i1n67l0.5", "i1n71l0.8", "i1n74l0.8"},
             {"i1n43l0", "i1n59l0", "i1n71l0"}},
        Held{"chains_after_the_filter", {"i1iv12K257", "i1n36l1", "i1n40l1", "i1n43l0.7", "i1n47l1",
                                         "i1n52l1", "i1n55l0.4", "i1n59l1", "i1n64l1", "i1n67l1"},
             {"i1n36l0", "i1n52l0", "i1n64l0", "i1n76l1"}},
        Held{"patches_fm_and_lone_oscillators",
             {"i1iv6K0", "i2iv6K257", "i3iv4K133", "i1n48l1", "i2n50l1", "i3n60l1", "i1n55l1", "i2n62l1",
              "v200w3n45a0.2G1F600R3l1", "v201w1n52a0.2G4F900R2l1", "v202w2n57a0.2G3F300l1",
              "v203w0n64a0.3G5F1000R4l1", "v204w3n38a8G4F200R40l1"},
             {"i1n48l0", "i2n50l0", "v201l0", "v204l0", "i3n64l1"}},
        // FM voices whose feedback operators run in lanes (more than a set of lanes, into a
        // bus and into the block, and between them voices whose algorithm cannot), some
        // released until they stop.
        Held{"fm_lanes", {"i1iv20K133", "i2iv3K141", "i3iv6K145", "i1n40l0.8", "i1n43l1", "i1n47l0.6",
                          "i1n50l1", "i1n52l1", "i1n55l0.9", "i1n59l1", "i1n62l1", "i1n64l0.7", "i1n67l1",
                          "i1n69l1", "i1n71l0.5", "i1n72l1", "i1n74l1", "i1n76l0.8", "i1n79l1", "i1n81l1",
                          "i1n83l1",
                          "i2n50l1", "i2n57l1", "i3n45l1", "i3n52l0.6", "i3n59l1", "i3n64l1", "i4iv4K132",
                          "i4n48l1", "i4n55l0.7", "i4n60l1"},
             {"i1n40l0", "i1n47l0", "i1n62l0", "i3n52l0", "i3n45l0", "i1n88l1", "i4n55l0"}},
        // Raw algorithms: two sharing their operators and their modulation source, so not in
        // lanes together; two whose operators each read a noise of their own (one in the
        // carrier, one in the feedback operator), whose draws must come in their order; one
        // whose only carrier is its feedback operator, whose peak keeps it sounding through
        // its release; one whose feedback operator (its fifth slot) is in others too,
        // stepped and read there first.
        Held{"fm_raw_algorithms",
             {"v201w4a1f4.833", "v202a0.3,0,0,1,0,0A0,0,6,1,35,0.21,2774,0.041,192,0L201I2",
              "v203a0.5,0,0,1,0,0L201I1", "v204a1,0,0,1,0,0I3",
              "v200w8a1,0,1,0,0,0b0.05L201O202,204,203,204o5n60l1", "v206w8a1,0,1,0,0,0b0.3O202,204o5n67l1",
              "v211a0.4,0,0,1,0,0I1", "v213w5a1f5000", "v212a1,0,0,1,0,0.3L213I2",
              "v210w8a1,0,1,0,0,0b0.5O211,212o5n52l1", "v217w5a1f5000", "v216a0.4,0,0,1,0,0.3L217I1",
              "v218a1,0,0,1,0,0I2", "v215w8a1,0,1,0,0,0b2O216,218o5n72l1",
              "v221a1,0,0,1,0,0A0,0,6,1,35,0.21,2774,0.041,300,0I1", "v220w8a1,0,1,0,0,0b0.2O221o32n64l1",
              "v226a0.7,0,0,1,0,0I1", "v227a1,0,0,1,0,0I2",
              "v225w8a1,0,1,0,0,0b0.4O226,226,226,227,226,227o2n57l1"},
             {"v200l0", "v215n74", "v220l0"}}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
