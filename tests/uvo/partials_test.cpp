// Partials oscillators: the interpolated note-on's corners and weights, the
// user's own partials, the rendered spectrum against the table.
#include <complex>
#include <vector>

#include "message.h"
#include "pcm.h"
#include "uvo_test.h"

extern const uint8_t partials_counts[21][3];
extern const uint16_t partials_freqs[1760];
extern const uint8_t partials_levels[1760][20];

namespace {

using uvo_test::Engine;

void with_partials(uvo_config& c) { c.features |= UVO_FEATURE_PARTIALS; }

class Partials : public Engine {
 protected:
  void SetUp() override { start(with_partials); }
};

uint32_t offset_of(int d, int v) {
  uint32_t sum = 0;
  for (int i = 0; i < d * 3 + v; i++) sum += partials_counts[i / 3][i % 3];
  return sum;
}

// The partial numbers that sound, in order.
std::vector<int> used_partials() {
  std::vector<int> k;
  for (int i = 0; i < 40; i++)
    if (i <= 16 || i == 18 || i == 22 || i == 24 || i == 28 || i == 30 || i == 34 || i == 36) k.push_back(i);
  return k;
}

TEST_F(Partials, TableHoldsTheModelsCounts) {
  int total = 0;
  for (auto& row : partials_counts)
    for (uint8_t c : row) total += c;
  EXPECT_EQ(total, 1760);
  for (int v = 0; v < 3; v++) {
    EXPECT_EQ(partials_counts[0][v], 40);
    EXPECT_GE(partials_counts[20][v], 3);
    EXPECT_LE(partials_counts[20][v], 5);
  }
}

TEST_F(Partials, NoteOnTakesTheCornersItLiesOn) {
  // (note, velocity) -> the one corner that weighs: (pitch index, velocity index).
  struct Case { const char* note; const char* vel; int d, v; };
  const Case cases[] = {
      {"60", "0.63", 9, 1},  // 60 lies on a table pitch; 80 on a table velocity
      {"60", "0.1", 9, 0},   // raised to 40
      {"60", "1.0", 9, 2},   // limited to 120
      {"24", "0.63", 0, 1},
  };
  for (const Case& c : cases) {
    uvo_add_message((std::string("v100w11n") + c.note + "l" + c.vel + "Z").c_str());
    uvo_test::render(1);
    uint32_t base = offset_of(c.d, c.v);
    std::vector<int> used = used_partials();
    int count = partials_counts[c.d][c.v];
    int expect_made = 0;
    for (int k : used) expect_made += k < count;
    EXPECT_EQ(uvo_test::osc(100)->render.partial_count, expect_made) << c.note << " " << c.vel;
    for (int j = 0; j < expect_made; j++) {
      const osc_state* p = uvo_test::osc(101 + j);
      EXPECT_EQ(p->wave, PARTIAL);
      EXPECT_NEAR(p->lfr_coefs[0], (partials_freqs[base + used[j]] - 6900.0f) / 1200.0f, 1e-4) << j;
      float db = partials_levels[base + used[j]][5] - 100.0f;
      EXPECT_NEAR(p->eg_values[0][6], std::max(0.0f, powf(10, std::min(db, 20.0f) / 20) - 0.001f), 1e-5);
    }
    uvo_add_message("v100l0Z");
    uvo_test::render(1);
  }
}

TEST_F(Partials, ByoRendersOnlyItsOwnPartials) {
  // Three partials at 300, 600, 900 Hz; the fourth oscillator after is no partial.
  uvo_add_message("v201w9f300a1Z");
  uvo_add_message("v202w9f600a1Z");
  uvo_add_message("v203w9f900a1Z");
  uvo_add_message("v204w0f1200a1Z");
  uvo_add_message("v200w10p3n60l1Z");
  uvo_test::render(2);
  for (int k = 201; k <= 203; k++) EXPECT_EQ(uvo_test::osc(k)->role, SYNTH_IS_ALGO_SOURCE);
  EXPECT_EQ(uvo_test::osc(204)->role, SYNTH_IS_NORMAL);
  EXPECT_EQ(uvo_test::osc(200)->render.partial_count, 3);
}

// Magnitude at frequency f of a Hann-windowed stretch (one DFT bin, any f).
double magnitude(const std::vector<double>& x, double f) {
  std::complex<double> s = 0;
  for (size_t i = 0; i < x.size(); i++) {
    double w = 0.5 - 0.5 * cos(2 * M_PI * i / (x.size() - 1));
    s += w * x[i] * std::polar(1.0, -2 * M_PI * f * i / 44100.0);
  }
  return std::abs(s);
}

TEST_F(Partials, RenderedPartialsSitAtTheTablesFrequenciesAndLevels) {
  // Note 60 at velocity 80 is a table point. Look at 4096 samples from 300 ms.
  uvo_add_message("v100w11n60l0.63Z");
  std::vector<double> x;
  for (int b = 0; b < 270; b++) {
    const int16_t* o = uvo_render_block();
    if (b >= 206) for (int k = 0; k < 64; k++) x.push_back(o[2 * k]);
  }
  uint32_t base = offset_of(9, 1);
  auto table_hz = [&](int k) { return 440.0 * pow(2.0, (partials_freqs[base + k] - 6900) / 1200.0); };
  // Each of the first three partials: the strongest frequency near it, within 3 cents.
  std::vector<double> level;
  for (int k = 0; k < 3; k++) {
    double f0 = table_hz(k), best = 0, best_f = 0;
    for (double c = -10; c <= 10; c += 0.5) {
      double f = f0 * pow(2.0, c / 1200);
      double m = magnitude(x, f);
      if (m > best) best = m, best_f = f;
    }
    EXPECT_NEAR(1200 * log2(best_f / f0), 0, 3.0) << k;
    level.push_back(20 * log10(best));
  }
  // Their levels relative to the first, against the table between its 256 and 384 ms points.
  auto table_db = [&](int k) { return (partials_levels[base + k][11] + partials_levels[base + k][12]) / 2.0; };
  for (int k = 1; k < 3; k++)
    EXPECT_NEAR(level[k] - level[0], table_db(k) - table_db(0), 1.5) << k;
}

TEST_F(Partials, EveryPartialFadesOver200msAfterTheNoteOff) {
  // The partials oscillator's own level does not follow an envelope here.
  uvo_add_message("v100w11a1,0,1,0n60l0.63Z");
  uvo_test::render(100);
  uvo_add_message("v100l0Z");
  std::vector<int> peaks;
  for (int b = 0; b < 200; b++) {
    const int16_t* o = uvo_render_block();
    int m = 0;
    for (int k = 0; k < 128; k++) m = std::max(m, std::abs((int)o[k]));
    peaks.push_back(m);
  }
  EXPECT_GT(peaks[69], 0);                 // 100 ms after the note-off
  EXPECT_LT(peaks[69], peaks[1]);
  for (int b = 140; b < 200; b++) EXPECT_EQ(peaks[b], 0) << b;  // gone after 200 ms
}

TEST_F(Partials, OffGridNotesMixTheFourCorners) {
  // Note 62 (half way from 60 to 64) at velocity 100 (half way from 80 to 120).
  uvo_add_message("v100w11n62l0.7874Z");
  uvo_test::render(1);
  uint32_t c[4] = {offset_of(9, 1), offset_of(9, 2), offset_of(10, 1), offset_of(10, 2)};
  float expect = 0;
  for (uint32_t o : c) expect += 0.25f * partials_freqs[o + 1];
  EXPECT_NEAR(uvo_test::osc(102)->lfr_coefs[0], (expect - 6900) / 1200, 2e-4);
}

}  // namespace
