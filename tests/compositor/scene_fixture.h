// Shared set-up of the compositor tests: a memory display and an
// initialised compositor, plus small builders for images and rectangles.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "alloc.h"
#include "damage.h"
#include "image.h"
#include "memdisplay.h"
#include "node.h"
#include "rect.h"
#include "render.h"
#include "state.h"

// Readable rectangles in failure messages.
struct R {
  int x, y, w, h;
  bool operator==(const R&) const = default;
};
inline R unpack(surf_rect r) { return R{surf_rect_x(r), surf_rect_y(r), surf_rect_w(r), surf_rect_h(r)}; }
inline surf_rect pack(R r) { return surf_rect_make(r.x, r.y, r.w, r.h); }
inline std::ostream& operator<<(std::ostream& o, const R& r) {
  return o << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

// The damage list as readable rectangles, in list order.
inline std::vector<R> damage_list() {
  std::vector<R> out;
  for (int32_t i = 0; i < SURF.damage.count; i++) out.push_back(unpack(SURF.damage.rects[i]));
  return out;
}

class Scene : public testing::Test {
 public:
  static constexpr int32_t W = 64, H = 48;  // the default screen

 protected:
  void SetUp() override { open(W, H, 0x10A3, 256); }
  void TearDown() override {
    surf_deinit();
    surf_set_node_freed_hook(nullptr);
    surf_render_set_kind(SURF_LABEL, nullptr);
    surf_render_set_kind(SURF_EDIT, nullptr);
    surf_render_set_kind(SURF_GRID, nullptr);
    surf_mem_fail_after(-1);
    surf_memdisplay_close();
  }

  void open(int32_t w, int32_t h, uint16_t background, int32_t nodes) {
    surf_display_ops* ops = surf_memdisplay_open(w, h);
    surf_config cfg{nodes, background};
    ASSERT_TRUE(surf_init(ops, w, h, &cfg));
  }

  // Renders, then forgets the presents so that a test sees only its own.
  static void settle() {
    surf_render();
    surf_memdisplay_get()->presents.clear();
  }
  static void clear_damage() { surf_damage_reset(SURF.damage.bounds); }
  static uint16_t px(int32_t x, int32_t y) { return surf_memdisplay_pixel(x, y); }
};

// Images filled by a function of (x, y).
inline surf_image* image_565(int32_t w, int32_t h, std::function<uint16_t(int, int)> f) {
  surf_image* img = surf_image_new(w, h, SURF_RGB565);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) surf_image_row16(img, y)[x] = f(x, y);
  return img;
}
inline surf_image* image_argb(int32_t w, int32_t h, std::function<uint32_t(int, int)> f) {
  surf_image* img = surf_image_new(w, h, SURF_ARGB8888);
  bool opaque = true;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint32_t p = f(x, y);
      surf_image_row32(img, y)[x] = p;
      opaque = opaque && (p >> 24) == 255;
    }
  img->opaque = opaque;
  return img;
}
inline surf_image* image_a8(int32_t w, int32_t h, std::function<uint8_t(int, int)> f) {
  surf_image* img = surf_image_new(w, h, SURF_A8);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) surf_image_row8(img, y)[x] = f(x, y);
  return img;
}

// Golden pictures beside the tests: compares an RGB565 buffer with
// golden/<name>.png; VORPA_UPDATE_GOLDEN=1 rewrites the file instead.
testing::AssertionResult matches_golden(const std::string& name, const uint16_t* px, int32_t w,
                                        int32_t h, int32_t stride_bytes);
