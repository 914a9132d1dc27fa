// Helpers shared by the compiler tests: compile a source, run one of its functions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cc.h"
#include "cc_jit.h"
#include "cc_vm.h"

// Built with CC_TEST_JIT, the tests run through the translator: an image gets one cc_jit
// at its first run and keeps it for the runs after. Otherwise this does nothing.
struct test_jit {
  std::shared_ptr<cc_jit> jit;
  void attach(cc_vm *vm, uint32_t entry) {
#ifdef CC_TEST_JIT
    const cc_segment &image = vm->segments[1];
    if (!jit) jit.reset(cc_jit_create(image.host, image.size, &entry, 1), cc_jit_free);
    vm->jit = jit.get();
    vm->translates = true;
#else
    (void)vm, (void)entry;
#endif
  }
};

// A compiled program that frees itself.
struct test_program {
  cc_program prog{};
  int status = 0;
  std::string error;
  explicit test_program(const std::string &source) {
    char err[CC_ERROR_SIZE] = "";
    status = cc_compile(source.c_str(), &prog, err);
    if (status != CC_OK) error = err;
  }
  ~test_program() { cc_program_free(&prog); }
  test_program(const test_program &) = delete;
  test_program &operator=(const test_program &) = delete;
  bool ok() const { return status == CC_OK; }
  // Words of the code, from the entry of function name (little-endian, 4 bytes each).
  uint32_t word_at(uint32_t offset) const {
    const uint8_t *p = prog.image + offset;
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
  }
  uint16_t half_at(uint32_t offset) const { return (uint16_t)(prog.image[offset] | prog.image[offset + 1] << 8); }
};

struct run_result {
  int32_t value = 0;
  std::string error; // compile error, run error, or empty
  uint32_t fault = 0;
  uint64_t steps = 0;
};

// Compiles source and calls fn with args on the program's own stack.
inline run_result run_source(const std::string &source, const char *fn, std::vector<int32_t> args = {},
                             uint64_t budget = 400000000) {
  run_result r;
  test_program p(source);
  if (!p.ok()) {
    r.error = p.error;
    return r;
  }
  int32_t entry = cc_program_find(&p.prog, fn);
  if (entry < 0) {
    r.error = std::string("no function ") + fn;
    return r;
  }
  cc_vm vm;
  cc_vm_init(&vm, p.prog.stack, CC_CALL_STACK_SIZE, p.prog.image, p.prog.image_size);
  test_jit jit;
  jit.attach(&vm, CC_IMAGE_BASE + (uint32_t)entry);
  r.value = cc_run(&vm, CC_IMAGE_BASE + entry, args.data(), (int)args.size(), budget);
  if (vm.error) r.error = vm.error;
  r.fault = vm.fault;
  r.steps = vm.steps;
  return r;
}

inline std::string compile_error(const std::string &source) {
  test_program p(source);
  return p.error;
}

inline std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}
