// Cartridges: the iNES / NES 2.0 header, the banks copied out of the image, battery RAM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nes {

enum Mirroring { MIRROR_HORIZONTAL, MIRROR_VERTICAL, MIRROR_SINGLE0, MIRROR_SINGLE1, MIRROR_FOUR };

// What the header says, every size already checked against the image.
struct CartInfo {
  int mapper = 0;
  int submapper = 0;
  bool nes2 = false;
  Mirroring mirroring = MIRROR_HORIZONTAL;
  bool battery = false;
  bool trainer = false;
  uint64_t prg_size = 0;  // bytes in the image
  uint64_t chr_size = 0;  // bytes in the image; 0 means CHR-RAM
  bool pal = false;       // the header's TV bit
};

struct Cart {
  CartInfo info;
  std::vector<uint8_t> prg;  // a whole number of 8 KB banks
  std::vector<uint8_t> chr;  // a whole number of 8 KB banks (RAM when info.chr_size is 0)
  bool chr_ram = false;
  std::vector<uint8_t> trainer;  // 512 bytes for $7000 when the header says so, else empty
};

constexpr size_t WRAM_SIZE = 8192;

// Reads the header of image; null when it may be loaded, else the refusal's text
// (kept in a static buffer for "unsupported mapper %d").
const char *cart_parse(const uint8_t *image, size_t size, CartInfo *info);

// Parses and copies the banks; null on success, else the text.
const char *cart_load(Cart *cart, const uint8_t *image, size_t size);

// Battery RAM: a missing or short file gives zeros; the write goes to a temporary
// file renamed over the old one, so a failed write never leaves half a file.
void battery_read(const char *path, uint8_t *wram);
bool battery_write(const char *path, const uint8_t *wram);

bool mapper_is_supported(int mapper);

}  // namespace nes
