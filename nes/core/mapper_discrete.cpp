// The discrete-logic boards: NROM (0), UxROM (2), CNROM (3) and AxROM (7). Their latch sits
// on the data bus; submapper 2 boards have bus conflicts (the ROM's byte is ANDed in).
#include "machine.h"

namespace nes {

namespace {

uint8_t latch_value(nes_s &m, uint16_t addr, uint8_t value) {
  if (m.cart.info.submapper == 2) value &= bus_peek_prg(m, addr);
  return value;
}

void nrom_reset(nes_s &m) {
  map_prg32(m, 0);
  if (m.cart.prg.size() == 0x4000) map_prg16(m, 1, 0);
  map_chr8(m, 0);
  map_mirroring(m, m.cart.info.mirroring);
}

void nrom_write(nes_s &, uint16_t, uint8_t) {}

void uxrom_reset(nes_s &m) {
  nrom_reset(m);
  map_prg16(m, 0, 0);
  map_prg16(m, 1, -1);
}

void uxrom_write(nes_s &m, uint16_t addr, uint8_t value) { map_prg16(m, 0, latch_value(m, addr, value)); }

void cnrom_write(nes_s &m, uint16_t addr, uint8_t value) { map_chr8(m, latch_value(m, addr, value) & 3); }

void axrom_reset(nes_s &m) {
  nrom_reset(m);
  map_prg32(m, 0);
  map_mirroring(m, MIRROR_SINGLE0);
}

void axrom_write(nes_s &m, uint16_t addr, uint8_t value) {
  value = latch_value(m, addr, value);
  map_prg32(m, value & 7);
  map_mirroring(m, (value & 0x10) ? MIRROR_SINGLE1 : MIRROR_SINGLE0);
}

}  // namespace

extern const MapperOps MAPPER_NROM = {0, nrom_reset, nrom_write, nullptr};
extern const MapperOps MAPPER_UXROM = {2, uxrom_reset, uxrom_write, nullptr};
extern const MapperOps MAPPER_CNROM = {3, nrom_reset, cnrom_write, nullptr};
extern const MapperOps MAPPER_AXROM = {7, axrom_reset, axrom_write, nullptr};

}  // namespace nes
