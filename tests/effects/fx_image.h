// A small owned RGB565 picture for the effect tests.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "effect_view.h"

// Owns the pixels that the effects draw into and hands them out as an fx_view, which points into
// px and so must not outlive the picture.
struct FxImage {
  int w, h, stride_px;
  std::vector<uint16_t> px;
  FxImage(int w_, int h_, int pad = 0) : w(w_), h(h_), stride_px(w_ + pad), px((size_t)(w_ + pad) * h_, 0) {}
  // The view counts its stride in bytes: width 37 with pad 5 gives 42 pixels, so 84.
  fx_view view() { return fx_view{(uint8_t*)px.data(), w, h, 2 * (int64_t)stride_px}; }
  uint16_t& at(int x, int y) { return px[(size_t)y * stride_px + x]; }
  // Fills the padding too, so comparing whole px vectors also shows writes outside the rows.
  void fill_random(uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto& p : px) p = (uint16_t)rng();
  }
  // The visible pixels only (padding excluded).
  std::vector<uint16_t> pixels() const {
    std::vector<uint16_t> out;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) out.push_back(px[(size_t)y * stride_px + x]);
    return out;
  }
};

inline int red_of(uint16_t p) { return p >> 11; }
inline int green_of(uint16_t p) { return (p >> 5) & 63; }
inline int blue_of(uint16_t p) { return p & 31; }
