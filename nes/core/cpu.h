// The 6502 (the console's variant: no decimal mode), every opcode with its bus cycles,
// dummy reads and read-modify-write double writes included, so timing follows from the
// accesses. Interrupts are polled at each instruction's end.
#pragma once

#include <cstdint>

struct nes_s;

namespace nes {

enum : uint8_t { FLAG_C = 0x01, FLAG_Z = 0x02, FLAG_I = 0x04, FLAG_D = 0x08, FLAG_B = 0x10,
                 FLAG_U = 0x20, FLAG_V = 0x40, FLAG_N = 0x80 };

struct Cpu {
  uint16_t pc = 0;
  uint8_t a = 0, x = 0, y = 0, s = 0xFD, p = FLAG_I | FLAG_U;
  bool irq_poll_inhibit = true;  // the I flag as the last poll saw it (CLI/SEI/PLP act one late)
  uint8_t jam_opcode = 0;
};

// The memory the CPU runs on: the console's bus, or a flat 64 KB test harness.
struct CpuBus {
  uint8_t (*read)(void *ctx, uint16_t addr);
  void (*write)(void *ctx, uint16_t addr, uint8_t value);
  void *ctx;
};

void cpu_reset(nes_s &m);           // the reset sequence: S -= 3, I set, PC from $FFFC
// Runs instructions (or interrupt sequences) until an event is due, the DMC stalls the CPU
// or the frame ends (the checks the frame loop makes between them); false when the CPU is
// jammed.
bool cpu_run(nes_s &m);

// A CPU on a flat bus for the instruction-set tests: cycles counted per access.
struct FlatCpu {
  Cpu regs;
  uint64_t cycles = 0;
  bool jammed = false;
  CpuBus bus;
};
void flat_cpu_step(FlatCpu &c);

}  // namespace nes
