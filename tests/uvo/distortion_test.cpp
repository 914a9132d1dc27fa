// Distortion (clip, fold, crush, their mix and peaks) and the bus EQ.
#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

// What the crush stage carries from one call to the next. view() hands out pointers into this
// object, so it must outlive the dist_state, and it lists the counter before the integrator,
// unlike the declarations.
struct DistState {
  int32_t held = 0, integrator = 0;
  uint16_t counter = 0;
  dist_state view() { return {&held, &counter, &integrator}; }
};

// One stage over a constant input: the first output sample.
float distorted(uint8_t flags, float x, float drive, float mix = 1) {
  int32_t block[64];
  std::fill(block, block + 64, s823(x));
  // The 16 and the 1 after the drive are the crush stage's bit depth and hold length. They have no
  // effect on the shapes below, none of which turns that stage on.
  dist_params p{flags, drive, 16, 1, mix};
  DistState s;
  dist_state v = s.view();
  distortion(block, 64, &p, &v);
  return s823_to_float(block[0]);
}

struct Shape {
  const char* name;
  uint8_t flags;
  float x, drive, mix;
  float want;
};

class DistortionShape : public ::testing::TestWithParam<Shape> {};

TEST_P(DistortionShape, FollowsItsCurve) {
  const Shape& c = GetParam();
  EXPECT_NEAR(distorted(c.flags, c.x, c.drive, c.mix), c.want, 2e-3);
}

