// Ring and pacing of the console; see console.h.
#include "nes_console.h"

#include <atomic>
#include <cstring>

console_io console_io_now = {nullptr, nullptr, nullptr};

namespace {

int16_t ring[CONSOLE_RING];
int16_t block[2 * 64];
std::atomic<uint32_t> write_count{0};
std::atomic<uint32_t> read_count{0};
// Resets: the main thread publishes the write counter to restart from and raises the epoch;
// whichever side holds the ring next moves the read counter there and acknowledges: the
// hook on its next pass, or the main thread itself when no pass is reading the ring, so a
// reset completes while no synthesizer calls the hook at all.
std::atomic<uint32_t> reset_write{0};
std::atomic<uint32_t> epoch{0};
std::atomic<uint32_t> acked{0};
std::atomic<uint32_t> hook_counter{0};
std::atomic<bool> primed{false};
std::atomic<int> in_hook{0};
std::atomic<int> ring_held{0};  // 1 while one side reads or moves the read counter

// Main thread only.
uint32_t last_seen = 0;
uint32_t taken_base = 0;
float smoothed = 0;
int stalls = 0;
float carry = 0;
uint32_t last_clock = 0;
uint32_t last_call = 0;
bool called = false;

// The read counter as the writer may use it: while a reset waits for the hook, the read
// position is where the hook will move it.
uint32_t effective_read() {
  if (epoch.load(std::memory_order_acquire) != acked.load(std::memory_order_acquire))
    return reset_write.load(std::memory_order_relaxed);
  return read_count.load(std::memory_order_acquire);
}

// Moves the read counter to the reset's place when a reset waits (whoever holds the ring).
void ack_reset() {
  uint32_t e = epoch.load(std::memory_order_acquire);
  if (e != acked.load(std::memory_order_relaxed)) {
    read_count.store(reset_write.load(std::memory_order_relaxed), std::memory_order_release);
    acked.store(e, std::memory_order_release);
  }
}

// The main thread completes a waiting reset itself unless a hook pass holds the ring
// (that pass, or the next, completes it then).
void settle_reset() {
  if (epoch.load(std::memory_order_acquire) == acked.load(std::memory_order_acquire)) return;
  if (ring_held.exchange(1, std::memory_order_acq_rel)) return;
  ack_reset();
  ring_held.store(0, std::memory_order_release);
}

void raise_reset() {
  reset_write.store(write_count.load(std::memory_order_relaxed), std::memory_order_relaxed);
  taken_base = reset_write.load(std::memory_order_relaxed);
  epoch.fetch_add(1, std::memory_order_release);
  settle_reset();
}

}  // namespace

void console_reset() {
  primed.store(false, std::memory_order_release);
  raise_reset();
  last_seen = hook_counter.load(std::memory_order_acquire);
  smoothed = 0;
  stalls = 0;
  carry = 0;
}

uint32_t console_fill() {
  settle_reset();
  uint32_t fill = write_count.load(std::memory_order_relaxed) - effective_read();
  if (fill > CONSOLE_RING - 1) {
    // Counters out of step: start over rather than believe them.
    primed.store(false, std::memory_order_release);
    raise_reset();
    return 0;
  }
  return fill;
}

uint32_t console_taken() {
  if (epoch.load(std::memory_order_acquire) != acked.load(std::memory_order_acquire)) return 0;
  return read_count.load(std::memory_order_acquire) - taken_base;
}

uint32_t console_hook_count() { return hook_counter.load(std::memory_order_acquire) - last_seen; }

uint32_t console_hook_total() { return hook_counter.load(std::memory_order_acquire); }

bool console_primed() { return primed.load(std::memory_order_acquire); }

