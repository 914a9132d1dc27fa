// libFuzzer target: "SFN1" font blobs, then layout and drawing with the font.
//
// Input: one control byte (bit 0 single line, bits 1-2 alignment), one wrap
// byte (pixels), one text length n, n bytes of UTF-8 text, then the blob.
// Every loaded font is measured, laid out, drawn by a label and a text grid
// into a memory display and into a text image, so a glyph that reads outside
// its atlas shows up under AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/font.h"
#include "memdisplay.h"
#include "node.h"
#include "render.h"
#include "state.h"
#include "text/text.h"
#include "text/textgrid.h"

static void ensure_compositor() {
  if (SURF.ops) return;
  surf_display_ops* ops = surf_memdisplay_open(96, 48);
  surf_config cfg{16, 0};
  surf_init(ops, 96, 48, &cfg);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  ensure_compositor();
  uint8_t control = data[0];
  int32_t wrap = data[1];
  size_t n = data[2];
  if (3 + n > size) return 0;
  std::string text((const char*)data + 3, n);
  surf_font* f = surf_font_load_sfn1(data + 3 + n, size - 3 - n);
  if (!f) return 0;
  bool single = control & 1;
  int32_t align = (control >> 1) & 3;
  surf_font_is_mono(f);
  surf_text_iter it;
  surf_text_iter_init(&it, f, text.c_str(), wrap, align, single);
  surf_glyph_pos pos;
  for (int k = 0; k < 4096 && surf_text_iter_next(&it, &pos); k++) {
  }
  surf_node* label = surf_label_new(f, text.c_str(), 1, 1, 0xFFFF);
  if (label) {
    surf_label_set_wrap(label, wrap);
    surf_label_set_single_line(label, single);
    surf_label_set_align(label, align);
    surf_node_add(surf_root(), label);
    surf_render();
    surf_node_destroy(label);
    surf_render();
  }
  // The grid reads glyph pixels straight from the atlas.
  surf_node* grid = surf_grid_new(f, 6, 2, 0xFFFF, 0x0000);
  if (grid) {
    surf_grid_set_row(grid, 0, text.c_str());
    surf_grid_set_cell(grid, 5, 1, 0x61, 0x07E0, 0x001F);
    surf_node_add(surf_root(), grid);
    surf_render();
    surf_node_destroy(grid);
    surf_render();
  }
  // A hostile line height can ask for a text image of gigabytes, which is
  // a refused allocation in the product but an out-of-memory stop here.
  uint32_t m = surf_text_measure(f, text.c_str(), wrap);
  if ((uint64_t)(m & 0xFFFF) * (m >> 16) <= (1u << 20)) surf_image_free(surf_text_image(f, text.c_str(), 0xF800, wrap));
  surf_font_free(f);
  return 0;
}
