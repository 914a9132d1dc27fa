// The NES host layer over our core.
#include "nes_host.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/nes.h"

// Runs one emulated machine for the rest of the program: starting checks the image, settles the TV
// system and the battery path, then creates the machine and inserts the cartridge. The core gets
// what it needs through a table of callbacks (ROM bytes, sample rate, battery name, video driver)
// and hands over its sound function the same way. A frame run lends the caller's buffer to the
// blit callback for the length of that run, while sound is pulled separately. Everything shares
// one global state without locks.
uint32_t (*nes_clock_hook)() = nullptr;

namespace {

struct host_state {
  int running = 0;
  nes_t* machine = nullptr;
  const uint8_t* rom = nullptr;
  size_t rom_size = 0;
  int rate = 0;
  uint32_t frames = 0;
  uint32_t samples = 0;
  bitmap_t* screen = nullptr;
  uint16_t palette[256] = {};
  uint16_t* target = nullptr;
  int pitch = 0;
  apu_process_fn process = nullptr;
  uint32_t t_emulate = 0, t_blit = 0, t_audio = 0;
  apu_t apu{};
  std::string save_dir;
  std::string save_path;
  bool input_done = false;
} nes_host_state;

nesinput_t pad_record = {INP_JOYPAD0, 0};

uint32_t now() { return nes_clock_hook ? nes_clock_hook() : 0; }

int vid_drv_init(int, int) { return 0; }
void vid_drv_shutdown() {}
int vid_drv_setmode(int, int) { return 0; }
void vid_drv_setpalette(rgb_t* pal) {
  for (int i = 0; i < 256; i++) nes_host_state.palette[i] = nes_host_rgb565(pal[i].r, pal[i].g, pal[i].b);
}
void vid_drv_clear(uint8_t) {}
bitmap_t* vid_drv_lockwrite() { return nes_host_state.screen; }
void vid_drv_blit(bitmap_t* bmp, int, rect_t*) {
  auto& h = nes_host_state;
  if (!h.target || !bmp) return;
  uint32_t t0 = now();
  nes_host_blit_lines(bmp->line, bmp->width, bmp->height, h.target, h.pitch);
  // Unsigned subtraction survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 counts 0x20
  // microseconds.
  h.t_blit += now() - t0;
}

viddriver_t driver = {"vorpa2/surfer", vid_drv_init, vid_drv_shutdown, vid_drv_setmode,
                      vid_drv_setpalette, vid_drv_clear, vid_drv_lockwrite, nullptr, vid_drv_blit,
                      false};

void host_sound_info(sndinfo_t* info) {
  info->sample_rate = nes_host_state.rate ? nes_host_state.rate : 22050;
  info->bps = 16;
}
void host_set_audio_cb(apu_process_fn fn) { nes_host_state.process = fn; }
const uint8_t* host_rom_data(size_t* size) {
  if (size) *size = nes_host_state.rom_size;
  return nes_host_state.rom;
}
void host_poll_input() {}
void host_fullname(char* full, const char* shortname) {
  snprintf(full, 260, "%.259s", shortname);
}
// The core asks for the battery file's name; every cartridge gets its own, by CRC.
char* host_newext(char* name, const char*) {
  auto& h = nes_host_state;
  // The copy below writes the path and its zero byte, so the longest path kept is one character
  // shorter than NES_BATTERY_NAME_MAX. Clearing a longer one leads into the empty-name case and
  // makes nes_host_save_path report none.
  if (h.save_path.size() >= NES_BATTERY_NAME_MAX) {
    printf("nes: battery RAM is not kept: its path is longer than %d bytes: %s\n",
           NES_BATTERY_NAME_MAX - 1, h.save_path.c_str());
    h.save_path.clear();
  }
  if (h.save_path.empty()) {
    name[0] = 0;
    return name;
  }
  // Creates only the last folder level, so save_dir itself has to exist; an existing nes folder
  // just makes the call fail, which is ignored.
  mkdir((h.save_dir + "/nes").c_str(), 0755);
  memcpy(name, h.save_path.c_str(), h.save_path.size() + 1);
  return name;
}
void host_run_hook() {}
void host_msg(int, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  fputs("\n", stdout);
}
void host_video_info(vidinfo_t* info) {
  info->default_width = 256;
  info->default_height = 224;
  info->driver = &driver;
}

const nes_host_t hooks = {host_sound_info, host_set_audio_cb, host_rom_data, host_poll_input,
                          host_fullname, host_newext, host_run_hook, host_msg, host_video_info};

// Returns the register before the final inversion; nes_host_crc32 inverts it, while nes_host_start
// uses both forms.
uint32_t crc_register(const uint8_t* p, size_t n) {
  static uint32_t table[256];
  // Entry 0 stays 0 even in a filled table, so entry 1 is what tells whether the table has been
  // built.
  if (!table[1]) {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  }
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c;
}

float hz(double clock, double div) { return div > 0 ? (float)(clock / div) : 0.0f; }

}  // namespace

