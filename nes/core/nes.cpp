// The host interface: the operations of nes.h over the one machine, the video driver's
// presentation of frames, the controller records and the battery file.
#include "nes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "machine.h"

namespace {

const nes_host_t *g_host = nullptr;
viddriver_t *g_driver = nullptr;
bitmap_t *g_screen = nullptr;       // the driver's lock_write bitmap
bitmap_t *g_own_screen = nullptr;   // ours when the driver gives none
bool g_pal = false;
nes_s *g_machine = nullptr;
// Borrowed pointers: the host changes each record's data in place, so a registered record must
// outlive its use here.
nesinput_t *g_inputs[32];
int g_input_count = 0;

void message(const char *text) {
  if (g_host && g_host->msg) g_host->msg(0, "%s", text);
}

// The host may call this with no machine made; the buffer is then left untouched.
void apu_process(void *buffer, int count) {
  if (g_machine && buffer && count > 0) nes::apu_render(*g_machine, (int16_t *)buffer, count);
}

// Lines 8..231 of the picture into the back buffer, then presented.
void present(nes_s &m) {
  bitmap_t *b = g_screen ? g_screen : g_own_screen;
  if (!b || !g_driver) return;
  // Clipped to the bitmap's own size, so a smaller one shows the picture's top left part and a
  // larger one keeps its remaining pixels.
  int rows = b->height < 224 ? b->height : 224, cols = b->width < 256 ? b->width : 256;
  for (int y = 0; y < rows; y++) memcpy(b->line[y], &m.ppu.frame[(y + 8) * nes::SCREEN_W], cols);
  if (g_driver->custom_blit) g_driver->custom_blit(b, 0, nullptr);
}

int run_frame(bool draw) {
  if (!g_machine || !g_machine->mapper_ops) return 0;  // no cartridge in it

  // Set before the frame runs, because the picture unit reads it on each line to decide whether to
  // compose pixels. An undrawn frame also skips getinput, so the pads keep their last state.
  g_machine->ppu.compose = draw;
  if (!nes::machine_run_frame(*g_machine)) return 0;
  if (draw) {
    present(*g_machine);
    if (g_host && g_host->getinput) g_host->getinput();
  }
  return 1;
}

}  // namespace

namespace nes {

nes_s *machine_current() { return g_machine; }

// Records of the same type are merged: two for port 0 (type 1) holding 0x01 and 0x80 read as 0x81.
int machine_pad_state(int port) {
  int bits = 0;
  for (int i = 0; i < g_input_count; i++)
    if (g_inputs[i]->type == port + 1) bits |= g_inputs[i]->data;
  return bits & 0xFF;
}

}  // namespace nes

