// The RIFF/WAVE reader of streamed samples, through the platform file hooks.
// Only 16-bit PCM is read: any other sample size is refused rather than
// played as noise.
#include "deltas.h"
#include "pcm.h"

namespace {

// Little-endian: the bytes 44 AC 00 00 give 44100. The cast keeps the top byte from being shifted
// into a sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// Repeated reads until `len` bytes came; a read of 0 fails.
bool read_exact(uint32_t h, uint8_t* buf, uint32_t len) {
  uvo_file_read_fn rd = uvo_engine.config.file_read_hook;
  if (!rd) return false;
  while (len) {
    uint32_t got = rd(h, buf, len);
    // A count above len would make the subtraction below wrap.
    if (got == 0 || got > len) return false;
    buf += got;
    len -= got;
  }
  return true;
}

// Skips by reading, so it needs no seek hook.
bool skip(uint32_t h, uint64_t count) {
  uint8_t buf[64];
  while (count) {
    uint32_t n = count > sizeof buf ? (uint32_t)sizeof buf : (uint32_t)count;
    if (!read_exact(h, buf, n)) return false;
    count -= n;
  }
  return true;
}

}  // namespace

// Walks the chunks up to "data" and leaves the file at its first sample byte, where
// wav_read_frames goes on. The outputs may be partly set when it returns false.
bool wav_parse_header(uint32_t h, uint8_t* channels, uint32_t* rate, uint32_t* data_bytes) {
  uint8_t head[16];
  if (!read_exact(h, head, 12) || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0)
    return false;
  bool have_fmt = false;
  for (;;) {
    uint8_t chunk[8];
    if (!read_exact(h, chunk, 8)) return false;
    uint32_t size = le32(chunk + 4);
    if (memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || !read_exact(h, head, 16)) return false;
      uint16_t tag = le16(head), ch = le16(head + 2), bits = le16(head + 14);
      if (tag != 1 || (ch != 1 && ch != 2) || bits != 16) return false;
      *channels = (uint8_t)ch;
      *rate = le32(head + 4);
      // Chunks are padded to even length: size 18 skips 2 bytes, size 17 skips 1 and the pad. The
      // 64-bit sum cannot wrap.
      if (!skip(h, (uint64_t)size - 16 + (size & 1))) return false;
      have_fmt = true;
    } else if (memcmp(chunk, "data", 4) == 0) {
      if (!have_fmt) return false;
      *data_bytes = size;
      return true;
    } else if (!skip(h, (uint64_t)size + (size & 1))) {
      return false;
    }
  }
}

// Makes at most one read, so it may return fewer frames than asked; callers go by the result.
uint32_t wav_read_frames(uint32_t h, uint8_t channels, uint32_t* remaining, int16_t* dest, uint32_t frames) {
  uvo_file_read_fn rd = uvo_engine.config.file_read_hook;
  if ((channels != 1 && channels != 2) || !remaining || !dest || !rd) return 0;
  const uint32_t b = 2u * channels;
  if (*remaining < b) return 0;
  uint64_t want = (uint64_t)frames * b;
  // Leaves out an incomplete frame at the end of the data.
  uint32_t whole = *remaining / b * b;
  if (want > whole) want = whole;
  // One read takes at most 1026 mono or 513 stereo frames.
  if (want > 2052) want = 2052 / b * b;
  uint8_t buf[2052];
  uint32_t got = rd(h, buf, (uint32_t)want);
  if (got > want) got = (uint32_t)want;
  uint32_t n = got / b;
  for (uint32_t i = 0; i < n * channels; i++) dest[i] = (int16_t)le16(buf + 2 * i);
  *remaining -= n * b;
  return n;
}
