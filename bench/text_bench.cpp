// Text workloads of compositor_bench: a full screen of text-grid cells, a
// wrapped paragraph, and key presses in a large text area. The first two run
// beside pixman compositing the same pre-rendered glyph masks at the same
// places, the floor for our glyph path. Each workload opens a memory display
// of its own and leaves the usual 1024 x 600 one open behind it.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <string>
#include <vector>

#include "damage.h"
#include "text/font.h"
#include "memdisplay.h"
#include "node.h"
#include "render.h"
#include "state.h"
#include "text/text.h"
#include "text/textedit.h"
#include "text/textgrid.h"

namespace {

constexpr int32_t SCREEN_W = 1024, SCREEN_H = 600;

void open_screen(int32_t h = SCREEN_H) {
  surf_deinit();
  surf_display_ops* ops = surf_memdisplay_open(SCREEN_W, h);
  surf_memdisplay_get()->record_presents = false;
  surf_config cfg{4096, 0x0000};
  surf_init(ops, SCREEN_W, h, &cfg);
}

void close_screen() {
  surf_deinit();
  surf_memdisplay_close();
  open_screen();
}

// Printable text for cell (c, r): a terminal full of varied characters.
uint32_t cell_char(int c, int r) { return (uint32_t)(33 + (c * 7 + r * 13) % 94); }

// One glyph to composite: its atlas rectangle at a screen position, in a colour.
struct Stamp {
  int16_t ax, ay, w, h, x, y;
  uint16_t fg;
};

// The pixman floor: fills the given cell backgrounds, then composites every
// glyph mask with a solid colour onto an RGB565 screen.
struct PixmanScreen {
  std::vector<uint16_t> px;
  pixman_image_t* dst = nullptr;
  pixman_image_t* mask = nullptr;
  std::vector<uint32_t> atlas_copy;  // A8 rows with a 4-byte stride, as pixman needs

  explicit PixmanScreen(const surf_font* f, int32_t h = SCREEN_H) : px((size_t)SCREEN_W * h) {
    dst = pixman_image_create_bits(PIXMAN_r5g6b5, SCREEN_W, h, (uint32_t*)px.data(), SCREEN_W * 2);
    int32_t stride = (f->atlas.w + 3) & ~3;
    atlas_copy.assign((size_t)stride * f->atlas.h / 4, 0);
    for (int y = 0; y < f->atlas.h; y++)
      std::copy(f->atlas.pixels + y * f->atlas.stride, f->atlas.pixels + y * f->atlas.stride + f->atlas.w,
                (uint8_t*)atlas_copy.data() + (size_t)y * stride);
    mask = pixman_image_create_bits(PIXMAN_a8, f->atlas.w, f->atlas.h, atlas_copy.data(), stride);
  }
  ~PixmanScreen() {
    pixman_image_unref(mask);
    pixman_image_unref(dst);
  }
  void draw(const std::vector<Stamp>& stamps) {
    uint16_t fg = 0;
    pixman_image_t* src = nullptr;
    for (const Stamp& s : stamps) {
      if (!src || s.fg != fg) {
        if (src) pixman_image_unref(src);
        fg = s.fg;
        pixman_color_t c{(uint16_t)((fg >> 11) * 0x842), (uint16_t)(((fg >> 5) & 63) * 0x410),
                         (uint16_t)((fg & 31) * 0x842), 0xFFFF};
        src = pixman_image_create_solid_fill(&c);
      }
      pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, s.ax, s.ay, s.x, s.y, s.w, s.h);
    }
    if (src) pixman_image_unref(src);
  }
};

// ---------------------------------------------------------------------------
// A full screen of mono16 grid cells
// ---------------------------------------------------------------------------

void BM_TextGridFullScreen(benchmark::State& state) {
  open_screen();
  const surf_font* mono = surf_font_by_name("mono16");
  int cols = SCREEN_W / 10, rows = SCREEN_H / 19;
  surf_node* g = surf_grid_new(mono, cols, rows, 0xFFFF, 0x0000);
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) surf_grid_set_cell(g, c, r, cell_char(c, r), 0xFFFF, (uint16_t)(r * 0x0841));
  surf_node_add(surf_root(), g);
  surf_render();
  for (auto _ : state) {
    surf_node_damage(g);
    surf_render();
  }
  state.counters["cells"] = cols * rows;
  close_screen();
}

