// Fuzzes the host layer's start on any bytes: the input is the image, given its own
// allocation of exactly its size, and its length picks the TV mode (auto, NTSC, PAL, other). A started machine runs a drawn and an undrawn frame, renders audio and is read.
#include <cstdint>
#include <cstring>
#include <vector>

#include "nes_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int tv = (int)(size & 3);
  std::vector<uint8_t> image(data, data + size);
  image.shrink_to_fit();
  static std::vector<uint16_t> picture(256 * 224);
  if (nes_host_start(image.empty() ? nullptr : image.data(), image.size(), 44100, tv) == nullptr) {
    nes_host_run_frame(picture.data(), 512);
    nes_host_run_frame(nullptr, 512);
    static int16_t sound[1024];
    nes_host_render_audio(sound, nes_host_samples_per_frame());
    nes_apu_snapshot s;
    nes_host_apu_state(&s);
  }
  nes_host_stop();
  return 0;
}