void console_hook() {
  // A chain of hooks that names us twice is cut here instead of looping.
  if (in_hook.exchange(1, std::memory_order_acq_rel)) return;
  hook_counter.fetch_add(64, std::memory_order_acq_rel);
  // The main thread holds the ring only while it completes a reset, which unprimes it:
  // this block would be silent anyway.
  if (ring_held.exchange(1, std::memory_order_acq_rel)) {
    memset(block, 0, sizeof block);
  } else {
    ack_reset();
    uint32_t r = read_count.load(std::memory_order_relaxed);
    uint32_t w = write_count.load(std::memory_order_acquire);
    uint32_t fill = w - r;
    if (primed.load(std::memory_order_acquire) && fill >= 64 && fill < CONSOLE_RING) {
      for (int i = 0; i < 64; i++) {
        int16_t s = ring[(r + i) & (CONSOLE_RING - 1)];
        block[2 * i] = s;
        block[2 * i + 1] = s;
      }
      read_count.store(r + 64, std::memory_order_release);
    } else {
      if (fill >= CONSOLE_RING) read_count.store(w, std::memory_order_release);
      memset(block, 0, sizeof block);
    }
    ring_held.store(0, std::memory_order_release);
  }
  if (console_io_now.deliver) console_io_now.deliver(block);
  if (console_io_now.next_hook) console_io_now.next_hook();
  in_hook.store(0, std::memory_order_release);
}

int console_clock_due(double fps, uint32_t now) {
  uint32_t prev = last_clock;
  last_clock = now;
  if (prev == 0) return 1;
  uint32_t gap = now - prev;
  if (gap > 200000) gap = 200000;
  float x = (float)fps * (float)gap / 1000000.0f + carry;
  int n = (int)x;
  if (n > CONSOLE_MAX_FRAMES) {
    carry = 0;
    return CONSOLE_MAX_FRAMES;
  }
  carry = x - (float)n;
  return n;
}

int console_frames_due(int spf, double fps, uint32_t t0) {
  // After a pause (the app in the back, its cartridge list open) the game goes on at real
  // time: the time away and the sound the ring lost are not made up by running ahead.
  bool paused = called && t0 - last_call > CONSOLE_PAUSE_US;
  called = true;
  last_call = t0;
  if (paused) {
    console_reset();
    last_clock = t0;
    return 1;
  }
  if (spf <= 0) return console_clock_due(fps, t0);
  uint32_t hc = hook_counter.load(std::memory_order_acquire);
  uint32_t d = hc - last_seen;
  last_seen = hc;
  bool is_primed = primed.load(std::memory_order_acquire);
  if (d != 0) {
    stalls = 0;
  } else if (is_primed) {
    if (++stalls > 14) return console_clock_due(fps, t0);
  }
  float wanted;
  if (!is_primed) {
    smoothed = (float)spf;
    wanted = (float)spf;
  } else {
    smoothed = smoothed <= 0 ? (float)d : smoothed + ((float)d - smoothed) * 0.125f;
    wanted = smoothed + ((float)CONSOLE_TARGET - (float)console_fill()) / 64.0f;
    if (wanted < 0) wanted = 0;
  }
  float x = wanted / (float)spf + carry;
  int n = (int)x;
  if (n > CONSOLE_MAX_FRAMES) {
    n = CONSOLE_MAX_FRAMES;
    carry = 0;
  } else {
    carry = x - (float)n;
  }
  return n;
}

int console_push(const int16_t* samples, int got) {
  if (got <= 0) return 0;
  settle_reset();
  uint32_t w = write_count.load(std::memory_order_relaxed);
  // Room is judged by the hook's own read counter even while a reset waits: a pass that
  // began before the reset may still be reading the old slots.
  uint32_t room = read_count.load(std::memory_order_acquire) + (CONSOLE_RING - 1) - w;
  if (room > CONSOLE_RING - 1) room = 0;  // counters out of step
  if (room < (uint32_t)got) got = (int)room;
  if (got == 0) return 0;
  for (int i = 0; i < got; i++) ring[(w + i) & (CONSOLE_RING - 1)] = samples[i];
  write_count.store(w + (uint32_t)got, std::memory_order_release);
  if (!primed.load(std::memory_order_relaxed) && console_fill() >= CONSOLE_TARGET)
    primed.store(true, std::memory_order_release);
  return got;
}
