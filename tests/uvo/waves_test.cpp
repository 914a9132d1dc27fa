// The plain wave types: table choice, the shapes they render, their values
// as modulation sources and the noise generator.
#include <algorithm>
#include <vector>

#include "fxpt.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

std::vector<int32_t> samples;  // oscillator 0's blocks, as rendered
bool keep_samples(uint16_t osc, int32_t* block, uint16_t n) {
  if (osc == 0) samples.insert(samples.end(), block, block + n);
  return false;
}

class Waves : public Engine {
 protected:
  void SetUp() override {
    start([](uvo_config& c) { c.osc_render_hook = keep_samples; });
    samples.clear();
  }
  void play(uint16_t n, uint16_t wave, float freq, float duty = NAN) {
    uvo_event e = osc_event(n);
    e.wave = wave;
    e.freq_coefs[0] = freq;
    e.duty_coefs[0] = duty;
    e.velocity = 1;
    send(e);
  }
  float at(size_t k) { return s823_to_float(samples.at(k)); }
};

struct Choice {
  const char* name;
  const lut* set;
  float freq;
  int size;
  int harmonics;
};

class TableChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(TableChoice, KeepsTheHighestHarmonicBelowTheLimit) {
  const Choice& c = GetParam();
  const lut* t = lut_choose(44100.0f / c.freq, c.set);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->table_size, c.size);
  EXPECT_EQ(t->highest_harmonic, c.harmonics);
}

