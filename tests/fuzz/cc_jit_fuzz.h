// One run of an image, interpreted or translated, on fresh copies of its memory: what the
// translator fuzzers compare.
#pragma once

#include <cstdint>
#include <vector>

#include "cc.h"
#include "cc_jit.h"
#include "cc_vm.h"

struct outcome {
  int32_t value;
  const char *error;
  uint32_t fault;
  uint64_t steps;
  std::vector<uint8_t> image, stack, rw;
  bool same_stop(const outcome &o) const { return error == o.error && fault == o.fault && steps == o.steps; }
  bool same_memory(const outcome &o) const {
    return value == o.value && image == o.image && stack == o.stack && rw == o.rw;
  }
};

// buffers: a read-only and a writable 64-byte buffer at CC_BUFFER_BASE and twice that.
inline outcome run_way(const uint8_t *image, uint32_t size, uint32_t stack_size, bool buffers, uint32_t entry,
                       const std::vector<uint32_t> &roots, const int32_t *args, uint64_t budget, bool translated) {
  outcome o{};
  o.image.assign(image, image + size);
  o.stack.assign(stack_size, 0);
  o.rw.assign(64, 0);
  std::vector<uint8_t> ro(64, 0xA5);
  cc_vm vm;
  cc_vm_init(&vm, o.stack.data(), stack_size, o.image.data(), size);
  if (buffers) {
    cc_vm_map(&vm, CC_BUFFER_BASE, ro.data(), (uint32_t)ro.size(), false);
    cc_vm_map(&vm, CC_BUFFER_BASE * 2, o.rw.data(), (uint32_t)o.rw.size(), true);
  }
  cc_irand_seed(0);
  cc_jit *jit = translated ? cc_jit_create(o.image.data(), size, roots.data(), (int)roots.size()) : nullptr;
  vm.jit = jit;
  vm.translates = true;
  o.value = cc_run(&vm, entry, args, CC_MAX_ARGS, budget);
  o.error = vm.error;
  o.fault = vm.fault;
  o.steps = vm.steps;
  cc_jit_free(jit);
  return o;
}
