// The NES core's host interface: the records, hooks and operations the host layer uses.
//
// One machine exists at a time. The host fills a hook table (nes_set_host), makes the
// machine with nes_create, inserts the ROM image its rom_data hook hands out, and runs
// frames. Pictures leave through the video driver's custom_blit as 256 x 224 bitmaps of
// colour indices (lines 8 to 231 of the 240-line picture); sound leaves through the APU
// process function the core hands to the setsound hook.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// A picture of 8-bit colour indices, one pointer per line.
typedef struct bitmap_s {
  int width;        // pixels
  int height;       // lines
  int pitch;        // bytes from one line to the next
  uint8_t *data;    // first pixel of line 0
  uint8_t **line;   // height pointers, line[y] = data + y * pitch
} bitmap_t;

typedef struct rect_s {
  int16_t x, y;
  uint16_t w, h;
} rect_t;

// One palette colour, each component 0..255.
typedef struct rgb_s {
  int r, g, b;
} rgb_t;

// The host's video driver; slots in this order.
typedef struct viddriver_s {
  const char *name;
  int (*init)(int width, int height);                  // 0 on success
  void (*shutdown)(void);
  int (*set_mode)(int width, int height);              // 0 on success
  void (*set_palette)(rgb_t *palette);                 // 256 colours
  void (*clear)(uint8_t colour);
  bitmap_t *(*lock_write)(void);                       // the bitmap drawn frames go through
  void (*free_write)(int num_dirties, rect_t *dirty);  // may be null
  void (*custom_blit)(bitmap_t *primary, int num_dirties, rect_t *dirty);
  bool invalidate;
} viddriver_t;

typedef struct vidinfo_s {
  int default_width, default_height;
  viddriver_t *driver;
} vidinfo_t;

typedef struct sndinfo_s {
  int sample_rate;  // Hz
  int bps;          // bits per sample (16)
} sndinfo_t;

enum { INP_JOYPAD0 = 1, INP_JOYPAD1 = 2 };

// One controller: type INP_JOYPAD0 is read at $4016, INP_JOYPAD1 at $4017.
// data bits: 0x01 A, 0x02 B, 0x04 SELECT, 0x08 START, 0x10 UP, 0x20 DOWN, 0x40 LEFT, 0x80 RIGHT.
typedef struct nesinput_s {
  int type;
  int data;
} nesinput_t;

// The APU's state as the snapshot reads it.
typedef struct apu_pulse_s {
  bool enabled;        // $4015 bit
  int length;          // length counter
  int period;          // 11-bit timer period
  int duty;            // in sixteenths of the period: 2, 4, 8 or 12
  bool constant;       // constant-volume flag
  int volume;          // constant volume / envelope period (low nibble of $4000/$4004)
  int envelope;        // the envelope's current level, 0..15
  bool sweep_negate;
  int sweep_shift;
  int sweep_limit;     // largest period the sweep leaves audible for this shift count
} apu_pulse_t;

typedef struct apu_triangle_s {
  bool enabled;
  int length;
  int linear;          // linear counter
  int period;          // 11-bit timer period
} apu_triangle_t;

typedef struct apu_noise_s {
  bool enabled;
  int length;
  bool constant;
  int volume;
  int envelope;
  int period;          // timer period in CPU cycles
  uint8_t reg400e;     // last value written to $400E
} apu_noise_t;

typedef struct apu_dmc_s {
  bool enabled;
  int bytes_left;      // sample bytes still to fetch
  int output;          // 7-bit output level
} apu_dmc_t;

typedef struct apu_s {
  double cpu_clock;    // Hz
  int sample_rate;     // Hz
  apu_pulse_t pulse[2];
  apu_triangle_t triangle;
  apu_noise_t noise;
  apu_dmc_t dmc;
} apu_t;

// Writes count mono samples covering the cycles run since the previous call.
typedef void (*apu_process_fn)(void *buffer, int count);

// The size of the battery file's name buffer the core hands `newextension`: a whole path
// (the platform's longest) fits, so a cartridge under a deep storage folder keeps its RAM.
enum { NES_BATTERY_NAME_MAX = 4096 };

// The host's hooks, one table (nes_set_host); any slot may be null.
typedef struct nes_host_s {
  void (*getsoundinfo)(sndinfo_t *info);                // once, from nes_create
  void (*setsound)(apu_process_fn process);             // from nes_run_start
  const uint8_t *(*rom_data)(size_t *size);             // the ROM image and its size in bytes
  void (*getinput)(void);                               // after each drawn frame
  void (*fullname)(char *fullname, const char *shortname);
  char *(*newextension)(char *name, const char *ext);   // battery file name, changed in place (NES_BATTERY_NAME_MAX bytes)
  void (*run_hook)(void);                               // once, after the priming frames
  void (*msg)(int level, const char *format, ...);      // core messages; the format is always a constant
  void (*getvideoinfo)(vidinfo_t *info);
} nes_host_t;

typedef struct nes_s nes_t;

enum { SOFT_RESET = 0, HARD_RESET = 1 };

// The hook table; the core keeps the pointer.
void nes_set_host(const nes_host_t *host);

// Checks an iNES / NES 2.0 image without loading it: null when it can be inserted,
// else the refusal's text ("ROM image truncated", "ROM has no PRG banks", ...).
const char *nes_check_rom(const uint8_t *image, size_t size);

// --- the operations the host layer calls ---
int log_init(void);                                     // 0 on success
bitmap_t *bmp_create(int width, int height, int overdraw);
void bmp_destroy(bitmap_t **bitmap);
int vid_init(int width, int height, viddriver_t *driver);  // 0 on success
int vid_setmode(int width, int height);                 // 0 on success
void nes_set_pal(int pal);                              // timing of machines made afterwards
nes_t *nes_create(void);                                // null when out of memory
int nes_insertcart(const char *filename, nes_t *machine);  // 0 on success; ends with a power-on reset
void nes_destroy(nes_t **machine);                      // writes battery RAM, frees, nulls the handle
void input_register(nesinput_t *input);                 // a record is kept once
void nes_run_start(void);                               // 4 priming frames, run hook, soft reset
int nes_emulate_frame(void);                            // one drawn frame; 0 once emulation stopped
int nes_emulate_frame_nodraw(void);                     // one frame, its picture not composed; 0 once stopped
void nes_reset(int kind);                               // SOFT_RESET keeps RAM; HARD_RESET powers on
double nes_fps(void);                                   // 60.0988 NTSC, 50.007 PAL
int nes_is_pal(void);
void apu_getcontext(apu_t *dest);                       // a copy of the APU's state

}  // extern "C"
