// The audio glue: the ring distance, the data callback's order of input,
// render and output with synthetic buffers, and the device's start failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "audio_glue.h"
#include "message.h"
#include "desktop_view.h"

namespace {

// ---------------------------------------------------------------------------
// Ring distance

struct Distance {
  const char* name;
  uint32_t period;
  uint16_t samples;
};

class RingDistance : public ::testing::TestWithParam<Distance> {};

TEST_P(RingDistance, FollowsThePeriod) {
  EXPECT_EQ(audio_ring_distance(GetParam().period), GetParam().samples);
}

INSTANTIATE_TEST_SUITE_P(
    Periods, RingDistance,
    ::testing::Values(Distance{"p882_20ms_too_far", 882, 384}, Distance{"p441", 441, 1152},
                      Distance{"p1024_too_far", 1024, 384}, Distance{"p512", 512, 1280},
                      Distance{"p256", 256, 768}, Distance{"p1", 1, 384},
                      Distance{"p832_largest_kept", 832, 1920}, Distance{"p833", 833, 384}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ---------------------------------------------------------------------------
// The callback, driven with synthetic buffers against an engine without a
// device (`audio` 0).

std::vector<int16_t> seen_inputs;  // every input block the engine rendered with

void record_input() {
  const int16_t* in = uvo_audio_in_block();
  seen_inputs.insert(seen_inputs.end(), in, in + 2 * UVO_BLOCK_FRAMES);
}

void start_engine(bool record) {
  uvo_stop();
  uvo_config c;
  uvo_default_config(&c);
  if (record) c.render_hook = record_input;
  uvo_start(&c);
  // Two oscillators of different waves, panned apart, so left and right differ.
  uvo_add_message("v0w1f330Q0.2l1Zv1w2f523Q0.9l0.7Z");
}

// Drives the callback for `total` frames in calls whose sizes cycle through `sizes`.
std::vector<int16_t> drive(uint32_t total, const std::vector<uint32_t>& sizes,
                           const std::vector<int16_t>* input) {
  std::vector<int16_t> out(2 * total);
  for (uint32_t done = 0, i = 0; done < total; i++) {
    uint32_t n = std::min(sizes[i % sizes.size()], total - done);
    const int16_t* in = input ? input->data() + 2 * done : nullptr;
    uvo_audio_data_callback(nullptr, out.data() + 2 * done, in, n);
    done += n;
  }
  return out;
}

struct Calls {
  const char* name;
  uint32_t period;
  std::vector<uint32_t> sizes;
};

class Callback : public ::testing::TestWithParam<Calls> {
 protected:
  void TearDown() override { uvo_stop(); }
};

// The output is the engine's blocks in order, one ring distance late.
TEST_P(Callback, PlaysTheRenderedBlocksOneDistanceLate) {
  const int blocks = 40;
  start_engine(false);
  std::vector<int16_t> expected;
  for (int b = 0; b < blocks; b++) {
    const int16_t* block = uvo_render_block();
    expected.insert(expected.end(), block, block + 2 * UVO_BLOCK_FRAMES);
  }
  ASSERT_NE(*std::max_element(expected.begin(), expected.end()), 0);

  start_engine(false);
  uint16_t d = audio_ring_reset(GetParam().period);
  uint32_t lag = d / 2;  // frames
  std::vector<int16_t> out = drive(blocks * UVO_BLOCK_FRAMES, GetParam().sizes, nullptr);
  for (uint32_t i = 0; i < 2 * lag; i++) ASSERT_EQ(out[i], 0) << "sample " << i;
  for (size_t i = 2 * lag; i < out.size(); i++)
    ASSERT_EQ(out[i], expected[i - 2 * lag]) << "sample " << i;
}

// The input block holds the capture of the 64 frames just before each render.
TEST_P(Callback, HandsTheEngineTheFramesBeforeEachRender) {
  const uint32_t frames = 20 * UVO_BLOCK_FRAMES + 17;
  std::vector<int16_t> input(2 * frames);
  for (uint32_t i = 0; i < frames; i++) {
    input[2 * i] = (int16_t)(i + 1);
    input[2 * i + 1] = (int16_t)-(int)(3 * i + 2);
  }
  seen_inputs.clear();
  start_engine(true);
  audio_ring_reset(GetParam().period);
  drive(frames, GetParam().sizes, &input);
  ASSERT_EQ(seen_inputs.size(), 20u * 2 * UVO_BLOCK_FRAMES);  // the 17 extra frames wait
  for (size_t i = 0; i < seen_inputs.size(); i++) ASSERT_EQ(seen_inputs[i], input[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Periods, Callback,
    ::testing::Values(Calls{"p882", 882, {882}}, Calls{"p441", 441, {441}},
                      Calls{"p1024", 1024, {1024}}, Calls{"p512", 512, {512}},
                      Calls{"p882_odd_calls", 882, {1, 7, 63, 64, 65, 127, 129, 500, 3}},
                      Calls{"p441_single_frames", 441, {1}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(CallbackInput, StaysZeroWithoutAudioInput) {
  seen_inputs.clear();
  start_engine(true);
  audio_ring_reset(882);
  std::vector<int16_t> loud(2 * 4 * UVO_BLOCK_FRAMES, 12345);
  drive(4 * UVO_BLOCK_FRAMES, {100}, &loud);  // input first, then none
  seen_inputs.clear();
  drive(6 * UVO_BLOCK_FRAMES, {70}, nullptr);
  ASSERT_EQ(seen_inputs.size(), 6u * 2 * UVO_BLOCK_FRAMES);
  for (size_t i = 0; i < seen_inputs.size(); i++) ASSERT_EQ(seen_inputs[i], 0) << i;
  uvo_stop();
}

TEST(CallbackInput, RendersSilenceWhileTheEngineIsStopped) {
  uvo_stop();
  audio_ring_reset(441);
  std::vector<int16_t> input(2 * 10 * UVO_BLOCK_FRAMES, 777);
  std::vector<int16_t> out = drive(10 * UVO_BLOCK_FRAMES, {441}, &input);
  for (int16_t s : out) ASSERT_EQ(s, 0);
}

// ---------------------------------------------------------------------------
// The device under SDL's dummy and disk drivers

struct Env {
  const char* name;
  const char* value;  // null: unset
};

void set_env(const std::vector<Env>& env) {
  for (const Env& e : env) {
    if (e.value)
      setenv(e.name, e.value, 1);
    else
      unsetenv(e.name);
  }
}

// An engine that runs the device, with `tweak` applied to the desktop record.
void start_with_device(int8_t playback, int8_t capture, bool input) {
  uvo_config c;
  uvo_desktop_config(&c);
  c.features &= (uint8_t)~UVO_FEATURE_DEFAULT_SYNTHS;
  if (input) c.features |= UVO_FEATURE_AUDIO_IN;
  c.playback_device = playback;
  c.capture_device = capture;
  uvo_set_audio_driver(audio_glue_driver());
  uvo_start(&c);
}

struct Failure {
  const char* name;
  std::vector<Env> env;
  int8_t playback, capture;  // 99: the number of devices
  bool input;
  const char* line;
};

class FirstStart : public ::testing::TestWithParam<Failure> {};

// The first start of a process that cannot open its device ends it, with
// the failing step's line on standard output.
TEST_P(FirstStart, EndsTheProcessWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Failure& f = GetParam();
  auto run = [&]() {
    dup2(2, 1);  // the line goes to standard output; the death test reads standard error
    set_env(f.env);
    int8_t playback = f.playback == 99 ? (int8_t)audio_device_count(false) : f.playback;
    int8_t capture = f.capture == 99 ? (int8_t)audio_device_count(true) : f.capture;
    start_with_device(playback, capture, f.input);
    fprintf(stderr, "still running\n");
    exit(0);
  };
  std::string line = f.line;
  line.pop_back();  // the regex matches the line without its newline
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), line);
}

const std::vector<Env> disk_to(const char* out, const char* in) {
  return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", out}, {"SDL_DISKAUDIOFILEIN", in},
          {"SDL_DISKAUDIODELAY", "1"}};
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FirstStart,
    ::testing::Values(
        Failure{"playback_index_is_the_count", {{"SDL_AUDIODRIVER", "dummy"}}, 99, -1, false,
                AUDIO_FAIL_INVALID},
        Failure{"capture_index_is_the_count", {{"SDL_AUDIODRIVER", "dummy"}}, -1, 99, true,
                AUDIO_FAIL_INVALID},
        Failure{"capture_file_cannot_open", disk_to("/dev/null", "/nonexistent/in.raw"), -1, -1,
                true, AUDIO_FAIL_OPEN_CAPTURE}),
    [](const auto& tc) { return std::string(tc.param.name); });

class SilentStart : public ::testing::TestWithParam<Failure> {};

// A driver that does not open, or whose default device does not, leaves the
// process running on the silent device, with one line that says why.
TEST_P(SilentStart, RunsWithoutSoundAndSaysWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Failure& f = GetParam();
  auto run = [&]() {
    dup2(2, 1);
    set_env(f.env);
    start_with_device(f.playback, f.capture, f.input);
    const char* said = audio_device_silent_line();
    fprintf(stderr, "%s|%s\n", audio_device_is_open() ? "open" : "closed", said ? said : "");
    exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), std::string("open\\|") + f.line);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, SilentStart,
    ::testing::Values(
        Failure{"no_backend", {{"SDL_AUDIODRIVER", "no-such-backend"}}, -1, -1, false,
                "Sound driver no-such-backend did not open: starting without sound."},
        Failure{"playback_file_cannot_open", disk_to("/nonexistent/out.raw", "/dev/null"), -1, -1,
                false, "Sound driver disk did not open: starting without sound."}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(FirstStart, CaptureIndexDoesNotMatterWithoutInput) {
  set_env({{"SDL_AUDIODRIVER", "dummy"}});
  start_with_device(-1, 99, false);
  EXPECT_TRUE(audio_device_is_open());
  uvo_stop();
  EXPECT_FALSE(audio_device_is_open());
  EXPECT_FALSE(audio_is_running());
}

// Waits until the engine has rendered `more` blocks (the device runs in real time).
bool rendered(uint32_t more) {
  uint32_t start = uvo_blocks();
  for (int i = 0; i < 400; i++) {
    if (uvo_blocks() - start >= more) return true;
    usleep(5000);
  }
  return false;
}

class Restart : public ::testing::Test {
 protected:
  void TearDown() override { uvo_stop(); }
};

// A restart in a running session never ends the process: a device that
// cannot open gives way to the default one.
TEST_F(Restart, FallsBackToTheDefaultDevice) {
  set_env({{"SDL_AUDIODRIVER", "dummy"}});
  start_with_device(0, -1, false);
  ASSERT_TRUE(rendered(4));
  uvo_config* c = uvo_config_in_force();
  c->playback_device = 5;  // gone since it was chosen
  testing::internal::CaptureStdout();
  audio_device_restart();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(audio_device_is_open());
  EXPECT_EQ(c->playback_device, -1);
  EXPECT_EQ(c->capture_device, -1);
  EXPECT_TRUE(rendered(4));
}

TEST_F(Restart, GoesOnWithoutAudioWhenTheDefaultFailsToo) {
  std::string out = testing::TempDir() + "restart_out_" + std::to_string(getpid()) + ".raw";
  set_env(disk_to(out.c_str(), "/dev/null"));
  start_with_device(-1, -1, false);
  ASSERT_TRUE(audio_device_is_open());
  setenv("SDL_DISKAUDIOFILE", "/nonexistent/out.raw", 1);
  testing::internal::CaptureStdout();
  audio_device_restart();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), AUDIO_FAIL_OPEN);
  EXPECT_FALSE(audio_device_is_open());
  EXPECT_TRUE(uvo_is_running());
  EXPECT_TRUE(audio_is_running());

  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);  // the next restart finds a device again
  audio_device_restart();
  EXPECT_TRUE(audio_device_is_open());
  EXPECT_TRUE(rendered(4));
  remove(out.c_str());
}

TEST_F(Restart, TheWireRestartReopensTheDevice) {
  set_env({{"SDL_AUDIODRIVER", "dummy"}});
  start_with_device(-1, -1, false);
  ASSERT_TRUE(rendered(4));
  uvo_add_message("S32768");
  EXPECT_TRUE(uvo_is_running());
  EXPECT_TRUE(audio_device_is_open());
  EXPECT_TRUE(rendered(4));
}

TEST_F(Restart, OpensTheCaptureSideWithAudioInput) {
  set_env({{"SDL_AUDIODRIVER", "dummy"}});
  start_with_device(-1, -1, false);
  uvo_config_in_force()->features |= UVO_FEATURE_AUDIO_IN;
  audio_device_restart();
  EXPECT_TRUE(audio_device_is_open());
  EXPECT_EQ(audio_period_frames(), 882u);
  EXPECT_TRUE(rendered(4));
}

// The window shares SDL with the device: closing it leaves the sound on.
TEST_F(Restart, TheDevicePlaysOnWhenTheWindowCloses) {
  set_env({{"SDL_AUDIODRIVER", "dummy"}, {"SDL_VIDEODRIVER", "dummy"}});
  start_with_device(-1, -1, false);
  ASSERT_NE(view_open(64, 48, "test"), nullptr);
  view_close();
  EXPECT_TRUE(rendered(4));
  uvo_stop();
  EXPECT_FALSE(audio_device_is_open());
}

// ---------------------------------------------------------------------------
// Device lists

TEST(DeviceList, NamesTheDummyDevices) {
  set_env({{"SDL_AUDIODRIVER", "dummy"}});
  ASSERT_EQ(audio_device_count(false), 1u);
  ASSERT_EQ(audio_device_count(true), 1u);
  char name[256];
  EXPECT_EQ(audio_device_name(false, 0, name, sizeof name), strlen("System audio output device"));
  EXPECT_STREQ(name, "System audio output device");
  EXPECT_EQ(audio_device_name(true, 0, name, sizeof name), strlen("System audio capture device"));
  EXPECT_STREQ(name, "System audio capture device");
}

struct NameCase {
  const char* name;
  uint32_t index, size;
  uint32_t length;   // returned
  const char* text;  // what the buffer holds afterwards
};

const std::string untouched(63, 'x');

class DeviceName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeviceName, CopiesWhatFits) {
  set_env({{"SDL_AUDIODRIVER", "dummy"}});
  char buffer[64];
  memset(buffer, 'x', sizeof buffer);
  buffer[63] = 0;
  const NameCase& c = GetParam();
  EXPECT_EQ(audio_device_name(false, c.index, buffer, c.size), c.length);
  EXPECT_STREQ(buffer, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DeviceName,
    ::testing::Values(NameCase{"size_0_writes_nothing", 0, 0, 0, untouched.c_str()},
                      NameCase{"size_1_is_empty", 0, 1, 0, ""},
                      NameCase{"size_7_cut", 0, 7, 6, "System"},
                      NameCase{"index_past_the_list", 1, 64, 0, ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
