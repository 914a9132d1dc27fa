// Motion workloads of compositor_bench: a frame tick of a full scene with 10
// moving sprites, and a scroll view of text-grid size scrolled a line at a
// time by copying pixels ("ours") against repainting the viewport ("peer"),
// so that the ratio shows what copy scrolling saves. Each workload opens a
// memory display of its own and leaves a plain 1024 x 600 one open behind it.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "text/font.h"
#include "image.h"
#include "memdisplay.h"
#include "node.h"
#include "render.h"
#include "motion/scroll.h"
#include "state.h"
#include "text/text.h"
#include "motion/tick.h"
#include "tween.h"

namespace {

constexpr int32_t W = 1024, H = 600;

void open_screen() {
  surf_deinit();
  surf_display_ops* ops = surf_memdisplay_open(W, H);
  surf_memdisplay_get()->record_presents = false;
  surf_config cfg{4096, 0x10A3};
  surf_init(ops, W, H, &cfg);
}

void close_screen() {
  surf_deinit();
  surf_memdisplay_close();
  open_screen();
}

surf_image* pattern(int32_t w, int32_t h, int32_t format, uint32_t seed) {
  surf_image* img = surf_image_new(w, h, format);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint32_t v = seed + (uint32_t)(x * 0x0841 + y * 0x1003);
      if (format == SURF_RGB565) {
        surf_image_row16(img, y)[x] = (uint16_t)v;
      } else {
        surf_image_row32(img, y)[x] = (uint32_t)((x + y) & 255) << 24 | (v & 0xFFFFFF);
      }
    }
  img->opaque = format == SURF_RGB565;
  return img;
}

// A full screen: an opaque backdrop, 500 sprites of 32 x 32 (every other one
// translucent), and on top 10 opaque sprites sliding back and forth by tweens.
void BM_TickMovingSprites(benchmark::State& state) {
  open_screen();
  surf_image* backdrop = pattern(W, H, SURF_RGB565, 7);
  surf_image* opaque = pattern(32, 32, SURF_RGB565, 1);
  surf_image* clear = pattern(32, 32, SURF_ARGB8888, 2);
  surf_node_add(surf_root(), surf_sprite_new(backdrop, 0, 0));
  std::mt19937 rng(500);
  for (int i = 0; i < 500; i++) {
    surf_node* s = surf_sprite_new(i % 2 ? clear : opaque, (int32_t)(rng() % (W - 32)), (int32_t)(rng() % (H - 32)));
    surf_node_add(surf_root(), s);
  }
  std::vector<surf_node*> movers;
  for (int i = 0; i < 10; i++) {
    movers.push_back(surf_sprite_new(opaque, 0, 20 + i * 56));
    surf_node_add(surf_root(), movers.back());
  }
  surf_memdisplay* mem = surf_memdisplay_get();
  surf_tick();
  for (auto _ : state) {
    for (surf_node* m : movers) {
      if (!surf_tween_active(m, SURF_PROP_X)) {
        int32_t to = m->x < W / 2 ? W - 32 : 0;
        surf_tween_start(m, SURF_PROP_X, to << 16, 2000 + (m->y % 7) * 100, SURF_EASE_IN_OUT);
      }
    }
    mem->clock_us += 16667;
    surf_tick();
  }
  surf_deinit();
  surf_image_free(backdrop);
  surf_image_free(opaque);
  surf_image_free(clear);
  close_screen();
}

// A log view the size of the console's text grid (102 x 31 cells of mono16):
// 400 lines of text labels on an opaque floor, scrolled one line per frame.
void scroll_lines(benchmark::State& state, bool copy) {
  open_screen();
  const surf_font* mono = surf_font_by_name("mono16");
  int32_t line = 19, vw = 102 * 10, vh = 31 * line, lines = 400;
  surf_node* view = surf_scrollview_new(0, 0, vw, vh);
  surf_node_add(view, surf_rect_new(0, 0, vw, lines * line, 0x0000));
  std::string text(102, ' ');
  for (int r = 0; r < lines; r++) {
    for (int c = 0; c < 102; c++) text[(size_t)c] = (char)(33 + (c * 7 + r * 13) % 94);
    surf_node_add(view, surf_label_new(mono, text.c_str(), 0, r * line, 0xFFFF));
  }
  surf_scroll_set_fast_scroll(view, copy);
  surf_node_add(surf_root(), view);
  surf_render();
  int32_t y = 0, max_y = lines * line - vh;
  for (auto _ : state) {
    y = y + line > max_y ? 0 : y + line;
    surf_scroll_to(view, 0, y);
    surf_render();
  }
  close_screen();
}

void BM_ScrollByCopy(benchmark::State& state) { scroll_lines(state, true); }
void BM_ScrollByRedraw(benchmark::State& state) { scroll_lines(state, false); }

}  // namespace

void register_motion_benchmarks() {
  auto add = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kNanosecond)->MinTime(0.1)->Repetitions(5);
  };
  add("tick_10_moving_sprites_1024x600/ours", BM_TickMovingSprites);
  add("scroll_view_grid_size_copy_vs_redraw/ours", BM_ScrollByCopy);
  add("scroll_view_grid_size_copy_vs_redraw/peer", BM_ScrollByRedraw);
}
