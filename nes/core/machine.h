// The machine: one record holding the CPU, picture and sound units, the cartridge and its
// mapper, and the memory map. One CPU cycle is the unit of time; the picture and sound
// units are caught up to the CPU's cycle count when the CPU touches them and at the events
// they announce (vblank, a mapper's line clock, the frame counter, a DMC fetch).
#pragma once

#include <cstdint>

#include "apu.h"
#include "cart.h"
#include "cpu.h"
#include "mapper.h"
#include "nes.h"
#include "ppu.h"

struct nes_s {
  nes::Cart cart;
  const nes::MapperOps *mapper_ops = nullptr;
  nes::MapperState mapper;
  nes::Cpu cpu;
  nes::Ppu ppu;
  nes::Apu apu;

  uint8_t ram[2048] = {};
  uint8_t wram[nes::WRAM_SIZE] = {};
  uint8_t ciram[4096] = {};          // nametables; four-screen boards use all of it
  const uint8_t *prg_map[4] = {};    // 8 KB banks at $8000, $A000, $C000, $E000
  uint8_t *chr_map[8] = {};          // 1 KB banks of the pattern tables
  uint8_t *nt_map[4] = {};           // 1 KB nametables at $2000, $2400, $2800, $2C00
  bool chr_writable = false;

  bool pal = false;
  uint64_t cycle = 0;                // CPU cycles since power-on
  uint64_t event_cycle = 0;          // when the units must next be caught up
  bool nmi = false;                  // an NMI edge waits for the instruction's end
  bool stopped = false;              // a JAM opcode halted the CPU
  int cpu_stall = 0;                 // cycles the DMC's fetches took from the CPU
  uint8_t open_bus = 0;              // the last value on the CPU's data bus

  bool strobe = false;
  uint8_t pad_shift[2] = {};
  uint8_t pad_reads[2] = {};

  char battery_name[NES_BATTERY_NAME_MAX] = {};
};

namespace nes {

uint8_t bus_read_io(nes_s &m, uint16_t addr);
void bus_write_io(nes_s &m, uint16_t addr, uint8_t value);
uint8_t pad_read(nes_s &m, int port);
// The buttons of the registered controller records for port 0 or 1.
int machine_pad_state(int port);
// The machine nes_create made last, or null.
nes_s *machine_current();
// The console's 64 colours (computed once from a model of the video signal).
rgb_t palette_colour(int index);

// Recomputes event_cycle from the units' next events.
void machine_schedule(nes_s &m);
// Catches the units up to the CPU and takes their interrupts; called when cycle >= event_cycle.
void machine_events(nes_s &m);
void machine_power(nes_s &m);
void machine_soft_reset(nes_s &m);
// Runs the CPU until the picture unit starts vblank; false when the CPU is stopped.
bool machine_run_frame(nes_s &m);

// Polled after every instruction while I is clear.
inline bool machine_irq(const nes_s &m) { return m.apu.frame_irq || m.apu.dmc.irq || m.mapper.irq; }

inline uint8_t bus_read(nes_s &m, uint16_t addr) {
  uint8_t v;
  if (addr >= 0x8000) v = m.prg_map[(addr >> 13) & 3][addr & 0x1FFF];
  else if (addr < 0x2000) v = m.ram[addr & 0x7FF];
  else if (addr >= 0x6000) v = m.wram[addr & 0x1FFF];
  else return m.open_bus = bus_read_io(m, addr);
  return m.open_bus = v;
}

inline void bus_write(nes_s &m, uint16_t addr, uint8_t value) {
  m.open_bus = value;
  if (addr < 0x2000) m.ram[addr & 0x7FF] = value;
  else if (addr >= 0x6000 && addr < 0x8000) m.wram[addr & 0x1FFF] = value;
  else bus_write_io(m, addr, value);
}

// What the cartridge drives at addr, without side effects (DMC fetches, bus conflicts).
inline uint8_t bus_peek_prg(const nes_s &m, uint16_t addr) {
  if (addr >= 0x8000) return m.prg_map[(addr >> 13) & 3][addr & 0x1FFF];
  if (addr >= 0x6000) return m.wram[addr & 0x1FFF];
  return m.open_bus;
}

}  // namespace nes
