// Widget art baker: draws every built-in widget image (button plates,
// check box and radio frames, led glow, slider tracks and thumbs, scroll
// bar pieces, dropdown box and arrows, the tab face) with the compositor's
// own vector drawing and writes them as C++ data (the surf_art_* images of
// compositor/widgets/widget.h). Run by the build; its output is never committed.
//
//   widget_bake <out.cpp>
//
// Images that stretch as nine-patches keep their rounded corners inside the
// insets their styles use. A8 images are drawn in grey on a scratch ARGB
// image and kept as grey level times alpha, so that they take a tint.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image.h"
#include "vector.h"

// The baker's images are plain memory: nothing here has a hit mask.
void surf_mask_invalidate(const surf_image*) {}

namespace {

struct art {
  const char* name;
  surf_image img;
  std::vector<uint8_t> bytes;
};

std::vector<art*> images;

// A new transparent image of the format.
art* make(const char* name, int32_t w, int32_t h, int32_t format) {
  art* a = new art{name, surf_image{}, {}};
  int32_t bpp = format == SURF_ARGB8888 ? 4 : format == SURF_A8 ? 1 : 2;
  a->bytes.assign((size_t)w * h * bpp, 0);
  a->img.pixels = a->bytes.data();
  a->img.w = (int16_t)w;
  a->img.h = (int16_t)h;
  a->img.stride = w * bpp;
  a->img.format = (uint8_t)format;
  a->img.tint = format == SURF_A8 ? 0xFFFF : 0;
  return a;
}

int32_t fx(float v) { return (int32_t)std::lround(v * 65536.0f); }

uint16_t rgb(int r, int g, int b) { return (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }

surf_paint solid(uint16_t c, int alpha = 255) {
  return surf_paint{SURF_PAINT_SOLID, c, c, (uint8_t)alpha, (uint8_t)alpha, 0, 0, 0, 0};
}

// A gradient from c0 at (x0, y0) to c1 at (x1, y1).
surf_paint linear(uint16_t c0, uint16_t c1, float x0, float y0, float x1, float y1, int a0 = 255, int a1 = 255) {
  return surf_paint{SURF_PAINT_LINEAR, c0, c1, (uint8_t)a0, (uint8_t)a1, fx(x0), fx(y0), fx(x1), fx(y1)};
}

// A rounded rectangle as a polygon (8 steps per corner).
void rrect(surf_image* img, float x, float y, float w, float h, float r, const surf_paint& p) {
  r = std::min({r, w / 2, h / 2});
  std::vector<surf_vec_point> pts;
  const float cx[4] = {x + w - r, x + w - r, x + r, x + r}, cy[4] = {y + r, y + h - r, y + h - r, y + r};
  for (int c = 0; c < 4; c++) {
    float start = -90.0f + 90.0f * c;
    for (int i = 0; i <= 8; i++) {
      float t = (start + 90.0f * i / 8) * (float)M_PI / 180.0f;
      pts.push_back({fx(cx[c] + r * std::cos(t)), fx(cy[c] + r * std::sin(t))});
    }
  }
  surf_draw_poly(img, pts.data(), (int32_t)pts.size(), &p);
}

void disc(surf_image* img, float cx, float cy, float r, const surf_paint& p) {
  surf_draw_ellipse(img, fx(cx), fx(cy), fx(r), fx(r), 0, &p);
}

void poly(surf_image* img, std::initializer_list<float> xy, const surf_paint& p) {
  std::vector<surf_vec_point> pts;
  for (auto it = xy.begin(); it != xy.end(); it += 2) pts.push_back({fx(*it), fx(*(it + 1))});
  surf_draw_poly(img, pts.data(), (int32_t)pts.size(), &p);
}

void stroke(surf_image* img, std::initializer_list<float> xy, float width, const surf_paint& p) {
  std::vector<surf_vec_point> pts;
  for (auto it = xy.begin(); it != xy.end(); it += 2) pts.push_back({fx(*it), fx(*(it + 1))});
  surf_draw_polyline(img, pts.data(), (int32_t)pts.size(), fx(width), &p);
}

// An A8 image from a grey drawing: coverage = alpha x grey level.
art* to_a8(const char* name, art* grey) {
  art* a = make(name, grey->img.w, grey->img.h, SURF_A8);
  for (int32_t y = 0; y < a->img.h; y++) {
    for (int32_t x = 0; x < a->img.w; x++) {
      uint32_t p = surf_image_row32(&grey->img, y)[x];
      uint32_t r = p >> 16 & 255, g = p >> 8 & 255, b = p & 255, al = p >> 24;
      uint32_t level = (77 * r + 150 * g + 29 * b) >> 8;
      surf_image_row8(&a->img, y)[x] = (uint8_t)(al * level / 255);
    }
  }
  delete grey;
  return a;
}

art* scratch(int32_t w, int32_t h) { return make("", w, h, SURF_ARGB8888); }

void keep(art* a) { images.push_back(a); }

// ---------------------------------------------------------------------------
// The pictures
// ---------------------------------------------------------------------------

// A bevelled plate: dark edge, a flat body lit along the top and shaded
// along the bottom. The light and shade stay within band pixels of the
// edges, so the middle rows and columns are flat and tile cleanly when the
// plate is stretched as a nine-patch.
void plate(surf_image* img, float x, float y, float w, float h, float r, uint16_t edge, uint16_t body,
           uint16_t light, uint16_t dark, float band) {
  rrect(img, x, y, w, h, r, solid(edge));
  rrect(img, x + 1, y + 1, w - 2, h - 2, r - 1, solid(body));
  rrect(img, x + 1, y + 1, w - 2, h - 2, r - 1, linear(light, light, 0, y + 1, 0, y + band, 150, 0));
  rrect(img, x + 1, y + 1, w - 2, h - 2, r - 1, linear(dark, dark, 0, y + h - band, 0, y + h - 1, 0, 150));
}

void buttons() {
  art* up = make("button_up", 18, 18, SURF_ARGB8888);
  plate(&up->img, 0, 0, 18, 18, 5, rgb(26, 30, 42), rgb(76, 84, 108), rgb(170, 182, 214), rgb(36, 40, 56), 6);
  keep(up);
  art* down = make("button_down", 18, 18, SURF_ARGB8888);
  plate(&down->img, 0, 0, 18, 18, 5, rgb(20, 22, 32), rgb(48, 56, 80), rgb(22, 26, 38), rgb(90, 100, 132), 6);
  keep(down);
}

void checkbox() {
  art* a = make("checkbox", 56, 28, SURF_ARGB8888);
  for (int f = 0; f < 2; f++) {
    float x = 28.0f * f;
    plate(&a->img, x + 3, 3, 22, 22, 5, rgb(24, 28, 38), rgb(54, 60, 80), rgb(24, 28, 38), rgb(110, 120, 150), 8);
    if (f == 1) {
      stroke(&a->img, {x + 8, 14.5f, x + 12.5f, 19, x + 20.5f, 9}, 3.2f, solid(rgb(24, 40, 30), 160));
      stroke(&a->img, {x + 8, 14, x + 12.5f, 18.5f, x + 20.5f, 8.5f}, 2.6f, solid(rgb(120, 236, 150)));
    }
  }
  keep(a);
}

void radio() {
  art* a = make("radio", 48, 24, SURF_ARGB8888);
  for (int f = 0; f < 2; f++) {
    float cx = 24.0f * f + 12;
    disc(&a->img, cx, 12, 10, solid(rgb(24, 28, 38)));
    disc(&a->img, cx, 12, 9, linear(rgb(46, 52, 70), rgb(76, 84, 110), 0, 3, 0, 21));
    if (f == 1) {
      disc(&a->img, cx, 12, 5, linear(rgb(150, 246, 170), rgb(70, 190, 110), 0, 7, 0, 17));
      disc(&a->img, cx - 1.5f, 10.5f, 1.6f, solid(rgb(230, 255, 236), 200));
    }
  }
  keep(a);
}

void led() {
  art* g = scratch(96, 16);
  for (int f = 0; f < 6; f++) {
    float cx = 16.0f * f + 8, lit = f / 5.0f;
    if (f > 0) disc(&g->img, cx, 8, 7.8f, solid(0xFFFF, (int)(70 * lit)));
    disc(&g->img, cx, 8, 5.6f, solid(rgb(40, 40, 40)));
    int core = 70 + (int)(185 * lit);
    disc(&g->img, cx, 8, 4.8f,
         linear(rgb(core, core, core), rgb(core * 3 / 4, core * 3 / 4, core * 3 / 4), 0, 3, 0, 13));
    disc(&g->img, cx - 1.6f, 6.4f, 1.5f, solid(0xFFFF, 90 + (int)(165 * lit)));
  }
  keep(to_a8("led", g));
}

// A groove along the track image, the ends rounded inside the inset.
void track(const char* name, int32_t w, int32_t h, float groove, bool horizontal) {
  art* a = make(name, w, h, SURF_ARGB8888);
  float r = groove / 2;
  if (horizontal) {
    float y = (h - groove) / 2;
    rrect(&a->img, 1, y - 1, w - 2, groove + 2, r + 1, solid(rgb(60, 68, 90)));
    rrect(&a->img, 1, y, w - 2, groove, r, linear(rgb(10, 12, 18), rgb(32, 36, 50), 0, y, 0, y + groove));
  } else {
    float x = (w - groove) / 2;
    rrect(&a->img, x - 1, 1, groove + 2, h - 2, r + 1, solid(rgb(60, 68, 90)));
    rrect(&a->img, x, 1, groove, h - 2, r, linear(rgb(10, 12, 18), rgb(32, 36, 50), x, 0, x + groove, 0));
  }
  keep(a);
}

// A thumb: a light plate with grip lines across the axis.
void thumb(const char* name, int32_t w, int32_t h, bool horizontal, int lines) {
  art* g = scratch(w, h);
  float r = std::min(w, h) / 4.0f;
  rrect(&g->img, 0, 0, (float)w, (float)h, r, solid(rgb(70, 70, 70)));
  rrect(&g->img, 1, 1, w - 2.0f, h - 2.0f, r - 1, linear(0xFFFF, rgb(170, 170, 170), 0, 1, 0, h - 1.0f));
  for (int i = 0; i < lines; i++) {
    float at = (horizontal ? w : h) / 2.0f + (i - (lines - 1) / 2.0f) * 4;
    if (horizontal)
      rrect(&g->img, at - 0.75f, h * 0.25f, 1.5f, h * 0.5f, 0.5f, solid(rgb(96, 96, 96)));
    else
      rrect(&g->img, w * 0.25f, at - 0.75f, w * 0.5f, 1.5f, 0.5f, solid(rgb(96, 96, 96)));
  }
  keep(to_a8(name, g));
}

void sliders() {
  track("slider_track_v", 48, 330, 10, false);
  thumb("slider_thumb_v", 30, 56, false, 3);
  track("slider_track_h", 36, 36, 10, true);
  thumb("slider_thumb_h", 56, 30, true, 3);
  track("small_track_v", 8, 14, 4, false);
  thumb("small_thumb_v", 14, 24, false, 2);
  track("small_track_h", 14, 8, 4, true);
  thumb("small_thumb_h", 24, 14, true, 2);
}

void scroll_piece(const char* name, int32_t w, int32_t h, uint16_t top, uint16_t bottom, int alpha) {
  art* a = make(name, w, h, SURF_ARGB8888);
  bool horizontal = w > h;
  float r = std::min(w, h) / 2.0f;
  rrect(&a->img, 0, 0, (float)w, (float)h, r,
        horizontal ? linear(top, bottom, 0, 0, 0, (float)h, alpha, alpha)
                   : linear(top, bottom, 0, 0, (float)w, 0, alpha, alpha));
  keep(a);
}

void scrollbar() {
  scroll_piece("scroll_thumb_v", 6, 9, rgb(176, 186, 210), rgb(120, 130, 156), 255);
  scroll_piece("scroll_track_v", 6, 9, rgb(8, 10, 16), rgb(20, 24, 34), 140);
  scroll_piece("scroll_thumb_h", 9, 6, rgb(176, 186, 210), rgb(120, 130, 156), 255);
  scroll_piece("scroll_track_h", 9, 6, rgb(8, 10, 16), rgb(20, 24, 34), 140);
}

void dropdown() {
  art* box = make("dropdown_box", 24, 24, SURF_ARGB8888);
  plate(&box->img, 0, 0, 24, 24, 6, rgb(22, 26, 36), rgb(46, 52, 70), rgb(110, 120, 150), rgb(26, 30, 42), 8);
  keep(box);
  art* arrow = make("dropdown_arrow", 24, 8, SURF_ARGB8888);
  uint16_t c = rgb(214, 222, 240);
  poly(&arrow->img, {1.5f, 1.5f, 10.5f, 1.5f, 6, 6.5f}, solid(c));
  poly(&arrow->img, {13.5f, 6.5f, 22.5f, 6.5f, 18, 1.5f}, solid(c));
  keep(arrow);
}

void tab_face() {
  art* g = scratch(24, 24);
  // Rounded on top, square at the bottom where it meets the page.
  rrect(&g->img, 0, 0, 24, 30, 8, solid(rgb(150, 150, 150)));
  rrect(&g->img, 1, 1, 22, 30, 7, linear(0xFFFF, rgb(200, 200, 200), 0, 1, 0, 24));
  art* a = to_a8("tab_face", g);
  keep(a);
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

void write(FILE* out) {
  std::fprintf(out, "// Generated by tools/widget_bake: the built-in widget art. Do not edit.\n");
  std::fprintf(out, "#include \"widgets/widget.h\"\n\n");
  for (art* a : images) {
    std::fprintf(out, "alignas(64) static uint8_t px_%s[%zu] = {", a->name, a->bytes.size());
    for (size_t i = 0; i < a->bytes.size(); i++) std::fprintf(out, "%s%u,", i % 32 ? "" : "\n", a->bytes[i]);
    std::fprintf(out, "\n};\n");
    bool opaque = a->img.format == SURF_RGB565;
    std::fprintf(out, "surf_image surf_art_%s = {px_%s, %d, %d, %d, %d, %d, 0x%04X, 0, 0, nullptr};\n\n", a->name,
                 a->name, a->img.w, a->img.h, a->img.stride, a->img.format, opaque, a->img.tint);
  }
  std::fprintf(out, "void surf_widget_images_foreach(void (*fn)(const surf_image*, const char*, void*), void* data) {\n");
  for (art* a : images) std::fprintf(out, "  fn(&surf_art_%s, \"%s\", data);\n", a->name, a->name);
  std::fprintf(out, "}\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: widget_bake <out.cpp>\n");
    return 2;
  }
  buttons();
  checkbox();
  radio();
  led();
  sliders();
  scrollbar();
  dropdown();
  tab_face();
  if (images.size() != 20) {
    std::fprintf(stderr, "widget_bake: %zu images, the widgets name 20\n", images.size());
    return 1;
  }
  std::string tmp = std::string(argv[1]) + ".tmp";
  FILE* out = std::fopen(tmp.c_str(), "w");
  if (!out) {
    std::perror(tmp.c_str());
    return 1;
  }
  write(out);
  if (std::fclose(out) != 0 || std::rename(tmp.c_str(), argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
