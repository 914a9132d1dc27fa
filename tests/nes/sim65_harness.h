// Runs a `cl65 -t sim6502` program on our CPU over a flat 64 KB RAM, with the simulator's
// paravirtual calls: write at $FFF7 (cc65 calling convention: count in A/X, buffer and
// descriptor on the C stack) and exit at $FFF9 (code in A).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cpu.h"

namespace nes_test {

struct Sim65Result {
  bool loaded = false;
  int exit_code = -1;
  std::string output;  // what the program wrote to descriptors 1 and 2
  uint64_t cycles = 0; // without the final jump to exit
  // sim65 judges a taken branch's page cross from the branch's own address, the chip
  // from the next instruction's; this is what that adds to our count (+1, -1 a branch).
  int64_t peer_branch_offset = 0;
};

inline bool is_branch(uint8_t op) { return (op & 0x1F) == 0x10; }

inline Sim65Result run_sim65_program(const std::vector<uint8_t> &file, uint64_t max_cycles = 200000000) {
  Sim65Result r;
  if (file.size() < 12 || std::string(file.begin(), file.begin() + 5) != "sim65") return r;
  static uint8_t mem[65536];
  std::fill(mem, mem + sizeof mem, 0);
  uint8_t sp_zp = file[7];
  uint16_t load = file[8] | (file[9] << 8), start = file[10] | (file[11] << 8);
  if (load + file.size() - 12 > 65536) return r;
  std::copy(file.begin() + 12, file.end(), mem + load);
  mem[0xFFFC] = start & 0xFF;
  mem[0xFFFD] = start >> 8;
  r.loaded = true;
  nes::FlatCpu cpu;
  cpu.bus = {[](void *, uint16_t a) { return mem[a]; }, [](void *, uint16_t a, uint8_t v) { mem[a] = v; }, nullptr};
  cpu.regs.pc = start;
  cpu.regs.s = 0xFF;
  while (cpu.cycles < max_cycles && !cpu.jammed) {
    uint64_t before = cpu.cycles;
    uint16_t at = cpu.regs.pc;
    nes::flat_cpu_step(cpu);
    uint16_t pc = cpu.regs.pc;
    if (is_branch(mem[at]) && pc != (uint16_t)(at + 2)) {
      bool ours = (pc ^ (uint16_t)(at + 2)) & 0xFF00, peers = (pc ^ at) & 0xFF00;
      r.peer_branch_offset += (int)peers - (int)ours;
    }
    if (pc == 0xFFF9) {
      r.exit_code = cpu.regs.a;
      r.cycles = before;
      return r;
    }
    if (pc == 0xFFF7) {
      uint16_t sp = mem[sp_zp] | (mem[(uint8_t)(sp_zp + 1)] << 8);
      uint16_t count = cpu.regs.a | (cpu.regs.x << 8);
      uint16_t buf = mem[sp] | (mem[(uint16_t)(sp + 1)] << 8);
      uint16_t fd = mem[(uint16_t)(sp + 2)] | (mem[(uint16_t)(sp + 3)] << 8);
      if (fd == 1 || fd == 2)
        for (uint16_t i = 0; i < count; i++) r.output += (char)mem[(uint16_t)(buf + i)];
      sp += 4;
      mem[sp_zp] = sp & 0xFF;
      mem[(uint8_t)(sp_zp + 1)] = sp >> 8;
      // Return as RTS would.
      cpu.regs.s += 2;
      uint16_t ret = mem[0x100 | (uint8_t)(cpu.regs.s - 1)] | (mem[0x100 | cpu.regs.s] << 8);
      cpu.regs.pc = ret + 1;
    }
  }
  return r;
}

}  // namespace nes_test
