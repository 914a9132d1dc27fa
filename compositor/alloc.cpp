// General-heap allocation with a failure switch for tests (see alloc.h).
#include "alloc.h"

#include <cstdlib>

// Counts down the requests still allowed; negative switches the countdown off.
static int32_t fail_after = -1;
static int64_t live_blocks;

// Zero sticks, so refusals go on until surf_mem_fail_after sets a new value.
static bool may_allocate() {
  if (fail_after < 0) return true;
  if (fail_after == 0) return false;
  fail_after--;
  return true;
}

void* surf_mem_alloc(size_t size) {
  if (!may_allocate()) return nullptr;
  // malloc(0) may return null, which callers would take for failure.
  void* p = std::malloc(size ? size : 1);
  if (p) live_blocks++;
  return p;
}

void* surf_mem_calloc(size_t count, size_t size) {
  // Checked first, so an overflowing request uses up none of the countdown.
  if (size && count > SIZE_MAX / size) return nullptr;
  if (!may_allocate()) return nullptr;
  void* p = std::calloc(count ? count : 1, size ? size : 1);
  if (p) live_blocks++;
  return p;
}

void* surf_mem_realloc(void* p, size_t size) {
  if (!may_allocate()) return nullptr;
  void* q = std::realloc(p, size ? size : 1);
  // Only a null p adds a block; resizing keeps the count.
  if (q && !p) live_blocks++;
  return q;
}

void surf_mem_free(void* p) {
  if (p) live_blocks--;
  std::free(p);
}

int64_t surf_mem_live() { return live_blocks; }

void surf_mem_fail_after(int32_t n) { fail_after = n; }
