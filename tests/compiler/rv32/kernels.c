/* RV32IM kernels built by the cross compiler: they exercise instructions and forms the
   C-subset compiler never emits (unsigned and high multiplies, unsigned division,
   signed byte and unsigned half loads, half stores, every branch condition, jump
   tables, 64-bit carries), run by both qemu and the interpreter. Each takes buffer
   addresses and integers and returns a checksum; the buffers are compared as well. */
#include <stdint.h>

#define KERNEL __attribute__((noinline)) int32_t

/* buf: n signed words; returns a fold of signed, unsigned and mixed high products. */
KERNEL k_mulhigh(int32_t *buf, int32_t n) {
  uint32_t h = 0;
  for (int32_t i = 0; i + 1 < n; i++) {
    int32_t a = buf[i], b = buf[i + 1];
    int32_t hs = (int32_t)(((int64_t)a * b) >> 32);
    uint32_t hu = (uint32_t)(((uint64_t)(uint32_t)a * (uint32_t)b) >> 32);
    int32_t hsu = (int32_t)(((int64_t)a * (int64_t)(uint64_t)(uint32_t)b) >> 32);
    h = h * 31 + (uint32_t)hs;
    h ^= hu + (uint32_t)hsu * 7;
    buf[i] = hs ^ (int32_t)hu;
  }
  return (int32_t)h;
}

/* Unsigned division and remainder by nonzero divisors taken from the buffer. */
KERNEL k_udiv(uint32_t *buf, int32_t n) {
  uint32_t h = 0;
  for (int32_t i = 0; i + 1 < n; i++) {
    uint32_t d = buf[i + 1] | 1;
    uint32_t q = buf[i] / d, r = buf[i] % d;
    int32_t sq = (int32_t)buf[i] / (int32_t)(d | 2), sr = (int32_t)buf[i] % (int32_t)(d | 2);
    buf[i] = q + r;
    h = h * 33 + q + (r << 3) + (uint32_t)sq + (uint32_t)sr;
  }
  return (int32_t)h;
}

/* Signed and unsigned byte and half loads, byte and half stores. */
KERNEL k_bytes(uint8_t *bytes, int16_t *halves, int32_t n) {
  int32_t s = 0;
  for (int32_t i = 0; i < n; i++) {
    int8_t sb = (int8_t)bytes[i];
    uint16_t uh = (uint16_t)halves[i];
    s += sb * 3 + halves[i] - (int32_t)uh + ((const uint16_t *)halves)[n - 1 - i];
    halves[i] = (int16_t)(halves[i] + sb);
    bytes[i] = (uint8_t)(bytes[i] ^ (uint8_t)uh);
  }
  return s;
}

/* Insertion sort, signed when sign is nonzero, else unsigned. */
KERNEL k_sort(int32_t *buf, int32_t n, int32_t sign) {
  for (int32_t i = 1; i < n; i++) {
    int32_t v = buf[i], j = i - 1;
    if (sign) {
      while (j >= 0 && buf[j] > v) { buf[j + 1] = buf[j]; j--; }
    } else {
      while (j >= 0 && (uint32_t)buf[j] > (uint32_t)v) { buf[j + 1] = buf[j]; j--; }
    }
    buf[j + 1] = v;
  }
  return buf[0] ^ buf[n - 1];
}

/* CRC-32 of n bytes: logical shifts, xor and and with immediates. */
KERNEL k_crc32(const uint8_t *p, int32_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (int32_t i = 0; i < n; i++) {
    crc ^= p[i];
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return (int32_t)~crc;
}

/* Variable and immediate shifts of both kinds, and set-less-than forms. */
KERNEL k_shifts(int32_t x, int32_t y) {
  uint32_t u = (uint32_t)x;
  int32_t r = (x >> (y & 31)) ^ (int32_t)(u >> (y & 31)) ^ (x << (y & 31));
  r += (x >> 7) + (int32_t)(u >> 13) + (x < y) + (u < (uint32_t)y) + (x < 5) + (u < 9u);
  return r;
}

/* A jump table (lw from .rodata and jr). */
KERNEL k_switch(int32_t x) {
  int32_t s = 0;
  for (int32_t i = 0; i < 40; i++) {
    switch ((x + i) & 15) {
    case 0: s += 3; break;
    case 1: s ^= 0x55; break;
    case 2: s -= i; break;
    case 3: s *= 3; break;
    case 4: s = (int32_t)((uint32_t)s >> 1); break;
    case 5: s |= 1 << (i & 31); break;
    case 6: s += x; break;
    case 7: s = ~s; break;
    case 9: s &= 0xF0F0F0F; break;
    default: s += 1; break;
    }
  }
  return s;
}

/* 64-bit additions and comparisons (carries through sltu). */
KERNEL k_wide(int32_t *buf, int32_t n) {
  uint64_t acc = 0;
  int64_t sacc = 0;
  for (int32_t i = 0; i < n; i++) {
    acc += (uint64_t)(uint32_t)buf[i] * 0x9E3779B9u;
    sacc -= (int64_t)buf[i] * buf[i];
    if ((int64_t)acc < sacc) acc ^= (uint64_t)sacc;
  }
  buf[0] = (int32_t)(acc >> 32);
  buf[1] = (int32_t)sacc;
  return (int32_t)acc ^ (int32_t)(sacc >> 32);
}

/* Recursion through calls and a stack frame. */
KERNEL k_ackermann(int32_t m, int32_t n) {
  if (m == 0) return n + 1;
  if (n == 0) return k_ackermann(m - 1, 1);
  return k_ackermann(m - 1, k_ackermann(m, n - 1));
}

__attribute__((section(".entries"), used)) const uint32_t kernel_entries[] = {
    (uint32_t)k_mulhigh, (uint32_t)k_udiv, (uint32_t)k_bytes, (uint32_t)k_sort, (uint32_t)k_crc32,
    (uint32_t)k_shifts, (uint32_t)k_switch, (uint32_t)k_wide, (uint32_t)k_ackermann,
};