void BM_TextGridFullScreenPixman(benchmark::State& state) {
  open_screen();
  const surf_font* mono = surf_font_by_name("mono16");
  int cols = SCREEN_W / 10, rows = SCREEN_H / 19;
  std::vector<Stamp> stamps;
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) {
      const surf_glyph* gl = surf_font_glyph(mono, cell_char(c, r));
      stamps.push_back({gl->ax, gl->ay, gl->w, gl->h, (int16_t)(c * 10 + gl->xoff),
                        (int16_t)(r * 19 + mono->ascent + gl->yoff), 0xFFFF});
    }
  PixmanScreen p(mono);
  for (auto _ : state) {
    for (int r = 0; r < rows; r++)
      pixman_fill((uint32_t*)p.px.data(), SCREEN_W / 2, 16, 0, r * 19, cols * 10, 19, r * 0x0841);
    p.draw(stamps);
    benchmark::DoNotOptimize(p.px.data());
  }
  close_screen();
}

// ---------------------------------------------------------------------------
// A 40-line ui16 paragraph, laid out and drawn by a label
// ---------------------------------------------------------------------------

std::string paragraph() {
  static const char* words[] = {"compositor", "draws", "damaged", "rectangles", "only", "and",
                                "glyphs", "come", "from", "one", "atlas", "per", "font", "while",
                                "lines", "wrap", "at", "spaces", "or", "hyphen-joined", "words"};
  std::string s;
  for (int i = 0; i < 660; i++) {
    s += words[(i * 7) % 21];
    s += ' ';
  }
  return s;
}

constexpr int32_t PARA_WRAP = 1000;
constexpr int32_t PARA_SCREEN_H = 900;  // 40 lines of 22 pixels fit

void BM_TextParagraph40Lines(benchmark::State& state) {
  open_screen(PARA_SCREEN_H);
  const surf_font* ui16 = surf_font_by_name("ui16");
  std::string text = paragraph();
  surf_node* label = surf_label_new(ui16, text.c_str(), 4, 0, 0xFFFF);
  surf_label_set_wrap(label, PARA_WRAP);
  surf_node_add(surf_root(), label);
  surf_render();
  for (auto _ : state) {
    surf_node_damage(label);
    surf_render();
  }
  state.counters["lines"] = (double)label->h / surf_font_line_height(ui16);
  close_screen();
}

void BM_TextParagraph40LinesPixman(benchmark::State& state) {
  open_screen(PARA_SCREEN_H);
  const surf_font* ui16 = surf_font_by_name("ui16");
  std::string text = paragraph();
  std::vector<Stamp> stamps;
  surf_text_iter it;
  surf_text_iter_init(&it, ui16, text.c_str(), PARA_WRAP, SURF_ALIGN_LEFT, false);
  surf_glyph_pos pos;
  while (surf_text_iter_next(&it, &pos))
    if (pos.glyph->w > 0)
      stamps.push_back({pos.glyph->ax, pos.glyph->ay, pos.glyph->w, pos.glyph->h, (int16_t)(4 + pos.x), pos.y,
                        0xFFFF});
  PixmanScreen p(ui16, PARA_SCREEN_H);
  uint32_t m = surf_text_measure(ui16, text.c_str(), PARA_WRAP);
  for (auto _ : state) {  // the background under the label, as the renderer paints it
    pixman_fill((uint32_t*)p.px.data(), SCREEN_W / 2, 16, 4, 0, PARA_WRAP, (int32_t)(m >> 16), 0);
    p.draw(stamps);
    benchmark::DoNotOptimize(p.px.data());
  }
  close_screen();
}

// ---------------------------------------------------------------------------
// Key presses in a 100 KB text area
// ---------------------------------------------------------------------------

void BM_TextAreaKeyPress100KB(benchmark::State& state) {
  open_screen();
  const surf_font* ui16 = surf_font_by_name("ui16");
  std::string text;
  while (text.size() < 100 * 1024) text += "A line of an editor buffer with some words in it.\n";
  surf_node* area = surf_textarea_new(ui16, 0, 0, 800, 25, 0xFFFF);
  surf_edit_set_text(area, text.c_str());
  surf_edit_set_caret(area, (int32_t)text.size() / 2, false);
  surf_edit_set_focus(area, true);
  surf_node_add(surf_root(), area);
  surf_render();
  bool type = true;
  for (auto _ : state) {  // one key: typing a letter, then erasing it, each followed by a frame
    if (type) surf_edit_key(area, SURF_KEY_TEXT, false, "x");
    else surf_edit_key(area, SURF_KEY_BACKSPACE, false, "");
    surf_render();
    type = !type;
  }
  close_screen();
}

}  // namespace

// Registers the text workloads ("<name>/ours" beside "<name>/peer"; the key
// press has no peer).
void register_text_benchmarks() {
  auto add = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kNanosecond);
  };
  add("grid_mono16_1024x600/ours", BM_TextGridFullScreen);
  add("grid_mono16_1024x600/peer", BM_TextGridFullScreenPixman);
  add("paragraph_ui16_40_lines/ours", BM_TextParagraph40Lines);
  add("paragraph_ui16_40_lines/peer", BM_TextParagraph40LinesPixman);
  add("textarea_key_100KB/ours", BM_TextAreaKeyPress100KB);
}