// Clip gives x - x^3/3 of the driven input and stays at 2/3 from 1.0 upwards: 0.25 x 4 = 1 reaches
// it. Fold is a triangle of period 4: 0.6 x 3 = 1.8 comes back as 2 - 1.8 = 0.2, 3 gives -1 and 5
// gives 1. The mix blends in the undriven input, so half of 2.0 plus half of 2/3 makes 1.333, and
// a mix of 0 ignores the drive of 8.
INSTANTIATE_TEST_SUITE_P(
    Stages, DistortionShape,
    ::testing::Values(
        Shape{"clip_small_is_nearly_linear", DIST_CLIP, 0.1f, 1, 1, 0.1f - 0.001f / 3},
        Shape{"clip_half", DIST_CLIP, 0.5f, 1, 1, 0.5f - 0.125f / 3},
        Shape{"clip_limits_at_two_thirds", DIST_CLIP, 2.0f, 1, 1, 2.0f / 3},
        Shape{"clip_drive_reaches_the_limit", DIST_CLIP, 0.25f, 4, 1, 2.0f / 3},
        Shape{"clip_negative", DIST_CLIP, -0.5f, 1, 1, -(0.5f - 0.125f / 3)},
        Shape{"clip_half_mix", DIST_CLIP, 2.0f, 1, 0.5f, 0.5f * 2 + 0.5f * 2.0f / 3},
        Shape{"clip_dry", DIST_CLIP, 0.7f, 8, 0, 0.7f},
        Shape{"fold_below_one_passes", DIST_FOLD, 0.5f, 1, 1, 0.5f},
        Shape{"fold_folds_back_above_one", DIST_FOLD, 0.6f, 3, 1, 0.2f},
        Shape{"fold_drive_three_turns_full_scale_over", DIST_FOLD, 1.0f, 3, 1, -1.0f},
        Shape{"fold_period_four", DIST_FOLD, 1.0f, 5, 1, 1.0f},
        Shape{"fold_negative", DIST_FOLD, -1.0f, 3, 1, 1.0f},
        Shape{"no_stage_leaves_it", 0, 0.3f, 16, 1, 0.3f}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(Distortion, FoldOfAFullScaleSineTurnsItsPeaksOver) {
  int32_t block[256];
  for (int k = 0; k < 256; k++) block[k] = s823(sinf(2 * (float)M_PI * k / 256));
  dist_params p{DIST_FOLD, 3, 16, 1, 1};
  DistState s;
  dist_state v = s.view();
  distortion(block, 256, &p, &v);
  EXPECT_NEAR(s823_to_float(block[64]), -1.0, 1e-3) << "the crest, driven to 3.0, folds to -1.0";
  EXPECT_NEAR(s823_to_float(block[192]), 1.0, 1e-3);
  // The sine passes 1/3 near sample 14, where 0.337 x 3 = 1.011 folds to 0.989. No sample lands
  // exactly on 1.0, hence the bound of 0.98.
  EXPECT_GT(s823_to_float(*std::max_element(block, block + 64)), 0.98) << "where it is driven to 1.0";
}

TEST(Distortion, CrushHoldsQuantisedStepsAndLeaksBetweenThem) {
  int32_t block[64];
  for (int k = 0; k < 64; k++) block[k] = s823(0.2f + 0.01f * k);  // a slow ramp
  dist_params p{DIST_CRUSH, 1, 8, 4, 1};
  DistState s;
  dist_state v = s.view();
  std::vector<int32_t> held;
  // Follow the held value sample by sample.
  for (int k = 0; k < 64; k++) {
    int32_t one = block[k];
    // Fed one sample per call, so the hold counter and the held value must survive in the state
    // between calls.
    distortion(&one, 1, &p, &v);
    held.push_back(s.held);
    block[k] = one;
  }
  for (int k = 0; k < 64; k++) {
    // With 23 fraction bits, a step of 2^-7 is 2^(23 - 7) = 2^16.
    EXPECT_EQ(held[k] % (1 << 16), 0) << "steps of 2^-7: " << k;
    // Every fourth sample takes a new value, so it has no held neighbour to be compared with.
    if (k % 4 == 0) continue;
    EXPECT_EQ(held[k], held[k - 1]) << "held for 4 samples: " << k;
    EXPECT_LT(block[k], block[k - 1]) << "drifts towards 0 while held: " << k;
  }
  // In four samples the ramp climbs 0.04, several steps of 1/128, so the next held value must
  // differ.
  EXPECT_NE(held[4], held[0]);
}

TEST(Distortion, PeakIsTheLastStagesAndZeroWithoutStages) {
  int32_t block[64];
  std::fill(block, block + 64, s823(0.5f));
  dist_params p{DIST_CLIP | DIST_FOLD, 3, 16, 1, 1};
  DistState s;
  dist_state v = s.view();
  int32_t peak = distortion(block, 64, &p, &v);
  // The input is constant, so one sample stands for the whole block.
  EXPECT_EQ(peak, std::abs(block[0]));
  p.flags = 0;
  EXPECT_EQ(distortion(block, 64, &p, &v), 0);
}

// Whatever the drive, a fully wet stage stays within its own range.
TEST(Distortion, ExtremeDrivesStayWithinTheStagesRange) {
  const float drives[] = {1e30f, -1e30f, INFINITY, NAN, 0, 16};
  const int32_t inputs[] = {INT32_MAX, INT32_MIN, 0x3FFFFFF, -1, 0, 12345678};
  // The limits follow from the curves: 2/3 for clip and 1 for fold. The chain of all three ends in
  // crush, so it gets crush's limit of 2.
  const struct { uint8_t flags; float limit; } stages[] = {
      {DIST_CLIP, 2.0f / 3}, {DIST_FOLD, 1}, {DIST_CRUSH, 2}, {DIST_CLIP | DIST_FOLD | DIST_CRUSH, 2}};
  for (auto stage : stages) {
    for (float drive : drives) {
      int32_t block[64];
      for (int k = 0; k < 64; k++) block[k] = inputs[k % 6];
      // The hold of 1024 is longer than the block, and the depth is a single bit. Fresh state for
      // each drive keeps a bad value from one case out of the next.
      dist_params p{stage.flags, drive, 1, 1024, 1};
      DistState s;
      dist_state v = s.view();
      distortion(block, 64, &p, &v);
      for (int32_t x : block) ASSERT_LE(fabsf(s823_to_float(x)), stage.limit + 1e-3f) << drive;
    }
  }
}

// ---------------------------------------------------------------------------
// Through the engine: the oscillator and bus forms.

class EngineDistortion : public Engine {};

TEST_F(EngineDistortion, BusDistortionLimitsTheBusFirst) {
  int32_t stereo[128];
  std::fill(stereo, stereo + 128, INT32_MAX);
  bus_state& bus = uvo_engine.buses[0];
  bus.dist_flags = DIST_FOLD;
  bus.dist_drive = 1;
  bus.dist_mix = 0;  // dry: what comes out is the limited input
  bus_distortion(0, stereo);
  // INT32_MAX is just under 256.0 in this format, so 8.0 is the limiter's ceiling and not the
  // input's own level.
  EXPECT_NEAR(s823_to_float(stereo[0]), 8.0, 1e-3);
  EXPECT_NEAR(s823_to_float(stereo[127]), 8.0, 1e-3);
}

TEST_F(EngineDistortion, OscillatorDriveFollowsItsCoefficientsInLog2) {
  uvo_event e = osc_event(0);
  e.wave = SINE;
  e.freq_coefs[0] = 441;
  e.dist_clip = 1;
  e.dist_drive_coefs[0] = 4;  // a ratio of 4
  e.velocity = 1;
  send(e);
  render(2);
  EXPECT_FLOAT_EQ(mod(0)->dist_drive, 4.0f);
  EXPECT_EQ(osc(0)->dist_flags, DIST_CLIP);
}

// ---------------------------------------------------------------------------
// EQ

class Eq : public Engine {
 protected:
  // Steady-state level of a sine at `freq` through bus 0's EQ, in dB.
  double gain_db(float freq) {
    double in = 0, out = 0;
    // The first 100 blocks only let the filters settle. The other 100 are measured: 6400 samples,
    // or about 14 periods at 100 Hz.
    for (int b = 0; b < 200; b++) {
      int32_t stereo[128];
      for (int k = 0; k < 64; k++) {
        // The phase runs on from the absolute sample number, so the sine has no jumps at block
        // edges that would add other frequencies.
        float x = 0.25f * sinf(2 * (float)M_PI * freq * (float)(b * 64 + k) / 44100.0f);
        stereo[k] = stereo[64 + k] = s823(x);
      }
      // The input is summed before eq_process overwrites the buffer in place, and only the first
      // 64 samples, one channel, are measured.
      if (b >= 100)
        for (int k = 0; k < 64; k++) in += (double)stereo[k] * stereo[k];
      eq_process(0, stereo);
      if (b >= 100)
        for (int k = 0; k < 64; k++) out += (double)stereo[k] * stereo[k];
    }
    // These are sums of squares, so the factor is 10 and not 20: doubling the amplitude gives a
    // ratio of 4, or 6.02 dB.
    return 10 * log10(out / in);
  }
  void gains(float low_db, float mid_db, float high_db) {
    uvo_event e = uvo_event_default();
    e.eq[0] = low_db;
    e.eq[1] = mid_db;
    e.eq[2] = high_db;
    send(e);
    // One block is rendered so that the sent gains have reached the bus state before a test looks
    // at it.
    render();
  }
};

struct EqRun {
  const char* name;
  float gains[3];
  bool runs;
};

class EqActive : public Eq, public ::testing::WithParamInterface<EqRun> {};

TEST_P(EqActive, RunsOnlyWhenAGainDiffersFromOne) {
  const EqRun& c = GetParam();
  gains(c.gains[0], c.gains[1], c.gains[2]);
  EXPECT_EQ(eq_is_active(&uvo_engine.buses[0]), c.runs);
}

// 0 dB is a gain of exactly 1. 0.0087 dB is about 1.001, which must already be enough to make the
// EQ run.
INSTANTIATE_TEST_SUITE_P(Gains, EqActive,
                         ::testing::Values(EqRun{"flat_is_skipped", {0, 0, 0}, false},
                                           EqRun{"a_hair_of_high_runs", {0, 0, 0.0087f}, true},
                                           EqRun{"low_cut", {-12, 0, 0}, true}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Eq, AFlatEqLeavesTheBusAsItIs) {
  uvo_event e = osc_event(0);
  e.wave = SAW_UP;
  e.freq_coefs[0] = 220;
  e.velocity = 1;
  send(e);
  render(3);
  std::vector<int32_t> before(uvo_engine.mix, uvo_engine.mix + 128);
  int32_t copy[128];
  std::copy(before.begin(), before.end(), copy);
  // The finished mix is put through bus 0's effects once more. With everything flat it has to come
  // back identical to the bit, not merely close.
  bus_effects_process(0, copy);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), copy));
}

