// Procedural fire: domain-warped fractal simplex noise into RGB565, and a
// small processor benchmark. Single precision throughout.
#pragma once
#include "effect_view.h"

struct fire_grad { float x, y; };

// Lattice point to a gradient in [-1, 1)^2 (32-bit wrapping hash).
fire_grad fire_hash_grad(int32_t i, int32_t j);
// 2D simplex noise, roughly -1..1.
float fire_simplex2(float x, float y);
// Four octaves mapped to about 0..1.
float fire_fbm(float x, float y);

// Draws the fire for time t into every pixel of v (black at the top row).
void fire_render(const fx_view& v, float t, bool warp);
// The same on a chosen path (see shade_render_at); both give the same pixels.
void fire_render_at(bool v3, const fx_view& v, float t, bool warp);

// The seven timing loops, n iterations each, as nanoseconds per operation in
// the order: mul-add, 4 mul-adds, int chain, 4 int chains, reciprocal,
// square root, 4 shift-multiply chains.
void fire_bench(int64_t n, double out[7]);
