// The analysis taps: the history and peaks as the hook fills them, the
// spectrum against a direct transform, the scope trace, and the beat tracker
// on a click track the engine renders.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "message.h"
#include "taps.h"
#include "uvo.h"

namespace {

constexpr int BLOCK = 2 * UVO_BLOCK_FRAMES;

// An engine without a device whose taps read the audio input, which the
// test writes before each render.
class Taps : public ::testing::Test {
 protected:
  void SetUp() override {
    uvo_config c;
    uvo_default_config(&c);
    uvo_start(&c);
    taps_install();
    taps_set_source(TAP_SOURCE_INPUT);
  }
  void TearDown() override { uvo_stop(); }

  void push(const std::vector<int16_t>& block) {
    memcpy(uvo_audio_in_block(), block.data(), BLOCK * sizeof(int16_t));
    uvo_render_block();
  }
  // A block whose left samples are `l` and right samples `r`.
  static std::vector<int16_t> flat(int16_t l, int16_t r) {
    std::vector<int16_t> b(BLOCK);
    for (int i = 0; i < UVO_BLOCK_FRAMES; i++) b[2 * i] = l, b[2 * i + 1] = r;
    return b;
  }
  static std::vector<int16_t> history() {
    std::vector<int16_t> h(2 * TAP_FRAMES);
    taps_history(h.data());
    return h;
  }
};

TEST_F(Taps, HistoryKeepsTheLastFourBlocksOldestFirst) {
  for (int b = 1; b <= 6; b++) push(flat((int16_t)b, (int16_t)-b));
  std::vector<int16_t> h = history();
  for (int f = 0; f < TAP_FRAMES; f++) {
    int block = 3 + f / UVO_BLOCK_FRAMES;
    ASSERT_EQ(h[2 * f], block) << f;
    ASSERT_EQ(h[2 * f + 1], -block) << f;
  }
}

TEST_F(Taps, OutputSourceSeesThePreviousBlock) {
  taps_set_source(TAP_SOURCE_OUTPUT);
  uvo_add_message("v0w1f440l1");
  const int16_t* first = uvo_render_block();
  std::vector<int16_t> block(first, first + BLOCK);
  uvo_render_block();  // its hook sees the first block's output
  std::vector<int16_t> h = history();
  EXPECT_TRUE(std::equal(block.begin(), block.end(), h.end() - BLOCK));
}

struct Peaks {
  const char* name;
  int16_t l, r;
  uint16_t left, right;
};

class Levels : public Taps, public ::testing::WithParamInterface<Peaks> {};

TEST_P(Levels, ArePeaksSinceTheLastReading) {
  const Peaks& p = GetParam();
  push(flat(10, 10));
  push(flat(p.l, p.r));
  push(flat(-3, 2));
  uint16_t left, right;
  taps_levels(&left, &right);
  EXPECT_EQ(left, p.left);
  EXPECT_EQ(right, p.right);
  taps_levels(&left, &right);  // no block in between
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 0);
  push(flat(-3, 2));
  taps_levels(&left, &right);
  EXPECT_EQ(left, 3);
  EXPECT_EQ(right, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Levels,
    ::testing::Values(Peaks{"positive", 1000, 2000, 1000, 2000},
                      Peaks{"negative_counts_its_size", -1000, -2000, 1000, 2000},
                      Peaks{"smallest_is_full_scale", -32768, 32767, 32768, 32767},
                      Peaks{"quiet_keeps_the_earlier_peak", 1, 0, 10, 10}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The audio thread renders while another thread reads: every reading holds
// whole blocks, in order.
TEST_F(Taps, ReadersNeverSeeAMixOfTwoBlocks) {
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (int b = 1; b <= 3000; b++) {
      int16_t* in = uvo_audio_in_block();
      for (int i = 0; i < BLOCK; i++) in[i] = (int16_t)(i & 1 ? -b : b);
      uvo_render_block();
    }
    done = true;
  });
  int readings = 0;
  while (!done) {
    std::vector<int16_t> h = history();
    for (int f = 0; f < TAP_FRAMES; f++) {
      int first = h[2 * (f / UVO_BLOCK_FRAMES) * UVO_BLOCK_FRAMES];
      ASSERT_EQ(h[2 * f], first) << "frame " << f;
      ASSERT_EQ(h[2 * f + 1], -first) << "frame " << f;
      if (f >= UVO_BLOCK_FRAMES && first != 0) {
        ASSERT_EQ(first, h[2 * (f - UVO_BLOCK_FRAMES)] + 1) << "frame " << f;
      }
    }
    uint16_t l, r;
    taps_levels(&l, &r);
    ASSERT_EQ(l, r);
    tap_beat beat = taps_beat();
    ASSERT_GE(beat.rms, 0);
    readings++;
  }
  audio.join();
  EXPECT_GT(readings, 0);
}

// ---------------------------------------------------------------------------
// Spectrum: the FFT path against a direct transform of the same history.

void direct_spectrum(const std::vector<int16_t>& frames, int channel, int n, std::vector<double>* db) {
  int k = TAP_SPECTRUM_BINS / n;
  db->assign(n, 0);
  for (int j = 0; j < n; j++) {
    double mean = 0;
    for (int m = j * k; m < j * k + k; m++) {
      std::complex<double> x = 0;
      for (int i = 0; i < TAP_FRAMES; i++) {
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / 255);
        x += frames[2 * i + channel] * w / 32768.0 * std::polar(1.0, -2 * M_PI * m * i / TAP_FRAMES);
      }
      mean += std::norm(x);
    }
    mean /= k;
    (*db)[j] = mean > 1e-12 ? 10 * std::log10(mean) : -120;
  }
}