INSTANTIATE_TEST_SUITE_P(
    Frequencies, TableChoice,
    ::testing::Values(Choice{"saw_50hz_all_harmonics", saw_lutset, 50, 2048, 255},
                      Choice{"saw_100hz", saw_lutset, 100, 2048, 180},
                      Choice{"saw_1khz", saw_lutset, 1000, 128, 15},
                      Choice{"saw_10khz", saw_lutset, 10000, 8, 1},
                      Choice{"saw_30khz_takes_the_last", saw_lutset, 30000, 8, 1},
                      Choice{"triangle_100hz", triangle_lutset, 100, 512, 63},
                      Choice{"sine", sine_lutset, 5000, 256, 1}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Waves, ATableHoldsForTheRestOfTheNote) {
  play(0, SAW_UP, 100);
  render();
  const lut* chosen = osc(0)->wave_table;
  ASSERT_EQ(chosen->highest_harmonic, 180);
  uvo_event e = osc_event(0);
  e.freq_coefs[0] = 5000;  // a glide, no new note
  send(e);
  render();
  EXPECT_EQ(osc(0)->wave_table, chosen);
  play(0, SAW_UP, 5000);
  render();
  EXPECT_EQ(osc(0)->wave_table->highest_harmonic, 3);
}

// A wave changed without a new note reads its own wave's tables: the cubic
// readers need their guard entries, which the sine table lacks.
TEST_F(Waves, AWaveChangedInTheMiddleOfANoteReadsItsOwnTables) {
  struct Case {
    uint16_t from, to;
    const lut* set;
  } cases[] = {{SINE, SAW_UP, saw_lutset}, {TRIANGLE, PULSE, saw_lutset}, {SAW_DOWN, TRIANGLE, triangle_lutset}};
  for (const Case& c : cases) {
    play(0, c.from, 4000);
    render();
    uvo_event e = osc_event(0);
    e.wave = c.to;
    send(e);
    render();
    const lut* t = osc(0)->wave_table;
    const lut* end = c.set;
    while (end->samples) end++;
    EXPECT_TRUE(t >= c.set && t < end) << c.from << " to " << c.to;
  }
}

struct Shape {
  const char* name;
  uint16_t wave;
  float early, late;   // the level a tenth and nine tenths into a cycle
};

class WaveShape : public Waves, public ::testing::WithParamInterface<Shape> {};

TEST_P(WaveShape, OneCycle) {
  play(0, GetParam().wave, 100);  // 441 samples a cycle
  render(16);
  EXPECT_NEAR(at(441 + 44), GetParam().early, 0.06);
  EXPECT_NEAR(at(441 + 397), GetParam().late, 0.06);
}

INSTANTIATE_TEST_SUITE_P(Waves, WaveShape,
                         // The saw tables are scaled by their Gibbs peak, so the ramp
                         // itself spans +-(pi / 2) / 1.838.
                         ::testing::Values(Shape{"sine", SINE, 0.588f, -0.588f},
                                           Shape{"saw_up_rises", SAW_UP, -0.684f, 0.684f},
                                           Shape{"saw_down_falls", SAW_DOWN, 0.684f, -0.684f},
                                           Shape{"triangle", TRIANGLE, 0.4f, -0.4f}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Waves, PulseWithDutyQuarterIsHighForTheLastQuarter) {
  play(0, PULSE, 100, 0.25f);
  render(40);
  size_t high = 0, cycles = 0;
  for (size_t start = 441 * 2; start + 441 <= samples.size(); start += 441, cycles++) {
    // saw(p) - saw(p + duty), the saw ramp spanning +-0.855
    EXPECT_NEAR(at(start + 200), -2 * 0.855 * 0.25, 0.05);
    EXPECT_NEAR(at(start + 400), 2 * 0.855 * 0.75, 0.08);
    for (size_t k = start; k < start + 441; k++) high += at(k) > 0.5f;
  }
  EXPECT_NEAR((double)high / (441.0 * cycles), 0.25, 0.02);
}

TEST_F(Waves, SilentAppliesItsLevelToItsChain) {
  uvo_event e = osc_event(0);
  e.wave = SILENT;
  e.amp_coefs[0] = 0.5f;
  e.chained_osc = 1;
  send(e);
  play(1, SINE, 441);
  play(0, SILENT, 441);
  render(3);
  int32_t peak = 0;
  for (size_t k = 128; k < samples.size(); k++) peak = std::max(peak, std::abs(samples[k]));
  EXPECT_NEAR(s823_to_float(peak), 0.5, 0.01);
}

TEST_F(Waves, NoiseRestartsAfterAnEngineReset) {
  play(0, NOISE, 440);
  render(4);
  std::vector<int32_t> first = samples;
  uvo_reset_all();
  samples.clear();
  play(0, NOISE, 440);
  render(4);
  EXPECT_EQ(samples, first);
  int32_t peak = 0;
  for (int32_t s : samples) peak = std::max(peak, std::abs(s));
  EXPECT_LE(peak, 2 * 0x800000);
  EXPECT_GT(peak, 0x800000);
}

// ---------------------------------------------------------------------------
// Values as modulation sources

struct ModShape {
  const char* name;
  uint16_t wave;
  uint32_t phase;   // 31-bit fraction of a cycle
  float value;
};

class ModValue : public Waves, public ::testing::WithParamInterface<ModShape> {};

TEST_P(ModValue, ReadsThePhase) {
  const ModShape& c = GetParam();
  ASSERT_TRUE(ensure_osc(5));
  osc(5)->wave = c.wave;
  osc(5)->phase_acc = c.phase;
  mod(5)->amp = 1;
  mod(5)->duty = 0.25f;
  EXPECT_NEAR(s823_to_float(osc_mod_value(5)), c.value, 2e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ModValue,
    ::testing::Values(ModShape{"sine_quarter", SINE, 0x20000000, 1},
                      ModShape{"sine_three_quarters", SINE, 0x60000000, -1},
                      ModShape{"pulse_first_quarter_low", PULSE, 0x10000000, -1},
                      ModShape{"pulse_after_high", PULSE, 0x30000000, 1},
                      ModShape{"saw_up_start", SAW_UP, 0, -1},
                      ModShape{"saw_up_middle", SAW_UP, 0x40000000, 0},
                      ModShape{"saw_down_start", SAW_DOWN, 0, 1},
                      ModShape{"triangle_zero", TRIANGLE, 0, 0},
                      ModShape{"triangle_quarter", TRIANGLE, 0x20000000, 1},
                      ModShape{"triangle_three_quarters", TRIANGLE, 0x60000000, -1}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Waves, PulseModValueRepairsAnOutOfRangeDuty) {
  ASSERT_TRUE(ensure_osc(5));
  osc(5)->wave = PULSE;
  mod(5)->amp = 1;
  mod(5)->duty = 1.5f;
  osc(5)->phase_acc = 0x30000000;
  EXPECT_NEAR(s823_to_float(osc_mod_value(5)), -1, 1e-6);
  EXPECT_EQ(mod(5)->duty, 0.5f);
}

TEST_F(Waves, GeneratorIsDrand48sLowBits) {
  uvo_random_seed(517730);
  uint64_t state = (uint64_t)517730 << 32;
  for (int i = 0; i < 1000; i++) {
    state = (state * 0x5DEECE66DULL + 11) & 0xFFFFFFFFFFFFULL;
    ASSERT_EQ(uvo_random(), (int32_t)(uint32_t)state >> 9) << i;
  }
}

// The cubic reader's wide kernel gives the baseline's sums and peak to the
// bit (and the same sums where no peak is asked), one edge or two (apart by
// whole table entries, or not), on every saw table and on a table of extreme
// points (full-scale steps between neighbours): phases about to wrap,
// increments up to the largest, amplitudes at the renderer's limit ramping
// either way, and blocks already near the int32 limits so that the adds wrap.
struct EdgeCase {
  const char* name;
  cubic_edge first, second;
  bool two;
  int32_t fill;  // the block before: fill + k * 40000003 (wrapping)
};

class CubicEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(CubicEdges, WideKernelEqualsTheBaseline) {
  const EdgeCase& c = GetParam();
  static int16_t extreme[64 + 3];
  uint32_t seed = 99;
  for (int i = 0; i < 64; i++) {
    seed = seed * 1664525u + 1013904223u;
    extreme[i + 1] = (int16_t)(i % 3 == 0 ? (i & 4 ? 32767 : -32768) : (int32_t)(seed >> 16) - 32768);
  }
  extreme[0] = extreme[64];  // the guards: v[-1], then v[size] and v[size + 1]
  extreme[65] = extreme[1];
  extreme[66] = extreme[2];
  const lut extreme_table{extreme + 1, 64, 6, 0, 1.0f};
  std::vector<const lut*> tables{&extreme_table};
  for (const lut* t = saw_lutset; t->table_size; t++) tables.push_back(t);
  for (const lut* t : tables) {
    int32_t wide[UVO_BLOCK_FRAMES], base[UVO_BLOCK_FRAMES], bare[UVO_BLOCK_FRAMES];  // bare: no peak asked
    for (int k = 0; k < UVO_BLOCK_FRAMES; k++)
      wide[k] = base[k] = bare[k] = (int32_t)((uint32_t)c.fill + (uint32_t)k * 40000003u);
    const cubic_edge* second = c.two ? &c.second : nullptr;
    int32_t wide_peak = lut_read_cubic_edges(wide, t, c.first, second, true, true);
    int32_t base_peak = lut_read_cubic_edges(base, t, c.first, second, true, false);
    EXPECT_EQ(lut_read_cubic_edges(bare, t, c.first, second, false, true), 0) << "table of " << t->table_size;
    for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
      ASSERT_EQ(wide[k], base[k]) << "table of " << t->table_size << ", frame " << k;
      ASSERT_EQ(bare[k], base[k]) << "without the peak, table of " << t->table_size << ", frame " << k;
    }
    EXPECT_EQ(wide_peak, base_peak) << "table of " << t->table_size;
  }
}

constexpr int32_t kTop = 16 << 23;  // the renderer's largest amplitude

INSTANTIATE_TEST_SUITE_P(
    Edges, CubicEdges,
    ::testing::Values(EdgeCase{"slow_saw", {0, 1000, 1 << 23, 0}, {}, false, 0},
                      EdgeCase{"about_to_wrap", {0x7FFFFF00, 0x100000, kTop, -(kTop >> 5)}, {}, false, -5},
                      EdgeCase{"largest_increment", {12345, 0x7FFFFFFF, -kTop, kTop >> 5}, {}, false, 77},
                      EdgeCase{"pulse", {0x10000000, 9000000, kTop, 0}, {0x50000000, 9000000, -kTop, 0}, true, 0},
                      EdgeCase{"pulse_duty_gliding_back", {0x7FFFFFF0, 30000000, 1 << 20, 1 << 15},
                               {0x3FFFFFFF, 30000000u - 4000000u, -(1 << 20), -(1 << 15)}, true, INT32_MAX - 999},
                      EdgeCase{"pulse_edges_wrapping_whole_entries_apart", {0x7FFFF000, 2000000, kTop, -(kTop >> 6)},
                               {0x000FF000, 2000000, -kTop, kTop >> 6}, true, 3},
                      EdgeCase{"pulse_fast_edges", {0, 0x7FFFFFFF, kTop, -(kTop >> 5)},
                               {0x7FFFFFFF, 0x40000001, -kTop, kTop >> 5}, true, INT32_MIN + 12345},
                      // Edges a cycle less one entry apart (of the tables of 2048, 256 and 8
                      // entries), where the second edge's points lie furthest into a saw
                      // table's second cycle, and whole entries apart at the largest increment.
                      EdgeCase{"pulse_edges_a_cycle_less_one_entry_of_2048_apart",
                               {0x7FF00000, 0x2345678, kTop, -(kTop >> 6)},
                               {0x7FE00000, 0x2345678, -kTop, kTop >> 6}, true, INT32_MAX - 77},
                      EdgeCase{"pulse_edges_a_cycle_less_one_entry_of_256_apart",
                               {0x00012345, 0x1234567, -kTop, kTop >> 6},
                               {0x7F812345, 0x1234567, kTop, -(kTop >> 6)}, true, 0},
                      EdgeCase{"pulse_edges_a_cycle_less_one_entry_of_8_apart", {0x6FFFFFFF, 0x5555555, kTop, 0},
                               {0x5FFFFFFF, 0x5555555, -kTop, 0}, true, INT32_MIN + 99},
                      EdgeCase{"pulse_edges_whole_entries_apart_at_the_largest_increment",
                               {0x3FFFFFFF, 0x7FFFFFFF, -kTop, kTop >> 5},
                               {0x7FFFFFFF, 0x7FFFFFFF, kTop, -(kTop >> 5)}, true, 5}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The sine reader's wide kernel likewise: increments on either side of one
// table entry a frame (where it fetches eight frames' points with one load),
// phases that wrap inside those eight frames, the largest increment.
struct SineCase {
  const char* name;
  uint32_t phase, inc;
  int32_t a0, a1, fill;
};

class SineReader : public ::testing::TestWithParam<SineCase> {};

TEST_P(SineReader, WideKernelEqualsTheBaseline) {
  const SineCase& c = GetParam();
  const lut* t = lut_choose(1, sine_lutset);
  int32_t wide[UVO_BLOCK_FRAMES], base[UVO_BLOCK_FRAMES], wide_peak = -1, base_peak = -2;
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) wide[k] = base[k] = (int32_t)((uint32_t)c.fill + (uint32_t)k * 40000003u);
  uint32_t wide_end = lut_read_sine(wide, c.phase, c.inc, c.a0, c.a1, t, &wide_peak, true);
  uint32_t base_end = lut_read_sine(base, c.phase, c.inc, c.a0, c.a1, t, &base_peak, false);
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) ASSERT_EQ(wide[k], base[k]) << "frame " << k;
  EXPECT_EQ(wide_peak, base_peak);
  EXPECT_EQ(wide_end, base_end);
}

INSTANTIATE_TEST_SUITE_P(
    Increments, SineReader,
    ::testing::Values(SineCase{"slow", 0, 3000000, 1 << 23, 1 << 23, 0},
                      SineCase{"wrapping_within_eight_frames", 0x7F000000, 0x600000, kTop, -kTop, -77},
                      SineCase{"one_entry_a_frame", 0x7FFFFFF0, 1u << 23, -kTop, kTop, INT32_MAX - 5000},
                      SineCase{"just_over_one_entry", 0x12345678, (1u << 23) + 1, kTop, 0, INT32_MIN + 5000},
                      SineCase{"largest_increment", 0x3FFFFFFF, 0x7FFFFFFF, 1 << 20, 1 << 27, 11}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
