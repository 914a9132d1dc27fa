// Golden PNG comparison for drawing tests (see scene_fixture.h).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "scene_fixture.h"

// Checks a drawn RGB565 buffer against a stored PNG, or rewrites that PNG when VORPA_UPDATE_GOLDEN
// starts with '1'. The pixels are first copied one by one into an image, since the caller's stride
// is in bytes and may differ from the image's own; encoding and comparing both work from that
// copy. The comparison stops at the first pixel that differs, and the images are freed on each way
// out.
testing::AssertionResult matches_golden(const std::string& name, const uint16_t* px, int32_t w,
                                        int32_t h, int32_t stride_bytes) {
  std::string path = std::string(VORPA_GOLDEN_DIR) + "/" + name + ".png";
  surf_image* pic = surf_image_new(w, h, SURF_RGB565);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      surf_image_row16(pic, y)[x] = *(const uint16_t*)((const uint8_t*)px + (size_t)y * stride_bytes + x * 2);
  const char* update = std::getenv("VORPA_UPDATE_GOLDEN");
  if (update && *update == '1') {
    size_t len = 0;
    uint8_t* png = surf_image_encode_png(pic, &len);
    std::ofstream(path, std::ios::binary).write((const char*)png, (std::streamsize)len);
    surf_png_free(png);
    surf_image_free(pic);
    return testing::AssertionSuccess() << "rewrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  surf_image* want = surf_image_decode_png(bytes.data(), bytes.size());
  if (!want) {
    surf_image_free(pic);
    return testing::AssertionFailure() << "cannot read " << path << " (VORPA_UPDATE_GOLDEN=1 writes it)";
  }
  testing::AssertionResult result = testing::AssertionSuccess();
  if (want->w != w || want->h != h) {
    result = testing::AssertionFailure() << path << " is " << want->w << "x" << want->h;
  } else {
    for (int y = 0; y < h && result; y++) {
      for (int x = 0; x < w; x++) {
        uint16_t p = surf_image_row16(pic, y)[x];
        uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
        // Widened by bit replication, as the PNG encoder does it, so equal pixels compare equal:
        // r5 = 1 gives 8 | 0 = 8, and 31 gives 248 | 7 = 255.
        uint32_t got = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
        // The alpha byte is masked off because the RGB565 side has none to compare.
        uint32_t exp = surf_image_row32(want, y)[x] & 0xFFFFFF;
        if (got != exp) {
          char buf[96];
          std::snprintf(buf, sizeof buf, "pixel (%d, %d) is %06X, golden has %06X", x, y, got, exp);
          result = testing::AssertionFailure() << path << ": " << buf;
          break;
        }
      }
    }
  }
  surf_image_free(want);
  surf_image_free(pic);
  return result;
}
