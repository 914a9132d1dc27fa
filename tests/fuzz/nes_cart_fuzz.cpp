// Fuzzes cartridge insertion and the machine: each input is an image, inserted as the host
// does and run three frames (drawn, not drawn, drawn) with pads taken from its last bytes,
// at NTSC or PAL by its length. The image gets its own allocation of exactly its size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "nes.h"

namespace {

std::vector<uint8_t> g_image;
bitmap_t *g_screen;
const uint8_t *on_rom(size_t *size) { *size = g_image.size(); return g_image.data(); }
char *on_newext(char *name, const char *) { name[0] = 0; return name; }  // no battery file
void on_msg(int, const char *, ...) {}
apu_process_fn g_process;
void on_sound(apu_process_fn f) { g_process = f; }
bitmap_t *on_lock() { return g_screen; }
void on_blit(bitmap_t *, int, rect_t *) {}
nes_host_t g_host = {nullptr, on_sound, on_rom, nullptr, nullptr, on_newext, nullptr, on_msg, nullptr};
viddriver_t g_driver = {"fuzz", nullptr, nullptr, nullptr, nullptr, nullptr, on_lock, nullptr, on_blit, false};
nesinput_t g_pad = {INP_JOYPAD0, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!g_screen) g_screen = bmp_create(256, 224, 0);
  g_image.assign(data, data + size);
  g_image.shrink_to_fit();
  nes_set_host(&g_host);
  g_process = nullptr;
  nes_set_pal(size & 1);
  vid_init(256, 224, &g_driver);
  nes_t *machine = nes_create();
  if (nes_insertcart("rom.nes", machine) != 0) {
    nes_destroy(&machine);
    return 0;
  }
  vid_setmode(256, 224);
  input_register(&g_pad);
  nes_run_start();
  int16_t samples[881];
  apu_t apu;
  for (int i = 0; i < 3; i++) {
    g_pad.data = size > (size_t)i ? data[size - 1 - i] : 0;
    (i & 1) ? nes_emulate_frame_nodraw() : nes_emulate_frame();
    apu_getcontext(&apu);
    if (g_process) g_process(samples, 1 + data[0] % 881);
  }
  nes_reset(SOFT_RESET);
  nes_emulate_frame();
  nes_destroy(&machine);
  return 0;
}