uint32_t nes_host_crc32(const uint8_t* data, size_t size) { return ~crc_register(data, size); }

uint16_t nes_host_rgb565(int r, int g, int b) {
  // Keeps the top 5, 6 and 5 bits: (255, 128, 0) gives 0xF800 | 0x0400 | 0 = 0xFC00. Inputs are
  // expected in 0..255; a larger green or blue would spill into the field above it.
  return (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

uint16_t nes_host_palette_entry(int i) { return nes_host_state.palette[i & 255]; }

void nes_host_blit_lines(uint8_t** lines, int width, int height, uint16_t* target, int pitch) {
  const uint16_t* pal = nes_host_state.palette;
  int rows = height < 224 ? height : 224;
  int cols = width < 256 ? width : 256;
  for (int y = 0; y < rows; y++) {
    const uint8_t* src = lines[y];
    uint16_t* dst = target + (size_t)y * pitch;
    for (int x = 0; x < cols; x++) dst[x] = pal[src[x]];
  }
}

void nes_host_set_save_dir(const char* dir) {
  nes_host_state.save_dir = dir ? dir : "";
  // A lone / is kept, because emptying it would mean no battery file; /data// becomes /data.
  while (nes_host_state.save_dir.size() > 1 && nes_host_state.save_dir.back() == '/')
    nes_host_state.save_dir.pop_back();
}

const char* nes_host_save_path() { return nes_host_state.save_path.c_str(); }

const char* nes_host_check(const uint8_t* rom, size_t size) {
  if (!rom || size < 16) return "not a ROM (too short)";
  if (memcmp(rom, "NES\x1a", 4) != 0) return "not an iNES ROM (bad magic)";
  // A short image is refused before anything reads its banks.
  const char* refusal = nes_check_rom(rom, size);
  if (refusal && strncmp(refusal, "unsupported mapper", 18) == 0)
    return "could not load ROM (unsupported mapper?)";
  return refusal;
}

const char* nes_host_start(const uint8_t* rom, size_t size, int rate, int tv) {
  auto& h = nes_host_state;
  h.rate = rate < 0 ? 0 : rate;
  h.frames = 0;
  h.samples = 0;
  // The old machine goes before the new image is checked, so a refused image leaves nothing
  // running; calling nes_host_check beforehand avoids that.
  if (h.machine || h.running) nes_host_stop();
  if (const char* refusal = nes_host_check(rom, size)) return refusal;
  uint32_t reg = crc_register(rom + 16, size - 16);
  if (tv == 0) {
    // A header marked as NES 2.0 keeps the TV system in byte 12, an older iNES header in byte 9;
    // bit 0 set selects PAL.
    int flag = (rom[7] & 0x0C) == 0x08 ? rom[12] & 1 : rom[9] & 1;
    // The register is compared uninverted: the same image has the battery file name 9a2db086.sav.
    tv = flag || reg == 0x65D24F79u ? 2 : 1;
  }
  nes_set_pal(tv == 2 ? 1 : 0);
  h.rom = rom;
  h.rom_size = size;
  h.save_path.clear();
  if (!h.save_dir.empty()) {
    char name[16];
    snprintf(name, sizeof name, "%08x", ~reg);
    h.save_path = h.save_dir + "/nes/" + name + ".sav";
  }
  // The callbacks read the rate, the image and the battery path from the state filled above, so
  // those must be set before the core starts asking.
  nes_set_host(&hooks);
  if (log_init() != 0) return "log_init failed";
  if (!h.screen) {
    h.screen = bmp_create(256, 224, 0);
    if (!h.screen) return "out of memory (screen)";
  }
  if (vid_init(256, 224, &driver) != 0) return "video init failed";
  h.machine = nes_create();
  if (!h.machine) return "out of memory (nes_create)";
  if (nes_insertcart("rom.nes", h.machine) != 0) {
    nes_destroy(&h.machine);
    h.rom = nullptr;
    return "could not load ROM (unsupported mapper?)";
  }
  vid_setmode(256, 224);
  input_register(&pad_record);
  h.running = 1;
  nes_run_start();
  return nullptr;
}

int nes_host_stop() {
  auto& h = nes_host_state;
  if (h.machine) nes_destroy(&h.machine);
  h.machine = nullptr;
  h.running = 0;
  h.rom = nullptr;
  h.rom_size = 0;
  h.target = nullptr;
  h.process = nullptr;
  return 0;
}

int nes_host_running() { return nes_host_state.running ? 1 : 0; }

int nes_host_run_frame(uint16_t* target, int pitch_bytes) {
  auto& h = nes_host_state;
  if (!h.running) return 0;
  h.target = target;
  h.pitch = pitch_bytes / 2;
  uint32_t t0 = now();
  int ok = target ? nes_emulate_frame() : nes_emulate_frame_nodraw();
  h.t_emulate += now() - t0;
  // Without a target the blit returns at once, so the caller's buffer is not drawn into after this
  // call.
  h.target = nullptr;
  // A failed frame stops further runs but leaves the machine in place; nes_host_stop or the next
  // start destroys it.
  if (ok) h.frames++;
  else h.running = 0;
  return ok;
}

void nes_host_set_pad(unsigned bits) { pad_record.data = (int)(bits & 0xFF); }

void nes_host_reset() {
  if (nes_host_state.running) nes_reset(SOFT_RESET);
}

int nes_host_render_audio(int16_t* buffer, int count) {
  auto& h = nes_host_state;
  if (!h.running || !h.process || h.rate == 0 || count <= 0) return 0;
  uint32_t t0 = now();
  h.process(buffer, count);
  h.t_audio += now() - t0;
  h.samples += (uint32_t)count;
  return count;
}

int nes_host_samples_per_frame() {
  if (nes_host_state.rate == 0) return 0;
  return (int)(nes_host_state.rate / nes_fps());
}

double nes_host_fps() { return nes_fps(); }
int nes_host_is_pal() { return nes_is_pal() ? 1 : 0; }
uint32_t nes_host_frames() { return nes_host_state.frames; }
uint32_t nes_host_samples_rendered() { return nes_host_state.samples; }

void nes_host_profile(uint32_t* emulate, uint32_t* blit, uint32_t* audio) {
  auto& h = nes_host_state;
  if (emulate) *emulate = h.t_emulate;
  if (blit) *blit = h.t_blit;
  if (audio) *audio = h.t_audio;
  // Reading clears all three, also those whose pointer was null, so each call covers the time
  // since the one before.
  h.t_emulate = h.t_blit = h.t_audio = 0;
}

void nes_host_apu_state(nes_apu_snapshot* out) {
  memset(out, 0, sizeof *out);
  auto& h = nes_host_state;
  if (!h.running) return;
  apu_getcontext(&h.apu);
  const apu_t& a = h.apu;
  const double clock = a.cpu_clock;
  float* hzs[2] = {&out->pulse1_hz, &out->pulse2_hz};
  int32_t* vols[2] = {&out->pulse1_vol, &out->pulse2_vol};
  int32_t* duties[2] = {&out->pulse1_duty, &out->pulse2_duty};
  for (int c = 0; c < 2; c++) {
    const apu_pulse_t& p = a.pulse[c];
    *duties[c] = p.duty;
    int t = p.period & 0x7FF;
    // A pulse counts as silent below period 8, and above the sweep limit unless the sweep negates.
    // With period 253 and a clock of 1789773 Hz, 1789773 / (254 * 16) gives about 440 Hz.
    bool audible = p.enabled && p.length != 0 && t >= 8 && (p.sweep_negate || t <= p.sweep_limit);
    if (audible) {
      *vols[c] = p.constant ? (p.volume & 15) : p.envelope;
      *hzs[c] = hz(clock, (t + 1) * 16.0);
    }
  }
  const apu_triangle_t& tr = a.triangle;
  int tt = tr.period & 0x7FF;
  if (tr.enabled && tr.linear != 0 && tr.length != 0 && tt + 1 >= 4) {
    out->tri_vol = 15;
    // The triangle has 32 steps to a pulse's 16, so the same period sounds an octave lower; it has
    // no volume control, hence the fixed 15 above.
    out->tri_hz = hz(clock, (tt + 1) * 32.0);
  }
  const apu_noise_t& n = a.noise;
  out->noise_mode = (n.reg400e >> 7) & 1;
  if (n.enabled && n.length != 0) {
    out->noise_vol = n.constant ? (n.volume & 15) : n.envelope;
    if (n.period > 0) out->noise_hz = hz(clock, n.period);
  }
  out->dmc_active = a.dmc.enabled && a.dmc.bytes_left > 0 ? 1 : 0;
}
