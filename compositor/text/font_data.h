// The shape of the fonts compiled into the program. tools/font_bake writes the
// table at build time from Debian's font packages; the font module (font.h)
// turns each entry into a prepared surf_font on first use.
#pragma once

#include <cstdint>

// One glyph of an atlas.
struct surf_glyph {
  uint32_t code;   // code point; a font's glyphs are sorted by it (unsigned)
  int16_t ax, ay;  // top-left corner in the atlas, pixels
  int16_t w, h;    // size in pixels; 0 draws nothing (the space)
  int16_t xoff;    // pen position to the glyph's left edge, pixels
  int16_t yoff;    // baseline to the glyph's top edge, pixels (negative above)
  int16_t adv;     // pen movement, pixels
};

// A kerning pair; a font's pairs are sorted by (left, right), unsigned.
struct surf_kern_pair {
  uint32_t left, right;  // code points
  int16_t adj;           // pixels added to the pen movement between the two
};

// One built-in font as the baker wrote it.
struct surf_font_data {
  const char* name;
  const uint8_t* pixels;  // atlas rows; read-only program data
  int16_t w, h;           // atlas size in pixels
  int32_t stride;         // bytes per atlas row
  uint8_t format;         // 1 ARGB8888 (emoji), 2 A8, 3 packed 1-bit
  int16_t ascent;         // pixels above the baseline, positive
  int16_t descent;        // pixels below the baseline, negative
  int16_t gap;            // line gap, pixels
  const surf_glyph* glyphs;
  uint32_t glyph_count;
  const surf_kern_pair* kerns;
  uint32_t kern_count;
};

constexpr int32_t SURF_FONT_BUILTIN_COUNT = 47;

// The 47 fonts in their fixed order (font.h lists the names).
extern const surf_font_data surf_font_data_table[SURF_FONT_BUILTIN_COUNT];

// One entry of the emoji name table.
struct surf_emoji_entry {
  const char* name;  // lower-case ASCII words joined by underscores
  uint32_t code;     // a single code point
};

constexpr int32_t SURF_EMOJI_COUNT = 403;
