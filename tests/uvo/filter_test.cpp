// Oscillator filters: the coefficient makers' clamps, polarity, the peak
// each type reports, resets, idle filters, unknown types, the phaser's
// feedback range, and states that stay sane under extreme settings.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "deltas.h"
#include "dsp.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

using maker = void (*)(biquad_coefs*, float, float);

bool same(const biquad_coefs& a, const biquad_coefs& b) {
  return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

struct Clamp {
  const char* name;
  maker make;
  float fc, q;            // asked for
  float want_fc, want_q;  // what the maker must use
};

class CoefficientClamp : public ::testing::TestWithParam<Clamp> {};

TEST_P(CoefficientClamp, MatchesTheClampedRequest) {
  const Clamp& c = GetParam();
  biquad_coefs got, want;
  c.make(&got, c.fc, c.q);
  c.make(&want, c.want_fc, c.want_q);
  EXPECT_TRUE(same(got, want));
}

const float k10Hz = 10.0f / 44100.0f;

INSTANTIATE_TEST_SUITE_P(
    Requests, CoefficientClamp,
    ::testing::Values(
        Clamp{"lpf_10hz_raised_to_about_70hz", lpf_coefs, k10Hz, 0.7f, 0.0015915494f, 0.7f},
        Clamp{"lpf_resonance_raised_to_0_51", lpf_coefs, 0.01f, 0.2f, 0.01f, 0.51f},
        Clamp{"lpf_cutoff_above_0_45", lpf_coefs, 0.7f, 2, 0.45f, 2},
        Clamp{"lpf_nan_cutoff_takes_the_lowest", lpf_coefs, NAN, 2, 0.0015915494f, 2},
        Clamp{"lpf_nan_resonance", lpf_coefs, 0.01f, NAN, 0.01f, 0.51f},
        Clamp{"lpf_infinite_resonance", lpf_coefs, 0.01f, INFINITY, 0.01f, FILTER_MAX_Q},
        Clamp{"lpf_huge_resonance", lpf_coefs, 0.01f, 1e30f, 0.01f, FILTER_MAX_Q},
        Clamp{"hpf_keeps_low_resonance", hpf_coefs, 0.01f, 0.2f, 0.01f, 0.2f},
        Clamp{"hpf_resonance_floor", hpf_coefs, 0.01f, -5, 0.01f, 0.0001f},
        Clamp{"hpf_cutoff_above_0_45", hpf_coefs, INFINITY, 1, 0.45f, 1},
        Clamp{"bpf_negative_cutoff", bpf_coefs, -1, 1, FILTER_MIN_FC, 1},
        Clamp{"notch_huge_resonance", notch_coefs, 0.1f, 1e9f, 0.1f, FILTER_MAX_Q}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(CoefficientClampDiffers, HpfResonanceBelowHalfIsNotRaised) {
  biquad_coefs a, b;
  hpf_coefs(&a, 0.01f, 0.2f);
  hpf_coefs(&b, 0.01f, 0.51f);
  EXPECT_FALSE(same(a, b));
}

// ---------------------------------------------------------------------------

// A step of `level` through n blocks of a filter; the last sample.
int32_t step_response(int type, float level, int blocks) {
  biquad_coefs c;
  lpf_coefs(&c, 0.01f, 0.7f);
  int32_t state[8] = {};
  int32_t block[64];
  for (int b = 0; b < blocks; b++) {
    std::fill(block, block + 64, s823(level));
    if (type == FILTER_LPF24)
      lpf24_process(block, 64, &c, state);
    else
      biquad_process(block, 64, &c, state);
  }
  return block[63];
}

TEST(LowPass, OneSectionInvertsAndTheCascadeDoesNot) {
  EXPECT_NEAR(s823_to_float(step_response(FILTER_LPF, 0.5f, 50)), -0.5, 1e-3);
  EXPECT_NEAR(s823_to_float(step_response(FILTER_LPF24, 0.5f, 50)), 0.5, 1e-3);
}

// ---------------------------------------------------------------------------
// Through the engine

std::vector<int32_t> blocks_of_0;  // oscillator 0's filtered blocks
bool keep_blocks(uint16_t osc, int32_t* block, uint16_t n) {
  if (osc == 0) blocks_of_0.insert(blocks_of_0.end(), block, block + n);
  return false;
}

class Filters : public Engine {
 protected:
  void SetUp() override {
    start([](uvo_config& c) { c.osc_render_hook = keep_blocks; });
    blocks_of_0.clear();
  }
  // A saw note on oscillator 0 through a filter.
  void note(uint8_t type, float freq, float cutoff, float q, float velocity = 1) {
    uvo_event e = osc_event(0);
    e.wave = SAW_UP;
    e.freq_coefs[0] = freq;
    e.filter_type = type;
    e.filter_freq_coefs[0] = cutoff;
    e.resonance = q;
    e.velocity = velocity;
    send(e);
  }
  int32_t last_block_peak() {
    int32_t m = 0;
    for (size_t k = blocks_of_0.size() - 64; k < blocks_of_0.size(); k++)
      m = std::max(m, std::abs(blocks_of_0[k]));
    return m;
  }
};

TEST_F(Filters, ATypeChangeClearsTheState) {
  note(FILTER_LPF, 220, 1000, 2);
  render(4);
  ASSERT_NE(osc(0)->render.filter[2], 0);
  uvo_event e = osc_event(0);
  e.filter_type = FILTER_LPF;  // the same type keeps it
  send(e);
  apply_due_deltas();
  EXPECT_NE(osc(0)->render.filter[2], 0);
  e.filter_type = FILTER_HPF;
  send(e);
  apply_due_deltas();
  for (int i = 0; i < 8; i++) EXPECT_EQ(osc(0)->render.filter[i], 0) << i;
}

// A block's coefficients are those of the last block only while the type,
// cut-off and resonance stay: a change of any one mid-note is heard in the
// next blocks, whether the oscillator renders alone (the hook is set) or with
// the held filter lanes (it is not; its output block is measured then).
struct CoefficientChange {
  const char* name;
  float cutoff_before;
  uint8_t type;
  float cutoff, q;
};

class CoefficientChanges : public Filters, public ::testing::WithParamInterface<CoefficientChange> {};

TEST_P(CoefficientChanges, AreHeardInTheNextBlock) {
  const CoefficientChange& c = GetParam();
  for (bool held : {false, true}) {
    if (held) start();
    auto peak_of_next = [&](int blocks) {
      int32_t m = 0;
      for (int b = 0; b < blocks; b++) {
        const int16_t* out = uvo_render_block();
        m = 0;
        for (int k = 0; k < 2 * UVO_BLOCK_FRAMES; k++) m = std::max(m, std::abs((int32_t)out[k]));
      }
      return held ? m : last_block_peak();
    };
    note(FILTER_LPF, 1000, c.cutoff_before, 0.7f);
    int32_t before = peak_of_next(20);
    uvo_event e = osc_event(0);
    e.filter_type = c.type;
    e.filter_freq_coefs[0] = c.cutoff;
    e.resonance = c.q;
    send(e);
    int32_t after = peak_of_next(10);
    EXPECT_GT(after, 4 * before) << (held ? "held" : "alone") << ": " << before << " to " << after;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CoefficientChanges,
    ::testing::Values(CoefficientChange{"type", 100, FILTER_HPF, 100, 0.7f},
                      CoefficientChange{"cutoff", 100, FILTER_LPF, 15000, 0.7f},
                      CoefficientChange{"resonance", 1000, FILTER_LPF, 1000, 30}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct PeakCase {
  const char* name;
  uint8_t type;
  bool stops;  // a released note filtered far below its pitch falls under auto-off
};

class ReportedPeak : public Filters, public ::testing::WithParamInterface<PeakCase> {};

TEST_P(ReportedPeak, DecidesWhetherAFilteredReleaseStops) {
  uvo_event e = osc_event(0);
  e.bp_is_set[0] = 1;
  e.eg0_times[0] = 0;
  e.eg0_values[0] = 1;
  e.eg0_times[1] = 2000;  // a long release
  e.eg0_values[1] = 0;
  send(e);
  note(GetParam().type, 8000, 100, 0.7f);
  render(20);
  note(GetParam().type, 8000, 100, 0.7f, 0);
  render(3);
  EXPECT_EQ(osc(0)->status != SYNTH_AUDIBLE, GetParam().stops);
}

INSTANTIATE_TEST_SUITE_P(Types, ReportedPeak,
                         ::testing::Values(PeakCase{"lpf24_reports_the_filtered_peak", FILTER_LPF24, true},
                                           PeakCase{"lpf_reports_the_input_peak", FILTER_LPF, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Filters, AnIdleFilterCostsNothing) {
  ASSERT_TRUE(ensure_osc(3));
  osc(3)->filtype = 9;  // not even the unknown type is looked at
  int32_t block[64] = {};
  EXPECT_EQ(filter_process(block, 3, 0), 0);
  EXPECT_EQ(diagnostics(), "");
  for (int32_t v : block) ASSERT_EQ(v, 0);
}

TEST_F(Filters, AnUnknownTypeLeavesTheBlockAndSaysSoEachBlock) {
  note(9, 220, 1000, 2);
  render(3);
  EXPECT_EQ(diagnostics(), "Unrecognized filter type 9\nUnrecognized filter type 9\n"
                           "Unrecognized filter type 9\n");
  EXPECT_GT(last_block_peak(), 0x400000) << "the saw passes unfiltered";
}

// ---------------------------------------------------------------------------
// The phaser's feedback runs from 0 at resonance 0.51 to 0.85 at 8.

std::vector<int32_t> phaser_impulse(float q) {
  int32_t state[8] = {}, fb = 0;
  std::vector<int32_t> out;
  for (int b = 0; b < 8; b++) {
    int32_t block[64] = {};
    if (b == 0) block[0] = S823_ONE / 2;
    phaser_process(block, 64, 0.02f, q, state, &fb);
    out.insert(out.end(), block, block + 64);
  }
  return out;
}

TEST(Phaser, FeedbackIsLimitedToItsRange) {
  EXPECT_EQ(phaser_impulse(0.51f), phaser_impulse(0.1f)) << "no feedback at 0.51";
  EXPECT_EQ(phaser_impulse(8.0f), phaser_impulse(50.0f)) << "0.85 from 8 up";
  EXPECT_NE(phaser_impulse(4.0f), phaser_impulse(0.51f));
  EXPECT_NE(phaser_impulse(4.0f), phaser_impulse(8.0f));
}

// ---------------------------------------------------------------------------
// A block run as a whole gives what its frames give one call at a time, both
// where the output stays inside +-128.0 and where the limit is reached
// part-way (the whole-block run is then taken again from its input).

struct Split {
  const char* name;
  maker make;
  bool cascade;  // the 24 dB low-pass
  float fc, q, level;
};

class SplitBlock : public ::testing::TestWithParam<Split> {};

TEST_P(SplitBlock, EqualsFrameByFrame) {
  const Split& c = GetParam();
  biquad_coefs k;
  c.make(&k, c.fc, c.q);
  int32_t whole[8][UVO_BLOCK_FRAMES], frames[8][UVO_BLOCK_FRAMES];
  for (int b = 0; b < 8; b++)
    for (int i = 0; i < UVO_BLOCK_FRAMES; i++)  // a square wave of 32 frames a cycle
      whole[b][i] = frames[b][i] = (int32_t)(c.level * S823_ONE) * (i % 32 < 16 ? 1 : -1);
  int32_t s1[8] = {}, s2[8] = {};
  bool limited = false;
  for (int b = 0; b < 8; b++) {
    int32_t p1 = 0, p2 = 0;
    if (c.cascade) {
      p1 = lpf24_process(whole[b], UVO_BLOCK_FRAMES, &k, s1);
      for (int i = 0; i < UVO_BLOCK_FRAMES; i++) p2 = std::max(p2, lpf24_process(&frames[b][i], 1, &k, s2));
    } else {
      biquad_process(whole[b], UVO_BLOCK_FRAMES, &k, s1);
      for (int i = 0; i < UVO_BLOCK_FRAMES; i++) biquad_process(&frames[b][i], 1, &k, s2);
    }
    EXPECT_EQ(p1, p2) << "block " << b;
    for (int i = 0; i < UVO_BLOCK_FRAMES; i++) {
      ASSERT_EQ(whole[b][i], frames[b][i]) << "block " << b << " frame " << i;
      limited = limited || std::abs((int64_t)whole[b][i]) == 128 * (int64_t)S823_ONE - 1;
    }
  }
  for (int i = 0; i < 8; i++) EXPECT_EQ(s1[i], s2[i]) << "state word " << i;
  EXPECT_EQ(limited, c.level > 1) << "the louder cases reach the limit";
}

INSTANTIATE_TEST_SUITE_P(
    Types, SplitBlock,
    ::testing::Values(Split{"lpf24_quiet", lpf_coefs, true, 0.01f, 4, 0.5f},
                      Split{"lpf24_limited", lpf_coefs, true, 1.0f / 32, 40, 100},
                      Split{"lpf_quiet", lpf_coefs, false, 0.02f, 2, 0.5f},
                      Split{"lpf_limited", lpf_coefs, false, 1.0f / 32, 40, 100},
                      Split{"bpf_limited", bpf_coefs, false, 1.0f / 32, 40, 100},
                      Split{"hpf_limited", hpf_coefs, false, 1.0f / 32, 40, 100},
                      Split{"notch_quiet", notch_coefs, false, 0.05f, 1, 0.5f}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ---------------------------------------------------------------------------
// Several oscillators' filters run at once give, lane by lane, what each
// gives alone: blocks, state words and peaks, over blocks that carry their
// state on, with quiet lanes beside lanes that reach the limit, lanes of their
// own cut-off and resonance, 24 dB low-passes beside biquads of each type, and
// a lane whose coefficients are too big for the shared arithmetic.

struct Lanes {
  const char* name;
  int n;
  unsigned loud;      // lanes driven past the limit, as bits
  bool odd_coefs;     // lane 0's a1 at the top of its range
  unsigned biquads;   // lanes of one biquad section (low, band, high-pass and notch in turn), as bits
};

class LaneFilters : public ::testing::TestWithParam<Lanes> {};

TEST_P(LaneFilters, EachLaneEqualsItsOwnRun) {
  const Lanes& c = GetParam();
  int32_t blocks[FILTER_LANES][UVO_BLOCK_FRAMES], alone[FILTER_LANES][UVO_BLOCK_FRAMES];
  int32_t state[FILTER_LANES][8] = {}, alone_state[FILTER_LANES][8] = {};
  biquad_coefs k[FILTER_LANES];
  void (*const makers[])(biquad_coefs*, float, float) = {lpf_coefs, bpf_coefs, hpf_coefs, notch_coefs};
  for (int j = 0; j < c.n; j++)
    makers[(c.biquads >> j & 1) ? j % 4 : 0](&k[j], 0.02f + 0.01f * (float)j, 1 + 2.0f * (float)(j % 3));
  if (c.odd_coefs) k[0].a1 = INT32_MAX;
  bool limited = false;
  for (int b = 0; b < 6; b++) {
    filter_lane lanes[FILTER_LANES];
    for (int j = 0; j < c.n; j++) {
      const float level = (c.loud >> j & 1) ? 200 : 0.3f + 0.05f * (float)j;
      const int period = 96 + 16 * j;
      for (int i = 0; i < UVO_BLOCK_FRAMES; i++)  // square waves, silence in the last block
        blocks[j][i] = alone[j][i] =
            b == 5 ? 0 : (int32_t)(level * S823_ONE) * (((b * UVO_BLOCK_FRAMES + i) % period) < period / 2 ? 1 : -1);
      lanes[j] = {blocks[j], k[j], state[j], -1, (uint8_t)((c.biquads >> j & 1) ? 1 : 2)};
    }
    filter_process_lanes(lanes, c.n);
    for (int j = 0; j < c.n; j++) {
      int32_t peak = -1;
      if (c.biquads >> j & 1)
        biquad_process(alone[j], UVO_BLOCK_FRAMES, &k[j], alone_state[j]);
      else
        peak = lpf24_process(alone[j], UVO_BLOCK_FRAMES, &k[j], alone_state[j]);
      ASSERT_EQ(lanes[j].peak, peak) << "block " << b << " lane " << j;
      for (int i = 0; i < UVO_BLOCK_FRAMES; i++) {
        ASSERT_EQ(blocks[j][i], alone[j][i]) << "block " << b << " lane " << j << " frame " << i;
        limited = limited || std::abs((int64_t)blocks[j][i]) == 128 * (int64_t)S823_ONE - 1;
      }
      for (int w = 0; w < 8; w++) ASSERT_EQ(state[j][w], alone_state[j][w]) << "lane " << j << " word " << w;
    }
  }
  EXPECT_EQ(limited, c.loud != 0) << "the loud lanes reach the limit";
}

INSTANTIATE_TEST_SUITE_P(
    Sets, LaneFilters,
    ::testing::Values(Lanes{"one_quiet", 1, 0, false, 0}, Lanes{"one_loud", 1, 1, false, 0},
                      Lanes{"three_middle_loud", 3, 2, false, 0}, Lanes{"five_last_loud", 5, 0x10, false, 0},
                      Lanes{"seven_quiet", 7, 0, false, 0},
                      Lanes{"eight_quiet", FILTER_LANES, 0, false, 0},
                      Lanes{"eight_two_loud", FILTER_LANES, 0x81, false, 0},
                      Lanes{"eight_big_coefficients", FILTER_LANES, 0x10, true, 0},
                      Lanes{"one_biquad_loud", 1, 1, false, 1},
                      Lanes{"eight_biquads_two_loud", FILTER_LANES, 0x24, false, 0xFF},
                      Lanes{"eight_biquads_big_coefficients", FILTER_LANES, 1, true, 0xFF},
                      Lanes{"mixed_kinds_loud", FILTER_LANES, 0x42, false, 0x5A}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ---------------------------------------------------------------------------
// The lanes' arithmetic holds to outputs within +-64.0, half the limit: a
// lane beyond that, or a cascade whose kept u1 and u2 lie beyond it, runs
// alone, and each lane still gives what it gives alone.

struct LaneRange {
  const char* name;
  float level;     // of the input's square wave; 0: silence
  int32_t kept_u;  // u1 and u2 at the start
  float peak_lo, peak_hi;  // where the first block's peak lies
};

class LaneRanges : public ::testing::TestWithParam<LaneRange> {};

TEST_P(LaneRanges, EachLaneEqualsItsOwnRun) {
  const LaneRange& c = GetParam();
  const biquad_coefs k = {S823_ONE / 8, 0, 0, 0, 0};  // no feedback: u is half the input, z a quarter
  int32_t blocks[FILTER_LANES][UVO_BLOCK_FRAMES], alone[FILTER_LANES][UVO_BLOCK_FRAMES];
  int32_t state[FILTER_LANES][8] = {}, alone_state[FILTER_LANES][8] = {};
  for (int j = 0; j < FILTER_LANES; j++)
    for (int w : {4, 5}) state[j][w] = alone_state[j][w] = j % 2 ? 0 : c.kept_u;
  for (int b = 0; b < 3; b++) {
    filter_lane lanes[FILTER_LANES];
    for (int j = 0; j < FILTER_LANES; j++) {
      const float level = j % 2 ? 0.5f : c.level;  // the odd lanes quiet beside them
      for (int i = 0; i < UVO_BLOCK_FRAMES; i++)
        blocks[j][i] = alone[j][i] = (int32_t)(level * S823_ONE) * ((b * UVO_BLOCK_FRAMES + i) % 128 < 64 ? 1 : -1);
      lanes[j] = {blocks[j], k, state[j], -1, 2};
    }
    filter_process_lanes(lanes, FILTER_LANES);
    for (int j = 0; j < FILTER_LANES; j++) {
      const int32_t peak = lpf24_process(alone[j], UVO_BLOCK_FRAMES, &k, alone_state[j]);
      if (b == 0 && j == 0) {
        EXPECT_GT(peak, c.peak_lo * S823_ONE);
        EXPECT_LT(peak, c.peak_hi * S823_ONE);
      }
      ASSERT_EQ(lanes[j].peak, peak) << "block " << b << " lane " << j;
      for (int i = 0; i < UVO_BLOCK_FRAMES; i++)
        ASSERT_EQ(blocks[j][i], alone[j][i]) << "block " << b << " lane " << j << " frame " << i;
      for (int w = 0; w < 8; w++) ASSERT_EQ(state[j][w], alone_state[j][w]) << "lane " << j << " word " << w;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaneRanges,
    ::testing::Values(LaneRange{"first_section_between_half_and_the_limit", 200, 0, 32, 64},
                      LaneRange{"kept_u_beyond_half", 0, (1 << 30) - 1, 32, 64},
                      LaneRange{"kept_u_within_half", 0, (1 << 29) - 1, 16, 32}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Coefficients anywhere in and just past the lanes' bound, states and inputs
// from silence to full scale: whatever runs in the lanes and whatever they
// leave out, each lane gives what it gives alone.
TEST(FilterLanes, RandomSettingsEqualTheirOwnRuns) {
  std::mt19937 rng(48);
  auto any = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  const int32_t sizes[] = {S823_ONE, 50 * S823_ONE, 1 << 29, INT32_MAX};
  for (int round = 0; round < 400; round++) {
    int32_t blocks[FILTER_LANES][UVO_BLOCK_FRAMES], alone[FILTER_LANES][UVO_BLOCK_FRAMES];
    int32_t state[FILTER_LANES][8], alone_state[FILTER_LANES][8];
    filter_lane lanes[FILTER_LANES];
    const int n = any(1, FILTER_LANES);
    const bool mixed = round % 4 == 0;
    for (int j = 0; j < n; j++) {
      const int32_t bound = round % 8 == 1 ? 5 * S823_ONE : 4 * S823_ONE;  // now and then past it
      biquad_coefs k = {any(-bound, bound - 1), any(-bound, bound - 1), any(-bound, bound - 1),
                        any(-bound, bound - 1), any(-bound, bound - 1)};
      const int32_t kept = sizes[any(0, 3)] / (any(0, 1) ? 1 : 64), in = sizes[any(0, 3)] / (any(0, 1) ? 1 : 256);
      for (int w = 0; w < 8; w++) state[j][w] = alone_state[j][w] = any(-kept, kept);
      for (int i = 0; i < UVO_BLOCK_FRAMES; i++) blocks[j][i] = alone[j][i] = any(-in, in);
      lanes[j] = {blocks[j], k, state[j], -1, (uint8_t)(mixed && any(0, 1) ? 1 : 2)};
    }
    filter_process_lanes(lanes, n);
    for (int j = 0; j < n; j++) {
      int32_t peak = -1;
      if (lanes[j].sections == 1)
        biquad_process(alone[j], UVO_BLOCK_FRAMES, &lanes[j].c, alone_state[j]);
      else
        peak = lpf24_process(alone[j], UVO_BLOCK_FRAMES, &lanes[j].c, alone_state[j]);
      ASSERT_EQ(lanes[j].peak, peak) << "round " << round << " lane " << j;
      for (int i = 0; i < UVO_BLOCK_FRAMES; i++)
        ASSERT_EQ(blocks[j][i], alone[j][i]) << "round " << round << " lane " << j << " frame " << i;
      for (int w = 0; w < 8; w++) ASSERT_EQ(state[j][w], alone_state[j][w]) << "round " << round << " lane " << j;
    }
  }
}

// ---------------------------------------------------------------------------
// Extreme cut-off and resonance: the state stays within +-128.0 while driven
// and dies away once the input stops, for every type: under the auto-off
// level for the 24 dB low-pass (whose peak decides when a note stops), under
// -40 dB for the others (a degenerate resonance can leave a faint limit
// cycle of the fixed-point arithmetic, which ends with the note).

struct Extreme {
  const char* name;
  uint8_t type;
  float cutoff_hz, q;
};

class ExtremeFilter : public Filters, public ::testing::WithParamInterface<Extreme> {};

TEST_P(ExtremeFilter, NeitherBlowsUpNorSticks) {
  const Extreme& c = GetParam();
  uvo_event e = osc_event(0);
  e.amp_coefs[0] = 16;  // as loud as a renderer gets
  send(e);
  note(c.type, 110, c.cutoff_hz, c.q);
  render(200);
  ASSERT_EQ(osc(0)->status, SYNTH_AUDIBLE);
  for (int32_t v : blocks_of_0) ASSERT_LE(std::abs((int64_t)v), (int64_t)128 * S823_ONE);
  // Silence the oscillator but keep it playing, so only the filter's own ring is heard.
  e = osc_event(0);
  e.amp_coefs[0] = 0;
  send(e);
  blocks_of_0.clear();
  render(8000);  // 11.6 s: a Q of 100 at the lowest cut-off falls by e in 0.45 s
  int32_t floor = c.type == FILTER_LPF24 ? AUTO_OFF_PEAK : S823_ONE / 100;
  EXPECT_LE(last_block_peak(), floor);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ExtremeFilter,
    ::testing::Values(Extreme{"lpf_infinite_q", FILTER_LPF, 1000, INFINITY},
                      Extreme{"lpf_nan_cutoff_nan_q", FILTER_LPF, NAN, NAN},
                      Extreme{"lpf24_huge_q_low_cutoff", FILTER_LPF24, 10, 1e30f},
                      Extreme{"lpf24_huge_q_at_the_cutoff", FILTER_LPF24, 110, 1e30f},
                      Extreme{"lpf24_infinite_cutoff", FILTER_LPF24, INFINITY, 8},
                      Extreme{"bpf_huge_q_at_the_pitch", FILTER_BPF, 110, 1e9f},
                      Extreme{"bpf_tiny_q", FILTER_BPF, 110, 1e-9f},
                      Extreme{"hpf_huge_q_lowest_cutoff", FILTER_HPF, 0.001f, 1e9f},
                      Extreme{"hpf_negative_q", FILTER_HPF, 1000, -3},
                      Extreme{"notch_infinite_q", FILTER_NOTCH, 110, INFINITY},
                      Extreme{"phaser_huge_q", FILTER_PHASER, 110, 1e30f},
                      Extreme{"phaser_nan_cutoff", FILTER_PHASER, NAN, 8}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
