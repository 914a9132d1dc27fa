// The console's audio ring and pacing, in plain C++: the main thread fills the ring from the
// emulated sound unit and decides how many frames each call runs; the synthesizer's audio
// thread takes 64 samples per block through console_hook. The clock and the block delivery
// are function pointers so tests drive both deterministically.
#pragma once

#include <cstdint>

constexpr int CONSOLE_RING = 8192;      // samples; at most 8191 are held
constexpr int CONSOLE_PULL_MAX = 4096;  // largest pull of one call
constexpr int CONSOLE_TARGET = 2048;    // samples the pacing aims to keep waiting
constexpr int CONSOLE_MAX_FRAMES = 4;   // frames of one call at most
constexpr uint32_t CONSOLE_PAUSE_US = 250000;  // a longer gap between calls is a pause

struct console_io {
  uint32_t (*clock)();                       // microseconds, wrapping
  void (*deliver)(const int16_t* frames);    // 64 interleaved stereo frames
  void (*next_hook)();                       // the hook that was in the slot before ours
};
extern console_io console_io_now;

// Unprimes the ring and restarts the pacing (main thread). The ring's reset is completed
// here unless a hook pass is reading the ring at this moment; then the next pass, or the main
// thread's next push or fill, completes it, so a pass in flight cannot undo it and no
// synthesizer is needed for it.
void console_reset();
// One synthesizer block (audio thread).
void console_hook();
// Frames due now for a call at time t0 (main thread); spf <= 0 paces by the clock. A call
// more than CONSOLE_PAUSE_US after the one before restarts the pacing and runs one frame.
int console_frames_due(int spf, double fps, uint32_t t0);
// Clock pacing alone (main thread).
int console_clock_due(double fps, uint32_t now);
// Appends up to n samples, dropping what finds no room; returns the count kept.
int console_push(const int16_t* samples, int n);
// Samples waiting (write minus read), never above 8191.
uint32_t console_fill();
// Samples the hook took since the last reset.
uint32_t console_taken();
// Blocks the hook was called for since the last reset, times 64.
uint32_t console_hook_count();
// Samples the hook was called for over the whole process (wrapping).
uint32_t console_hook_total();
bool console_primed();
