// Whole files in and out, and the 16-bit stereo WAV the synthesizer tools
// write; shared by the tools and the interpreter host's script runner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

inline bool read_file(const char* path, std::string* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

inline bool write_file(const char* path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

inline void wav_put16(FILE* f, uint16_t v) { fputc(v & 0xFF, f), fputc(v >> 8, f); }
inline void wav_put32(FILE* f, uint32_t v) { wav_put16(f, v & 0xFFFF), wav_put16(f, v >> 16); }

// The header of `frames` stereo frames of 16-bit PCM at `rate`; the samples follow.
inline void write_wav_header(FILE* f, uint32_t rate, uint32_t frames) {
  uint32_t bytes = frames * 4;
  fwrite("RIFF", 1, 4, f);
  wav_put32(f, 36 + bytes);
  fwrite("WAVEfmt ", 1, 8, f);
  wav_put32(f, 16);
  wav_put16(f, 1);  // PCM
  wav_put16(f, 2);  // stereo
  wav_put32(f, rate);
  wav_put32(f, rate * 4);
  wav_put16(f, 4);
  wav_put16(f, 16);
  fwrite("data", 1, 4, f);
  wav_put32(f, bytes);
}

// Interleaved samples, little-endian whatever the host.
inline void write_wav_samples(FILE* f, const int16_t* samples, size_t n) {
  for (size_t i = 0; i < n; i++) wav_put16(f, (uint16_t)samples[i]);
}
