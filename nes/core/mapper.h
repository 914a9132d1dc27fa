// Mappers: each family gives its number, a reset that lays out the banks, and a write
// handler for $8000-$FFFF; MMC3 also counts rises of the picture unit's address line A12.
#pragma once

#include <cstdint>

#include "cart.h"

struct nes_s;

namespace nes {

struct MapperState {
  // MMC1
  uint8_t shift = 0, shift_count = 0, control = 0x0C, chr0 = 0, chr1 = 0, prg = 0;
  uint64_t last_write = ~0ull;
  // MMC3
  uint8_t bank_select = 0, regs[8] = {}, irq_latch = 0, irq_counter = 0;
  bool irq_enabled = false, irq_reload = false, irq = false;
  // discrete boards
  uint8_t latch = 0;
};

struct MapperOps {
  int number;
  void (*reset)(nes_s &m);
  void (*write)(nes_s &m, uint16_t addr, uint8_t value);
  void (*a12_rise)(nes_s &m);  // null when the board does not watch A12
};

const MapperOps *mapper_find(int number);

// Bank layout helpers shared by the boards; bank numbers wrap at the cartridge's size.
void map_prg8(nes_s &m, int slot, int bank);    // slot 0..3: $8000, $A000, $C000, $E000
void map_prg16(nes_s &m, int slot, int bank);   // slot 0..1
void map_prg32(nes_s &m, int bank);
void map_chr1(nes_s &m, int slot, int bank);    // slot 0..7 of 1 KB
void map_chr4(nes_s &m, int slot, int bank);    // slot 0..1
void map_chr8(nes_s &m, int bank);
void map_mirroring(nes_s &m, Mirroring mode);

}  // namespace nes
