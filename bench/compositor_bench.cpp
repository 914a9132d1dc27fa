// The compositor's pixel work beside pixman doing the same on r5g6b5, in one
// process: fills, copies, blends, transformed blits, bilinear scaling and a
// full render of a 1024 x 600 scene of 500 sprites.
#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench_summary.h"
#include "damage.h"
#include "image.h"
#include "memdisplay.h"
#include "node.h"
#include "pixels.h"
#include "render.h"
#include "state.h"

namespace {

// Each case times the same pixel work twice, once through the surf_ calls and once through pixman,
// as a pair of functions that `pair` registers and `vorpa_bench::main` runs. Both sides draw from
// one `Fixture`, built on the first call of `fx()` and kept for the whole process, so a case
// starts on whatever pixels the cases before it left. The source images hold computed patterns,
// and the scene comes from a fixed seed, so inputs repeat from run to run. Pixman objects that
// need their own transform, mask or tint are made before the timed loop and released after it.
constexpr int32_t W = 1024, H = 600;

// Shared fixtures: our framebuffer and images, and pixman views of the same
// pixels (pixman wants premultiplied alpha, so its ARGB copy is premultiplied).
struct Fixture {
  surf_pixbuf* fb;
  std::vector<uint16_t> peer_px;
  pixman_image_t* peer_fb;
  surf_image *rgb, *argb, *a8, *scaled;
  pixman_image_t *p_rgb, *p_argb, *p_a8, *p_scaled;
  std::vector<uint32_t> premul;

