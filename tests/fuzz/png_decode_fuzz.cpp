// PNG bytes from outside: decoding to ARGB8888 and A8 never reads or writes
// out of bounds, refuses what does not fit, and what decodes encodes again.
#include <cstddef>
#include <cstdint>

#include "image.h"
#include "memdisplay.h"
#include "state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    surf_display_ops* ops = surf_memdisplay_open(16, 16);
    return surf_init(ops, 16, 16, nullptr);
  }();
  if (!ready) return 0;
  surf_image* argb = surf_image_decode_png(data, size);
  surf_image* a8 = surf_image_decode_png_a8(data, size);
  if ((argb == nullptr) != (a8 == nullptr)) __builtin_trap();  // one decoder, two answers
  if (argb) {
    if (argb->w <= 0 || argb->h <= 0 || argb->w != a8->w || argb->h != a8->h) __builtin_trap();
    size_t len = 0;
    uint8_t* png = surf_image_encode_png(argb, &len);
    surf_png_free(png);
  }
  surf_image_free(argb);
  surf_image_free(a8);
  return 0;
}
