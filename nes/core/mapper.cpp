// Bank layout helpers shared by every board, and the board table.
#include "mapper.h"

#include "machine.h"

namespace nes {

// Points the machine's bank tables into the cartridge's ROM and pattern memory and into nametable
// RAM. The wider helpers split a request into 8 KB or 1 KB pieces, and those wrap the bank number.
// The CPU bus then reads through prg_map with no range check of its own.
extern const MapperOps MAPPER_NROM, MAPPER_MMC1, MAPPER_UXROM, MAPPER_CNROM, MAPPER_MMC3, MAPPER_AXROM;

const MapperOps *mapper_find(int number) {
  static const MapperOps *const boards[] = {&MAPPER_NROM, &MAPPER_MMC1, &MAPPER_UXROM,
                                            &MAPPER_CNROM, &MAPPER_MMC3, &MAPPER_AXROM};
  for (const MapperOps *b : boards)
    if (b->number == number) return b;
  return nullptr;
}

void map_prg8(nes_s &m, int slot, int bank) {
  int banks = (int)(m.cart.prg.size() / 0x2000);
  bank %= banks;
  // C++ keeps the sign in %, so this makes negative banks count from the end. With 16 banks,
  // map_prg16(m, 1, -1) asks for -2 and -1 and gets 14 and 15.
  if (bank < 0) bank += banks;
  m.prg_map[slot] = &m.cart.prg[(size_t)bank * 0x2000];
}

void map_prg16(nes_s &m, int slot, int bank) {
  map_prg8(m, slot * 2, bank * 2);
  map_prg8(m, slot * 2 + 1, bank * 2 + 1);
}

void map_prg32(nes_s &m, int bank) {
  for (int i = 0; i < 4; i++) map_prg8(m, i, bank * 4 + i);
}

void map_chr1(nes_s &m, int slot, int bank) {
  int banks = (int)(m.cart.chr.size() / 0x400);
  bank %= banks;
  if (bank < 0) bank += banks;
  m.chr_map[slot] = &m.cart.chr[(size_t)bank * 0x400];
}

void map_chr4(nes_s &m, int slot, int bank) {
  for (int i = 0; i < 4; i++) map_chr1(m, slot * 4 + i, bank * 4 + i);
}

void map_chr8(nes_s &m, int bank) {
  for (int i = 0; i < 8; i++) map_chr1(m, i, bank * 8 + i);
}

void map_mirroring(nes_s &m, Mirroring mode) {
  // Rows follow the order of Mirroring.
  static const uint8_t layouts[5][4] = {
      {0, 0, 1, 1}, {0, 1, 0, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 1, 2, 3}};
  if (m.cart.info.mirroring == MIRROR_FOUR) mode = MIRROR_FOUR;  // the board's own RAM wins
  for (int i = 0; i < 4; i++) m.nt_map[i] = &m.ciram[layouts[mode][i] * 0x400];
}

}  // namespace nes
