// Fuzzes the translator on raw images, as cc_run_fuzz feeds the interpreter: the first 8
// bytes pick the entry offset and the budget, the rest is the image, with a read-only and
// a writable buffer beside the stack. An entry word with its top bit set makes the image
// from the rest by generated_image instead (native calls in blocks, stores into code),
// entered at its start. Both ways must agree on everything a run leaves.
#include <cstdlib>
#include <cstring>

#include "cc_jit_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 12) return 0;
  uint32_t entry, budget;
  memcpy(&entry, data, 4);
  memcpy(&budget, data + 4, 4);
  std::vector<uint8_t> made;
  const uint8_t *image = data + 8;
  uint32_t n = (uint32_t)(size - 8);
  if (entry >> 31) {
    made = generated_image(data + 8, size - 8);
    image = made.data();
    n = (uint32_t)made.size();
    entry = 0;
  }
  const uint32_t at = CC_IMAGE_BASE + entry % n;
  const int32_t args[CC_MAX_ARGS] = {(int32_t)CC_BUFFER_BASE, (int32_t)CC_BUFFER_BASE * 2, 64, -1, 0, 1};
  outcome a = run_way(image, n, 4096, true, at, {at}, args, budget % 100000, false);
  outcome t = run_way(image, n, 4096, true, at, {at}, args, budget % 100000, true);
  if (!a.same_stop(t) || !a.same_memory(t)) abort();
  return 0;
}
