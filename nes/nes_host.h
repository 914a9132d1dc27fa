// The NES host layer: the one machine of the process, started from an iNES image held in
// memory, run a frame at a time into an RGB565 buffer, with its sound pulled on request.
// The only code that talks to the core (nes/core/nes.h). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// Microseconds, wrapping; null means nothing is timed (the accumulators stay 0).
extern uint32_t (*nes_clock_hook)();

struct nes_apu_snapshot {
  float pulse1_hz, pulse2_hz;
  int32_t pulse1_vol, pulse2_vol;
  int32_t pulse1_duty, pulse2_duty;
  float tri_hz;
  int32_t tri_vol;
  float noise_hz;
  int32_t noise_vol;
  int32_t noise_mode;
  int32_t dmc_active;
};

// What start would refuse the image for, checked without touching a running machine: null
// when it may start, else the text start returns.
const char* nes_host_check(const uint8_t* rom, size_t size);
// Null on success, else a fixed text. tv: 0 auto, 2 PAL, anything else NTSC. The image must
// stay unchanged and alive until the machine is stopped.
const char* nes_host_start(const uint8_t* rom, size_t size, int rate, int tv);
int nes_host_stop();
int nes_host_running();
int nes_host_run_frame(uint16_t* target, int pitch_bytes);
void nes_host_set_pad(unsigned bits);
void nes_host_reset();
int nes_host_render_audio(int16_t* buffer, int count);
int nes_host_samples_per_frame();
double nes_host_fps();
int nes_host_is_pal();
uint32_t nes_host_frames();
uint32_t nes_host_samples_rendered();
void nes_host_profile(uint32_t* emulate, uint32_t* blit, uint32_t* audio);
void nes_host_apu_state(nes_apu_snapshot* out);

// Where battery RAM goes: "<dir>/nes/<crc>.sav", crc being the CRC-32 of the image after its
// header. An empty dir (the default) keeps no battery file.
void nes_host_set_save_dir(const char* dir);
// The battery file of the running machine ("" when none).
const char* nes_host_save_path();

// The standard CRC-32 of a block (inverted at the end).
uint32_t nes_host_crc32(const uint8_t* data, size_t size);
// The palette entry of one colour: RGB565.
uint16_t nes_host_rgb565(int r, int g, int b);
// The video driver's blit, for tests: draws a bitmap of width x height indices (one line
// pointer each) into the current target, clipped at 256 x 224.
void nes_host_blit_lines(uint8_t** lines, int width, int height, uint16_t* target, int pitch_pixels);
// The palette table entry (tests).
uint16_t nes_host_palette_entry(int i);
