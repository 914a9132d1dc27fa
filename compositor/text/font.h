// Fonts: the font record with its glyph atlas, glyph lookup with the emoji
// fallback and the "?" substitute, kerning, the 47 built-in fonts, fonts
// loaded from "SFN1" blobs, and the emoji name table.
//
// Fonts in use hold an A8 atlas (drawn in a tint) or an ARGB8888 atlas (the
// emoji sets). The built-in 1-bit atlases are program data; they are expanded
// to A8 once, with the display's pixel memory, the first time a built-in font
// is asked for while the compositor is initialised. Asking earlier is fine:
// the expansion then waits for the first call after initialisation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/font_data.h"
#include "image.h"

struct surf_font {
  surf_image atlas;       // glyph pixels; format SURF_A8 or SURF_ARGB8888 once prepared
  int16_t ascent;         // pixels above the baseline, positive
  int16_t descent;        // pixels below the baseline, negative
  int16_t gap;            // line gap, pixels
  const surf_glyph* glyphs;  // sorted by code point
  uint32_t glyph_count;
  const surf_kern_pair* kerns;  // sorted by (left, right)
  uint32_t kern_count;
  const surf_font* fallback;  // searched for missing code points (one level), or null
};

// gap + ascent - descent in 16 bits: the distance between baselines.
inline int16_t surf_font_line_height(const surf_font* f) {
  return (int16_t)(f->gap + f->ascent - f->descent);
}

// ---------------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------------

// The glyph of cp among f's own glyphs, or null: binary search.
const surf_glyph* surf_font_find(const surf_font* f, uint32_t cp);
// The same with the fast path first: fonts store runs of consecutive code
// points (ASCII above all), so the slot at the code point's distance from
// the first glyph is tried before the search.
inline const surf_glyph* surf_font_own_glyph(const surf_font* f, uint32_t cp) {
  if (f->glyph_count) {
    uint32_t k = cp - f->glyphs[0].code;
    if (k < f->glyph_count && f->glyphs[k].code == cp) return &f->glyphs[k];
  }
  return surf_font_find(f, cp);
}
// The glyph for a code point when the font lacks it: its fallback's, else the
// font's "?" (see surf_font_glyph_ex).
const surf_glyph* surf_font_glyph_missing(const surf_font* f, uint32_t cp, const surf_font** used);
// The glyph for a code point: the font's own, else its fallback's, else the
// font's "?" (none for "?" itself or a font without glyphs). *used (may be
// null) is the font that supplied it (the font itself when none).
inline const surf_glyph* surf_font_glyph_ex(const surf_font* f, uint32_t cp, const surf_font** used) {
  if (used) *used = f;
  if (!f) return nullptr;
  if (const surf_glyph* g = surf_font_own_glyph(f, cp)) return g;
  return surf_font_glyph_missing(f, cp, used);
}
inline const surf_glyph* surf_font_glyph(const surf_font* f, uint32_t cp) {
  return surf_font_glyph_ex(f, cp, nullptr);
}
// The pair's adjustment by binary search; 0 when absent.
int32_t surf_font_kern_find(const surf_font* f, uint32_t left, uint32_t right);
// Pixels between left and right; 0 when left is 0 or the pair is absent.
inline int32_t surf_font_kern(const surf_font* f, uint32_t left, uint32_t right) {
  if (!f || left == 0 || f->kern_count == 0) return 0;
  return surf_font_kern_find(f, left, right);
}
// True for the ARGB emoji sets.
bool surf_font_is_emoji(const surf_font* f);
// True when every positive advance is the same and the glyph found for "M"
// has that advance (a font whose "M" does not move the pen is no grid font).
bool surf_font_is_mono(const surf_font* f);

// ---------------------------------------------------------------------------
// "SFN1" blobs
// ---------------------------------------------------------------------------

// A new font from a blob (layout in font.cpp), or null when the blob is short,
// has a wrong magic, a non-positive atlas, counts of 2^31 or more, or a glyph
// whose rectangle leaves the atlas, when no display is open, or when memory
// runs out. The blob is copied; it is not needed afterwards.
surf_font* surf_font_load_sfn1(const uint8_t* bytes, size_t len);
// Releases a loaded font (atlas through the display, arrays, record). Null and
// built-in fonts are ignored.
void surf_font_free(surf_font* f);

// ---------------------------------------------------------------------------
// Built-in fonts (each of these prepares the table on first use)
// ---------------------------------------------------------------------------

// 47.
int32_t surf_font_count();
// Name of font i, or null outside 0..46.
const char* surf_font_name(int32_t i);
// Prepared font i, or null outside 0..46.
const surf_font* surf_font_builtin(int32_t i);
// The prepared font with exactly that name (table order), or null.
const surf_font* surf_font_by_name(const char* name);
// Calls fn on each prepared font in table order.
void surf_fonts_foreach(void (*fn)(const surf_font* f, void* data), void* data);
// Copies the table, sets the emoji fallbacks (once) and expands the 1-bit
// atlases when a display is open (until all are expanded).
void surf_fonts_prepare();
// True for the records of the built-in table.
bool surf_font_is_builtin(const surf_font* f);

// ---------------------------------------------------------------------------
// Emoji names
// ---------------------------------------------------------------------------

// Code point of a name, 0 when missing or unknown (binary search).
uint32_t surf_emoji_lookup(const char* name);
// 403.
int32_t surf_emoji_count();
// Entry i, or null / 0 outside 0..402.
const char* surf_emoji_name(int32_t i);
uint32_t surf_emoji_codepoint(int32_t i);
