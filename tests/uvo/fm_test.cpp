// The FM algorithm oscillator (wave 8): the algorithm table and its range,
// operators, ratios, feedback, modulation and release.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "deltas.h"
#include "dsp.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

std::vector<int32_t> algo_out;  // oscillator 0's blocks
bool keep_algo(uint16_t osc, int32_t* block, uint16_t n) {
  if (osc == 0) algo_out.insert(algo_out.end(), block, block + n);
  return false;
}

class Fm : public Engine {
 protected:
  void SetUp() override {
    start([](uvo_config& c) { c.osc_render_hook = keep_algo; });
    algo_out.clear();
  }
  // An operator: a sine at `ratio` times the algorithm's frequency, full level.
  void op(uint16_t n, float ratio, float amp = 1, uint16_t wave = SINE) {
    uvo_event e = osc_event(n);
    e.wave = wave;
    e.ratio = ratio;
    e.amp_coefs[0] = amp;
    e.amp_coefs[2] = 0;  // operators get no velocity of their own
    send(e);
  }
  // Oscillator 0 as algorithm `algorithm` over operators in its six slots.
  void play(uint8_t algorithm, std::initializer_list<int16_t> slots, float freq,
            float feedback = 0) {
    uvo_event e = osc_event(0);
    e.wave = ALGO;
    e.algorithm = algorithm;
    int i = 0;
    for (int16_t s : slots) e.algo_source[i++] = s;
    e.freq_coefs[0] = freq;
    e.feedback = feedback;
    e.velocity = 1;
    send(e);
  }
  float peak_after(size_t from) {
    int32_t m = 0;
    for (size_t k = from; k < algo_out.size(); k++) m = std::max(m, std::abs(algo_out[k]));
    return s823_to_float(m);
  }
  // How far the output is from the best-fitting sine of `freq`, relative to
  // its energy (a least-squares fit over the blocks after the first).
  double sine_residue(float freq) {
    double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0, e = 0;
    for (size_t k = 64; k < algo_out.size(); k++) {
      double w = 2 * M_PI * freq * (double)k / 44100, c = cos(w), s = sin(w), y = algo_out[k];
      cc += c * c;
      ss += s * s;
      cs += c * s;
      yc += y * c;
      ys += y * s;
      e += y * y;
    }
    double det = cc * ss - cs * cs;
    double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
    return (e - a * yc - b * ys) / e;
  }
};

TEST(FmTable, RowZeroRepeatsRowOne) {
  EXPECT_EQ(memcmp(fm_algorithms[0], fm_algorithms[1], UVO_FM_OPERATORS), 0);
}

struct Range {
  const char* name;
  uint32_t algorithm;
  uint8_t stored;
  const char* text;
};

class AlgorithmRange : public Fm, public ::testing::WithParamInterface<Range> {};

