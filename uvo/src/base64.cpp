// Base64 (the standard alphabet) for transfer payloads and stream chunks.
#include "pcm.h"

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

// The caller's buffer needs 4 characters per started group of 3 bytes, plus the terminating zero
// that the returned length leaves out: 4 input bytes take 9 and return 8.
size_t base64_encode(const uint8_t* in, size_t len, char* out) {
  size_t o = 0, i = 0;
  for (; i + 3 <= len; i += 3) {
    uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
    for (int k = 3; k >= 0; k--) out[o++] = kAlphabet[(v >> (6 * k)) & 63];
  }
  if (len - i == 1) {
    uint32_t v = (uint32_t)in[i] << 16;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = '=';
    out[o++] = '=';
  } else if (len - i == 2) {
    uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = '=';
  }
  out[o] = '\0';
  return o;
}

size_t base64_decode(const char* in, size_t len, uint8_t* out, size_t capacity) {
  size_t n = 0;
  uint32_t acc = 0;
  int have = 0;
  // Bytes past capacity are counted but not stored, so a result above capacity means the output
  // was cut short.
  auto put = [&](uint8_t b) {
    if (n < capacity) out[n] = b;
    n++;
  };
  for (size_t i = 0; i < len; i++) {
    int v = value_of(in[i]);
    // Padding, a line break or any other character outside the alphabet ends decoding; what came
    // before it is kept.
    if (v < 0) break;
    acc = acc << 6 | (uint32_t)v;
    if (++have == 4) {
      put((uint8_t)(acc >> 16));
      put((uint8_t)(acc >> 8));
      put((uint8_t)acc);
      acc = 0;
      have = 0;
    }
  }
  // Two leftover characters carry 12 bits, one byte and 4 spare bits; three carry 18, two bytes
  // and 2 spare. A single one has only 6 bits and yields nothing.
  if (have == 2) {
    put((uint8_t)(acc >> 4));
  } else if (have == 3) {
    put((uint8_t)(acc >> 10));
    put((uint8_t)(acc >> 2));
  }
  return n;
}