  // The order matters: the display is opened, handed to `surf_init`, and only then asked for its
  // framebuffer.
  Fixture() {
    surf_display_ops* ops = surf_memdisplay_open(W, H);
    // The second value is the one `scene_peer` fills its background with, so the two have to
    // change together.
    surf_config cfg{4096, 0x10A3};
    surf_init(ops, W, H, &cfg);
    surf_memdisplay_get()->record_presents = false;
    fb = &surf_memdisplay_get()->fb;
    // Sized once and not resized afterwards, because `peer_fb` keeps a pointer to this storage.
    peer_px.assign((size_t)W * H, 0);
    // The stride is in bytes, 1024 * 2 = 2048, and pixman needs it to be a multiple of four.
    peer_fb = pixman_image_create_bits(PIXMAN_r5g6b5, W, H, (uint32_t*)peer_px.data(), W * 2);
    rgb = surf_image_new(256, 256, SURF_RGB565);
    argb = surf_image_new(256, 256, SURF_ARGB8888);
    a8 = surf_image_new(256, 256, SURF_A8);
    scaled = surf_image_new(400, 400, SURF_RGB565);
    premul.resize(256 * 256);
    for (int y = 0; y < 256; y++)
      for (int x = 0; x < 256; x++) {
        // One step in x adds 0x0841, which is 1 to red, 2 to green and 1 to blue, so neighbouring
        // pixels differ; the cast lets the sum wrap at 16 bits.
        surf_image_row16(rgb, y)[x] = (uint16_t)(x * 0x0841 + y * 0x1003);
        // Each component stays within 0..255, so the shifts below can't overlap. At x = 200, y =
        // 100 alpha is 300 & 255 = 44 and blue is 200 ^ 100 = 172.
        uint32_t a = (uint32_t)((x + y) & 255), r = (uint32_t)x, g = (uint32_t)y, b = (uint32_t)(x ^ y);
        surf_image_row32(argb, y)[x] = a << 24 | r << 16 | g << 8 | b;
        // The division truncates: with alpha 44, red 200 becomes 200 * 44 / 255 = 34 and green 100
        // becomes 17.
        premul[(size_t)y * 256 + x] = a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
        surf_image_row8(a8, y)[x] = (uint8_t)((x * y) & 255);
      }
    // `a8_tint_peer` reads the tint back from here, so both sides colour with the same value.
    a8->tint = 0xFD20;
    // Pixman borrows these pixels instead of copying them, so the images and `premul` must outlive
    // the views and keep their storage in place.
    p_rgb = pixman_image_create_bits(PIXMAN_r5g6b5, 256, 256, (uint32_t*)rgb->pixels, rgb->stride);
    p_argb = pixman_image_create_bits(PIXMAN_a8r8g8b8, 256, 256, premul.data(), 256 * 4);
    p_a8 = pixman_image_create_bits(PIXMAN_a8, 256, 256, (uint32_t*)a8->pixels, a8->stride);
    p_scaled = pixman_image_create_bits(PIXMAN_r5g6b5, 400, 400, (uint32_t*)scaled->pixels, scaled->stride);
  }
};

Fixture& fx() {
  static Fixture f;
  return f;
}

// Widens RGB565 to pixman's 16 bits a component by scaling, so a full component reaches exactly
// 0xFFFF. For 0xFD20, red 31 gives 65535, green 41 gives 41 * 65535 / 63 = 42649 and blue stays 0.
// Pixman expects colours premultiplied, which holds here without further work only at the default
// full alpha.
pixman_color_t color_of(uint16_t c, uint16_t alpha = 0xFFFF) {
  auto widen = [](uint32_t v, int bits) { return (uint16_t)(v * 0xFFFF / ((1u << bits) - 1)); };
  return pixman_color_t{widen(c >> 11, 5), widen((c >> 5) & 63, 6), widen(c & 31, 5), alpha};
}

// ---------------------------------------------------------------------------
// Fill and copy
// ---------------------------------------------------------------------------

void fill_ours(benchmark::State& s) {
  for (auto _ : s) surf_px_fill(fx().fb, surf_rect_make(0, 0, W, H), 0x1234);
}
void fill_peer(benchmark::State& s) {
  // `pixman_fill` counts its stride in 32-bit words, not bytes: 2048 / 4 = 512.
  for (auto _ : s) pixman_fill((uint32_t*)fx().peer_px.data(), W * 2 / 4, 16, 0, 0, W, H, 0x1234);
}

void copy_ours(benchmark::State& s) {
  // The square ends at 356 in both directions, inside 1024 x 600, so none of it is clipped.
  for (auto _ : s) surf_px_blit(fx().fb, fx().rgb, surf_rect_make(0, 0, 256, 256), surf_point_make(100, 100));
}
void copy_peer(benchmark::State& s) {
  for (auto _ : s) pixman_image_composite32(PIXMAN_OP_SRC, fx().p_rgb, nullptr, fx().peer_fb, 0, 0, 0, 0, 100, 100, 256, 256);
}

// ---------------------------------------------------------------------------
// Blends
// ---------------------------------------------------------------------------

void a8_tint_ours(benchmark::State& s) {
  // The target isn't cleared between iterations, so each blend lands on the result of the one
  // before; the peer does the same.
  for (auto _ : s) surf_px_blit_alpha(fx().fb, fx().a8, surf_rect_make(0, 0, 256, 256), surf_point_make(100, 100), 255);
}
void a8_tint_peer(benchmark::State& s) {
  pixman_color_t c = color_of(fx().a8->tint);
  pixman_image_t* tint = pixman_image_create_solid_fill(&c);
  // The tint is the source and the A8 image the mask, so coverage scales a solid colour before it
  // goes over the target.
  for (auto _ : s) pixman_image_composite32(PIXMAN_OP_OVER, tint, fx().p_a8, fx().peer_fb, 0, 0, 0, 0, 100, 100, 256, 256);
  pixman_image_unref(tint);
}

void argb_ours(benchmark::State& s, int32_t arg) {
  uint8_t opacity = (uint8_t)arg;
  for (auto _ : s) surf_px_blit_alpha(fx().fb, fx().argb, surf_rect_make(0, 0, 256, 256), surf_point_make(100, 100), opacity);
}
void argb_peer(benchmark::State& s, int32_t arg) {
  // 257 stretches 0..255 exactly onto 0..65535: 255 becomes 65535 and 128 becomes 32896.
  uint16_t opacity = (uint16_t)(arg * 257);
  pixman_color_t c{0, 0, 0, opacity};
  // Full opacity needs no mask, which spares pixman a multiplication by one; otherwise only the
  // alpha of this solid colour counts.
  pixman_image_t* mask = opacity == 0xFFFF ? nullptr : pixman_image_create_solid_fill(&c);
  for (auto _ : s) pixman_image_composite32(PIXMAN_OP_OVER, fx().p_argb, mask, fx().peer_fb, 0, 0, 0, 0, 100, 100, 256, 256);
  if (mask) pixman_image_unref(mask);
}

// ---------------------------------------------------------------------------
// Transformed blits (nearest neighbour, RGB565 source copied)
// ---------------------------------------------------------------------------

struct TransformCase {
  int32_t src;       // source square size
  int32_t dst;       // destination square size
  // No case sets both, and `peer_matrix` relies on that: it looks at `mirror` only when `turns` is
  // neither 1 nor 3.
  uint8_t turns, mirror;
};

// `main` picks a case by its position here, so reordering the rows changes what each benchmark
// name measures.
const TransformCase transforms[] = {
    {128, 256, 0, 0},  // scale 2
    {256, 128, 0, 0},  // scale 0.5
    {256, 256, 1, 0},  // one quarter turn
    {256, 256, 3, 0},  // three quarter turns
    {256, 256, 0, 1},  // mirror in x
};

void transform_ours(benchmark::State& s, int32_t arg) {
  const TransformCase& c = transforms[arg];
  surf_rect dst = surf_rect_make(100, 100, c.dst, c.dst);
  for (auto _ : s) surf_px_blit_transform(fx().fb, fx().rgb, surf_rect_make(0, 0, c.src, c.src), dst, dst, c.turns, c.mirror, 255);
}

// The pixman matrix that maps destination pixels to the same source pixels.
pixman_transform_t peer_matrix(const TransformCase& c) {
  // Source pixels per destination pixel in 16.16 fixed point: 128 to 256 gives 0.5, and 256 to 128
  // gives 2.
  pixman_fixed_t k = pixman_double_to_fixed((double)c.src / c.dst), n = pixman_int_to_fixed(c.src);
  pixman_fixed_t one = pixman_fixed_1, z = 0;
  pixman_transform_t t;
  if (c.turns == 1) {
    // Pixman transforms pixel centres, so using the full size as offset lands on the last pixel: y
    // = 0 gives u = 256 - 0.5 = 255.5, column 255.
    t = {{{z, -k, n}, {k, z, z}, {z, z, one}}};  // u = src - y, v = x
  } else if (c.turns == 3) {
    t = {{{z, k, z}, {-k, z, n}, {z, z, one}}};  // u = y, v = src - x
  } else if (c.mirror) {
    t = {{{-k, z, n}, {z, k, z}, {z, z, one}}};  // u = src - x
  } else {
    // With k = 0.5, destination pixels 0 and 1 map to 0.25 and 0.75, so both read source pixel 0.
    t = {{{k, z, z}, {z, k, z}, {z, z, one}}};
  }
  return t;
}

void transform_peer(benchmark::State& s, int32_t arg) {
  const TransformCase& c = transforms[arg];
  // A view of its own rather than `p_rgb`: transform and filter are stored on the image and would
  // otherwise carry over into `copy_peer` and `scene_peer`.
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_r5g6b5, 256, 256, (uint32_t*)fx().rgb->pixels, fx().rgb->stride);
  pixman_transform_t t = peer_matrix(c);
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
  for (auto _ : s) pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, fx().peer_fb, 0, 0, 0, 0, 100, 100, c.dst, c.dst);
  pixman_image_unref(src);
}

