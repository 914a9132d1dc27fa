// libFuzzer target: .glb bytes from outside, loaded in both colour modes (the
// textured one with a small outside texture) and drawn into a 64 x 64 image.
// A load either fails with one of the loader's texts or gives a mesh inside
// the unit sphere; nothing allocated by a failed load or a freed mesh stays.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "alloc.h"
#include "mesh/glb.h"
#include "image.h"
#include "memdisplay.h"
#include "mesh/mesh_render.h"
#include "state.h"

namespace {

const char* const MESSAGES[] = {"not a glTF 2 .glb", "no JSON chunk", "bad glTF JSON", "no meshes",
                                "bad POSITION accessor", "mesh too big (>64k vertices)", "out of memory",
                                "no triangles"};

bool known_message(const char* msg) {
  for (const char* m : MESSAGES)
    if (std::strcmp(m, msg) == 0) return true;
  return false;
}

uint8_t* outside_texture(size_t* len) {
  surf_image* img = surf_image_new(2, 2, SURF_ARGB8888);
  surf_image_row32(img, 0)[0] = 0xFFFF0000;
  surf_image_row32(img, 1)[1] = 0xFF00FF00;
  uint8_t* png = surf_image_encode_png(img, len);
  surf_image_free(img);
  return png;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static size_t tex_len = 0;
  static uint8_t* tex = nullptr;
  static surf_image* targets[2];
  if (!SURF.ops) {
    surf_display_ops* ops = surf_memdisplay_open(16, 16);
    surf_config cfg{16, 0};
    if (!surf_init(ops, 16, 16, &cfg)) return 0;
    tex = outside_texture(&tex_len);
    targets[0] = surf_image_new(64, 64, SURF_RGB565);
    targets[1] = surf_image_new(64, 64, SURF_ARGB8888);
  }
  for (bool textured : {false, true}) {
    int64_t live = surf_mem_live(), pixels = surf_memdisplay_get()->live_blocks;
    char msg[64];
    surf_mesh* m = surf_glb_load(data, size, textured ? tex : nullptr, tex_len, textured, msg, sizeof msg);
    if (!m) {
      if (!known_message(msg)) __builtin_trap();
    } else {
      for (int32_t i = 0; i < m->vertex_count * 3; i++)
        if (!(std::fabs(m->positions[i]) <= 1.0f + 1e-5f)) __builtin_trap();
      surf_image* target = targets[textured];
      surf_mesh_render(m, target, 30, 40, 10, 28, 32, 32, -1);
      surf_mesh_render(m, target, -70, 200, 0, 1e7f, -5, 90, 0);
      surf_mesh_free(m);
      surf_mesh_scratch_free();  // kept between renders by design; not a leak of the load
    }
    if (surf_mem_live() != live || surf_memdisplay_get()->live_blocks != pixels) __builtin_trap();
  }
  return 0;
}
