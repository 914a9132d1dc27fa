// Fuzzes the interpreter: random images with a step budget. The first 8 bytes pick the
// entry offset and the budget; the rest is the image. A read-only and a writable
// buffer are mapped beside the stack and the image.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cc.h"
#include "cc_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  uint32_t entry, budget;
  memcpy(&entry, data, 4);
  memcpy(&budget, data + 4, 4);
  // The image gets its own allocation of exactly its size, so a stray access shows.
  std::vector<uint8_t> image(data + 8, data + size);
  std::vector<uint8_t> stack(4096), ro(64, 0xA5), rw(64);
  cc_vm vm;
  cc_vm_init(&vm, stack.data(), (uint32_t)stack.size(), image.data(), (uint32_t)image.size());
  cc_vm_map(&vm, CC_BUFFER_BASE, ro.data(), (uint32_t)ro.size(), false);
  cc_vm_map(&vm, CC_BUFFER_BASE * 2, rw.data(), (uint32_t)rw.size(), true);
  int32_t args[CC_MAX_ARGS] = {(int32_t)CC_BUFFER_BASE, (int32_t)CC_BUFFER_BASE * 2, 64, -1, 0, 1};
  uint32_t at = image.empty() ? 0 : entry % (uint32_t)image.size();
  cc_run(&vm, CC_IMAGE_BASE + at, args, CC_MAX_ARGS, budget % 100000);
  if (vm.steps > budget % 100000) __builtin_trap();
  return 0;
}