// ---------------------------------------------------------------------------
// Bilinear scaling, 256 x 256 to 400 x 400
// ---------------------------------------------------------------------------

void bilinear_ours(benchmark::State& s) {
  for (auto _ : s) surf_image_scale(fx().scaled, fx().rgb);
}
void bilinear_peer(benchmark::State& s) {
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_r5g6b5, 256, 256, (uint32_t*)fx().rgb->pixels, fx().rgb->stride);
  pixman_transform_t t;
  // The matrix runs from destination to source, so enlarging takes a factor below one, 256 / 400 =
  // 0.64.
  pixman_transform_init_scale(&t, pixman_double_to_fixed(256.0 / 400), pixman_double_to_fixed(256.0 / 400));
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  // The first destination centre maps to 0.32, which lies between source pixels -1 and 0. Padding
  // repeats the edge there; without it the border would blend with transparent black.
  pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  for (auto _ : s) pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, fx().p_scaled, 0, 0, 0, 0, 0, 0, 400, 400);
  pixman_image_unref(src);
}

// ---------------------------------------------------------------------------
// A full render: 500 sprites of 32 x 32, every other one translucent ARGB
// ---------------------------------------------------------------------------

struct Sprite {
  int32_t x, y;
  bool translucent;
};

std::vector<Sprite> scene_sprites() {
  // The fixed seed gives both sides the same sprites in the same order.
  std::mt19937 rng(500);
  std::vector<Sprite> out;
  // x stays within 0..991 and y within 0..567, so every sprite lies wholly on the screen. Odd
  // indices are translucent, 250 of the 500.
  for (int i = 0; i < 500; i++) out.push_back({(int32_t)(rng() % (W - 32)), (int32_t)(rng() % (H - 32)), i % 2 == 1});
  return out;
}

