// The audio-device layer over SDL: the backend order, the device lists, the
// period read back, and capture frames reaching the playback callback in
// order through the duplex ring. Each case runs in a process of its own, so
// each chooses its SDL backend afresh.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_device.h"

namespace {

struct Order {
  const char* name;
  const char* forced;  // SDL_AUDIODRIVER, null: unset
  std::vector<const char*> backends;
  const char* chosen;
};

class Backend : public ::testing::TestWithParam<Order> {};

TEST_P(Backend, IsTheFirstOfTheListThatStarts) {
  const Order& o = GetParam();
  if (o.forced)
    setenv("SDL_AUDIODRIVER", o.forced, 1);
  else
    unsetenv("SDL_AUDIODRIVER");
  adev_context ctx;
  ASSERT_EQ(adev_context_init(o.backends.empty() ? nullptr : o.backends.data(), (int)o.backends.size(), &ctx),
            ADEV_SUCCESS);
  EXPECT_STREQ(ctx.backend, o.chosen);
  adev_context_uninit(&ctx);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, Backend,
    ::testing::Values(Order{"unknown_names_are_skipped", nullptr, {"no-such", "dummy"}, "dummy"},
                      Order{"the_first_that_works", nullptr, {"disk", "dummy"}, "disk"},
                      Order{"the_environment_overrides_the_default", "dummy", {}, "dummy"},
                      Order{"a_named_list_beats_the_environment", "disk", {"dummy"}, "dummy"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(Backend, LaterContextsShareTheFirstOnesBackend) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  adev_context first, second;
  ASSERT_EQ(adev_context_init(nullptr, 0, &first), ADEV_SUCCESS);
  const char* disk[] = {"disk"};
  ASSERT_EQ(adev_context_init(disk, 1, &second), ADEV_SUCCESS);
  EXPECT_STREQ(second.backend, "dummy");
  adev_context_uninit(&first);
  // The second context still holds the backend up: its lists still work.
  const adev_device_info* playback;
  uint32_t count;
  EXPECT_EQ(adev_context_get_devices(&second, &playback, &count, nullptr, nullptr), ADEV_SUCCESS);
  EXPECT_EQ(count, 1u);
  adev_context_uninit(&second);
  EXPECT_EQ(adev_context_get_devices(&second, &playback, &count, nullptr, nullptr),
            ADEV_ERROR_ENUMERATE);
}

TEST(Device, RefusesWhatTheLayerCannotPlay) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  adev_context ctx;
  ASSERT_EQ(adev_context_init(nullptr, 0, &ctx), ADEV_SUCCESS);
  static adev_device dev;
  adev_device_config c = adev_device_config_init(ADEV_PLAYBACK);
  EXPECT_EQ(adev_device_init(&ctx, &c, &dev), ADEV_ERROR_ARGS);  // no callback
  c.data_callback = [](adev_device*, int16_t*, const int16_t*, uint32_t) {};
  c.playback_channels = 1;
  EXPECT_EQ(adev_device_init(&ctx, &c, &dev), ADEV_ERROR_ARGS);
  c = adev_device_config_init(ADEV_CAPTURE);
  c.data_callback = [](adev_device*, int16_t*, const int16_t*, uint32_t) {};
  EXPECT_EQ(adev_device_init(&ctx, &c, &dev), ADEV_ERROR_ARGS);
  adev_context_uninit(&ctx);
}

// ---------------------------------------------------------------------------
// A duplex device on SDL's disk backend: capture from a file of numbered
// frames, playback into a file, both at the pace of real time.

struct Recorder {
  std::atomic<uint32_t> calls{0};
  std::atomic<uint32_t> frames{0};
  std::atomic<uint32_t> largest_call{0};
  std::vector<int16_t> input;  // written by the device thread until `frames` says it is full
};
Recorder REC;
constexpr uint32_t RECORD_FRAMES = 16 * 882;

void record(adev_device*, int16_t* out, const int16_t* in, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) out[2 * i] = out[2 * i + 1] = (int16_t)(i * 7);
  uint32_t done = REC.frames.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < n && done + i < RECORD_FRAMES; i++) {
    REC.input[2 * (done + i)] = in ? in[2 * i] : -1;
    REC.input[2 * (done + i) + 1] = in ? in[2 * i + 1] : -1;
  }
  if (n > REC.largest_call) REC.largest_call = n;
  REC.calls++;
  REC.frames.store(std::min(done + n, RECORD_FRAMES), std::memory_order_release);
}

class DiskDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // Per-process names: ctest runs the cases of this file side by side.
    std::string tag = std::to_string(getpid());
    out_ = testing::TempDir() + "adev_out_" + tag + ".raw";
    in_ = testing::TempDir() + "adev_in_" + tag + ".raw";
    FILE* f = fopen(in_.c_str(), "wb");
    ASSERT_TRUE(f);
    for (int32_t i = 1; i <= 30000; i++) {  // frame i: (i, -i)
      int16_t frame[2] = {(int16_t)i, (int16_t)-i};
      fwrite(frame, sizeof frame, 1, f);
    }
    fclose(f);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", in_.c_str(), 1);
    REC.input.assign(2 * RECORD_FRAMES, 0);
    ASSERT_EQ(adev_context_init(nullptr, 0, &ctx_), ADEV_SUCCESS);
  }
  void TearDown() override {
    adev_device_uninit(&dev_);
    adev_context_uninit(&ctx_);
    remove(out_.c_str());
    remove(in_.c_str());
  }
  bool wait_for(uint32_t frames) {
    for (int i = 0; i < 600 && REC.frames.load(std::memory_order_acquire) < frames; i++) usleep(5000);
    return REC.frames.load(std::memory_order_acquire) >= frames;
  }

  std::string out_, in_;
  adev_context ctx_;
  static adev_device dev_;
};
adev_device DiskDevice::dev_;

TEST_F(DiskDevice, CallsBackWithThePeriodItReports) {
  adev_device_config c = adev_device_config_init(ADEV_PLAYBACK);
  c.period_ms = 20;
  c.data_callback = record;
  ASSERT_EQ(adev_device_init(&ctx_, &c, &dev_), ADEV_SUCCESS);
  EXPECT_EQ(dev_.period_frames, 882u);
  ASSERT_EQ(adev_device_start(&dev_), ADEV_SUCCESS);
  ASSERT_TRUE(wait_for(4 * 882));
  adev_device_uninit(&dev_);
  EXPECT_EQ(REC.largest_call.load(), 882u);
  EXPECT_EQ(REC.input[0], -1);  // playback only: no input
}

TEST_F(DiskDevice, DuplexHandsOverTheCapturedFramesInOrder) {
  adev_device_config c = adev_device_config_init(ADEV_DUPLEX);
  c.period_ms = 20;
  c.data_callback = record;
  ASSERT_EQ(adev_device_init(&ctx_, &c, &dev_), ADEV_SUCCESS);
  ASSERT_EQ(adev_device_start(&dev_), ADEV_SUCCESS);
  ASSERT_TRUE(wait_for(RECORD_FRAMES));
  adev_device_uninit(&dev_);
  // Silence where the capture side was behind; otherwise frame after frame.
  int32_t expected = 1;
  for (uint32_t i = 0; i < RECORD_FRAMES; i++) {
    int16_t l = REC.input[2 * i], r = REC.input[2 * i + 1];
    if (l == 0 && r == 0) continue;
    ASSERT_EQ(l, expected) << "frame " << i;
    ASSERT_EQ(r, -expected) << "frame " << i;
    expected++;
  }
  EXPECT_GT(expected, (int32_t)RECORD_FRAMES / 2);
  EXPECT_EQ(dev_.capture_dropped.load(), 0u);
}

TEST_F(DiskDevice, TheCaptureFileMissingFailsTheOpen) {
  setenv("SDL_DISKAUDIOFILEIN", "/nonexistent/in.raw", 1);
  adev_device_config c = adev_device_config_init(ADEV_DUPLEX);
  c.data_callback = record;
  EXPECT_EQ(adev_device_init(&ctx_, &c, &dev_), ADEV_ERROR_OPEN_CAPTURE);
  EXPECT_EQ(dev_.playback_handle, 0u);  // the playback side is closed again
}

}  // namespace
