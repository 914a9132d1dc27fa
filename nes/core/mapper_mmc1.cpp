// MMC1 (1): a 5-bit serial port. Writes on consecutive cycles (a read-modify-write's two
// writes) load only the first; bit 7 resets the port and fixes $C000 to the last bank.
// 512 KB boards take PRG bit 4 from CHR register 0 bit 4 (the outer 256 KB half).
#include "machine.h"

namespace nes {

namespace {

void mmc1_apply(nes_s &m) {
  MapperState &s = m.mapper;
  static const Mirroring mirrors[4] = {MIRROR_SINGLE0, MIRROR_SINGLE1, MIRROR_VERTICAL, MIRROR_HORIZONTAL};
  map_mirroring(m, mirrors[s.control & 3]);
  int outer = m.cart.prg.size() > 0x40000 ? (s.chr0 & 0x10) : 0;
  int bank = (s.prg & 0x0F) | outer;
  switch ((s.control >> 2) & 3) {
    case 0: case 1: map_prg32(m, bank >> 1); break;
    case 2: map_prg16(m, 0, outer); map_prg16(m, 1, bank); break;
    case 3: map_prg16(m, 0, bank); map_prg16(m, 1, outer | 0x0F); break;
  }
  if (s.control & 0x10) { map_chr4(m, 0, s.chr0); map_chr4(m, 1, s.chr1); }
  else map_chr8(m, s.chr0 >> 1);
}

void mmc1_reset(nes_s &m) {
  MapperState &s = m.mapper;
  s.shift = 0;
  s.shift_count = 0;
  s.control = 0x0C;
  s.chr0 = s.chr1 = s.prg = 0;
  s.last_write = ~0ull;
  mmc1_apply(m);
}

void mmc1_write(nes_s &m, uint16_t addr, uint8_t value) {
  MapperState &s = m.mapper;
  bool consecutive = s.last_write + 1 == m.cycle;
  s.last_write = m.cycle;
  if (consecutive) return;
  if (value & 0x80) {
    s.shift = 0;
    s.shift_count = 0;
    s.control |= 0x0C;
    mmc1_apply(m);
    return;
  }
  s.shift |= (value & 1) << s.shift_count;
  if (++s.shift_count < 5) return;
  switch ((addr >> 13) & 3) {
    case 0: s.control = s.shift; break;
    case 1: s.chr0 = s.shift; break;
    case 2: s.chr1 = s.shift; break;
    case 3: s.prg = s.shift; break;
  }
  s.shift = 0;
  s.shift_count = 0;
  mmc1_apply(m);
}

}  // namespace

extern const MapperOps MAPPER_MMC1 = {1, mmc1_reset, mmc1_write, nullptr};

}  // namespace nes
