// The picture unit: registers, the scroll registers v/t/x/w, and a renderer that runs
// lazily, dot by dot, up to the CPU's clock before every register, palette or bank access.
#pragma once

#include <cstdint>

struct nes_s;

namespace nes {

constexpr int SCREEN_W = 256;
constexpr int SCREEN_H = 240;

struct Ppu {
  uint8_t ctrl = 0, mask = 0, status = 0;
  uint16_t v = 0, t = 0;       // 15-bit VRAM addresses: fine y, nametable, coarse y, coarse x
  uint8_t x = 0;               // fine x scroll
  bool w = false;              // first/second write toggle of $2005/$2006
  uint8_t oam_addr = 0;
  uint8_t oam[256] = {};
  uint8_t palette[32] = {};    // mirrors stored twice: entry 0x10 equals entry 0x00, ...
  uint8_t read_buffer = 0;
  uint8_t io_latch = 0;        // the register bus, what write-only registers read back

  int line = 0, dot = 0;       // the next dot to run
  int lines = 262;             // 262 NTSC, 312 PAL
  bool odd_frame = false;
  bool pal = false;
  uint64_t dots = 0;           // dots run since power-on
  bool frame_done = false;     // set when vblank starts
  uint64_t vblank_dot = 0;     // absolute dot at which the last vblank started
  bool vblank_suppressed = false;

  uint16_t bg_lo = 0, bg_hi = 0, at_lo = 0, at_hi = 0;  // background shifters
  uint8_t sprites[256] = {};   // next line's sprite pixels: palette address | 0x40 behind | 0x80 sprite 0
  bool sprites_on_line = false;
  bool sprite0_on_line = false;  // sprite 0 is among them
  bool a12 = false;            // the last pattern fetch's address bit 12
  bool sprite_fetch_a12 = false;  // A12 of this line's sprite pattern fetches

  uint8_t frame[SCREEN_W * SCREEN_H] = {};  // colour numbers 0..63
  // False while running a frame nobody draws: frame[] then holds no picture, and only
  // what the program and the mapper can see is worked out (sprite-0 hits among it).
  bool compose = true;
};

void ppu_power(nes_s &m);
void ppu_reset(nes_s &m);
// Runs dots until the picture unit has caught up with CPU cycle `cycle`.
void ppu_run_to(nes_s &m, uint64_t cycle);
// The CPU cycle by which the machine must next call ppu_run_to (vblank, a mapper's line clock).
uint64_t ppu_next_event(nes_s &m);
uint8_t ppu_read_register(nes_s &m, uint16_t reg);
void ppu_write_register(nes_s &m, uint16_t reg, uint8_t value);
void ppu_oam_dma_write(nes_s &m, uint8_t value);

}  // namespace nes
