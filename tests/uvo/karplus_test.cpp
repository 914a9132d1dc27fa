// The plucked string (wave 6): its pitch range, buffers, phase, release and
// what happens when it is configured away.
#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

std::vector<int32_t> string_blocks[2];  // oscillators 0 and 1, as rendered
bool keep_strings(uint16_t osc, int32_t* block, uint16_t n) {
  if (osc < 2) string_blocks[osc].insert(string_blocks[osc].end(), block, block + n);
  return false;
}

class Karplus : public Engine {
 protected:
  void SetUp() override { restart(1); }
  void restart(uint8_t buffers) {
    static uint8_t count;
    count = buffers;
    start([](uvo_config& c) {
      c.osc_render_hook = keep_strings;
      c.ks_oscs = count;
    });
    string_blocks[0].clear();
    string_blocks[1].clear();
  }
  void pluck(uint16_t n, float freq, float feedback = 0.996f, float phase = NAN) {
    uvo_event e = osc_event(n);
    e.wave = KS;
    e.freq_coefs[0] = freq;
    e.feedback = feedback;
    e.phase = phase;
    e.velocity = 1;
    send(e);
  }
  static int64_t peak(const std::vector<int32_t>& x, size_t from = 0) {
    int64_t m = 0;
    for (size_t k = from; k < x.size(); k++) m = std::max(m, std::abs((int64_t)x[k]));
    return m;
  }
  // The lag in lo..hi at which the signal best matches itself.

 public:
  static int period(const std::vector<int32_t>& x, int lo, int hi) {
    int best = lo;
    double best_r = -1e300;
    for (int lag = lo; lag <= hi; lag++) {
      double r = 0;
      for (size_t k = 2000; k + lag < x.size(); k++) r += (double)x[k] * x[k + lag];
      if (r > best_r) {
        best_r = r;
        best = lag;
      }
    }
    return best;
  }
};

struct Pitch {
  const char* name;
  float freq;
  bool sounds;
};

class KarplusPitch : public Karplus, public ::testing::WithParamInterface<Pitch> {};

TEST_P(KarplusPitch, SoundsFromTheLowestNoteUp) {
  pluck(0, GetParam().freq);
  render(30);
  EXPECT_EQ(peak(string_blocks[0]) > 0, GetParam().sounds);
}

INSTANTIATE_TEST_SUITE_P(
    Notes, KarplusPitch,
    ::testing::Values(Pitch{"below_55hz_is_silent", 54, false}, Pitch{"55hz_sounds", 55.5f, true},
                      Pitch{"440hz", 440, true},
                      // above what a buffer holds: the shortest loop, never out of range
                      Pitch{"30khz_plays_the_shortest_loop", 30000, true},
                      Pitch{"beyond_the_rate", 1e9f, true},
                      Pitch{"infinite", INFINITY, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Averaging each value with the next one shortens the loop of 44100 / F
// samples by half a sample, so the best match lies at the loop or one below.
void expect_loop(const std::vector<int32_t>& x, int loop) {
  int p = Karplus::period(x, loop / 2, loop * 2);
  EXPECT_GE(p, loop - 1);
  EXPECT_LE(p, loop);
}

TEST_F(Karplus, PeriodIsTheLoopLength) {
  pluck(0, 440, 0.999f);  // a loop of 100 samples
  render(100);
  expect_loop(string_blocks[0], 100);
}

TEST_F(Karplus, ItDecaysWithItsFeedback) {
  pluck(0, 220, 0.98f);
  render(700);
  const std::vector<int32_t>& x = string_blocks[0];
  int64_t early = peak(std::vector<int32_t>(x.begin(), x.begin() + 4410));
  int64_t late = peak(x, x.size() - 4410);
  EXPECT_GT(early, 0x100000);
  EXPECT_LT(late, early / 100);
}

TEST_F(Karplus, APhaseStartsTheLoopAtThatPointOfThePeriod) {
  pluck(0, 440, 0.99f, 0.5f);  // phase_acc 2^30, reduced modulo the 100-sample loop
  render();
  EXPECT_EQ(osc(0)->phase_acc, (uint32_t)((0x40000000u % 100 + 64) % 100));
}

TEST_F(Karplus, OneBufferIsSharedByTheLastNoteAndTwoAreNot) {
  pluck(0, 440);
  pluck(1, 290);
  render();
  EXPECT_EQ(osc(0)->render.ks_buffer, 0);
  EXPECT_EQ(osc(1)->render.ks_buffer, 0) << "the second note refills the one string";
  restart(2);
  pluck(0, 440, 0.999f);
  pluck(1, 290, 0.999f);
  render(100);
  EXPECT_EQ(osc(0)->render.ks_buffer, 0);
  EXPECT_EQ(osc(1)->render.ks_buffer, 1);
  expect_loop(string_blocks[0], 100);
  expect_loop(string_blocks[1], 152);
}

TEST_F(Karplus, WithoutBuffersItNeitherStartsNorRenders) {
  restart(0);
  pluck(0, 441);
  render(10);
  EXPECT_EQ(peak(string_blocks[0]), 0);
}

TEST_F(Karplus, ANoteOffReleasesItThroughItsEnvelope) {
  uvo_event e = osc_event(0);
  e.bp_is_set[0] = 1;
  e.eg0_times[0] = 0;
  e.eg0_values[0] = 1;
  e.eg0_times[1] = 50;  // a 50 ms release
  e.eg0_values[1] = 0;
  send(e);
  pluck(0, 220, 0.999f);
  render(20);
  e = osc_event(0);
  e.velocity = 0;
  send(e);
  render(5);
  EXPECT_EQ(osc(0)->status, SYNTH_AUDIBLE) << "still ringing out";
  render(60);
  EXPECT_NE(osc(0)->status, SYNTH_AUDIBLE);
}

struct Feedback {
  const char* name;
  float feedback;
  bool grows;  // true: the loop grows into saturation; false: it dies at once
};

class KarplusFeedback : public Karplus, public ::testing::WithParamInterface<Feedback> {};

// A loop gain above 1 saturates instead of wrapping round into noise.
TEST_P(KarplusFeedback, SaturatesOrDies) {
  uvo_event e = osc_event(0);
  e.amp_coefs[0] = 1e30f;  // as loud as a renderer goes
  send(e);
  pluck(0, 441, GetParam().feedback);
  render(200);
  const std::vector<int32_t>& x = string_blocks[0];
  int64_t last = peak(x, x.size() - 64);
  if (GetParam().grows)
    EXPECT_GE(last, INT32_MAX);
  else
    EXPECT_EQ(last, 0);
}

INSTANTIATE_TEST_SUITE_P(Values, KarplusFeedback,
                         ::testing::Values(Feedback{"two", 2, true}, Feedback{"huge", 1e30f, true},
                                           Feedback{"huge_negative", -1e30f, true},
                                           Feedback{"infinite", INFINITY, true},
                                           Feedback{"nan", NAN, false}, Feedback{"zero", 0, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
