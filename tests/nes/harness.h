// Runs images through the core's host interface the way the console does, for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine.h"
#include "nes.h"

namespace nes_test {

// One machine made from image (held here), with a 256x224 screen and a pad on port 1.
class Console {
 public:
  explicit Console(std::vector<uint8_t> image, bool pal = false, const char *battery = nullptr);
  ~Console();
  bool ok() const { return machine_ != nullptr; }
  nes_s &m() { return *machine_; }
  int frame(bool draw = true) { return draw ? nes_emulate_frame() : nes_emulate_frame_nodraw(); }
  void set_pad(int bits);
  bitmap_t *screen();
  int blits() const;
  const std::string &messages() const;
  apu_process_fn sound() const;

 private:
  nes_t *machine_ = nullptr;
};

std::vector<uint8_t> read_rom(const std::string &name);  // a program of tests/nes/roms
// An NROM-128 image running code from $C000; NMI and IRQ point at an RTI at $FF00.
std::vector<uint8_t> program(std::vector<uint8_t> code, uint8_t flags6 = 0, uint8_t mapper = 0);
// The status and case name a self-checking program left at $6000.
std::string rom_result(nes_s &m);

}  // namespace nes_test
