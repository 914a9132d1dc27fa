// Translator: the image's RV32IM code (and the compressed stack forms) as x86-64 host code,
// one basic block at a time, with the interpreter's results and step counts exactly.
//
// A cc_jit belongs to one image. Create it on the main thread, where it translates the
// blocks reachable from the given entries, up to 2 MB of host code (none: nothing up
// front); set vm->jit before cc_run
// to run the image through it. Code a run reaches untranslated is interpreted a slice of
// steps at a time, the run going back to translated code at the slice's end; a run with
// vm->translates set translates such code (its function, not the functions it calls) the
// second time it reaches it, or at once after a full slice. Code dropped again and again
// stays interpreted. Host code lives in a few arenas and stays under 256 MB. A store
// into translated code, from a run or from the host, drops the blocks it touches (seen at
// once for a run's own stores, at the next run for the host's); they are made again from
// the new words when a translating run reaches them. Elsewhere than on x86-64, and with VORPA_CC_INTERP=1, cc_jit_create returns
// null and the interpreter runs as before.
#pragma once

#include <cstdint>

#include "cc_vm.h"

struct cc_jit;

// Translates the code reachable from the guest addresses entries[0..count), up to 2 MB of
// host code; what lies beyond is interpreted until a translating run reaches it. The image must
// outlive the cc_jit. Null when translation is off or memory ran out.
cc_jit *cc_jit_create(const uint8_t *image, uint32_t image_size, const uint32_t *entries, int count);
void cc_jit_free(cc_jit *jit);

// True when cc_jit_create translates (x86-64 and VORPA_CC_INTERP unset).
bool cc_jit_available();

// What one cc_jit has done, for tests and benchmarks.
struct cc_jit_stats {
  uint32_t blocks;        // translated blocks
  uint32_t code_bytes;    // host code bytes
  uint32_t handoffs;      // runs the interpreter finished (budget inside a block, untranslated code)
  uint32_t dropped;       // blocks dropped because their words changed
};
cc_jit_stats cc_jit_get_stats(const cc_jit *jit);

// The interpreter from a register file (x0..x31 and a scratch word) and a pc; cc_run is this
// after setting the registers up. The translator hands a run over through it. When the
// budget runs out and stopped is not null, the registers and then the pc of the next
// instruction are written to stopped[0..34), so that a run can go on from there.
int32_t cc_interpret(cc_vm *vm, const uint32_t *regs, uint32_t pc, uint64_t budget, uint32_t *stopped = nullptr);
// A run through vm->jit.
int32_t cc_jit_run(cc_vm *vm, const uint32_t *regs, uint32_t pc, uint64_t budget);

// Shared with the interpreter: native function index with a0..a2 from x, and the M
// extension's funct3 operations.
int32_t cc_call_native(uint32_t index, const uint32_t *x);
uint32_t cc_op_mul(uint32_t funct3, uint32_t a, uint32_t b);
