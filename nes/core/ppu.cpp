// The picture unit, dot by dot. A line is run in segments between the dots at which the
// CPU touched the unit, so a write takes effect at its dot: scroll splits, mid-frame bank
// switches and palette changes land where the hardware puts them. Background tiles are
// fetched every 8 dots from v into 16-bit shifters; sprites are evaluated (with the
// hardware's overflow search) at dot 257 into a pixel line for the next line.
#include "ppu.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "machine.h"

namespace nes {

namespace {

constexpr int VBLANK_LINE = 241;

inline int prerender(const Ppu &p) { return p.lines - 1; }
inline bool rendering(const Ppu &p) { return p.mask & 0x18; }

// Dots for CPU cycles: 3 a cycle on NTSC, 3.2 on PAL.
inline uint64_t dots_for(const Ppu &p, uint64_t cycle) { return p.pal ? cycle * 16 / 5 : cycle * 3; }
inline uint64_t cycle_for_dot(const Ppu &p, uint64_t dot) { return p.pal ? (dot * 5 + 15) / 16 : (dot + 2) / 3; }

inline uint8_t vram_read(nes_s &m, uint16_t addr) {
  addr &= 0x3FFF;
  if (addr < 0x2000) return m.chr_map[addr >> 10][addr & 0x3FF];
  return m.nt_map[(addr >> 10) & 3][addr & 0x3FF];
}

inline void a12_access(nes_s &m, uint16_t addr) {
  bool high = addr & 0x1000;
  if (high && !m.ppu.a12 && m.mapper_ops->a12_rise) m.mapper_ops->a12_rise(m);
  m.ppu.a12 = high;
}

inline void inc_coarse_x(Ppu &p) {
  if ((p.v & 0x1F) == 31) p.v = (p.v & ~0x1F) ^ 0x0400;
  else p.v++;
}

inline void inc_y(Ppu &p) {
  if ((p.v & 0x7000) != 0x7000) { p.v += 0x1000; return; }
  p.v &= ~0x7000;
  int y = (p.v >> 5) & 31;
  if (y == 29) { y = 0; p.v ^= 0x0800; }
  else if (y == 31) y = 0;
  else y++;
  p.v = (p.v & ~0x03E0) | (y << 5);
}

// The four fetches of one tile: the shifters' next low bytes.
struct Tile {
  uint8_t lo, hi, at_lo, at_hi;
};
inline Tile fetch_tile(nes_s &m) {
  Ppu &p = m.ppu;
  uint16_t v = p.v;
  uint8_t tile = m.nt_map[(v >> 10) & 3][v & 0x3FF];
  uint8_t at = m.nt_map[(v >> 10) & 3][0x3C0 | ((v >> 4) & 0x38) | ((v >> 2) & 7)];
  int pal = (at >> (((v >> 4) & 4) | (v & 2))) & 3;
  uint16_t addr = ((p.ctrl & 0x10) << 8) | (tile << 4) | ((v >> 12) & 7);
  const uint8_t *bank = m.chr_map[addr >> 10];
  Tile t{bank[addr & 0x3FF], bank[(addr + 8) & 0x3FF], (uint8_t)((pal & 1) ? 0xFF : 0),
         (uint8_t)((pal & 2) ? 0xFF : 0)};
  a12_access(m, addr);
  return t;
}

// A tile into the shifters after shifting them `by` dots (8, or 0 when the dots did):
// whole 16-bit stores, which the next shift can read back without a stall.
inline void shift_in(Ppu &p, const Tile &t, int by) {
  p.bg_lo = (uint16_t)((p.bg_lo << by & 0xFF00) | t.lo);
  p.bg_hi = (uint16_t)((p.bg_hi << by & 0xFF00) | t.hi);
  p.at_lo = (uint16_t)((p.at_lo << by & 0xFF00) | t.at_lo);
  p.at_hi = (uint16_t)((p.at_hi << by & 0xFF00) | t.at_hi);
}

inline uint8_t reverse_bits(uint8_t b) {
  b = (b & 0xF0) >> 4 | (b & 0x0F) << 4;
  b = (b & 0xCC) >> 2 | (b & 0x33) << 2;
  return (b & 0xAA) >> 1 | (b & 0x55) << 1;
}

// Bit n set where sprite n covers `line` (0..239): its top row y <= line < y + height.
uint64_t sprites_in_range(const uint8_t *oam, int line, int height) {
  uint64_t on = 0;
#if defined(__SSE2__)
  const __m128i at = _mm_set1_epi8((char)line), last = _mm_set1_epi8((char)(height - 1));
  const __m128i first_byte = _mm_set1_epi32(0xFF), zero = _mm_setzero_si128();
  for (int q = 0; q < 4; q++) {
    const uint8_t *e = oam + 64 * q;  // sixteen entries; their y bytes packed side by side
    __m128i a = _mm_and_si128(_mm_loadu_si128((const __m128i *)e), first_byte);
    __m128i b = _mm_and_si128(_mm_loadu_si128((const __m128i *)(e + 16)), first_byte);
    __m128i c = _mm_and_si128(_mm_loadu_si128((const __m128i *)(e + 32)), first_byte);
    __m128i d = _mm_and_si128(_mm_loadu_si128((const __m128i *)(e + 48)), first_byte);
    __m128i y = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    __m128i row = _mm_subs_epu8(at, y);  // line - y, or 0 where y is below the line
    __m128i in = _mm_and_si128(_mm_cmpeq_epi8(_mm_subs_epu8(y, at), zero),
                               _mm_cmpeq_epi8(_mm_min_epu8(row, last), row));
    on |= (uint64_t)(uint16_t)_mm_movemask_epi8(in) << (16 * q);
  }
#else
  for (int n = 0; n < 64; n++) {
    int row = line - oam[n * 4];
    if (row >= 0 && row < height) on |= 1ull << n;
  }
#endif
  return on;
}

// Sprite evaluation during line `line` for the next one, as the hardware searches:
// after eight sprites it keeps looking, but steps through the wrong byte of each entry.
void evaluate_sprites(nes_s &m, int line) {
  Ppu &p = m.ppu;
  int height = (p.ctrl & 0x20) ? 16 : 8;
  uint8_t found[8];
  int count = 0, n = 64;
  for (uint64_t on = sprites_in_range(p.oam, line, height); on && count < 8; on &= on - 1) {
    found[count++] = (uint8_t)__builtin_ctzll(on);
    if (count == 8) n = found[7] + 1;
  }
  if (count == 8) {
    for (int mbyte = 0; n < 64; n++) {
      int row = line - p.oam[n * 4 + mbyte];
      if (row >= 0 && row < height) { p.status |= 0x20; break; }
      mbyte = (mbyte + 1) & 3;
    }
  }
  p.sprites_on_line = count > 0;
  p.sprite0_on_line = count > 0 && found[0] == 0;
  // A frame nobody draws needs sprite 0's pixels only, and only until its hit; a line
  // it does not draw reads none.
  int fill = p.compose ? 8 : (p.sprite0_on_line && !(p.status & 0x40));
  if (fill) memset(p.sprites, 0, sizeof p.sprites);
  for (int i = 0; i < fill || i == 0; i++) {
    // Empty slots fetch tile $FF too; the first fetch's A12 reaches the mapper at dot 261.
    const uint8_t *e = i < count ? &p.oam[found[i] * 4] : nullptr;
    uint8_t tile = e ? e[1] : 0xFF, attr = e ? e[2] : 0;
    int row = e ? line - e[0] : 0;
    if (attr & 0x80) row = height - 1 - row;
    uint16_t addr;
    if (height == 16) addr = ((tile & 1) << 12) | ((tile & 0xFE) << 4) | ((row & 8) << 1) | (row & 7);
    else addr = ((p.ctrl & 0x08) << 9) | (tile << 4) | (row & 7);
    if (i == 0) p.sprite_fetch_a12 = addr & 0x1000;
    if (!e || i >= fill) continue;
    uint8_t lo = vram_read(m, addr), hi = vram_read(m, addr + 8);
    if (attr & 0x40) { lo = reverse_bits(lo); hi = reverse_bits(hi); }
    uint8_t base = 0x10 | ((attr & 3) << 2) | (attr & 0x20 ? 0x40 : 0) | (found[i] == 0 ? 0x80 : 0);
    for (int b = 0; b < 8; b++) {
      int x = e[3] + b;
      if (x > 255) break;
      int colour = ((lo >> (7 - b)) & 1) | (((hi >> (7 - b)) & 1) << 1);
      if (colour && !(p.sprites[x] & 3)) p.sprites[x] = base | colour;
    }
  }
}

// One pixel at x from shifter bit `bit`, with the sprite line, priority and sprite-0 hit.
inline uint8_t pixel(Ppu &p, int x, int bit, bool show_bg, bool show_sp, int bg_left, int sp_left) {
  uint8_t colour = 0;
  if (show_bg && x >= bg_left) {
    int pix = ((p.bg_lo >> bit) & 1) | (((p.bg_hi >> bit) & 1) << 1);
    if (pix) colour = pix | (((p.at_lo >> bit) & 1) << 2) | (((p.at_hi >> bit) & 1) << 3);
  }
  if (show_sp && x >= sp_left) {
    uint8_t sp = p.sprites[x];
    if (sp) {
      if ((sp & 0x80) && colour && x != 255) p.status |= 0x40;
      if (!colour || !(sp & 0x40)) colour = sp & 0x1F;
    }
  }
  return colour;
}

// Byte i of SPREAD[b] is bit 7 - i of b: eight pixels' bits side by side, leftmost first.
struct Spread {
  uint64_t of[256];
  Spread() {
    for (int b = 0; b < 256; b++) {
      of[b] = 0;
      for (int i = 0; i < 8; i++) of[b] |= (uint64_t)((b >> (7 - i)) & 1) << (8 * i);
    }
  }
};
const Spread SPREAD;

// Eight pixels from x0 (a multiple of 8): the shifters' next byte at fine x, the sprite
// line only where it has a pixel. Without sprites the eight colours are made side by side.
void render_tile(Ppu &p, uint8_t *out, int x0, bool bg_on, bool sp_on, uint8_t grey) {
  int shift = 8 - p.x;
  uint8_t lo = bg_on ? p.bg_lo >> shift : 0, hi = bg_on ? p.bg_hi >> shift : 0;
  uint8_t alo = p.at_lo >> shift, ahi = p.at_hi >> shift;
  uint64_t any_sprite;
  memcpy(&any_sprite, &p.sprites[x0], 8);
  if (!sp_on || !any_sprite) {
    uint64_t pix = SPREAD.of[lo] | SPREAD.of[hi] << 1;
    uint64_t opaque = (pix | pix >> 1) & 0x0101010101010101ull;
    uint64_t colours = pix | ((SPREAD.of[alo] << 2 | SPREAD.of[ahi] << 3) & (opaque * 0x0C));
    for (int i = 0; i < 8; i++) out[x0 + i] = p.palette[(colours >> (8 * i)) & 0x1F] & grey;
    return;
  }
  for (int i = 0; i < 8; i++) {
    int b = 7 - i;
    uint8_t colour = ((lo >> b) & 1) | (((hi >> b) & 1) << 1);
    if (colour) colour |= (((alo >> b) & 1) << 2) | (((ahi >> b) & 1) << 3);
    int x = x0 + i;
    uint8_t sp = p.sprites[x];
    if (sp) {
      if ((sp & 0x80) && colour && x != 255) p.status |= 0x40;
      if (!colour || !(sp & 0x40)) colour = sp & 0x1F;
    }
    out[x] = p.palette[colour] & grey;
  }
}

// Dots [from, to) of lines 1..256: pixels out of the shifters, a tile fetched every 8 dots.
// Whole tiles (8 dots starting at 8k+1) go through at once.
void render_dots(nes_s &m, int from, int to, bool visible) {
  Ppu &p = m.ppu;
  bool show_bg = p.mask & 0x08, show_sp = (p.mask & 0x10) && p.sprites_on_line;
  // A frame nobody draws composes a line only while it may still give sprite 0 its hit.
  if (!p.compose) visible = visible && show_bg && show_sp && p.sprite0_on_line && !(p.status & 0x40);
  uint8_t *out = visible ? &p.frame[p.line * SCREEN_W] : nullptr;  // the prerender line draws nothing
  if (!visible && to - from > 16) {
    // What the shifters hold after 16 dots is all fetched within them: before those, the
    // fetches only move v on (dot 256's step down is always among the last 16). Every
    // background fetch of a segment drives A12 alike, so one access stands for them.
    int tail = to - 16, fetches = (tail + 7) / 8 - (from + 7) / 8;  // multiples of 8 in [from, tail)
    if (fetches > 0) {
      a12_access(m, (uint16_t)((p.ctrl & 0x10) << 8));
      int coarse = (p.v & 0x1F) + fetches;
      p.v = (uint16_t)(((p.v & ~0x1F) | (coarse & 0x1F)) ^ ((coarse & 0x20) ? 0x0400 : 0));
    }
    from = tail;
  }
  uint8_t grey = (p.mask & 1) ? 0x30 : 0x3F;
  int bg_left = (p.mask & 0x02) ? 0 : 8, sp_left = (p.mask & 0x04) ? 0 : 8;
  int bit = 15 - p.x;
  for (int d = from; d < to; d++) {
    int by = 0;
    if ((d & 7) == 1 && d + 8 <= to) {
      if (visible) render_tile(p, out, d - 1, show_bg && d - 1 >= bg_left, show_sp && d - 1 >= sp_left, grey);
      by = 8;
      d += 7;  // to the tile's last dot, where the next is fetched
    } else {
      if (visible) out[d - 1] = p.palette[pixel(p, d - 1, bit, show_bg, show_sp, bg_left, sp_left)] & grey;
      p.bg_lo <<= 1; p.bg_hi <<= 1; p.at_lo <<= 1; p.at_hi <<= 1;
    }
    if ((d & 7) == 0) {
      shift_in(p, fetch_tile(m), by);
      inc_coarse_x(p);
      if (d == 256) inc_y(p);
    }
  }
}

void prefetch(nes_s &m) {
  Ppu &p = m.ppu;
  shift_in(p, fetch_tile(m), 8);
  inc_coarse_x(p);
}

inline bool covers(int from, int to, int dot) { return from <= dot && dot < to; }

// Dots [from, to) of the current line.
void run_segment(nes_s &m, int from, int to) {
  Ppu &p = m.ppu;
  int line = p.line;
  bool pre = line == prerender(p);
  if (pre && covers(from, to, 1)) {
    p.status &= ~0xE0;
    p.vblank_suppressed = false;
  }
  if (line < 240 || pre) {
    if (rendering(p)) {
      int a = std::max(from, 1), b = std::min(to, 257);
      if (a < b) render_dots(m, a, b, !pre);
      if (covers(from, to, 257)) {
        p.v = (p.v & ~0x041F) | (p.t & 0x041F);
        if (pre) {
          memset(p.sprites, 0, sizeof p.sprites);
          p.sprites_on_line = p.sprite0_on_line = false;
          p.sprite_fetch_a12 = (p.ctrl & 0x20) ? true : (p.ctrl & 0x08);
        } else {
          evaluate_sprites(m, line);
        }
      }
      // The sprite pattern fetches (dots 261-320) as the mapper sees A12.
      if (covers(from, to, 261)) a12_access(m, p.sprite_fetch_a12 ? 0x1000 : 0);
      if (pre && from < 305 && to > 280) p.v = (p.v & 0x041F) | (p.t & ~0x041F);
      if (covers(from, to, 328)) prefetch(m);
      if (covers(from, to, 336)) prefetch(m);
    } else if (!pre && p.compose) {
      // Rendering off: the backdrop, or the palette entry v points at.
      int a = std::max(from, 1), b = std::min(to, 257);
      uint8_t c = p.palette[(p.v & 0x3F00) == 0x3F00 ? (p.v & 0x1F) : 0] & ((p.mask & 1) ? 0x30 : 0x3F);
      if (a < b) memset(&p.frame[line * SCREEN_W + a - 1], c, b - a);
    }
  }
  if (line == VBLANK_LINE && covers(from, to, 1)) {
    if (!p.vblank_suppressed) {
      p.status |= 0x80;
      if (p.ctrl & 0x80) m.nmi = true;
    }
    p.vblank_dot = p.dots + (1 - from);
    p.frame_done = true;
  }
}

int line_length(const Ppu &p) {
  // NTSC skips the prerender line's last dot on odd frames while rendering.
  if (!p.pal && p.line == prerender(p) && p.odd_frame && rendering(p)) return 340;
  return 341;
}

}  // namespace

void ppu_power(nes_s &m) {
  Ppu &p = m.ppu;
  p = Ppu{};
  p.pal = m.pal;
  p.lines = m.pal ? 312 : 262;
  // Power-on starts just after the vblank flag would have been set.
  p.line = 0;
  p.dot = 0;
}

void ppu_reset(nes_s &m) {
  Ppu &p = m.ppu;
  p.ctrl = 0;
  p.mask = 0;
  p.w = false;
  p.x = 0;
  p.t = 0;
  p.read_buffer = 0;
  p.odd_frame = false;
}

void ppu_run_to(nes_s &m, uint64_t cycle) {
  Ppu &p = m.ppu;
  uint64_t target = dots_for(p, cycle);
  while (p.dots < target) {
    int len = line_length(p);
    int end = (int)std::min<uint64_t>(len, p.dot + (target - p.dots));
    if (p.line >= 242 && p.line < prerender(p)) {
      // Idle vblank lines: nothing happens on them.
    } else {
      run_segment(m, p.dot, end);
    }
    p.dots += end - p.dot;
    p.dot = end;
    if (p.dot >= len) {
      p.dot = 0;
      if (++p.line == p.lines) {
        p.line = 0;
        p.odd_frame = !p.odd_frame;
      }
    }
  }
}

uint64_t ppu_next_event(nes_s &m) {
  Ppu &p = m.ppu;
  int len = line_length(p);
  int at = len;  // the next line's start
  if (p.line == VBLANK_LINE - 1) at = len + 2;  // dot 1 of the vblank line, run
  if (p.line == VBLANK_LINE && p.dot <= 1) at = 2;
  // The MMC3 counts a line at the sprite fetches; catch up just after they begin.
  if (m.mapper_ops->a12_rise && rendering(p) && (p.line < 240 || p.line == prerender(p)) && p.dot <= 261)
    at = 262;
  return cycle_for_dot(p, p.dots + (at - p.dot));
}

uint8_t ppu_read_register(nes_s &m, uint16_t reg) {
  Ppu &p = m.ppu;
  ppu_run_to(m, m.cycle);
  switch (reg & 7) {
    case 2: {
      // A read on the dot vblank starts sees it clear and cancels it; a read one or two
      // dots later sees it set but still cancels the NMI.
      if (p.line == VBLANK_LINE && p.dot == 1) p.vblank_suppressed = true;
      uint8_t v = (p.status & 0xE0) | (p.io_latch & 0x1F);
      if ((v & 0x80) && p.dots - p.vblank_dot <= 2) m.nmi = false;
      p.status &= ~0x80;
      p.w = false;
      p.io_latch = v;
      return v;
    }
    case 4: return p.io_latch = p.oam[p.oam_addr];
    case 7: {
      uint16_t addr = p.v & 0x3FFF;
      uint8_t v;
      if (addr >= 0x3F00) {
        v = (p.palette[addr & 0x1F] & ((p.mask & 1) ? 0x30 : 0x3F)) | (p.io_latch & 0xC0);
        p.read_buffer = vram_read(m, addr & 0x2FFF);
      } else {
        v = p.read_buffer;
        p.read_buffer = vram_read(m, addr);
      }
      p.v = (p.v + ((p.ctrl & 4) ? 32 : 1)) & 0x7FFF;
      a12_access(m, p.v);
      return p.io_latch = v;
    }
    default: return p.io_latch;
  }
}

void ppu_write_register(nes_s &m, uint16_t reg, uint8_t value) {
  Ppu &p = m.ppu;
  ppu_run_to(m, m.cycle);
  p.io_latch = value;
  switch (reg & 7) {
    case 0: {
      // Turning NMIs on inside vblank raises one at once.
      if ((value & 0x80) && !(p.ctrl & 0x80) && (p.status & 0x80)) m.nmi = true;
      p.ctrl = value;
      p.t = (p.t & ~0x0C00) | ((value & 3) << 10);
      break;
    }
    case 1: p.mask = value; break;
    case 3: p.oam_addr = value; break;
    case 4: p.oam[p.oam_addr++] = value; break;
    case 5:
      if (!p.w) { p.t = (p.t & ~0x1F) | (value >> 3); p.x = value & 7; }
      else p.t = (p.t & ~0x73E0) | ((value & 7) << 12) | ((value & 0xF8) << 2);
      p.w = !p.w;
      break;
    case 6:
      if (!p.w) p.t = (p.t & 0x00FF) | ((value & 0x3F) << 8);
      else { p.t = (p.t & 0x7F00) | value; p.v = p.t; a12_access(m, p.v); }
      p.w = !p.w;
      break;
    case 7: {
      uint16_t addr = p.v & 0x3FFF;
      if (addr >= 0x3F00) {
        int i = addr & 0x1F;
        p.palette[i] = value & 0x3F;
        if ((i & 3) == 0) p.palette[i ^ 0x10] = value & 0x3F;  // $3F10/14/18/1C mirror $3F00/04/08/0C
      } else if (addr >= 0x2000) {
        m.nt_map[(addr >> 10) & 3][addr & 0x3FF] = value;
      } else if (m.chr_writable) {
        m.chr_map[addr >> 10][addr & 0x3FF] = value;
      }
      p.v = (p.v + ((p.ctrl & 4) ? 32 : 1)) & 0x7FFF;
      a12_access(m, p.v);
      break;
    }
    default: break;
  }
}

void ppu_oam_dma_write(nes_s &m, uint8_t value) { m.ppu.oam[m.ppu.oam_addr++] = value; }

}  // namespace nes
