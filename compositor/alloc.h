// The compositor's one general-heap allocator (records, tables, hitbox lists,
// text buffers, hit masks). Pixel memory comes from the display's alloc slot
// instead. Going through one function lets a test make allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>

// size bytes, uninitialised; null on failure (or when a test made it fail).
void* surf_mem_alloc(size_t size);
// count x size zeroed bytes; null on failure or when the product overflows.
void* surf_mem_calloc(size_t count, size_t size);
// Resizes a block of surf_mem_alloc; null on failure (the old block stays).
void* surf_mem_realloc(void* p, size_t size);
// Releases a block of the three above; null is ignored.
void surf_mem_free(void* p);

// Blocks of the three above not yet freed (tests look for leaks with it).
int64_t surf_mem_live();

// Test hook: the next n allocations succeed, every later one fails; a
// negative n (the default) never fails.
void surf_mem_fail_after(int32_t n);
