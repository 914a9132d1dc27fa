// MMC3 (4): eight bank registers behind a select register, and a scanline counter clocked
// by rises of the picture unit's A12 (once a line with the usual pattern table layout).
#include "machine.h"

namespace nes {

namespace {

void mmc3_apply(nes_s &m) {
  MapperState &s = m.mapper;
  // Banks count in 8 KB units: 128 KB of PRG is 16 banks, so this is 14 and slot 3 stays on bank
  // 15.
  int second_last = (int)(m.cart.prg.size() / 0x2000) - 2;
  // Bit 6 trades slots 0 and 2 between regs[6] and the second-last bank.
  if (s.bank_select & 0x40) {
    map_prg8(m, 0, second_last);
    map_prg8(m, 2, s.regs[6]);
  } else {
    map_prg8(m, 0, s.regs[6]);
    map_prg8(m, 2, second_last);
  }
  map_prg8(m, 1, s.regs[7]);
  map_prg8(m, 3, second_last + 1);
  // XOR with 4 swaps the two 4 KB halves: slot 1 becomes 5, and slot 5 becomes 1.
  int flip = (s.bank_select & 0x80) ? 4 : 0;
  // regs[0] and regs[1] each pick an even/odd pair of 1 KB banks, so 5 maps banks 4 and 5.
  map_chr1(m, 0 ^ flip, s.regs[0] & 0xFE);
  map_chr1(m, 1 ^ flip, s.regs[0] | 1);
  map_chr1(m, 2 ^ flip, s.regs[1] & 0xFE);
  map_chr1(m, 3 ^ flip, s.regs[1] | 1);
  for (int i = 0; i < 4; i++) map_chr1(m, (4 + i) ^ flip, s.regs[2 + i]);
}

void mmc3_reset(nes_s &m) {
  MapperState &s = m.mapper;
  s.bank_select = 0;
  static const uint8_t start[8] = {0, 2, 4, 5, 6, 7, 0, 1};
  for (int i = 0; i < 8; i++) s.regs[i] = start[i];
  s.irq_enabled = s.irq_reload = s.irq = false;
  s.irq_latch = s.irq_counter = 0;
  map_mirroring(m, m.cart.info.mirroring);
  mmc3_apply(m);
}

void mmc3_write(nes_s &m, uint16_t addr, uint8_t value) {
  MapperState &s = m.mapper;
  bool odd = addr & 1;
  switch ((addr >> 13) & 3) {
    case 0:
      if (odd) s.regs[s.bank_select & 7] = value;
      else s.bank_select = value;
      mmc3_apply(m);
      break;
    case 1:
      if (!odd) map_mirroring(m, (value & 1) ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
      break;
    case 2:
      // The latch is not copied here; the next A12 rise does that.
      if (odd) { s.irq_counter = 0; s.irq_reload = true; }
      else s.irq_latch = value;
      break;
    case 3:
      s.irq_enabled = odd;
      if (!odd) s.irq = false;
      break;
  }
}

void mmc3_a12_rise(nes_s &m) {
  MapperState &s = m.mapper;
  // With a latch of 3, one rise reloads and three count down, so the fourth raises the interrupt.
  // A latch of 0 raises it on each rise while enabled.
  if (s.irq_counter == 0 || s.irq_reload) {
    s.irq_counter = s.irq_latch;
    s.irq_reload = false;
  } else {
    s.irq_counter--;
  }
  if (s.irq_counter == 0 && s.irq_enabled) s.irq = true;
}

}  // namespace

extern const MapperOps MAPPER_MMC3 = {4, mmc3_reset, mmc3_write, mmc3_a12_rise};

}  // namespace nes
