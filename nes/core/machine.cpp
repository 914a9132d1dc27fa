// The memory map, the event schedule and the frame loop.
#include "machine.h"

#include <algorithm>
#include <cstring>

namespace nes {

uint8_t pad_read(nes_s &m, int port) {
  if (m.strobe) m.pad_shift[port] = (uint8_t)machine_pad_state(port);
  // Official pads give 8 bits, then 1s.
  uint8_t bit = m.pad_reads[port] >= 8 ? 1 : (m.pad_shift[port] & 1);
  if (!m.strobe && m.pad_reads[port] < 8) {
    m.pad_shift[port] >>= 1;
    m.pad_reads[port]++;
  }
  return bit | (m.open_bus & 0xE0);
}

uint8_t bus_read_io(nes_s &m, uint16_t addr) {
  if (addr < 0x4000) return ppu_read_register(m, addr);
  switch (addr) {
    case 0x4015: return apu_read_status(m);
    case 0x4016: return pad_read(m, 0);
    case 0x4017: return pad_read(m, 1);
    default: return m.open_bus;
  }
}

void oam_dma(nes_s &m, uint8_t page) {
  // One halt cycle, one more to align to a read cycle, then 256 read/write pairs.
  m.cycle += (m.cycle & 1) ? 2 : 1;
  for (int i = 0; i < 256; i++) {
    uint8_t v = bus_read(m, (uint16_t)(page << 8 | i));
    m.cycle++;
    ppu_oam_dma_write(m, v);
    m.cycle++;
  }
}

void bus_write_io(nes_s &m, uint16_t addr, uint8_t value) {
  if (addr < 0x4000) { ppu_write_register(m, addr, value); return; }
  if (addr >= 0x8000) {
    // Bank and mirroring changes take effect at this dot of the picture.
    ppu_run_to(m, m.cycle);
    m.mapper_ops->write(m, addr, value);
    machine_schedule(m);
    return;
  }
  if (addr == 0x4014) { oam_dma(m, value); return; }
  if (addr == 0x4016) {
    bool was = m.strobe;
    m.strobe = value & 1;
    if (was && !m.strobe) {
      for (int p = 0; p < 2; p++) { m.pad_shift[p] = (uint8_t)machine_pad_state(p); m.pad_reads[p] = 0; }
    }
    return;
  }
  if (addr < 0x4018) apu_write(m, addr, value);
}

void machine_schedule(nes_s &m) {
  m.event_cycle = std::min(ppu_next_event(m), apu_next_event(m));
}

void machine_events(nes_s &m) {
  ppu_run_to(m, m.cycle);
  apu_run_to(m, m.cycle);
  machine_schedule(m);
}

void machine_power(nes_s &m) {
  memset(m.ram, 0, sizeof m.ram);
  memset(m.ciram, 0, sizeof m.ciram);
  m.cycle = 0;
  m.nmi = false;
  m.stopped = false;
  m.cpu_stall = 0;
  m.strobe = false;
  m.cpu = Cpu{};
  m.mapper = MapperState{};
  m.chr_writable = m.cart.chr_ram;
  ppu_power(m);
  apu_power(m);
  m.mapper_ops->reset(m);
  cpu_reset(m);
  machine_schedule(m);
}

void machine_soft_reset(nes_s &m) {
  ppu_run_to(m, m.cycle);
  ppu_reset(m);
  apu_reset(m);
  m.nmi = false;
  m.stopped = false;
  // The reset button reaches the CPU, the picture and the sound units, not the cartridge:
  // the mapper keeps its banks, as the program left them.
  cpu_reset(m);
  machine_schedule(m);
}

bool machine_run_frame(nes_s &m) {
  if (m.stopped) return false;
  m.ppu.frame_done = false;
  while (!m.ppu.frame_done) {
    if (m.cpu_stall) { m.cycle += m.cpu_stall; m.cpu_stall = 0; }
    if (m.cycle >= m.event_cycle) machine_events(m);
    if (m.ppu.frame_done) break;
    if (!cpu_run(m)) {
      m.stopped = true;
      return false;
    }
  }
  apu_end_frame(m);
  return true;
}

}  // namespace nes
