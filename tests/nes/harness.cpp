#include "harness.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace nes_test {

namespace {

std::vector<uint8_t> g_image;
bitmap_t *g_screen;
int g_blits;
std::string g_messages, g_battery;
apu_process_fn g_sound;
nesinput_t g_pad = {INP_JOYPAD0, 0};

void on_msg(int, const char *format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_messages += buf;
  g_messages += "\n";
}
const uint8_t *on_rom(size_t *size) { *size = g_image.size(); return g_image.data(); }
void on_sound(apu_process_fn f) { g_sound = f; }
void on_info(sndinfo_t *i) { i->sample_rate = 44100; i->bps = 16; }
char *on_newext(char *name, const char *) { snprintf(name, NES_BATTERY_NAME_MAX, "%s", g_battery.c_str()); return name; }
int drv_init(int, int) { return 0; }
int drv_mode(int, int) { return 0; }
void drv_palette(rgb_t *) {}
bitmap_t *drv_lock() { return g_screen; }
void drv_blit(bitmap_t *, int, rect_t *) { g_blits++; }
nes_host_t g_host = {on_info, on_sound, on_rom, nullptr, nullptr, on_newext, nullptr, on_msg, nullptr};
viddriver_t g_driver = {"test", drv_init, nullptr, drv_mode, drv_palette, nullptr, drv_lock, nullptr, drv_blit, false};

}  // namespace

Console::Console(std::vector<uint8_t> image, bool pal, const char *battery) {
  g_image = std::move(image);
  g_messages.clear();
  g_battery = battery ? battery : "/nonexistent/rom.sav";
  g_sound = nullptr;
  g_pad.data = 0;
  // Made once and shared by later consoles, so it may still hold an earlier picture.
  if (!g_screen) g_screen = bmp_create(256, 224, 0);
  nes_set_host(&g_host);
  nes_set_pal(pal);
  vid_init(256, 224, &g_driver);
  machine_ = nes_create();
  // ok() and the destructor both look at machine_ after this, so they count on nes_destroy setting
  // the pointer to null.
  if (nes_insertcart("rom.nes", machine_) != 0) { nes_destroy(&machine_); return; }
  vid_setmode(256, 224);
  input_register(&g_pad);
  g_blits = 0;
  nes_run_start();
}

Console::~Console() { nes_destroy(&machine_); }
void Console::set_pad(int bits) { g_pad.data = bits; }
bitmap_t *Console::screen() { return g_screen; }
int Console::blits() const { return g_blits; }
const std::string &Console::messages() const { return g_messages; }
apu_process_fn Console::sound() const { return g_sound; }

std::vector<uint8_t> read_rom(const std::string &name) {
  std::ifstream f(std::string(NES_ROM_DIR) + "/" + name + ".nes", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<uint8_t> program(std::vector<uint8_t> code, uint8_t flags6, uint8_t mapper) {
  std::vector<uint8_t> v = {'N', 'E', 'S', 0x1A, 1, 1, (uint8_t)(flags6 | (mapper << 4)), (uint8_t)(mapper & 0xF0)};
  v.resize(16 + 16384 + 8192, 0);
  uint8_t *prg = &v[16];
  std::copy(code.begin(), code.end(), prg);
  // Offset 0x3F00 is $FF00 with the bank at $C000. The code is copied first, so it must stay
  // shorter than 0x3F00 bytes or this overwrites it.
  prg[0x3F00] = 0x40;
  const uint8_t vectors[6] = {0x00, 0xFF, 0x00, 0xC0, 0x00, 0xFF};
  std::copy(vectors, vectors + 6, prg + 0x3FFA);
  return v;
}

std::string rom_result(nes_s &m) {
  if (m.wram[0] == 0x80) return "still running";
  if (m.wram[0] == 0) return "passed";
  std::string name;
  // The name starts at $6004 and ends at a zero byte, or after 196 characters.
  for (int i = 4; i < 200 && m.wram[i]; i++) name += (char)m.wram[i];
  return "failed: " + name;
}

}  // namespace nes_test
