// The console ring and its pacing, driven by a clock and hook calls of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "nes_console.h"

namespace {

uint32_t clock_us = 1000;
uint32_t test_clock() { return clock_us; }
int16_t last_block[128];
int blocks = 0;
void keep_block(const int16_t* b) {
  memcpy(last_block, b, sizeof last_block);
  blocks++;
}

struct Console : ::testing::Test {
  void SetUp() override {
    console_io_now = {test_clock, keep_block, nullptr};
    console_hook();  // finish any reset left by another test
    console_reset();
    console_hook();
    console_reset();
  }
  // One call of the pacing and the pull as c_nes.frame makes them: n frames of spf samples.
  int call(int spf = 733) {
    int n = console_frames_due(spf, 60.0988, clock_us);
    if (n > 0) {
      std::vector<int16_t> s(std::min(n * spf, CONSOLE_PULL_MAX), 100);
      console_push(s.data(), (int)s.size());
    }
    return n;
  }
};

TEST_F(Console, UnprimedRunsOneFramePerCallThenPrimes) {
  for (int i = 1; i <= 3; i++) {
    EXPECT_EQ(call(), 1) << i;
    EXPECT_EQ(console_fill(), 733u * i);
  }
  EXPECT_TRUE(console_primed());  // 2199 >= 2048
  console_hook();
  EXPECT_EQ(console_fill(), 2199u - 64);
  EXPECT_EQ(last_block[0], 100);
  EXPECT_EQ(last_block[1], 100);  // both channels
  EXPECT_EQ(console_taken(), 64u);
}

TEST_F(Console, HookPlaysSilenceUntilPrimed) {
  int16_t s[1000];
  for (auto& v : s) v = 7;
  console_push(s, 1000);
  console_hook();
  EXPECT_EQ(last_block[0], 0);
  EXPECT_EQ(console_fill(), 1000u);
  EXPECT_EQ(console_taken(), 0u);
}

TEST_F(Console, PacingAimsAt2048) {
  for (int i = 0; i < 3; i++) call();
  ASSERT_TRUE(console_primed());
  // the synthesizer takes one frame's worth per call: the ring settles near 2048
  double sum = 0;
  for (int i = 0; i < 400; i++) {
    for (int k = 0; k < 11; k++) console_hook();  // 704 samples
    if (i >= 300) sum += console_fill();          // before this call's frames
    call();
    ASSERT_LE(console_fill(), 8191u);
  }
  EXPECT_NEAR(sum / 100, 2048.0, 400.0);
}

TEST_F(Console, FullRingTakesNothingAndCapsAtFour) {
  std::vector<int16_t> s(4096, 1);
  console_push(s.data(), 4096);
  console_push(s.data(), 4096);
  EXPECT_EQ(console_fill(), 8191u);
  EXPECT_EQ(console_push(s.data(), 10), 0);
  EXPECT_EQ(console_fill(), 8191u);
  console_reset();
  console_hook();
  EXPECT_EQ(console_fill(), 0u);
  // primed and starved: many frames wanted, at most 4 per call
  for (int i = 0; i < 3; i++) call();
  for (int k = 0; k < 400; k++) console_hook();
  EXPECT_EQ(call(), 4);
}

// With no synthesizer calling the hook, a reset still empties the ring: whatever it held
// (full, or partly), the frames after it find room and are counted.
TEST_F(Console, AResetWithoutTheHookFreesTheRing) {
  for (int held : {8191, 5000, 64}) {
    std::vector<int16_t> s(std::max(held, 733), 1);  // the push after the reset reads 733
    for (int at = 0; at < held; at += CONSOLE_PULL_MAX)
      console_push(s.data() + at, std::min(CONSOLE_PULL_MAX, held - at));
    ASSERT_EQ(console_fill(), (uint32_t)held);
    console_reset();
    EXPECT_EQ(console_fill(), 0u) << held;
    EXPECT_EQ(console_push(s.data(), 733), 733) << held;
    EXPECT_EQ(console_fill(), 733u) << held;
    console_reset();
  }
  // and the hook, when it comes, plays what was pushed after the reset
  std::vector<int16_t> s(2100, 9);
  console_push(s.data(), 2100);
  console_hook();
  EXPECT_EQ(last_block[0], 9);
  EXPECT_EQ(console_taken(), 64u);
}

TEST_F(Console, StalledSynthesizerFallsBackToTheClock) {
  for (int i = 0; i < 3; i++) call();
  ASSERT_TRUE(console_primed());
  console_hook();
  call();
  // 14 calls without a hook still pace by audio: no clock needed
  for (int i = 0; i < 14; i++) {
    clock_us += 100000;
    int n = call();
    EXPECT_LE(n, 1) << i;
  }
  // from the 15th on the clock decides: 50 ms at 60 fps is 3 frames
  clock_us += 50000;
  int n15 = call();
  EXPECT_GE(n15, 1);
  clock_us += 50000;
  EXPECT_EQ(call(), 3);
  // the hook comes back: audio pacing again
  for (int k = 0; k < 5; k++) console_hook();
  clock_us += 500000;
  EXPECT_LE(call(), 2);
}

// Back from a pause (the synthesizer went on taking blocks, nobody called): the game resumes
// at real time, with no burst of frames to make up for the time away.
TEST_F(Console, APauseResumesAtRealTime) {
  auto frame = [&](int hooks) {
    for (int k = 0; k < hooks; k++) console_hook();
    clock_us += 16639;
    return call();
  };
  for (int i = 0; i < 200; i++) frame(i % 2 ? 11 : 12);
  ASSERT_TRUE(console_primed());
  clock_us += 2000000;
  for (int k = 0; k < 1378; k++) console_hook();  // 2 s of blocks
  int most = 0, total = 0;
  for (int i = 0; i < 60; i++) {
    int n = frame(i % 2 ? 11 : 12);
    most = std::max(most, n);
    total += n;
  }
  EXPECT_LE(most, 2);
  EXPECT_NEAR(total, 60, 3);
}

TEST_F(Console, ClockPacing) {
  console_clock_due(60.0988, 5);       // any earlier reading
  clock_us = 1000000;
  console_clock_due(60.0988, clock_us);
  clock_us += 10000000;                // a pause of 10 s counts as 200 ms: 12 frames, capped
  EXPECT_EQ(console_clock_due(60.0988, clock_us), 4);
  clock_us += 8000;                    // half a frame: none yet, carried
  EXPECT_EQ(console_clock_due(60.0988, clock_us), 0);
  clock_us += 9000;
  EXPECT_EQ(console_clock_due(60.0988, clock_us), 1);
  int total = 0;
  for (int i = 0; i < 600; i++) {      // 10 s in 1/60.1 s steps with jitter
    clock_us += i % 2 ? 12000 : 21277;
    total += console_clock_due(60.0988, clock_us);
  }
  EXPECT_NEAR(total, 600, 2);
}

// The hook's thread runs against resets of the main thread: the counters never fall out
// of step (the fill stays at most 8191) and the ring keeps flowing afterwards.
TEST_F(Console, ResetsRacingTheHook) {
  std::atomic<bool> done{false};
  console_io_now.deliver = nullptr;
  std::thread audio([&] {
    while (!done.load()) {
      console_hook();
      std::this_thread::sleep_for(std::chrono::microseconds(1450));
    }
  });
  std::vector<int16_t> s(733, 3);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  while (std::chrono::steady_clock::now() < until) {
    console_reset();
    for (int i = 0; i < 4; i++) {
      console_push(s.data(), 733);
      ASSERT_LE(console_fill(), 8191u);
    }
    console_reset();
  }
  // frames go on as the console runs them: the ring primes again and the hook takes from it
  for (int i = 0; i < 40; i++) {
    console_push(s.data(), 733);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  uint32_t before = console_taken();
  for (int i = 0; i < 40 && console_taken() == before; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  done = true;
  audio.join();
  EXPECT_GT(console_taken(), before);  // not frozen
  EXPECT_LE(console_fill(), 8191u);
}

TEST_F(Console, ChainedHookCalledAndNeverTwice) {
  static int calls = 0;
  console_io_now.next_hook = [] {
    calls++;
    console_hook();  // a chain that names us again
  };
  console_hook();
  EXPECT_EQ(calls, 1);
  console_io_now.next_hook = nullptr;
}

}  // namespace
