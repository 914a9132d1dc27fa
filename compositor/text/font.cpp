// Fonts: lookup, kerning, the built-in table, "SFN1" loading and emoji names.
//
// "SFN1" blob, little-endian:
//   0  "SFN1"            16  glyph count G (< 2^31)
//   4  atlas width  > 0  20  kerning pair count K (< 2^31)
//   6  atlas height > 0  24  atlas, width x height coverage bytes (A8)
//   8  ascent                then G glyphs of 18 bytes: code point (u32), atlas
//  10  descent (negative)       x, y, w, h, x offset, y offset, advance (s16)
//  12  line gap                 then K pairs of 10 bytes: left, right (u32),
//  14  not read                 adjustment (s16)
// Bytes after the pairs are ignored.
#include "text/font.h"

#include <cstring>

#include "alloc.h"
#include "state.h"

// ---------------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------------

const surf_glyph* surf_font_find(const surf_font* f, uint32_t cp) {
  uint32_t lo = 0, hi = f->glyph_count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t c = f->glyphs[mid].code;
    if (c == cp) return &f->glyphs[mid];
    if (c < cp) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

const surf_glyph* surf_font_glyph_missing(const surf_font* f, uint32_t cp, const surf_font** used) {
  if (f->fallback) {
    if (const surf_glyph* g = surf_font_own_glyph(f->fallback, cp)) {
      if (used) *used = f->fallback;
      return g;
    }
  }
  if (cp == '?' || f->glyph_count == 0) return nullptr;
  return surf_font_own_glyph(f, '?');
}

int32_t surf_font_kern_find(const surf_font* f, uint32_t left, uint32_t right) {
  uint32_t lo = 0, hi = f->kern_count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    const surf_kern_pair& k = f->kerns[mid];
    if (k.left == left && k.right == right) return k.adj;
    if (k.left < left || (k.left == left && k.right < right)) lo = mid + 1;
    else hi = mid;
  }
  return 0;
}

bool surf_font_is_emoji(const surf_font* f) { return f && f->atlas.format == SURF_ARGB8888; }

bool surf_font_is_mono(const surf_font* f) {
  if (!f) return false;
  int32_t adv = 0;
  for (uint32_t i = 0; i < f->glyph_count; i++) {
    int32_t a = f->glyphs[i].adv;
    if (a <= 0) continue;
    if (adv == 0) adv = a;
    else if (a != adv) return false;
  }
  // NOTE: the cell width of a grid is the advance of "M"; one that does not
  // move the pen would make every cell zero pixels wide.
  const surf_glyph* m = surf_font_glyph(f, 'M');
  return adv > 0 && m && m->adv == adv;
}

// ---------------------------------------------------------------------------
// "SFN1" blobs
// ---------------------------------------------------------------------------

static uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
static uint32_t rd32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// True when every glyph that draws lies inside the atlas. Without this check
// one hostile rectangle would make every draw of that glyph read outside it.
static bool glyphs_inside(const surf_glyph* g, uint32_t count, int32_t aw, int32_t ah) {
  for (uint32_t i = 0; i < count; i++) {
    if (g[i].w <= 0 || g[i].h <= 0) continue;  // draws nothing
    if (g[i].ax < 0 || g[i].ay < 0) return false;
    if ((int32_t)g[i].ax + g[i].w > aw || (int32_t)g[i].ay + g[i].h > ah) return false;
  }
  return true;
}

static void free_loaded(surf_font* f) {
  if (f->atlas.pixels && SURF.ops) SURF.ops->free(f->atlas.pixels);
  surf_mem_free((void*)f->glyphs);
  surf_mem_free((void*)f->kerns);
  surf_mem_free(f);
}