extern "C" {

void nes_set_host(const nes_host_t *host) { g_host = host; }

const char *nes_check_rom(const uint8_t *image, size_t size) { return nes::cart_parse(image, size, nullptr); }

int log_init(void) { return 0; }

bitmap_t *bmp_create(int width, int height, int overdraw) {
  if (width <= 0 || height <= 0 || overdraw < 0 || width > 4096 || height > 4096) return nullptr;
  // The overdraw is a margin on both sides of a line: width 256 with overdraw 8 gives a pitch of
  // 272, and line[y] starts 8 bytes into its row.
  int pitch = width + overdraw * 2;
  bitmap_t *b = (bitmap_t *)calloc(1, sizeof(bitmap_t));
  if (!b) return nullptr;
  b->data = (uint8_t *)calloc((size_t)pitch * height, 1);
  b->line = (uint8_t **)calloc(height, sizeof(uint8_t *));
  // Either allocation may have failed; free accepts null, so one path releases whatever was
  // obtained.
  if (!b->data || !b->line) {
    free(b->data);
    free(b->line);
    free(b);
    return nullptr;
  }
  b->width = width;
  b->height = height;
  b->pitch = pitch;
  for (int y = 0; y < height; y++) b->line[y] = b->data + (size_t)y * pitch + overdraw;
  return b;
}

void bmp_destroy(bitmap_t **bitmap) {
  if (!bitmap || !*bitmap) return;
  free((*bitmap)->data);
  free((*bitmap)->line);
  free(*bitmap);
  *bitmap = nullptr;
}

int vid_init(int width, int height, viddriver_t *driver) {
  if (!driver) return -1;
  g_driver = driver;
  if (driver->init && driver->init(width, height) != 0) return -1;
  rgb_t colours[256];
  // The driver wants 256 entries but there are 64 colours; palette_colour masks its index, so
  // entry 64 repeats entry 0.
  for (int i = 0; i < 256; i++) colours[i] = nes::palette_colour(i);
  if (driver->set_palette) driver->set_palette(colours);
  // Locked once and kept: every later present draws into this same bitmap.
  g_screen = driver->lock_write ? driver->lock_write() : nullptr;
  return 0;
}

int vid_setmode(int width, int height) {
  if (g_driver && g_driver->set_mode && g_driver->set_mode(width, height) != 0) return -1;
  // Relies on vid_init having run, since that is what fills g_screen; the fallback is made once
  // and reused by later calls.
  if (!g_screen && !g_own_screen) g_own_screen = bmp_create(width, height, 0);
  return (g_screen || g_own_screen) ? 0 : -1;
}

void nes_set_pal(int pal) { g_pal = pal != 0; }

nes_t *nes_create(void) {
  nes_s *m = new (std::nothrow) nes_s;
  if (!m) return nullptr;
  // One machine runs at a time: the newest. An older one stays its owner's to destroy.
  sndinfo_t info = {22050, 16};
  if (g_host && g_host->getsoundinfo) g_host->getsoundinfo(&info);
  // Copied into the machine, so a later nes_set_pal does not alter the timing of this one.
  m->pal = g_pal;
  m->apu.cpu_clock = g_pal ? 1662607.03 : 1789772.7272727273;
  m->apu.sample_rate = info.sample_rate > 0 ? info.sample_rate : 22050;
  g_machine = m;
  return m;
}

int nes_insertcart(const char *filename, nes_t *machine) {
  if (!machine) return -1;
  size_t size = 0;
  const uint8_t *image = (g_host && g_host->rom_data) ? g_host->rom_data(&size) : nullptr;
  const char *err = nes::cart_load(&machine->cart, image, size);
  if (err) {
    message(err);
    return -1;
  }
  machine->mapper_ops = nes::mapper_find(machine->cart.info.mapper);
  if (machine->cart.info.battery) {
    char *name = machine->battery_name;
    snprintf(name, sizeof machine->battery_name, "%s", filename ? filename : "rom.nes");
    if (g_host && g_host->newextension) {
      g_host->newextension(name, ".sav");
      // The hook rewrites the buffer in place, so the last byte is forced to zero to keep the name
      // terminated.
      name[sizeof machine->battery_name - 1] = 0;
    } else {
      char *dot = strrchr(name, '.');
      // A short extension can grow, as ".a" to ".sav", so the 5 bytes written (four characters and
      // the terminator) are checked against the buffer first.
      if (dot && (size_t)(dot - name) + 5 <= sizeof machine->battery_name - 1) strcpy(dot, ".sav");
    }
    nes::battery_read(name, machine->wram);
  }
  // A trainer is loaded at $7000, over whatever the battery held there.
  std::copy(machine->cart.trainer.begin(), machine->cart.trainer.end(), machine->wram + 0x1000);
  nes::machine_power(*machine);
  return 0;
}

void nes_destroy(nes_t **machine) {
  if (!machine || !*machine) return;
  nes_s *m = *machine;
  // Saved before the delete, while wram still exists; a failed save is only reported and the
  // machine is freed regardless.
  if (m->cart.info.battery && m->battery_name[0] && !nes::battery_write(m->battery_name, m->wram))
    message("battery RAM not saved");
  // Destroying an older machine leaves the newer, current one running.
  if (g_machine == m) g_machine = nullptr;
  delete m;
  *machine = nullptr;
}

void input_register(nesinput_t *input) {
  if (!input) return;
  for (int i = 0; i < g_input_count; i++)
    if (g_inputs[i] == input) return;
  // Beyond 32 records, further ones are silently ignored.
  if (g_input_count < 32) g_inputs[g_input_count++] = input;
}

void nes_run_start(void) {
  if (g_host && g_host->setsound) g_host->setsound(apu_process);
  // These frames are drawn, so the host already gets blits and getinput calls before its run hook.
  // Without a cartridge they and the reset do nothing, but the hooks still run.
  for (int i = 0; i < 4; i++) run_frame(true);
  if (g_host && g_host->run_hook) g_host->run_hook();
  nes_reset(SOFT_RESET);
}

int nes_emulate_frame(void) { return run_frame(true); }

int nes_emulate_frame_nodraw(void) { return run_frame(false); }

void nes_reset(int kind) {
  if (!g_machine || !g_machine->mapper_ops) return;
  // Any kind other than HARD_RESET is taken as a soft reset.
  if (kind == HARD_RESET) nes::machine_power(*g_machine);
  else nes::machine_soft_reset(*g_machine);
}

double nes_fps(void) { return g_pal ? 50.007 : 60.0988; }

int nes_is_pal(void) { return g_pal ? 1 : 0; }

void apu_getcontext(apu_t *dest) {
  if (!dest) return;
  if (!g_machine) { *dest = apu_t{}; return; }
  // Brings the APU up to the CPU's current cycle first, otherwise the snapshot could lag behind
  // register writes and counters.
  nes::apu_run_to(*g_machine, g_machine->cycle);
  nes::apu_snapshot(*g_machine, dest);
}

}  // extern "C"
