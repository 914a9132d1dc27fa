// Procedural pictures and whole-image filters on RGB565 views. Generators
// quantise through a 4x4 ordered dither so smooth ramps survive the packing.
// Module state (sine table, static palette, blur ring) makes this
// non-reentrant: main thread only.
#pragma once
#include "effect_view.h"

enum { SHADE_STATIC, SHADE_VALUE, SHADE_PERLIN, SHADE_PLASMA, SHADE_GRADIENT, SHADE_SDF, SHADE_GENERATORS };
enum { SHADE_BLUR, SHADE_BLOOM, SHADE_FEEDBACK, SHADE_CRT, SHADE_GRADE, SHADE_SOBEL, SHADE_FILTERS };

// r, g, b in 0..1 with dither d (0..15) to an RGB565 word.
uint16_t shade_pack565(float r, float g, float b, int d);
void shade_unpack565(uint16_t w, int* r, int* g, int* b);
float shade_hash01(int32_t i, int32_t j);             // in [0, 1)
void shade_hash_grad(int32_t i, int32_t j, float* gx, float* gy);
float shade_sin_turns(float x);                       // sine of x whole turns, from the table
// One 1-4-6-4-1 pass over rows then columns, in place; nothing is done when
// its rows of scratch cannot be had.
void shade_blur5(const fx_view& v);

// Fills v with generator `kind` (false, nothing drawn, for an unknown kind).
bool shade_render(const fx_view& v, int kind, float t, float p1, float p2, float p3, float p4, uint16_t color);
// Filters src into dst of the same size; they may share memory.
bool shade_filter(const fx_view& dst, const fx_view& src, int kind, float p1, float p2, float p3);

// The same on a chosen path: v3 true for the x86-64-v3 build of the kernels,
// which needs vorpa_cpu_v3(); false for the baseline one. The two give the
// same pixels; tests and benchmarks compare them.
void shade_blur5_at(bool v3, const fx_view& v);
bool shade_render_at(bool v3, const fx_view& v, int kind, float t, float p1, float p2, float p3, float p4, uint16_t color);
bool shade_filter_at(bool v3, const fx_view& dst, const fx_view& src, int kind, float p1, float p2, float p3);