surf_font* surf_font_load_sfn1(const uint8_t* bytes, size_t len) {
  if (!bytes || len < 24 || std::memcmp(bytes, "SFN1", 4) != 0) return nullptr;
  int16_t aw = (int16_t)rd16(bytes + 4), ah = (int16_t)rd16(bytes + 6);
  uint32_t gc = rd32(bytes + 16), kc = rd32(bytes + 20);
  if (aw <= 0 || ah <= 0 || gc >= 0x80000000u || kc >= 0x80000000u) return nullptr;
  uint64_t atlas_bytes = (uint64_t)aw * ah;
  uint64_t need = 24 + atlas_bytes + 18ull * gc + 10ull * kc;
  if (len < need) return nullptr;
  if (!SURF.ops) return nullptr;

  surf_font* f = (surf_font*)surf_mem_calloc(1, sizeof(surf_font));
  if (!f) return nullptr;
  surf_glyph* glyphs = gc ? (surf_glyph*)surf_mem_calloc(gc, sizeof(surf_glyph)) : nullptr;
  surf_kern_pair* kerns = kc ? (surf_kern_pair*)surf_mem_calloc(kc, sizeof(surf_kern_pair)) : nullptr;
  f->glyphs = glyphs;
  f->kerns = kerns;
  f->atlas.pixels = (uint8_t*)SURF.ops->alloc((size_t)atlas_bytes);
  if (!f->atlas.pixels || (gc && !glyphs) || (kc && !kerns)) {
    free_loaded(f);
    return nullptr;
  }
  std::memcpy(f->atlas.pixels, bytes + 24, (size_t)atlas_bytes);
  const uint8_t* p = bytes + 24 + atlas_bytes;
  for (uint32_t i = 0; i < gc; i++, p += 18) {
    glyphs[i] = {rd32(p),
                 (int16_t)rd16(p + 4),  (int16_t)rd16(p + 6),  (int16_t)rd16(p + 8),
                 (int16_t)rd16(p + 10), (int16_t)rd16(p + 12), (int16_t)rd16(p + 14),
                 (int16_t)rd16(p + 16)};
  }
  for (uint32_t i = 0; i < kc; i++, p += 10) kerns[i] = {rd32(p), rd32(p + 4), (int16_t)rd16(p + 8)};
  if (!glyphs_inside(glyphs, gc, aw, ah)) {
    free_loaded(f);
    return nullptr;
  }
  f->atlas.w = aw;
  f->atlas.h = ah;
  f->atlas.stride = aw;
  f->atlas.format = SURF_A8;
  f->atlas.opaque = 0;
  f->atlas.tint = 0;
  f->atlas.owner = SURF.ops;
  f->ascent = (int16_t)rd16(bytes + 8);
  f->descent = (int16_t)rd16(bytes + 10);
  f->gap = (int16_t)rd16(bytes + 12);
  f->glyph_count = gc;
  f->kern_count = kc;
  return f;
}

void surf_font_free(surf_font* f) {
  if (!f || surf_font_is_builtin(f)) return;
  free_loaded(f);
}

// ---------------------------------------------------------------------------
// Built-in fonts
// ---------------------------------------------------------------------------

static const int32_t EMOJI12 = 45, EMOJI16 = 46;

static struct {
  surf_font fonts[SURF_FONT_BUILTIN_COUNT];
  bool copied;    // records copied and fallbacks set
  bool expanded;  // every 1-bit atlas expanded (or failed for good)
} BUILTIN;

