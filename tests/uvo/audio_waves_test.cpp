// Waves that play outside audio (audio input, external audio), the
// wavetable's frames, and the waves that render nothing yet.
#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

std::vector<int32_t> out_of_0;
bool keep_0(uint16_t osc, int32_t* block, uint16_t n) {
  if (osc == 0) out_of_0.insert(out_of_0.end(), block, block + n);
  return false;
}

class AudioWaves : public Engine {
 protected:
  void SetUp() override {
    start([](uvo_config& c) { c.osc_render_hook = keep_0; });
    out_of_0.clear();
  }
  void note(uint16_t n, uint16_t wave, float velocity = 1) {
    uvo_event e = osc_event(n);
    e.wave = wave;
    e.freq_coefs[0] = 441;
    e.velocity = velocity;
    send(e);
  }
  static void fill(int16_t* frames, int16_t left, int16_t right) {
    for (int k = 0; k < 64; k++) {
      frames[2 * k] = left;
      frames[2 * k + 1] = right;
    }
  }
};

struct Source {
  const char* name;
  uint16_t wave;
  bool external;
  int32_t sample;  // what each sample of the block becomes
};

class AudioSource : public AudioWaves, public ::testing::WithParamInterface<Source> {};

TEST_P(AudioSource, OverwritesTheChainsBlockWithOneChannel) {
  const Source& c = GetParam();
  int16_t frames[128];
  fill(frames, 1000, -2000);
  if (c.external)
    uvo_set_external_audio(frames);
  else
    std::copy(frames, frames + 128, uvo_audio_in_block());
  uvo_event e = osc_event(0);
  e.chained_osc = 1;  // a sine first, then the audio wave in the same block
  send(e);
  note(1, c.wave);
  note(0, SINE);
  render(3);
  for (size_t k = 128; k < out_of_0.size(); k++) ASSERT_EQ(out_of_0[k], c.sample) << k;
}

INSTANTIATE_TEST_SUITE_P(Channels, AudioSource,
                         ::testing::Values(Source{"input_left", AUDIO_IN0, false, 1000 << 8},
                                           Source{"input_right", AUDIO_IN1, false, -2000 << 8},
                                           Source{"external_left", AUDIO_EXT0, true, 1000 << 8},
                                           Source{"external_right", AUDIO_EXT1, true, -2000 << 8}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(AudioWaves, LiveInputIsNotStoppedWhileItIsQuiet) {
  uvo_event e = osc_event(0);
  e.bp_is_set[0] = 1;
  e.eg0_times[0] = 0;
  e.eg0_values[0] = 1;
  e.eg0_times[1] = 2000;
  e.eg0_values[1] = 0;
  send(e);
  note(0, AUDIO_IN0);
  render(2);
  note(0, AUDIO_IN0, 0);  // released with silence coming in
  render(10);
  EXPECT_EQ(osc(0)->status, SYNTH_AUDIBLE);
}

// ---------------------------------------------------------------------------
// Wavetable frames

class Wavetable : public AudioWaves {
 protected:
  std::vector<int16_t> table;
  void SetUp() override {
    AudioWaves::SetUp();
    ASSERT_TRUE(ensure_osc(5));
    mod(5)->amp = mod(5)->last_amp = 1;
    mod(5)->logfreq = 0;
  }
  // A table of `frames` frames of 256, frame f a constant 1000 x (f + 1),
  // then `extra` samples past the last whole frame.
  void make(int frames, int extra = 0) {
    table.clear();
    for (int f = 0; f < frames; f++) table.insert(table.end(), 256, (int16_t)(1000 * (f + 1)));
    table.insert(table.end(), extra, 30000);
  }
  float level_at(float duty) {
    mod(5)->duty = duty;
    osc(5)->phase_acc = 0;
    int32_t block[64] = {};
    render_wavetable_frames(block, 5, table.data(), (uint32_t)table.size());
    return s823_to_float(block[10]) * 32768;
  }
};

struct Frame {
  const char* name;
  int frames, extra;
  float duty;
  float level;  // 1000 x (the frame's number + 1), weighted
};

class WavetableFrame : public Wavetable, public ::testing::WithParamInterface<Frame> {};

TEST_P(WavetableFrame, DutySweepsThroughTheFrames) {
  const Frame& c = GetParam();
  make(c.frames, c.extra);
  EXPECT_NEAR(level_at(c.duty), c.level, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, WavetableFrame,
    ::testing::Values(Frame{"seven_hundred_samples_duty_zero", 2, 188, 0, 1000},
                      Frame{"seven_hundred_samples_duty_one_is_all_frame_one", 2, 188, 1, 2000},
                      Frame{"half_way_between_two", 2, 0, 0.5f, 1500},
                      Frame{"three_frames_middle", 3, 0, 0.5f, 2000},
                      Frame{"three_frames_a_quarter", 3, 0, 0.25f, 1500},
                      Frame{"duty_above_one_holds_the_last", 3, 0, 7, 3000},
                      Frame{"negative_duty_holds_the_first", 3, 0, -1, 1000},
                      Frame{"nan_duty_reads_the_first", 3, 0, NAN, 1000}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Wavetable, FewerThan512SamplesRenderNothing) {
  make(1, 255);
  int32_t block[64] = {};
  EXPECT_EQ(render_wavetable_frames(block, 5, table.data(), (uint32_t)table.size()), 0);
  for (int32_t v : block) ASSERT_EQ(v, 0);
}

// ---------------------------------------------------------------------------
// Waves with nothing to play render silence: a partial alone, the PCM waves
// and the user's partials without a preset, the custom wave without a table.
// (The interpolated partials and the wavetable have built-in data: they sound.)

class SilentWave : public AudioWaves, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(SilentWave, RendersNothingWithoutFault) {
  note(0, GetParam());
  render(5);
  for (int32_t v : out_of_0) ASSERT_EQ(v, 0);
  EXPECT_EQ(diagnostics(), "");
}

INSTANTIATE_TEST_SUITE_P(Waves, SilentWave,
                         ::testing::Values(PCM, PARTIAL, BYO_PARTIALS, 16, PCM_LEFT, PCM_RIGHT,
                                           CUSTOM, WAVE_OFF),
                         [](const auto& tc) { return "wave_" + std::to_string(tc.param); });

}  // namespace
