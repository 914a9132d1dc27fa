/* qemu wrapper: reads one request from standard input, lays it out in guest memory,
   and after the call writes the result and the final buffers to standard output.

   request: "CCW1", image size, entry, argument count, 6 arguments, buffer count,
            4 buffer sizes, dump offset and size (a range of the image), the 1024-entry
            sine table, the irand state, then the image and the buffers' bytes.
   reply:   the result, each buffer, then the dumped image range. */
#include <stdint.h>

struct request {
  uint32_t magic, image_size, entry, argc;
  int32_t args[6];
  uint32_t nbufs, buf_size[4];
  uint32_t dump_offset, dump_size;
  int16_t sine[1024];
  uint32_t rand_state;
};

static struct request req;

static long sys3(long n, long a, long b, long c) {
  register long a0 __asm__("a0") = a, a1 __asm__("a1") = b, a2 __asm__("a2") = c;
  register long a7 __asm__("a7") = n;
  __asm__ volatile("ecall" : "+r"(a0) : "r"(a1), "r"(a2), "r"(a7) : "memory");
  return a0;
}

static void quit(int status) {
  sys3(94, status, 0, 0); /* exit_group */
  for (;;) {}
}

static void read_all(void *to, uint32_t n) {
  uint8_t *p = to;
  while (n) {
    long got = sys3(63, 0, (long)p, n);
    if (got <= 0) quit(90);
    p += got;
    n -= (uint32_t)got;
  }
}

static void write_all(const void *from, uint32_t n) {
  const uint8_t *p = from;
  while (n) {
    long put = sys3(64, 1, (long)p, n);
    if (put <= 0) quit(91);
    p += put;
    n -= (uint32_t)put;
  }
}

static uint8_t *buffer(uint32_t k) { return (uint8_t *)(0x10000000u * (k + 1)); }

struct request *wrapper_load(void) {
  read_all(&req, sizeof req);
  if (req.magic != 0x31574343u || req.image_size > 0x700000u || req.nbufs > 4) quit(92);
  read_all((void *)0x100000, req.image_size);
  for (uint32_t k = 0; k < req.nbufs; k++) {
    if (req.buf_size[k] > 0x100000u) quit(93);
    read_all(buffer(k), req.buf_size[k]);
  }
  return &req;
}

void wrapper_finish(int32_t result) {
  write_all(&result, 4);
  for (uint32_t k = 0; k < req.nbufs; k++) write_all(buffer(k), req.buf_size[k]);
  if (req.dump_size) write_all((uint8_t *)0x100000 + req.dump_offset, req.dump_size);
  quit(0);
}

/* The native functions, written apart from the interpreter's. */
int32_t native_isin(int32_t angle) { return req.sine[(angle >> 6) & 1023]; }
int32_t native_icos(int32_t angle) { return req.sine[(int32_t)((uint32_t)angle + 16384) >> 6 & 1023]; }
int32_t native_fxmul(int32_t a, int32_t b, int32_t shift) { return (int32_t)(((int64_t)a * b) >> (shift & 63)); }
int32_t native_irand(void) {
  uint32_t s = req.rand_state;
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  req.rand_state = s;
  return (int32_t)(s & 0x7FFFFFFF);
}
int32_t native_isqrt(int32_t a) {
  if (a <= 0) return 0;
  uint32_t lo = 0, hi = 46341; /* binary search: largest r with r * r <= a */
  while (hi - lo > 1) {
    uint32_t mid = (lo + hi) / 2;
    if (mid * mid <= (uint32_t)a) lo = mid;
    else hi = mid;
  }
  return (int32_t)lo;
}