TEST_P(AlgorithmRange, NumbersOutsideTheTableGiveAlgorithmOne) {
  const Range& c = GetParam();
  delta d{c.algorithm, ALGORITHM, 0, 0, nullptr};
  apply_delta(&d);
  EXPECT_EQ(osc(0)->algo, c.stored);
  EXPECT_EQ(diagnostics(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, AlgorithmRange,
    ::testing::Values(Range{"zero_is_row_zero", 0, 0, ""}, Range{"thirty_two", 32, 32, ""},
                      Range{"thirty_three", 33, 1, "algorithm 33 out of range 1..32, using algorithm 1\n"},
                      Range{"largest_wire_value", 255, 1, "algorithm 255 out of range 1..32, using algorithm 1\n"},
                      Range{"huge", 0xFFFFFFFF, 1,
                            "algorithm 4294967295 out of range 1..32, using algorithm 1\n"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Fm, OneCarrierIsASineAtAQuarterOfTheLevel) {
  op(1, 1);
  play(32, {1, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE}, 441);
  render(20);
  EXPECT_NEAR(peak_after(128), 0.25, 0.003);
  EXPECT_LT(sine_residue(441), 1e-4);
}

TEST_F(Fm, AnOperatorRunsAtItsRatio) {
  op(1, 2);
  play(32, {1, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE}, 441);
  render(20);
  EXPECT_LT(sine_residue(882), 1e-3);
}

TEST_F(Fm, CarriersAddUp) {
  op(1, 1);
  op(2, 1);
  play(32, {1, 2, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE}, 441);
  render(20);
  EXPECT_NEAR(peak_after(128), 0.5, 0.005);
}

TEST_F(Fm, FeedbackBendsTheCarrierAwayFromASine) {
  op(1, 1);
  play(32, {1, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE}, 441,
       0.3f);
  render(20);
  EXPECT_GT(sine_residue(441), 0.01);
}

TEST_F(Fm, AModulatorAddsSidebandsAndASilentOneDoesNot) {
  // Algorithm 1: slot 4 writes scratch bus 1, slot 5 reads it as its modulation.
  op(1, 1, 0);  // level 0: silent, as for any oscillator
  op(2, 1);
  play(1, {NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE, 1, 2}, 441);
  render(20);
  EXPECT_LT(sine_residue(441), 1e-4);
  algo_out.clear();
  op(1, 2, 0.2f);
  render(20);
  EXPECT_GT(sine_residue(441), 0.05);
}

TEST_F(Fm, OnlySineOperatorsSound) {
  op(1, 1, 1, SAW_UP);
  play(32, {1, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE}, 441);
  render(5);
  EXPECT_EQ(peak_after(0), 0);
}

TEST_F(Fm, ANoteOffReleasesTheOperatorsWithTheOscillator) {
  op(1, 1);
  op(2, 3);
  play(5, {1, 2, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE}, 220);
  render(3);
  ASSERT_EQ(osc(1)->role, SYNTH_IS_ALGO_SOURCE);
  EXPECT_NE(osc(1)->note_on_clock, -1);
  uvo_event e = osc_event(0);
  e.velocity = 0;
  send(e);
  render();
  for (uint16_t n : {0, 1, 2}) {
    EXPECT_EQ(osc(n)->note_on_clock, -1) << n;
    EXPECT_EQ(osc(n)->note_off_clock, (int32_t)uvo_engine.sample_clock - 64) << n;
  }
}

TEST_F(Fm, ExtremeRatiosFeedbackAndLevelsStayDefined) {
  for (float x : {1e30f, -1e30f, INFINITY, -INFINITY, 0.0f}) {
    op(1, x, x);
    op(2, x, x);
    play(1, {2, 1, 2, 1, 2, 1}, 441, x);
    render(10);
  }
  op(1, 1);  // and afterwards a plain carrier is a plain sine again
  play(32, {1, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE, NO_ALGO_SOURCE}, 441);
  render(3);
  algo_out.clear();
  render(20);
  EXPECT_LT(sine_residue(441), 1e-4);
}

// A modulated operator's reader reports the peak of the block it added to,
// whatever was there before: near either limit, INT32_MIN among it.
TEST(FmReader, ThePeakIsTheBlocksAfterTheAdd) {
  const lut* sine = lut_choose(1, sine_lutset);
  for (int32_t start : {0, INT32_MIN, INT32_MAX - 100, -123456789, 1 << 30}) {
    for (int32_t level : {1 << 27, 0}) {  // at 0 the block stays as it was
      int32_t block[UVO_BLOCK_FRAMES], mod[UVO_BLOCK_FRAMES];
      for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
        block[k] = k == 37 ? start : start / 2 + k;
        mod[k] = (int32_t)((uint32_t)k * 2654435761u) >> 4;
      }
      int32_t peak = -1;
      lut_read_linear_mod(block, 0x7FFF0000u, 12345678u, level, level / 2, sine, mod, &peak);
      uint32_t want = 0;
      for (int32_t x : block) want = std::max(want, x < 0 ? 0u - (uint32_t)x : (uint32_t)x);
      EXPECT_EQ(peak, want > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)want) << start << ", level " << level;
    }
  }
}

// The feedback operators in lanes give, lane by lane and on both kernels,
// what the one-operator reader gives: levels and feedback at their limits,
// phases about to wrap, last values at the table's extremes and beyond the
// wide kernel's range, idle lanes, and a table other than the sine's.
struct LaneCase {
  const char* name;
  int lanes;
  unsigned silent;       // lanes that do not sound, as bits
  int32_t hist_scale;    // the lanes' last values: hist_scale times -1 .. 1
  bool saw_in_lane_two;  // lane 2 reads the saw table
};

class FmLanes : public ::testing::TestWithParam<LaneCase> {};

TEST_P(FmLanes, EachLaneGivesWhatItsOwnReaderGives) {
  const LaneCase& c = GetParam();
  const lut* sine = lut_choose(1, sine_lutset);
  ASSERT_EQ(sine->samples, sine_table);
  const int32_t fbs[] = {s823(0.01f), 1, INT32_MAX, s823(0.16f), s823(3.0f), 1 << 10, s823(15.9f), 12345,
                         s823(0.04f), s823(0.5f), INT32_MAX - 1, 2047, s823(1.0f), s823(0.001f), 99, s823(8.0f)};
  const int32_t amps[][2] = {{0, 1 << 27}, {1 << 27, 1 << 27}, {1 << 27, 0}, {4096, 4096 * 3},
                             {-(1 << 27), 1 << 27}, {123456, 7654321}, {0, 0}, {1 << 20, 1 << 26},
                             {1 << 26, 1 << 20}, {7, 1 << 27}, {1 << 27, 1 << 26}, {0, 4096},
                             {1 << 25, 1 << 25}, {4096 * 5, 0}, {1 << 27, -(1 << 27)}, {99999, 999999}};
  for (bool wide : {false, true}) {
    fm_lanes b;
    int32_t hist[FM_LANES][2], want_hist[FM_LANES][2];
    b.n = c.lanes;
    for (int j = 0; j < c.lanes; j++) {
      fm_lane& l = b.lane[j];
      l.osc = (uint32_t)j;
      l.sounds = !(c.silent >> j & 1);
      l.phase = 0x7FFFFFFFu - (uint32_t)j * 40000000u;
      l.inc = 1000000u + (uint32_t)j * 9876543u;
      l.a0 = amps[j][0];
      l.a1 = amps[j][1];
      l.fb = fbs[j];
      l.t = c.saw_in_lane_two && j == 2 ? lut_choose(1, saw_lutset) : sine;
      hist[j][0] = want_hist[j][0] = (int32_t)((int64_t)c.hist_scale * (j % 3 - 1));
      hist[j][1] = want_hist[j][1] = (int32_t)((int64_t)c.hist_scale * (1 - j % 2 * 2));
      l.hist = hist[j];
    }
    fm_lanes_run(b, wide);
    for (int j = 0; j < c.lanes; j++) {
      if (!b.lane[j].sounds) continue;
      const fm_lane& l = b.lane[j];
      int32_t want[UVO_BLOCK_FRAMES] = {}, peak;
      lut_read_linear_fb(want, l.phase, l.inc, l.a0, l.a1, l.t, l.fb, want_hist[j], &peak);
      for (int k = 0; k < UVO_BLOCK_FRAMES; k++)
        ASSERT_EQ(b.frames[k][j], want[k]) << (wide ? "wide" : "baseline") << ", lane " << j << ", frame " << k;
      EXPECT_EQ(hist[j][0], want_hist[j][0]) << j;
      EXPECT_EQ(hist[j][1], want_hist[j][1]) << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lanes, FmLanes,
    ::testing::Values(LaneCase{"eight_at_the_table_extremes", 8, 0, 32767 * 256, false},
                      LaneCase{"sixteen", 16, 0, 32767 * 256, false},
                      LaneCase{"eleven_with_idle_ones_in_both_halves", 11, 0b10000100010, 1 << 21, false},
                      LaneCase{"five_with_two_idle", 5, 0b01010, 1 << 20, false},
                      LaneCase{"one", 1, 0, 0, false},
                      LaneCase{"last_values_beyond_the_wide_range", 8, 0, 1 << 30, false},
                      LaneCase{"a_saw_table_in_one_lane", 6, 0, 1 << 22, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