struct Bins {
  const char* name;
  int n, values;
};

class Spectrum : public Taps, public ::testing::WithParamInterface<Bins> {};

TEST_P(Spectrum, MatchesADirectTransform) {
  std::vector<int16_t> block(BLOCK);
  for (int b = 0; b < 4; b++) {
    for (int i = 0; i < UVO_BLOCK_FRAMES; i++) {
      int t = b * UVO_BLOCK_FRAMES + i;
      block[2 * i] = (int16_t)(12000 * std::sin(2 * M_PI * 21.3 * t / 256) + 900 * std::sin(t * 1.7));
      block[2 * i + 1] = (int16_t)(t % 37 == 0 ? 20000 : 0);  // clicks: a broad spectrum
    }
    push(block);
  }
  std::vector<int16_t> h = history();
  uint8_t left[TAP_SPECTRUM_BINS], right[TAP_SPECTRUM_BINS];
  ASSERT_EQ(taps_spectrum(GetParam().n, left, right), GetParam().values);
  for (int ch = 0; ch < 2; ch++) {
    std::vector<double> db;
    direct_spectrum(h, ch, GetParam().values, &db);
    for (int j = 0; j < GetParam().values; j++) {
      double want = std::clamp((db[j] + 80) * 3.1875, 0.0, 255.0);
      uint8_t got = ch ? right[j] : left[j];
      ASSERT_NEAR(got, want, 1.0) << "channel " << ch << " value " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, Spectrum,
    ::testing::Values(Bins{"one_value_of_all_128_bins", 1, 1}, Bins{"three_values_of_42_bins", 3, 3},
                      Bins{"sixteen", 16, 16}, Bins{"all_128", 128, 128},
                      Bins{"clamped_to_128", 200, 128}, Bins{"zero_gives_one", 0, 1}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Taps, SpectrumOfSilenceIsZero) {
  push(flat(0, 0));
  uint8_t left[TAP_SPECTRUM_BINS], right[TAP_SPECTRUM_BINS];
  taps_spectrum(128, left, right);
  for (int j = 0; j < 128; j++) ASSERT_EQ(left[j] | right[j], 0);
}

// ---------------------------------------------------------------------------
// Scope: a picture per case, one character per pixel.

constexpr uint16_t TRACE = 0xFFFF, ERASE = 0x0001, AXIS = 0x0002, UNTOUCHED = 0x1234;

struct Picture {
  int w, h;
  std::vector<uint16_t> px;
  Picture(int w_, int h_) : w(w_), h(h_), px((size_t)w_ * h_, UNTOUCHED) {}
  int32_t draw(bool right, double gain) {
    return taps_scope_draw((uint8_t*)px.data(), w, h, 2 * w, right, gain, TRACE, ERASE, AXIS);
  }
  std::string rows() const {
    std::string s;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        uint16_t p = px[(size_t)y * w + x];
        s += p == TRACE ? '#' : p == ERASE ? '-' : p == AXIS ? '=' : '.';
      }
      s += '\n';
    }
    return s;
  }
};

TEST_F(Taps, ScopeDrawsTheTraceAndErasesItNextTime) {
  for (int b = 0; b < 4; b++) push(flat(16384, -8192));
  Picture p(6, 7);
  EXPECT_EQ(p.draw(false, 6.0), 16384);  // y = 3 - 3: the top row, made two tall
  EXPECT_EQ(p.rows(),
            "######\n"
            "######\n"
            "......\n"
            "======\n"
            "......\n"
            "......\n"
            "......\n");
  for (int b = 0; b < 4; b++) push(flat(0, -8192));
  EXPECT_EQ(p.draw(false, 6.0), 0);  // on the axis, and the old trace erased
  EXPECT_EQ(p.rows(),
            "------\n"
            "------\n"
            "......\n"
            "######\n"
            "######\n"
            "......\n"
            "......\n");
  // The right channel has a memory of its own (nothing drawn yet: row 0), and
  // a trace on the last row stays one pixel tall.
  EXPECT_EQ(p.draw(true, 24.0), 8192);
  EXPECT_EQ(p.rows(),
            "------\n"
            "------\n"
            "......\n"
            "======\n"
            "######\n"
            "......\n"
            "######\n");
}

TEST_F(Taps, ScopeJoinsColumnsAndClampsToTheImage) {
  std::vector<int16_t> block(BLOCK);
  for (int b = 0; b < 4; b++) {  // a ramp from -32768 to nearly +32767 across the history
    for (int i = 0; i < UVO_BLOCK_FRAMES; i++)
      block[2 * i] = block[2 * i + 1] = (int16_t)(((b * UVO_BLOCK_FRAMES + i) * 256) - 32768);
    push(block);
  }
  Picture p(40, 21);
  EXPECT_EQ(p.draw(false, 1e12), 32768);
  // A huge gain puts the trace at the top or bottom row, with one jump between.
  std::string rows = p.rows();
  for (int x = 0; x < p.w; x++) {
    int first = -1, last = -1;
    for (int y = 0; y < p.h; y++)
      if (p.px[(size_t)y * p.w + x] == TRACE) {
        if (first < 0) first = y;
        last = y;
      }
    ASSERT_GE(first, 0) << "column " << x << "\n" << rows;
    for (int y = first; y <= last; y++) ASSERT_EQ(p.px[(size_t)y * p.w + x], TRACE) << rows;
  }
  EXPECT_EQ(p.px[(size_t)(p.h - 1) * p.w], TRACE) << rows;  // starts at the bottom
  EXPECT_EQ(p.px[(size_t)p.w - 1], TRACE) << rows;          // ends at the top
  EXPECT_EQ(p.draw(false, NAN), 32768);  // no gain to speak of: the axis
}

// ---------------------------------------------------------------------------
// Beat tracker

// Renders `seconds` of clicks at `bpm` with the engine (a short noise burst
// per beat) and feeds every block to a tracker as its input.
beat_tracker click_track(float bpm, float seconds, float stop_after = 1e9f) {
  beat_tracker t{};
  double next_ms = 0;
  int off_in = -1;
  uint32_t blocks = (uint32_t)(seconds * UVO_SAMPLE_RATE / UVO_BLOCK_FRAMES);
  for (uint32_t b = 0; b < blocks; b++) {
    double now = b * 64000.0 / UVO_SAMPLE_RATE;
    if (now >= next_ms && now < stop_after * 1000) {
      uvo_add_message("v0w5l1");
      off_in = 2;
      next_ms += 60000.0 / bpm;
    }
    if (off_in-- == 0) uvo_add_message("v0l0");
    uint32_t ms = uvo_sysclock_ms();
    beat_tracker_block(&t, uvo_render_block(), ms);
  }
  return t;
}

struct Tempo {
  const char* name;
  float bpm;
};

class BeatTracker : public Taps, public ::testing::WithParamInterface<Tempo> {};

TEST_P(BeatTracker, FindsTheTempoOfAClickTrack) {
  beat_tracker t = click_track(GetParam().bpm, 20);
  EXPECT_NEAR(t.tempo, GetParam().bpm, 2.0);
  EXPECT_NEAR(t.period_ms, 60000 / GetParam().bpm, 20);
  EXPECT_GT(t.confidence, 0.05f);
  EXPECT_GT(t.beats, 10u);
  EXPECT_GE(t.onsets, (uint32_t)(GetParam().bpm * 20 / 60) - 2);
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, BeatTracker,
    ::testing::Values(Tempo{"bpm60", 60}, Tempo{"bpm90", 90}, Tempo{"bpm100", 100}, Tempo{"bpm120", 120},
                      Tempo{"bpm128", 128}, Tempo{"bpm140", 140}, Tempo{"bpm180", 180}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Taps, BeatTrackerHearsNothingInSilence) {
  beat_tracker t = click_track(120, 6, 0);
  EXPECT_EQ(t.rms, 0);
  EXPECT_EQ(t.onsets, 0u);
  EXPECT_EQ(t.tempo, 0);
  EXPECT_EQ(t.beats, 0u);
}

TEST_F(Taps, BeatTrackerForgetsTheTempoAfterFourSilentSeconds) {
  beat_tracker t = click_track(120, 12, 7.5f);
  EXPECT_EQ(t.tempo, 0);
  EXPECT_EQ(t.period_ms, 0);
  EXPECT_EQ(t.next_beat_ms, 0);
  EXPECT_EQ(t.confidence, 0);
  EXPECT_GT(t.beats, 0u);  // what it counted stays
}

TEST_F(Taps, BeatResetStartsFromScratch) {
  std::vector<int16_t> loud = flat(20000, 20000), quiet = flat(0, 0);
  for (int b = 0; b < 606; b++) push(b % 60 < 6 ? loud : quiet);  // ends loud
  tap_beat before = taps_beat();
  EXPECT_GT(before.onsets, 0u);
  EXPECT_GT(before.rms, 0);
  taps_beat_reset();
  tap_beat after = taps_beat();
  EXPECT_EQ(after.onsets, 0u);
  EXPECT_EQ(after.rms, 0);
  EXPECT_EQ(after.beats, 0u);
  EXPECT_EQ(after.now_ms, uvo_sysclock_ms());
}

}  // namespace
