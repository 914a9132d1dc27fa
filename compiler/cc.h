// C-subset compiler: compile one source text into a self-contained RISC-V program image.
//
// The image is position-dependent: it runs at CC_IMAGE_BASE with its call stack at
// CC_STACK_BASE, under the interpreter of cc_vm.h. Compiling uses one static context:
// call cc_compile from one thread at a time (the binding compiles on the main thread).
#pragma once

#include <cstddef>
#include <cstdint>

// Guest address space of every compiled program.
constexpr uint32_t CC_IMAGE_BASE = 0x100000;        // the program image (writable)
constexpr uint32_t CC_STACK_BASE = 0x800000;        // the call stack; an image must end below it
constexpr uint32_t CC_CALL_STACK_SIZE = 65536;      // stack of a call from the main thread (bytes)
constexpr uint32_t CC_AUDIO_STACK_SIZE = 16384;     // stack of an audio-thread run (bytes)
constexpr uint32_t CC_BUFFER_BASE = 0x10000000;     // buffer k of a run sits at CC_BUFFER_BASE * (k + 1)
constexpr uint32_t CC_NATIVE_BASE = 0xFFFE0000;     // native function i is called at CC_NATIVE_BASE + 4 * i
constexpr uint32_t CC_RETURN_SENTINEL = 0xFFFFFFF0; // return address handed to the entry function
constexpr uint32_t CC_IMAGE_LIMIT = CC_STACK_BASE - CC_IMAGE_BASE; // largest image (bytes)
constexpr uint64_t CC_CALL_BUDGET = 400000000; // steps of one call from the main thread
constexpr uint64_t CC_AUDIO_BUDGET = 20000000; // steps of one oscillator or effect run

constexpr int CC_ERROR_SIZE = 160;   // size of the error buffer a caller hands in
constexpr int CC_NATIVE_COUNT = 5;
constexpr int CC_PARAM_COUNT = 20;
constexpr int CC_MAX_ARGS = 6;

// Native functions by index: "isin", "icos", "fxmul", "irand", "isqrt".
extern const char *const cc_native_names[CC_NATIVE_COUNT];
// Names of the oscillator parameter block words 0..19, "P_OSC" .. "P_BUS".
extern const char *const cc_param_names[CC_PARAM_COUNT];
// The enum text glued in front of every source, so programs see P_OSC .. P_BUS and P_STATE.
extern const char cc_param_enum[];

// A linked program. Everything hangs off one allocation per pointer; cc_program_free
// releases it all.
struct cc_program {
  uint8_t *image;          // image_size bytes: reference table, code, strings, zeroed globals
  uint8_t *stack;          // CC_CALL_STACK_SIZE bytes, the guest stack of calls from the main thread
  uint32_t image_size;     // bytes, a multiple of 4, at least 4
  uint32_t code_size;      // bytes of code
  uint32_t globals_size;   // bytes of globals and static locals as the front end counted them
  int symbol_count;        // defined functions
  const char **symbols;    // their names, in order of first mention in the source
  int32_t *entries;        // their image offsets, parallel to symbols
  uint8_t *params;         // their named parameters, parallel to symbols
};

enum cc_status {
  CC_OK = 0,
  CC_ERR_SOURCE = -1,        // compile or link error; the text is in the error buffer
  CC_ERR_NOMEM_COMPILE = -2, // "no memory to compile"
  CC_ERR_NOMEM_PROGRAM = -3, // "no memory for the program"
};

// Compiles the NUL-terminated source (the parameter enum goes in front of it) and links it.
// On success fills *out and returns CC_OK; otherwise returns a negative cc_status with the
// error text in err (CC_ERROR_SIZE bytes) and leaves *out empty.
int cc_compile(const char *source, cc_program *out, char *err);

// Releases what cc_compile allocated; the record is left empty. Safe on an empty record.
void cc_program_free(cc_program *prog);

// Image offset of the defined function name, or -1.
int32_t cc_program_find(const cc_program *prog, const char *name);
// Named parameters of the defined function name, or -1.
int cc_program_params(const cc_program *prog, const char *name);

// Every allocation of the compiler goes through these; tests swap them to make
// allocation fail. Null restores malloc and free.
void cc_set_allocator(void *(*alloc)(size_t), void (*release)(void *));
