// iNES and NES 2.0 images. Every size is computed in 64 bits and checked against the
// image before a byte of a bank is read; banks are copied out so odd sizes read safely.
#include "cart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace nes {

namespace {

// A NES 2.0 size field: a plain count of units, or when the high nibble is 0xF an
// exponent-multiplier byte EEEEEEMM giving 2^E * (2M + 1) bytes. Sizes past 2^40 are
// saturated: no image is that long, so they are refused as truncated.
uint64_t nes2_size(uint8_t lsb, uint8_t msb_nibble, uint64_t unit) {
  if (msb_nibble != 0x0F) return ((uint64_t)msb_nibble << 8 | lsb) * unit;
  int exponent = lsb >> 2;
  uint64_t multiplier = (uint64_t)(lsb & 3) * 2 + 1;
  if (exponent >= 40) return UINT64_MAX;
  return (1ull << exponent) * multiplier;
}

uint64_t round_to_bank(uint64_t size) { return (size + 8191) / 8192 * 8192; }

}  // namespace

bool mapper_is_supported(int mapper) {
  switch (mapper) {
    case 0: case 1: case 2: case 3: case 4: case 7: return true;
    default: return false;
  }
}

const char *cart_parse(const uint8_t *image, size_t size, CartInfo *info) {
  static char text[48];
  if (!image || size < 16) return "ROM image truncated";
  if (memcmp(image, "NES\x1a", 4) != 0) return "not an iNES ROM (bad magic)";
  const uint8_t *h = image;
  CartInfo c;
  c.nes2 = (h[7] & 0x0C) == 0x08;
  if (c.nes2) {
    c.mapper = (h[6] >> 4) | (h[7] & 0xF0) | ((h[8] & 0x0F) << 8);
    c.submapper = h[8] >> 4;
    c.prg_size = nes2_size(h[4], h[9] & 0x0F, 16384);
    c.chr_size = nes2_size(h[5], h[9] >> 4, 8192);
    c.pal = h[12] & 1;
  } else {
    // Bytes 12-15 hold junk (an old ripper's signature) in some images; then byte 7 is junk too.
    bool junk = h[12] | h[13] | h[14] | h[15];
    c.mapper = (h[6] >> 4) | (junk ? 0 : (h[7] & 0xF0));
    c.prg_size = (uint64_t)h[4] * 16384;
    c.chr_size = (uint64_t)h[5] * 8192;
    c.pal = h[9] & 1;
  }
  c.battery = h[6] & 2;
  c.trainer = h[6] & 4;
  c.mirroring = (h[6] & 8) ? MIRROR_FOUR : (h[6] & 1) ? MIRROR_VERTICAL : MIRROR_HORIZONTAL;
  if (c.prg_size == 0) return "ROM has no PRG banks";
  uint64_t body = size - 16;
  uint64_t need = c.trainer ? 512 : 0;
  if (c.prg_size > body || c.chr_size > body) return "ROM image truncated";
  need += c.prg_size + c.chr_size;
  if (need > body) return "ROM image truncated";
  // Only NES 2.0's exponent form can give a PRG that is no whole number of 8 KB banks.
  if (c.prg_size % 8192 != 0) return "ROM PRG size not a multiple of 8 KB";
  if (!mapper_is_supported(c.mapper)) {
    snprintf(text, sizeof text, "unsupported mapper %d", c.mapper);
    return text;
  }
  if (info) *info = c;
  return nullptr;
}

const char *cart_load(Cart *cart, const uint8_t *image, size_t size) {
  const char *err = cart_parse(image, size, &cart->info);
  if (err) return err;
  const CartInfo &c = cart->info;
  const uint8_t *p = image + 16;
  cart->trainer.assign(p, p + (c.trainer ? 512 : 0));
  p += cart->trainer.size();
  cart->prg.assign(round_to_bank(c.prg_size), 0xFF);
  memcpy(cart->prg.data(), p, c.prg_size);
  p += c.prg_size;
  cart->chr_ram = c.chr_size == 0;
  cart->chr.assign(cart->chr_ram ? 8192 : round_to_bank(c.chr_size), 0);
  if (!cart->chr_ram) memcpy(cart->chr.data(), p, c.chr_size);
  return nullptr;
}

void battery_read(const char *path, uint8_t *wram) {
  memset(wram, 0, WRAM_SIZE);
  FILE *f = fopen(path, "rb");
  if (!f) return;
  size_t got = fread(wram, 1, WRAM_SIZE, f);
  (void)got;  // a short file leaves zeros after what it held
  fclose(f);
}

// Saved as every file of the system is: a temp of its own beside the file (O_EXCL, so
// never a file or link someone put there), synced, then renamed over it; a failure leaves
// the old file whole. The temp's name is the one the system's start-up sweep knows,
// ".NAME.PID-RANDOM.vtmp", so a save killed half way leaves nothing for long.
bool battery_write(const char *path, const uint8_t *wram) {
  std::string full(path);
  size_t slash = full.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  static uint32_t counter;
  int fd = -1;
  std::string tmp;
  for (int tries = 0; fd < 0 && tries < 64; tries++) {
    uint32_t tag = (uint32_t)time(nullptr) * 2654435761u ^ (uint32_t)(uintptr_t)&tmp ^ ++counter;
    char tail[48];
    snprintf(tail, sizeof tail, ".%ld-%08x.vtmp", (long)getpid(), tag);
    tmp = folder + "." + name + tail;
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < WRAM_SIZE) {
    ssize_t n = write(fd, wram + done, WRAM_SIZE - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += (size_t)n;
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(tmp.c_str(), path) == 0) return true;
  unlink(tmp.c_str());
  return false;
}

}  // namespace nes