static void copy_table() {
  for (int32_t i = 0; i < SURF_FONT_BUILTIN_COUNT; i++) {
    const surf_font_data& d = surf_font_data_table[i];
    surf_font& f = BUILTIN.fonts[i];
    f = surf_font{};
    f.atlas.pixels = (uint8_t*)d.pixels;  // read-only; the expansion replaces the pointer
    f.atlas.w = d.w;
    f.atlas.h = d.h;
    f.atlas.stride = d.stride;
    f.atlas.format = d.format;
    f.atlas.tint = 0xFFFF;
    f.ascent = d.ascent;
    f.descent = d.descent;
    f.gap = d.gap;
    f.glyphs = d.glyphs;
    f.glyph_count = d.glyph_count;
    f.kerns = d.kerns;
    f.kern_count = d.kern_count;
  }
  // The emoji set whose cell fits the line best: the largest ascent not above
  // the line height (a tie goes to emoji12), else the smaller one.
  const surf_font* e12 = &BUILTIN.fonts[EMOJI12];
  const surf_font* e16 = &BUILTIN.fonts[EMOJI16];
  const surf_font* sets[2] = {e12, e16};
  for (int32_t i = 0; i < EMOJI12; i++) {
    surf_font& f = BUILTIN.fonts[i];
    int32_t lh = surf_font_line_height(&f);
    const surf_font* best = nullptr;
    for (const surf_font* e : sets)
      if (e->ascent <= lh && (!best || e->ascent > best->ascent)) best = e;
    if (!best) best = e12->ascent <= e16->ascent ? e12 : e16;
    f.fallback = best;
  }
}

// NOTE: expanding needs the display's pixel memory. Before the compositor is
// initialised there is none, and expanding then would leave the atlas empty
// for good, so the expansion waits until a display is open.
static void expand_atlases() {
  if (!SURF.ops) return;
  for (surf_font& f : BUILTIN.fonts)
    if (f.atlas.format == SURF_BITS1) surf_image_unpack_1bit(&f.atlas);
  BUILTIN.expanded = true;
}

void surf_fonts_prepare() {
  if (!BUILTIN.copied) {
    copy_table();
    BUILTIN.copied = true;
  }
  if (!BUILTIN.expanded) expand_atlases();
}

bool surf_font_is_builtin(const surf_font* f) {
  return f >= BUILTIN.fonts && f < BUILTIN.fonts + SURF_FONT_BUILTIN_COUNT;
}

int32_t surf_font_count() { return SURF_FONT_BUILTIN_COUNT; }

const char* surf_font_name(int32_t i) {
  if (i < 0 || i >= SURF_FONT_BUILTIN_COUNT) return nullptr;
  return surf_font_data_table[i].name;
}

const surf_font* surf_font_builtin(int32_t i) {
  if (i < 0 || i >= SURF_FONT_BUILTIN_COUNT) return nullptr;
  surf_fonts_prepare();
  return &BUILTIN.fonts[i];
}

const surf_font* surf_font_by_name(const char* name) {
  surf_fonts_prepare();
  if (!name) return nullptr;
  for (int32_t i = 0; i < SURF_FONT_BUILTIN_COUNT; i++)
    if (std::strcmp(surf_font_data_table[i].name, name) == 0) return &BUILTIN.fonts[i];
  return nullptr;
}

void surf_fonts_foreach(void (*fn)(const surf_font* f, void* data), void* data) {
  surf_fonts_prepare();
  if (!fn) return;
  for (const surf_font& f : BUILTIN.fonts) fn(&f, data);
}

// ---------------------------------------------------------------------------
// Emoji names
// ---------------------------------------------------------------------------

static const surf_emoji_entry EMOJI[] = {
#include "text/font_emoji_names.inc"
};
static_assert(sizeof(EMOJI) / sizeof(EMOJI[0]) == SURF_EMOJI_COUNT);

uint32_t surf_emoji_lookup(const char* name) {
  if (!name) return 0;
  int32_t lo = 0, hi = SURF_EMOJI_COUNT;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = std::strcmp(EMOJI[mid].name, name);
    if (c == 0) return EMOJI[mid].code;
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return 0;
}

int32_t surf_emoji_count() { return SURF_EMOJI_COUNT; }

const char* surf_emoji_name(int32_t i) {
  return i >= 0 && i < SURF_EMOJI_COUNT ? EMOJI[i].name : nullptr;
}

uint32_t surf_emoji_codepoint(int32_t i) {
  return i >= 0 && i < SURF_EMOJI_COUNT ? EMOJI[i].code : 0;
}
