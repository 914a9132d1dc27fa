// Native functions that programs call by name: isin, icos, fxmul, irand, isqrt.
//
// They run inside the interpreter, on the main thread or the audio thread, so none of
// them allocates or locks; irand's one process-wide state moves by compare-and-swap.
#include <atomic>
#include <cmath>

#include "cc_vm.h"

namespace {

struct sine_table {
  int16_t v[1024];
  sine_table() {
    for (int i = 0; i < 1024; i++)
      v[i] = (int16_t)lroundf(32767.0f * sinf(6.28318531f * (float)i / 1024.0f));
  }
};

std::atomic<uint32_t> rand_state{0x2545F491};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

} // namespace

// Built on first use, which the compiler makes happen before any program can run.
const int16_t *cc_sine_table() {
  static const sine_table table;
  return table.v;
}

int32_t cc_isin(int32_t angle) { return cc_sine_table()[((uint32_t)angle >> 6) & 1023]; }

int32_t cc_icos(int32_t angle) { return cc_sine_table()[(((uint32_t)angle + 16384) >> 6) & 1023]; }

int32_t cc_fxmul(int32_t a, int32_t b, int32_t shift) {
  return (int32_t)(uint32_t)(((int64_t)a * b) >> (shift & 63));
}

// xorshift32; every caller takes its own step of the one sequence.
int32_t cc_irand() {
  uint32_t s = rand_state.load(std::memory_order_relaxed), next;
  do {
    next = s;
    next ^= next << 13;
    next ^= next >> 17;
    next ^= next << 5;
  } while (!rand_state.compare_exchange_weak(s, next, std::memory_order_relaxed));
  return (int32_t)(next & 0x7FFFFFFF);
}

void cc_irand_seed(uint32_t seed) { rand_state.store(seed ? seed : 0x2545F491, std::memory_order_relaxed); }

// Largest r with r * r <= a, bit by bit; 0 for a <= 0.
int32_t cc_isqrt(int32_t a) {
  if (a <= 0) return 0;
  uint32_t x = (uint32_t)a, r = 0, bit = 1u << 30;
  while (bit > x) bit >>= 2;
  while (bit) {
    if (x >= r + bit) {
      x -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return (int32_t)r;
}