void scene_ours(benchmark::State& s) {
  surf_image* opaque = surf_image_new(32, 32, SURF_RGB565);
  surf_image* clear = surf_image_new(32, 32, SURF_ARGB8888);
  surf_image_blit(opaque, fx().rgb, surf_rect_make(0, 0, 32, 32), 0, 0);
  // Copied row by row because the source rows are 256 pixels wide and these only 32.
  for (int y = 0; y < 32; y++) std::memcpy(surf_image_row32(clear, y), surf_image_row32(fx().argb, y), 32 * 4);
  std::vector<surf_node*> nodes;
  for (const Sprite& sp : scene_sprites()) {
    nodes.push_back(surf_sprite_new(sp.translucent ? clear : opaque, sp.x, sp.y));
    surf_node_add(surf_root(), nodes.back());
  }
  for (auto _ : s) {
    // Marks the whole screen in every iteration, to match the peer, which refills and redraws
    // everything.
    surf_damage_add(surf_rect_make(0, 0, W, H));
    surf_render();
  }
  // The nodes were made from the two images, so they are destroyed first, one render runs without
  // them, and only then are the images freed.
  for (surf_node* n : nodes) surf_node_destroy(n);
  surf_render();
  surf_image_free(opaque);
  surf_image_free(clear);
}

void scene_peer(benchmark::State& s) {
  // With null bits pixman allocates the pixels itself and frees them at the last unref.
  pixman_image_t* opaque = pixman_image_create_bits(PIXMAN_r5g6b5, 32, 32, nullptr, 0);
  pixman_image_t* clear = pixman_image_create_bits(PIXMAN_a8r8g8b8, 32, 32, nullptr, 0);
  pixman_image_composite32(PIXMAN_OP_SRC, fx().p_rgb, nullptr, opaque, 0, 0, 0, 0, 0, 0, 32, 32);
  pixman_image_composite32(PIXMAN_OP_SRC, fx().p_argb, nullptr, clear, 0, 0, 0, 0, 0, 0, 32, 32);
  std::vector<Sprite> sprites = scene_sprites();
  for (auto _ : s) {
    pixman_fill((uint32_t*)fx().peer_px.data(), W * 2 / 4, 16, 0, 0, W, H, 0x10A3);
    for (const Sprite& sp : sprites) {
      // Sprites are drawn in list order, so later ones cover earlier ones, as their order decides
      // the overlaps.
      pixman_image_composite32(sp.translucent ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, sp.translucent ? clear : opaque,
                               nullptr, fx().peer_fb, 0, 0, 0, 0, sp.x, sp.y, 32, 32);
    }
  }
  pixman_image_unref(opaque);
  pixman_image_unref(clear);
}

}  // namespace

// Registers "<name>/ours" and "<name>/peer", both timed in nanoseconds, five
// short runs each (the summary keeps the fastest: the machine is shared).
template <typename Ours, typename Peer, typename... Args>
void pair(const std::string& name, Ours ours, Peer peer, Args... args) {
  // Both sides get the same `args`, so a pair can't drift apart in its case; the minimum time is
  // 0.1 seconds for each repetition.
  benchmark::RegisterBenchmark((name + "/ours").c_str(), ours, args...)
      ->Unit(benchmark::kNanosecond)->MinTime(0.1)->Repetitions(5);
  benchmark::RegisterBenchmark((name + "/peer").c_str(), peer, args...)
      ->Unit(benchmark::kNanosecond)->MinTime(0.1)->Repetitions(5);
}

void register_text_benchmarks();  // text_bench.cpp
void register_motion_benchmarks();  // motion_bench.cpp
void register_widget_benchmarks();  // widget_bench.cpp

int main(int argc, char** argv) {
  pair("fill_1024x600", fill_ours, fill_peer);
  pair("copy_256x256", copy_ours, copy_peer);
  pair("a8_tint_256x256", a8_tint_ours, a8_tint_peer);
  // The last argument is the opacity here, and an index into `transforms` in the scale, turn and
  // mirror cases below.
  pair("argb_255_256x256", argb_ours, argb_peer, 255);
  pair("argb_128_256x256", argb_ours, argb_peer, 128);
  pair("scale_2x_to_256", transform_ours, transform_peer, 0);
  pair("scale_half_to_128", transform_ours, transform_peer, 1);
  pair("turn_1_256", transform_ours, transform_peer, 2);
  pair("turn_3_256", transform_ours, transform_peer, 3);
  pair("mirror_x_256", transform_ours, transform_peer, 4);
  pair("bilinear_256_to_400", bilinear_ours, bilinear_peer);
  pair("scene_500_sprites", scene_ours, scene_peer);
  register_text_benchmarks();
  register_motion_benchmarks();
  register_widget_benchmarks();
  // Runs what has been registered so far, so it has to come last.
  return vorpa_bench::main(argc, argv);
}
