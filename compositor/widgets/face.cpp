// The generated knob and selector faces: 64-frame grey-level filmstrips,
// drawn tinted by the widgets, so one face serves every colour. Each frame
// k shows the pointer at (k * 270 / 63 - 135) degrees clockwise from
// straight up: frame 0 points to the lower left, frame 63 to the lower
// right, and no frame points exactly up.
//
// Built with -ffp-contract=off: the pixels must not depend on whether the
// compiler fuses multiplies and adds.
#include <algorithm>
#include <cmath>
#include <vector>

#include "widgets/widget.h"

namespace {

// Draws knob and selector faces in code and keeps each finished one in a slot keyed by style and
// size, so a repeated request returns the same image. On a miss, draw_face renders the body once,
// copies it into each of the frames laid side by side in one image, and draws that frame's pointer
// over the copy. A slot is free while its image is null. Nothing is evicted: once the slots are
// full, new faces are refused until surf_face_cache_clear.
struct face_slot {
  int32_t style, size;
  surf_image* image;
};

face_slot slots[SURF_FACE_SLOTS];

uint8_t to_byte(float v) { return (uint8_t)std::clamp((int32_t)v, 0, 255); }
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// The weights add up to 256, so equal channels come back unchanged: 255 gives 255.
int32_t grey(int32_t r, int32_t g, int32_t b) { return (77 * r + 150 * g + 29 * b) >> 8; }

// The body of one face: alpha and colour per pixel, and its coverage.
struct body {
  int32_t s;
  float c;
  std::vector<uint8_t> alpha;
  // Edge coverage, filled by the knob only; kept apart because alpha already has it multiplied in.
  std::vector<float> cover;
  std::vector<uint8_t> rgb;  // 3 per pixel (knob)
  std::vector<uint8_t> pointer_ok;  // selector: may carry the pointer
};

// Shades two zones: a flat rim, and within radius r a dome that darkens outward and has a
// highlight at its upper left.
void knob_body(body& b) {
  // At sizes 8 to 10, r is -1 to 0 and no pixel centre passes d <= r, so only the rim is drawn and
  // nothing divides by r.
  float c = b.c, r = c - 5;
  for (int32_t y = 0; y < b.s; y++) {
    for (int32_t x = 0; x < b.s; x++) {
      int32_t i = y * b.s + x;
      float dx = x + 0.5f - c, dy = y + 0.5f - c, d = std::hypot(dx, dy);
      float a = clamp01((c - 0.5f - d) * 2);
      int32_t cr = 58, cg = 62, cb = 74, level = 62;
      if (d <= r) {
        float t = 1 - 1.8f * std::hypot(dx / r + 0.35f, dy / r + 0.35f);
        float shine = t > 0 ? 140 * t * t * t : 0;
        float shade = 1 - 0.45f * (d / r) * (d / r);
        cr = to_byte(126 * shade + shine);
        cg = to_byte(130 * shade + shine);
        cb = to_byte(142 * shade + shine);
        level = grey(cr, cg, cb);
      }
      b.cover[i] = a;
      b.alpha[i] = to_byte(level * a);
      b.rgb[i * 3] = (uint8_t)cr;
      b.rgb[i * 3 + 1] = (uint8_t)cg;
      b.rgb[i * 3 + 2] = (uint8_t)cb;
    }
  }
}

// Draws a round-ended line from 0.125 to 0.345 of the size along (ux, uy), where w is half the
// thickness. It only reads b, so the body can serve the next frame.
void knob_pointer(const body& b, uint8_t* frame, int32_t stride, float ux, float uy) {
  float s = (float)b.s, c = b.c;
  float w = std::max(1.8f, s / 24);
  float x0 = c + ux * 0.125f * s, y0 = c + uy * 0.125f * s;
  float x1 = c + ux * 0.345f * s, y1 = c + uy * 0.345f * s;
  float grow = 1.5f + w;
  // The box is cut to this frame because neighbouring frames share the same rows.
  int32_t bx0 = std::max(0, (int32_t)std::floor(std::min(x0, x1) - grow));
  int32_t by0 = std::max(0, (int32_t)std::floor(std::min(y0, y1) - grow));
  int32_t bx1 = std::min(b.s - 1, (int32_t)std::ceil(std::max(x0, x1) + grow));
  int32_t by1 = std::min(b.s - 1, (int32_t)std::ceil(std::max(y0, y1) + grow));
  float sx = x1 - x0, sy = y1 - y0, len2 = sx * sx + sy * sy;
  static const int32_t hi[3] = {240, 242, 248};
  for (int32_t y = by0; y <= by1; y++) {
    for (int32_t x = bx0; x <= bx1; x++) {
      int32_t i = y * b.s + x;
      if (b.cover[i] <= 0) continue;
      float px = x + 0.5f, py = y + 0.5f;
      float t = len2 > 0 ? std::clamp(((px - x0) * sx + (py - y0) * sy) / len2, 0.0f, 1.0f) : 0;
      float e = std::hypot(px - (x0 + sx * t), py - (y0 + sy * t));
      // Softens the line's edge over one pixel: with w = 2, p reaches 1 at a distance of 1.5 and 0
      // at 2.5.
      float p = w + 0.5f - e;
      if (p <= 0) continue;
      p = std::min(p, 1.0f);
      int32_t ch[3];
      for (int32_t k = 0; k < 3; k++) {
        float base = b.rgb[i * 3 + k];
        // Blends from the body's colour before coverage, which is then applied once, on storing.
        ch[k] = to_byte(base + (hi[k] - base) * p);
      }
      frame[y * stride + x] = to_byte(grey(ch[0], ch[1], ch[2]) * b.cover[i]);
    }
  }
}

void selector_body(body& b) {
  float c = b.c, r = c - 2;
  for (int32_t y = 0; y < b.s; y++) {
    for (int32_t x = 0; x < b.s; x++) {
      int32_t i = y * b.s + x;
      float dx = x + 0.5f - c, dy = y + 0.5f - c, d = std::hypot(dx, dy);
      float a = clamp01((r - d) * 1.6f + 0.5f);
      // The light falls from the upper left; g is 0.93 at the centre.
      float g = (-(dx + dy) / (2 * r) + 0.5f) * 0.42f + 0.72f;
      float cr = 196 * g, cg = 198 * g, cb = 206 * g;
      if (d > r - 2) {
        cr *= 0.55f;
        cg *= 0.55f;
        cb *= 0.55f;
      }
      int32_t level = d < 0.17f * r ? 83 : grey(to_byte(cr), to_byte(cg), to_byte(cb));
      // Keeps the pointer off the hub and the soft edge, so selector_pointer can store a fixed
      // level without coverage.
      b.pointer_ok[i] = d >= 0.17f * r && d < r - 2.5f;
      b.alpha[i] = to_byte(level * a);
    }
  }
}

void selector_pointer(const body& b, uint8_t* frame, int32_t stride, float ux, float uy) {
  for (int32_t y = 0; y < b.s; y++) {
    for (int32_t x = 0; x < b.s; x++) {
      if (!b.pointer_ok[y * b.s + x]) continue;
      float dx = x + 0.5f - b.c, dy = y + 0.5f - b.c;
      // q is the distance along the pointer and the cross product the distance from its axis, so
      // the wedge's half-width grows from 1 at the centre to 13 at q = 50.
      float q = dx * ux + dy * uy;
      if (q > 0 && std::fabs(dx * uy - dy * ux) < 1 + 0.24f * q) frame[y * stride + x] = 252;
    }
  }
}

surf_image* draw_face(int32_t style, int32_t s) {
  surf_image* img = surf_image_new(SURF_FACE_FRAMES * s, s, SURF_A8);
  if (!img) return nullptr;
  body b{s, s * 0.5f, std::vector<uint8_t>((size_t)s * s), std::vector<float>((size_t)s * s),
         std::vector<uint8_t>((size_t)s * s * 3), std::vector<uint8_t>((size_t)s * s)};
  if (style == SURF_FACE_KNOB)
    knob_body(b);
  else
    selector_body(b);
  for (int32_t k = 0; k < SURF_FACE_FRAMES; k++) {
    uint8_t* frame = surf_image_row8(img, 0) + k * s;
    for (int32_t y = 0; y < s; y++)
      std::copy(b.alpha.begin() + y * s, b.alpha.begin() + (y + 1) * s, frame + (ptrdiff_t)y * img->stride);
    double theta = (k * 270.0 / 63.0 - 135.0) * M_PI / 180.0;
    // y grows downward, hence the minus: k = 0 is -135 degrees and gives about (-0.71, 0.71).
    float ux = (float)std::sin(theta), uy = (float)-std::cos(theta);
    if (style == SURF_FACE_KNOB)
      knob_pointer(b, frame, img->stride, ux, uy);
    else
      selector_pointer(b, frame, img->stride, ux, uy);
  }
  surf_image_flush(img);
  return img;
}

}  // namespace

surf_image* surf_face_generate(int32_t style, int32_t size) {
  if (size < 8 || size > 256 || (style != SURF_FACE_KNOB && style != SURF_FACE_SELECTOR)) return nullptr;
  face_slot* empty = nullptr;
  for (face_slot& f : slots) {
    // The search goes on past a free slot, since a match may sit in a later one.
    if (f.image && f.style == style && f.size == size) return f.image;
    if (!f.image && !empty) empty = &f;
  }
  if (!empty) return nullptr;
  surf_image* img = draw_face(style, size);
  // A failed drawing leaves the slot free, so a later request tries again.
  if (img) *empty = face_slot{style, size, img};
  return img;
}

// Pointers handed out earlier are these same images, not copies, so callers should not rely on
// them afterwards.
void surf_face_cache_clear() {
  for (face_slot& f : slots) {
    surf_image_free(f.image);
    f = face_slot{};
  }
}
