// RISC-V interpreter: runs RV32IM code plus C.LWSP and C.SWSP over segment-checked memory.
//
// A run touches only its context, its registers (locals), its thread's decode cache and
// the memory the segments map; it allocates nothing and takes no lock, so the audio thread
// may run it, and two runs may execute at once on different threads. A run through a
// translator (vm->jit, cc_jit.h) gives the same results; one that may not translate
// (vm->translates false) also allocates nothing and only tries its translator's lock.
#pragma once

#include <cstdint>

constexpr int CC_MAX_SEGMENTS = 8;

// One guest address range mapped onto host memory.
struct cc_segment {
  uint32_t base;   // guest address of the first byte
  uint32_t size;   // bytes
  uint8_t *host;   // host address of the first byte
  uint8_t writable;
};

// Context of one run, built by the caller. Segment 0 is always the call stack and
// segment 1 the program image (the only memory instructions are fetched from).
struct cc_vm {
  cc_segment segments[CC_MAX_SEGMENTS]; // in lookup order
  int segment_count;
  const char *error;  // null while the run is healthy, else one of the five run error texts
  uint32_t fault;     // guest address of a refused load or store, else 0
  uint64_t steps;     // instructions executed by the last run
  struct cc_jit *jit; // host code of the image (cc_jit.h), or null to interpret
  bool translates;    // the run may translate code it reaches untranslated (never on the audio thread)
};

// Run error texts.
extern const char cc_err_outside[];   // "jumped outside the program"
extern const char cc_err_illegal[];   // "illegal instruction"
extern const char cc_err_read[];      // "bad memory read"
extern const char cc_err_write[];     // "bad memory write"
extern const char cc_err_too_long[];  // "ran too long (a loop that never ends?)"

// Sets up segments 0 (stack, writable) and 1 (image, writable) and clears the rest.
void cc_vm_init(cc_vm *vm, uint8_t *stack, uint32_t stack_size, uint8_t *image, uint32_t image_size);

// Appends a segment; returns false when all CC_MAX_SEGMENTS are in use.
bool cc_vm_map(cc_vm *vm, uint32_t base, void *host, uint32_t size, bool writable);

// Calls the function at guest address entry with the first min(argc, 6) arguments in
// a0..a5 and runs at most budget instructions. Returns a0 when the entry function returns
// to CC_RETURN_SENTINEL, or 0 with vm->error set (and vm->fault for memory errors).
int32_t cc_run(cc_vm *vm, uint32_t entry, const int32_t *args, int argc, uint64_t budget);

// Host address of width bytes at guest address addr, or null after setting the error
// text and fault address. The first segment that holds all width bytes is taken.
uint8_t *cc_mem_map(cc_vm *vm, uint32_t addr, uint32_t width, bool write);

// Native functions, also callable from the host. cc_irand is safe on any thread.
int32_t cc_isin(int32_t angle);
int32_t cc_icos(int32_t angle);
int32_t cc_fxmul(int32_t a, int32_t b, int32_t shift);
int32_t cc_irand();
// Restarts irand's sequence (0: where it starts), so two runs can be compared.
void cc_irand_seed(uint32_t seed);
int32_t cc_isqrt(int32_t a);
// The 1024-entry Q15 sine table behind isin and icos.
const int16_t *cc_sine_table();