struct EqResponse {
  const char* name;
  float gains[3];
  float freq;
  double db;
};

class EqShape : public Eq, public ::testing::WithParamInterface<EqResponse> {};

TEST_P(EqShape, BandGainsShapeTheResponse) {
  const EqResponse& c = GetParam();
  gains(c.gains[0], c.gains[1], c.gains[2]);
  EXPECT_NEAR(gain_db(c.freq), c.db, 0.5);
}

// The levels are those of the whole EQ, not of one band: a cut of -60 dB gives only -28 at 100 Hz
// and -14.6 at 2500 Hz. The nearly flat rows ask for 0.01 dB because a flat EQ would be skipped.
INSTANTIATE_TEST_SUITE_P(
    Bands, EqShape,
    ::testing::Values(EqResponse{"nearly_flat_low", {0, 0, 0.01f}, 100, 0},
                      EqResponse{"nearly_flat_1200hz_no_scoop", {0, 0, 0.01f}, 1200, -0.6},
                      EqResponse{"nearly_flat_mid", {0, 0, 0.01f}, 2500, 1.5},
                      EqResponse{"nearly_flat_high", {0, 0, 0.01f}, 12000, 0.6},
                      EqResponse{"low_boost_at_100hz", {12, 0, 0}, 100, 12},
                      EqResponse{"low_boost_spares_12khz", {12, 0, 0}, 12000, 0.5},
                      EqResponse{"low_cut_at_100hz", {-60, 0, 0}, 100, -28},
                      EqResponse{"mid_boost_at_2500hz", {0, 12, 0}, 2500, 12.4},
                      EqResponse{"mid_cut_at_2500hz", {0, -60, 0}, 2500, -14.6},
                      EqResponse{"high_cut_at_15khz", {0, 0, -20}, 15000, -15.8},
                      EqResponse{"high_cut_spares_100hz", {0, 0, -20}, 100, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

// After extreme gains on a full-scale input, a sane EQ on silence dies away.
TEST_F(Eq, ExtremeGainsLeaveNothingBehind) {
  for (float db : {1000.0f, -1000.0f, INFINITY, -INFINITY}) {
    gains(db, db, db);
    int32_t stereo[128];
    for (int b = 0; b < 20; b++) {
      // Swinging between both extremes from block to block drives the filter state as hard as the
      // format allows.
      std::fill(stereo, stereo + 128, b % 2 ? INT32_MAX : INT32_MIN);
      eq_process(0, stereo);
    }
    // The small high gain keeps the EQ from counting as flat while the silence runs through it.
    gains(0, 0, 0.01f);
    for (int b = 0; b < 100; b++) {
      std::fill(stereo, stereo + 128, 0);
      eq_process(0, stereo);
    }
    // One ten-thousandth of full scale is -80 dB, to be reached after 100 silent blocks, about 145
    // ms.
    for (int32_t x : stereo) ASSERT_LE(std::abs(x), S823_ONE / 10000) << db;
  }
}

}  // namespace
