// Font baker: renders the 47 built-in fonts from Debian's font packages with
// FreeType and writes them as C++ data (surf_font_data_table, see
// compositor/text/font_data.h). Run by the build; its output is never committed.
//
//   font_bake <out.cpp>
//
// Every face is assembled here as a list of trimmed glyph bitmaps with the
// font's metrics, then packed into one atlas per font (shelf packing, glyphs
// sorted by code point in the table). The families:
//   ui*       Open Sans (Regular; ui16b Bold, 1-bit, with its 106 strongest
//             kerning pairs), sized so the line heights are the fixed ones;
//   mono16    DejaVu Sans Mono 16 px with box drawing and blocks drawn here so
//             that they join across cells;
//   fixed     cell faces from misc-fixed and Terminus bitmap fonts placed in
//             their named cells, box drawing and blocks drawn here;
//   helv/ncen the X11 75-dpi bitmap fonts of those names;
//   b*        proportional display faces made here from bitmap sources
//             (cropped to their ink, scaled, one with a dotted "LED" look);
//   emoji*    Noto Color Emoji downscaled to 12 and 16 px by area averaging.
// Every count the font table promises (glyphs per family, kerning pairs,
// cell sizes, line heights) is checked here, so a source that changes shape
// stops the build instead of shipping a different font.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Errors and sources
// ---------------------------------------------------------------------------

[[noreturn]] void die(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fprintf(stderr, "font_bake: ");
  std::vfprintf(stderr, fmt, ap);
  std::fprintf(stderr, "\n");
  va_end(ap);
  std::exit(1);
}

struct Source {
  const char* path;
  const char* package;  // Debian package that ships it
};

const char* kFontDir = "/usr/share/fonts";

std::string source_path(const Source& s) { return std::string(kFontDir) + "/" + s.path; }

const Source kOpenSans = {"truetype/open-sans/OpenSans-Regular.ttf", "fonts-open-sans"};
const Source kOpenSansBold = {"truetype/open-sans/OpenSans-Bold.ttf", "fonts-open-sans"};
const Source kDejaVuMono = {"truetype/dejavu/DejaVuSansMono.ttf", "fonts-dejavu-core"};
const Source kNotoEmoji = {"truetype/noto/NotoColorEmoji.ttf", "fonts-noto-color-emoji"};

Source misc(const char* file) {
  static std::vector<std::string> keep;
  keep.push_back(std::string("X11/misc/") + file + ".pcf.gz");
  return {keep.back().c_str(), std::strncmp(file, "ter-", 4) == 0 ? "xfonts-terminus" : "xfonts-base"};
}

Source dpi75(const std::string& file) {
  static std::vector<std::string> keep;
  keep.push_back("X11/75dpi/" + file + ".pcf.gz");
  return {keep.back().c_str(), "xfonts-75dpi"};
}

FT_Library g_ft;

struct Face {
  FT_Face f = nullptr;
  int asc = 0;   // pixels above the baseline
  int desc = 0;  // pixels below, positive
  int cell_w = 0;
  bool bitmap = false;
};

std::map<std::string, Face> g_faces;

// Opens a face at a pixel size (scalable) or at its one strike (bitmap).
Face& open_face(const Source& s, int px) {
  std::string key = std::string(s.path) + "@" + std::to_string(px);
  auto it = g_faces.find(key);
  if (it != g_faces.end()) return it->second;
  std::string path = source_path(s);
  FILE* probe = std::fopen(path.c_str(), "rb");
  if (!probe) die("missing %s: install the Debian package %s", path.c_str(), s.package);
  std::fclose(probe);
  Face face;
  if (FT_New_Face(g_ft, path.c_str(), 0, &face.f)) die("cannot read %s (package %s)", path.c_str(), s.package);
  if (FT_IS_SCALABLE(face.f)) {
    FT_Set_Pixel_Sizes(face.f, 0, px);
    double upm = face.f->units_per_EM;
    face.asc = (int)std::lround(face.f->ascender * px / upm);
    face.desc = (int)std::lround(-face.f->descender * px / upm);
  } else {
    if (face.f->num_fixed_sizes < 1) die("%s has no bitmap strike", path.c_str());
    FT_Select_Size(face.f, 0);
    face.bitmap = true;
    face.asc = (int)(face.f->size->metrics.ascender >> 6);
    face.desc = (int)(-face.f->size->metrics.descender >> 6);
    face.cell_w = face.f->available_sizes[0].width;
  }
  return g_faces[key] = face;
}

// ---------------------------------------------------------------------------
// Glyphs
// ---------------------------------------------------------------------------

struct Glyph {
  uint32_t cp = 0;
  int w = 0, h = 0;      // bitmap size
  int xoff = 0, yoff = 0;  // pen to left edge, baseline to top edge
  int adv = 0;
  std::vector<uint32_t> px;  // coverage 0..255 (A8 faces) or ARGB (emoji)

  uint32_t& at(int x, int y) { return px[(size_t)y * w + x]; }
  uint32_t at(int x, int y) const { return px[(size_t)y * w + x]; }
};

// Cuts a glyph down to the rows and columns that have ink; no ink at all
// leaves a 0 x 0 glyph that keeps its advance.
void trim(Glyph& g) {
  int x0 = g.w, x1 = -1, y0 = g.h, y1 = -1;
  for (int y = 0; y < g.h; y++)
    for (int x = 0; x < g.w; x++)
      if (g.at(x, y)) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  if (x1 < 0) {
    g.w = g.h = 0;
    g.xoff = g.yoff = 0;
    g.px.clear();
    return;
  }
  Glyph t = g;
  t.w = x1 - x0 + 1;
  t.h = y1 - y0 + 1;
  t.xoff = g.xoff + x0;
  t.yoff = g.yoff + y0;
  t.px.assign((size_t)t.w * t.h, 0);
  for (int y = 0; y < t.h; y++)
    for (int x = 0; x < t.w; x++) t.at(x, y) = g.at(x0 + x, y0 + y);
  g = std::move(t);
}

// Renders one code point; false when the face does not map it. Coverage is
// 0/255 for mono rendering and bitmap faces, 0..255 otherwise.
bool render(Face& face, uint32_t cp, bool mono, Glyph& out) {
  FT_UInt gi = FT_Get_Char_Index(face.f, cp);
  if (!gi) return false;
  FT_Int32 flags = FT_LOAD_RENDER;
  if (!face.bitmap) flags |= mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_LIGHT;
  if (FT_Load_Glyph(face.f, gi, flags)) return false;
  FT_GlyphSlot s = face.f->glyph;
  const FT_Bitmap& b = s->bitmap;
  out = Glyph{};
  out.cp = cp;
  out.w = (int)b.width;
  out.h = (int)b.rows;
  out.xoff = s->bitmap_left;
  out.yoff = -s->bitmap_top;
  out.adv = (int)((s->advance.x + 32) >> 6);
  out.px.assign((size_t)out.w * out.h, 0);
  for (int y = 0; y < out.h; y++) {
    const uint8_t* row = b.buffer + (ptrdiff_t)y * b.pitch;
    for (int x = 0; x < out.w; x++) {
      uint32_t v;
      if (b.pixel_mode == FT_PIXEL_MODE_MONO)
        v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      else if (b.pixel_mode == FT_PIXEL_MODE_GRAY)
        v = row[x];
      else
        die("unexpected pixel mode %d for U+%04X", b.pixel_mode, cp);
      out.at(x, y) = v;
    }
  }
  trim(out);
  return true;
}

// ---------------------------------------------------------------------------
// Fonts and character sets
// ---------------------------------------------------------------------------

struct Kern {
  uint32_t left, right;
  int adj;
};

struct Font {
  std::string name;
  int format = 2;  // 1 ARGB8888, 2 A8, 3 packed 1-bit
  int ascent = 0, descent = 0, gap = 0;  // descent negative
  std::vector<Glyph> glyphs;
  std::vector<Kern> kerns;
  size_t want = 0;  // glyph count the table promises; 0 = not fixed
  int cell = 0;     // the one positive advance of a monospace face; 0 = proportional
};

using Set = std::vector<uint32_t>;

void add_range(Set& s, uint32_t a, uint32_t b) {
  for (uint32_t c = a; c <= b; c++) s.push_back(c);
}

Set sorted_unique(Set s) {
  std::sort(s.begin(), s.end());
  s.erase(std::unique(s.begin(), s.end()), s.end());
  return s;
}

Set ascii() {
  Set s;
  add_range(s, 0x20, 0x7E);
  return s;
}

Set latin1() {
  Set s = ascii();
  add_range(s, 0xA0, 0xFF);
  return s;
}

// Code page 437 as Unicode: the control pictures, ASCII, the house and the
// upper half (accents, box drawing, blocks, Greek and maths) - 255 glyphs.
Set cp437() {
  static const uint32_t low[31] = {0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8,
                                   0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA,
                                   0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191,
                                   0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  static const uint32_t high[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
      0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
      0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
      0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
      0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
      0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
      0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
      0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
      0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
      0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
      0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  Set s(low, low + 31);
  add_range(s, 0x20, 0x7E);
  s.push_back(0x2302);
  s.insert(s.end(), high, high + 128);
  return sorted_unique(s);
}

// Typographic marks the proportional text faces carry beside Latin-1.
const uint32_t kTypo[] = {0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026, 0x20AC};

// The ten extras of the larger cell faces (265 glyphs); the smaller ones keep
// the plain code page (255) and therefore have no U+2026.
const uint32_t kCellExtras[10] = {0x2026, 0x20AC, 0x2013, 0x2014, 0x2018,
                                  0x2019, 0x201C, 0x201D, 0x00D7, 0x00A9};

// mono16: Latin-1 plus 96 terminal symbols (287 glyphs).
Set mono16_set() {
  Set s = latin1();
  static const uint32_t extra[] = {
      // box drawing of code page 437
      0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C,
      0x2550, 0x2551, 0x2552, 0x2553, 0x2554, 0x2555, 0x2556, 0x2557, 0x2558, 0x2559, 0x255A,
      0x255B, 0x255C, 0x255D, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2563, 0x2564, 0x2565,
      0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C,
      // blocks and shades
      0x2580, 0x2584, 0x2588, 0x258C, 0x2590, 0x2591, 0x2592, 0x2593, 0x25A0,
      // rounded corners
      0x256D, 0x256E, 0x256F, 0x2570,
      // heavy lines
      0x2501, 0x2503, 0x250F, 0x2513, 0x2517, 0x251B, 0x2523, 0x252B, 0x2533, 0x253B, 0x254B,
      // arrows and shapes
      0x2190, 0x2191, 0x2192, 0x2193, 0x2194, 0x2195, 0x25B2, 0x25BC, 0x25BA, 0x25C4, 0x25CF,
      0x25CB, 0x25C6,
      // punctuation
      0x2026, 0x20AC, 0x2018, 0x2019, 0x201C, 0x201D, 0x2013, 0x2014, 0x2022,
      // marks, notes and the lower eighth blocks for bar graphs
      0x2713, 0x2717, 0x266A, 0x266B, 0x2581, 0x2582, 0x2583, 0x2585, 0x2586, 0x2587};
  s.insert(s.end(), std::begin(extra), std::end(extra));
  return sorted_unique(s);
}

// The display faces: Latin-1 without the soft hyphen, the ellipsis and the euro (192).
Set display_set() {
  Set s;
  for (uint32_t c : latin1())
    if (c != 0xAD) s.push_back(c);
  s.push_back(0x2026);
  s.push_back(0x20AC);
  return sorted_unique(s);
}

// helv and ncen: Latin-1, the ellipsis, the euro and the bullet (194).
Set text_set() {
  Set s = latin1();
  s.push_back(0x2026);
  s.push_back(0x20AC);
  s.push_back(0x2022);
  return sorted_unique(s);
}

// ---------------------------------------------------------------------------
// Box drawing and blocks, drawn to fill a cell exactly
// ---------------------------------------------------------------------------

enum { NONE = 0, LIGHT = 1, HEAVY = 2, DOUBLE = 3 };

struct Arms {
  uint32_t cp;
  uint8_t up, right, down, left;
};

const Arms kArms[] = {
    {0x2500, 0, 1, 0, 1}, {0x2501, 0, 2, 0, 2}, {0x2502, 1, 0, 1, 0}, {0x2503, 2, 0, 2, 0},
    {0x250C, 0, 1, 1, 0}, {0x250F, 0, 2, 2, 0}, {0x2510, 0, 0, 1, 1}, {0x2513, 0, 0, 2, 2},
    {0x2514, 1, 1, 0, 0}, {0x2517, 2, 2, 0, 0}, {0x2518, 1, 0, 0, 1}, {0x251B, 2, 0, 0, 2},
    {0x251C, 1, 1, 1, 0}, {0x2523, 2, 2, 2, 0}, {0x2524, 1, 0, 1, 1}, {0x252B, 2, 0, 2, 2},
    {0x252C, 0, 1, 1, 1}, {0x2533, 0, 2, 2, 2}, {0x2534, 1, 1, 0, 1}, {0x253B, 2, 2, 0, 2},
    {0x253C, 1, 1, 1, 1}, {0x254B, 2, 2, 2, 2}, {0x2550, 0, 3, 0, 3}, {0x2551, 3, 0, 3, 0},
    {0x2552, 0, 3, 1, 0}, {0x2553, 0, 1, 3, 0}, {0x2554, 0, 3, 3, 0}, {0x2555, 0, 0, 1, 3},
    {0x2556, 0, 0, 3, 1}, {0x2557, 0, 0, 3, 3}, {0x2558, 1, 3, 0, 0}, {0x2559, 3, 1, 0, 0},
    {0x255A, 3, 3, 0, 0}, {0x255B, 1, 0, 0, 3}, {0x255C, 3, 0, 0, 1}, {0x255D, 3, 0, 0, 3},
    {0x255E, 1, 3, 1, 0}, {0x255F, 3, 1, 3, 0}, {0x2560, 3, 3, 3, 0}, {0x2561, 1, 0, 1, 3},
    {0x2562, 3, 0, 3, 1}, {0x2563, 3, 0, 3, 3}, {0x2564, 0, 3, 1, 3}, {0x2565, 0, 1, 3, 1},
    {0x2566, 0, 3, 3, 3}, {0x2567, 1, 3, 0, 3}, {0x2568, 3, 1, 0, 1}, {0x2569, 3, 3, 0, 3},
    {0x256A, 1, 3, 1, 3}, {0x256B, 3, 1, 3, 1}, {0x256C, 3, 3, 3, 3}, {0x256D, 0, 1, 1, 0},
    {0x256E, 0, 0, 1, 1}, {0x256F, 1, 0, 0, 1}, {0x2570, 1, 1, 0, 0},
};

// The strokes of one axis: a single band for light and heavy, two for double.
struct Band {
  int a0, a1, b0, b1;  // first and second stroke [a0, a1), [b0, b1); equal for single
};

Band band(int size, int type, int t) {
  Band b{};
  if (type == DOUBLE) {
    int total = 3 * t;
    int s = (size - total) / 2;
    b = {s, s + t, s + 2 * t, s + 3 * t};
  } else {
    int th = type == HEAVY ? 2 * t : t;
    int s = (size - th) / 2;
    b = {s, s + th, s, s + th};
  }
  return b;
}

struct Cell {
  int w, h;
  std::vector<uint32_t> px;
  void fill(int x0, int y0, int x1, int y1, uint32_t v) {
    for (int y = std::max(0, y0); y < std::min(h, y1); y++)
      for (int x = std::max(0, x0); x < std::min(w, x1); x++) px[(size_t)y * w + x] = v;
  }
};

// One axis of a box-drawing character, named as for the vertical axis: `first`
// and `second` are the types of the up and down arms, `lo` and `hi` those of
// the other axis' arms on either side (left, right), `own` the bands of this
// axis' strokes across the cell, `cross` the other axis' bands along it, and
// `length` the cell's extent along this axis. `stroke(across0, across1,
// along0, along1)` fills one stroke.
template <class Stroke>
void draw_axis(int first, int second, int lo, int hi, const Band& own, const Band& cross,
               int cross_type, int length, Stroke stroke) {
  for (int at_start = 0; at_start < 2; at_start++) {
    int type = at_start ? first : second;
    if (!type) continue;
    bool cross_double = cross_type == DOUBLE;
    if (type != DOUBLE) {
      int a0, a1;
      if (at_start) {
        a0 = 0;
        a1 = second ? length : (cross_double && lo && hi ? cross.a1 : cross.b1);
      } else {
        a1 = length;
        a0 = first ? 0 : (cross_double && lo && hi ? cross.b0 : cross.a0);
      }
      stroke(own.a0, own.a1, a0, a1);
      continue;
    }
    for (int side = 0; side < 2; side++) {  // the two strokes of a double arm
      int s0 = side ? own.b0 : own.a0, s1 = side ? own.b1 : own.a1;
      bool arm_on_side = side ? hi : lo;
      int a0, a1;
      if (at_start) {
        a0 = 0;
        a1 = cross_double ? (arm_on_side ? cross.a1 : cross.b1) : (second ? length : cross.b1);
      } else {
        a1 = length;
        a0 = cross_double ? (arm_on_side ? cross.b0 : cross.a0) : (first ? 0 : cross.a0);
      }
      stroke(s0, s1, a0, a1);
    }
  }
}

// Draws a box-drawing character: each arm runs from the cell edge to the
// strokes of the other axis; double strokes break where a double line crosses
// them, so corners and junctions come out as two separate lines.
void draw_arms(Cell& c, const Arms& a) {
  int t = std::max(1, (int)std::lround(c.w / 8.0));
  int vt = a.up ? a.up : a.down;       // vertical type
  int ht = a.left ? a.left : a.right;  // horizontal type
  Band V = band(c.w, vt ? vt : LIGHT, t);  // columns
  Band H = band(c.h, ht ? ht : LIGHT, t);  // rows
  const uint32_t on = 255;
  draw_axis(a.up, a.down, a.left, a.right, V, H, ht, c.h,
            [&](int x0, int x1, int y0, int y1) { c.fill(x0, y0, x1, y1, on); });
  draw_axis(a.left, a.right, a.up, a.down, H, V, vt, c.w,
            [&](int y0, int y1, int x0, int x1) { c.fill(x0, y0, x1, y1, on); });
}

// Block elements and shades; shades dither on 1-bit faces and use partial
// coverage on A8 faces.
bool draw_block(Cell& c, uint32_t cp, bool one_bit) {
  int w = c.w, h = c.h;
  auto shade = [&](int level) {  // level 1..3 quarters
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        uint32_t v;
        bool dot = (x % 2) == 0 && (y % 2) == 0;  // one pixel in four
        if (!one_bit) v = (uint32_t)(level * 64);
        else if (level == 2) v = ((x + y) & 1) ? 0 : 255;
        else v = (level == 1) == dot ? 255 : 0;
        c.px[(size_t)y * w + x] = v;
      }
  };
  switch (cp) {
    case 0x2580: c.fill(0, 0, w, h / 2, 255); return true;
    case 0x2584: c.fill(0, h - h / 2, w, h, 255); return true;
    case 0x2588: c.fill(0, 0, w, h, 255); return true;
    case 0x258C: c.fill(0, 0, w / 2, h, 255); return true;
    case 0x2590: c.fill(w - w / 2, 0, w, h, 255); return true;
    case 0x2591: shade(1); return true;
    case 0x2592: shade(2); return true;
    case 0x2593: shade(3); return true;
    default: break;
  }
  if (cp >= 0x2581 && cp <= 0x2587) {  // lower eighths
    int k = (int)(cp - 0x2580);
    c.fill(0, h - (int)std::lround(h * k / 8.0), w, h, 255);
    return true;
  }
  return false;
}

// A cell-filling glyph for a box-drawing or block character, placed so its
// top is at the cell top (ascent above the baseline).
bool draw_cell_glyph(uint32_t cp, int cw, int ch, int ascent, bool one_bit, Glyph& g) {
  Cell c{cw, ch, std::vector<uint32_t>((size_t)cw * ch, 0)};
  bool done = false;
  for (const Arms& a : kArms)
    if (a.cp == cp) {
      draw_arms(c, a);
      done = true;
    }
  if (!done) done = draw_block(c, cp, one_bit);
  if (!done) return false;
  g = Glyph{};
  g.cp = cp;
  g.w = cw;
  g.h = ch;
  g.xoff = 0;
  g.yoff = -ascent;
  g.adv = cw;
  g.px = c.px;
  trim(g);
  return true;
}

// ---------------------------------------------------------------------------
// Families
// ---------------------------------------------------------------------------

// Line metrics for a wanted line height: ascent and descent from the face,
// the rest as line gap; a line that is too tall gives up descent first.
void fit_line(Font& f, int asc, int desc, int line_h) {
  int gap = line_h - asc - desc;
  if (gap < 0) {
    desc += gap;
    gap = 0;
  }
  f.ascent = asc;
  f.descent = -desc;
  f.gap = gap;
}

Glyph must_render(Face& face, uint32_t cp, bool mono, const char* font) {
  Glyph g;
  if (!render(face, cp, mono, g)) die("%s: the source has no glyph for U+%04X", font, cp);
  return g;
}

// The interface faces. ui16b is the 1-bit bold face with the source's 106
// strongest kerning pairs.
Font make_ui(const char* name, int px, int line_h, bool bold) {
  Font f;
  f.name = name;
  f.format = bold ? 3 : 2;
  Face& face = open_face(bold ? kOpenSansBold : kOpenSans, px);
  fit_line(f, face.asc, face.desc, line_h);
  Set set = latin1();
  set.insert(set.end(), std::begin(kTypo), std::end(kTypo));
  set = sorted_unique(set);
  for (uint32_t cp : set) f.glyphs.push_back(must_render(face, cp, bold, name));
  f.want = set.size();
  if (!bold) return f;
  std::vector<Kern> all;
  for (uint32_t l : set)
    for (uint32_t r : set) {
      FT_Vector k;
      if (FT_Get_Kerning(face.f, FT_Get_Char_Index(face.f, l), FT_Get_Char_Index(face.f, r),
                         FT_KERNING_DEFAULT, &k))
        continue;
      int adj = (int)((k.x + 32) >> 6);
      if (adj) all.push_back({l, r, adj});
    }
  std::stable_sort(all.begin(), all.end(),
                   [](const Kern& a, const Kern& b) { return std::abs(a.adj) > std::abs(b.adj); });
  if (all.size() < 106) die("%s: the source has only %zu kerning pairs", name, all.size());
  all.resize(106);
  std::sort(all.begin(), all.end(), [](const Kern& a, const Kern& b) {
    return a.left != b.left ? a.left < b.left : a.right < b.right;
  });
  f.kerns = all;
  return f;
}

// mono16: every glyph on a 10-pixel advance; box drawing and blocks fill the
// 10 x 19 cell.
Font make_mono16() {
  Font f;
  f.name = "mono16";
  f.format = 2;
  Face& face = open_face(kDejaVuMono, 16);
  fit_line(f, face.asc, face.desc, 19);
  for (uint32_t cp : mono16_set()) {
    Glyph g;
    if (!draw_cell_glyph(cp, 10, 19, f.ascent, false, g)) {
      g = must_render(face, cp, false, "mono16");
      if (g.adv != 10) die("mono16: U+%04X advances %d, not 10", cp, g.adv);
    }
    f.glyphs.push_back(g);
  }
  f.want = 287;
  f.cell = 10;
  return f;
}

// A cell face: glyphs from the first source that has them, each source
// centred in the cell on its own baseline and cropped to the cell.
Font make_cell(const char* name, int cw, int ch, std::vector<Source> sources, bool extras) {
  Font f;
  f.name = name;
  f.format = 3;
  Face& primary = open_face(sources[0], 0);
  int prim_h = primary.asc + primary.desc;
  int top = (ch - prim_h) / 2;
  f.ascent = top + primary.asc;
  f.descent = f.ascent - ch;
  f.gap = 0;
  Set set = cp437();
  if (extras) set.insert(set.end(), std::begin(kCellExtras), std::end(kCellExtras));
  set = sorted_unique(set);
  for (uint32_t cp : set) {
    Glyph g;
    if (draw_cell_glyph(cp, cw, ch, f.ascent, true, g)) {
      f.glyphs.push_back(g);
      continue;
    }
    bool found = false;
    for (const Source& s : sources) {
      Face& face = open_face(s, 0);
      if (!render(face, cp, true, g)) continue;
      int src_top = (ch - (face.asc + face.desc)) / 2;  // source line inside the cell
      int left = (cw - face.cell_w) / 2;
      // Cell coordinates of the bitmap, then crop to the cell.
      int x0 = left + g.xoff, y0 = src_top + face.asc + g.yoff;
      Glyph c = g;
      c.w = cw;
      c.h = ch;
      c.xoff = 0;
      c.yoff = -f.ascent;
      c.adv = cw;
      c.px.assign((size_t)cw * ch, 0);
      for (int y = 0; y < g.h; y++)
        for (int x = 0; x < g.w; x++) {
          int cx = x0 + x, cy = y0 + y;
          if (cx >= 0 && cx < cw && cy >= 0 && cy < ch && g.at(x, y)) c.at(cx, cy) = 255;
        }
      trim(c);
      c.adv = cw;
      f.glyphs.push_back(c);
      found = true;
      break;
    }
    if (!found) die("%s: no source has U+%04X", name, cp);
  }
  f.want = extras ? 265 : 255;
  f.cell = cw;
  return f;
}

// The X11 bitmap text faces, as they are.
Font make_x11(const std::string& name) {
  Font f;
  f.name = name;
  f.format = 3;
  Face& face = open_face(dpi75(name), 0);
  f.ascent = face.asc;
  f.descent = -face.desc;
  f.gap = 0;
  for (uint32_t cp : text_set()) f.glyphs.push_back(must_render(face, cp, true, name.c_str()));
  f.want = 194;
  return f;
}

enum DisplayLook { PLAIN, LED };

// A proportional display face made from a bitmap cell font: each glyph cut to
// its ink plus one column of spacing, then scaled by (sx, sy). LED keeps a
// one-pixel groove between scaled pixels so letters read as dot blocks.
Font make_display(const char* name, const Source& src, int sx, int sy, DisplayLook look) {
  Font f;
  f.name = name;
  f.format = 3;
  Face& face = open_face(src, 0);
  f.ascent = face.asc * sy;
  f.descent = -face.desc * sy;
  f.gap = 0;
  for (uint32_t cp : display_set()) {
    Glyph g = must_render(face, cp, true, name);
    Glyph s;
    s.cp = cp;
    if (g.w == 0) {  // blanks keep about half a cell
      s.adv = std::max(2, (face.cell_w + 1) / 2) * sx;
      f.glyphs.push_back(s);
      continue;
    }
    s.w = g.w * sx;
    s.h = g.h * sy;
    s.xoff = 0;
    s.yoff = g.yoff * sy;
    s.adv = (g.w + 1) * sx;
    s.px.assign((size_t)s.w * s.h, 0);
    for (int y = 0; y < g.h; y++)
      for (int x = 0; x < g.w; x++) {
        if (!g.at(x, y)) continue;
        if (look == PLAIN) {
          for (int v = 0; v < sy; v++)
            for (int u = 0; u < sx; u++) s.at(x * sx + u, y * sy + v) = 255;
          continue;
        }
        bool right = x + 1 < g.w && g.at(x + 1, y);
        bool down = y + 1 < g.h && g.at(x, y + 1);
        for (int v = 0; v < sy; v++)
          for (int u = 0; u < sx; u++) {
            bool edge_x = u == sx - 1 && !right, edge_y = v == sy - 1 && !down;
            if (!edge_x && !edge_y) s.at(x * sx + u, y * sy + v) = 255;
          }
      }
    trim(s);
    s.adv = (g.w + 1) * sx;
    f.glyphs.push_back(s);
  }
  f.want = 192;
  return f;
}

// Emoji: the colour strike downscaled into an n x n cell by area averaging in
// premultiplied alpha, centred; straight ARGB in the atlas.
Font make_emoji(const char* name, int n, const std::vector<uint32_t>& cps) {
  Font f;
  f.name = name;
  f.format = 1;
  f.ascent = (int16_t)n;
  f.descent = 0;
  f.gap = 0;
  Face& face = open_face(kNotoEmoji, 0);
  for (uint32_t cp : cps) {
    FT_UInt gi = FT_Get_Char_Index(face.f, cp);
    if (!gi) die("%s: Noto Color Emoji has no U+%04X", name, cp);
    if (FT_Load_Glyph(face.f, gi, FT_LOAD_COLOR | FT_LOAD_RENDER)) die("%s: cannot load U+%04X", name, cp);
    const FT_Bitmap& b = face.f->glyph->bitmap;
    if (b.pixel_mode != FT_PIXEL_MODE_BGRA) die("%s: U+%04X is not a colour bitmap", name, cp);
    int sw = (int)b.width, sh = (int)b.rows;
    double scale = (double)n / std::max(sw, sh);
    double ox = (n - sw * scale) / 2, oy = (n - sh * scale) / 2;
    std::vector<double> acc((size_t)n * n * 4, 0.0);
    for (int y = 0; y < sh; y++) {
      const uint8_t* row = b.buffer + (ptrdiff_t)y * b.pitch;
      double fy0 = oy + y * scale, fy1 = fy0 + scale;
      for (int x = 0; x < sw; x++) {
        const uint8_t* p = row + 4 * x;  // premultiplied B, G, R, A
        if (!p[3]) continue;
        double fx0 = ox + x * scale, fx1 = fx0 + scale;
        for (int dy = (int)fy0; dy <= (int)fy1 && dy < n; dy++) {
          double cy = std::min(fy1, dy + 1.0) - std::max(fy0, (double)dy);
          if (cy <= 0) continue;
          for (int dx = (int)fx0; dx <= (int)fx1 && dx < n; dx++) {
            double cx = std::min(fx1, dx + 1.0) - std::max(fx0, (double)dx);
            if (cx <= 0) continue;
            double wgt = cx * cy;
            double* a = &acc[((size_t)dy * n + dx) * 4];
            a[0] += p[2] * wgt;
            a[1] += p[1] * wgt;
            a[2] += p[0] * wgt;
            a[3] += p[3] * wgt;
          }
        }
      }
    }
    Glyph g;
    g.cp = cp;
    g.w = g.h = n;
    g.xoff = 0;
    g.yoff = -n;
    g.adv = n;
    g.px.assign((size_t)n * n, 0);
    for (int i = 0; i < n * n; i++) {
      double* a = &acc[(size_t)i * 4];
      int alpha = (int)std::lround(std::min(255.0, a[3]));
      if (alpha == 0) continue;
      auto ch = [&](double v) { return (uint32_t)std::min(255L, std::lround(v * 255.0 / a[3])); };
      g.px[i] = (uint32_t)alpha << 24 | ch(a[0]) << 16 | ch(a[1]) << 8 | ch(a[2]);
    }
    f.glyphs.push_back(g);
  }
  f.want = 403;
  f.cell = n;
  return f;
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

std::vector<uint32_t> emoji_code_points() {
  struct Entry {
    const char* name;
    uint32_t code;
  };
  static const Entry table[] = {
#include "text/font_emoji_names.inc"
  };
  std::vector<uint32_t> cps;
  for (const Entry& e : table) cps.push_back(e.code);
  if (cps.size() != 403) die("the emoji table has %zu entries, not 403", cps.size());
  return sorted_unique(cps);
}

std::vector<Font> build_fonts() {
  std::vector<Font> v;
  v.push_back(make_ui("ui12", 12, 17, false));
  v.push_back(make_ui("ui16", 16, 22, false));
  v.push_back(make_ui("ui16b", 16, 21, true));
  v.push_back(make_ui("ui23", 23, 32, false));
  v.push_back(make_ui("ui28", 28, 38, false));
  v.push_back(make_ui("ui36", 36, 48, false));
  v.push_back(make_ui("ui48", 48, 65, false));
  v.push_back(make_display("bpixel16", misc("ter-u16b_unicode"), 1, 1, PLAIN));
  v.push_back(make_display("bpixel32", misc("ter-u16b_unicode"), 2, 2, PLAIN));
  v.push_back(make_display("bpixel48", misc("ter-u16b_unicode"), 3, 3, PLAIN));
  v.push_back(make_display("bpixel64", misc("ter-u16b_unicode"), 4, 4, PLAIN));
  v.push_back(make_display("bmini16", misc("5x8"), 2, 2, PLAIN));
  v.push_back(make_display("bmini32", misc("5x8"), 4, 4, PLAIN));
  v.push_back(make_display("bhigh32", misc("ter-u16n_unicode"), 1, 2, PLAIN));
  v.push_back(make_display("bblocks16", misc("5x8"), 2, 2, LED));
  v.push_back(make_mono16());
  v.push_back(make_cell("bigblue12", 6, 12, {misc("ter-u12n_unicode"), misc("6x12")}, false));
  v.push_back(make_cell("portfolio6x8", 6, 8, {misc("5x8"), misc("6x9"), misc("6x10")}, false));
  v.push_back(make_cell("apricot8x10", 8, 10, {misc("6x10"), misc("6x9"), misc("6x12")}, false));
  v.push_back(make_cell("phoenix8x8", 8, 8, {misc("clR8x8"), misc("5x8"), misc("6x9")}, false));
  v.push_back(make_cell("xga7x15", 7, 15, {misc("7x14"), misc("7x13"), misc("6x13")}, false));
  v.push_back(make_cell("robotron8x16", 8, 16, {misc("ter-u16b_unicode")}, true));
  v.push_back(make_cell("fmtowns8x16", 8, 16, {misc("ter-u16n_unicode")}, true));
  v.push_back(make_cell("toshiba9x16", 9, 16, {misc("9x15"), misc("ter-u16n_unicode")}, true));
  v.push_back(make_cell("dosv12x24", 12, 24, {misc("ter-u24n_unicode")}, true));
  v.push_back(make_cell("cordata16x26", 16, 26, {misc("ter-u24b_unicode")}, true));
  v.push_back(make_cell("wyse16x32", 16, 32, {misc("ter-u32n_unicode")}, true));
  for (const char* fam : {"helvR", "helvB", "ncenR"})
    for (const char* sz : {"08", "10", "12", "14", "18", "24"}) v.push_back(make_x11(std::string(fam) + sz));
  std::vector<uint32_t> emoji = emoji_code_points();
  v.push_back(make_emoji("emoji12", 12, emoji));
  v.push_back(make_emoji("emoji16", 16, emoji));
  return v;
}

// The promises of the font table, checked before anything is written.
void check_fonts(const std::vector<Font>& fonts) {
  if (fonts.size() != 47) die("%zu fonts, not 47", fonts.size());
  for (const Font& f : fonts) {
    const std::string& n = f.name;
    if (f.want && f.glyphs.size() != f.want)
      die("%s has %zu glyphs, not %zu", n.c_str(), f.glyphs.size(), f.want);
    for (const Glyph& g : f.glyphs)
      if (f.cell && g.adv > 0 && g.adv != f.cell) die("%s: U+%04X advances %d", n.c_str(), g.cp, g.adv);
    if (f.ascent <= 0 || f.descent > 0) die("%s: odd line metrics", n.c_str());
    for (size_t i = 1; i < f.glyphs.size(); i++)
      if (f.glyphs[i - 1].cp >= f.glyphs[i].cp) die("%s: glyphs out of order", n.c_str());
    if (n != "ui16b" && !f.kerns.empty()) die("%s has kerning pairs", n.c_str());
    for (const Glyph& g : f.glyphs)
      if (g.w > 255 || g.h > 255 || g.adv < 0) die("%s: odd glyph U+%04X", n.c_str(), g.cp);
  }
}

// ---------------------------------------------------------------------------
// Atlas packing and output
// ---------------------------------------------------------------------------

struct Placed {
  int ax, ay;
};

struct Atlas {
  int w = 0, h = 0, stride = 0;
  std::vector<uint8_t> bytes;
  std::vector<Placed> at;  // per glyph, in glyph order
};

// Shelf packing, tallest glyphs first; the width is a multiple of 8 so 1-bit
// rows are whole bytes.
Atlas pack(const Font& f) {
  Atlas a;
  long area = 0;
  int widest = 8;
  for (const Glyph& g : f.glyphs) {
    area += (long)(g.w + 1) * (g.h + 1);
    widest = std::max(widest, g.w);
  }
  a.w = 64;
  while ((long)a.w * a.w < area * 3 / 2 || a.w < widest) a.w *= 2;
  std::vector<size_t> order(f.glyphs.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t x, size_t y) { return f.glyphs[x].h > f.glyphs[y].h; });
  a.at.assign(f.glyphs.size(), {0, 0});
  int x = 0, y = 0, shelf = 0;
  for (size_t i : order) {
    const Glyph& g = f.glyphs[i];
    if (g.w == 0) continue;
    if (x + g.w > a.w) {
      x = 0;
      y += shelf + 1;
      shelf = 0;
    }
    a.at[i] = {x, y};
    x += g.w + 1;
    shelf = std::max(shelf, g.h);
  }
  a.h = std::max(1, y + shelf);
  int bpp4 = f.format == 1;
  a.stride = f.format == 3 ? a.w / 8 : bpp4 ? a.w * 4 : a.w;
  a.bytes.assign((size_t)a.stride * a.h, 0);
  for (size_t i = 0; i < f.glyphs.size(); i++) {
    const Glyph& g = f.glyphs[i];
    for (int gy = 0; gy < g.h; gy++)
      for (int gx = 0; gx < g.w; gx++) {
        uint32_t v = g.at(gx, gy);
        int px = a.at[i].ax + gx, py = a.at[i].ay + gy;
        uint8_t* row = &a.bytes[(size_t)py * a.stride];
        if (f.format == 3) {
          if (v >= 128) row[px >> 3] |= (uint8_t)(0x80 >> (px & 7));
        } else if (f.format == 2) {
          row[px] = (uint8_t)v;
        } else {
          for (int k = 0; k < 4; k++) row[px * 4 + k] = (uint8_t)(v >> (8 * k));
        }
      }
  }
  if (a.w > 32767 || a.h > 32767) die("%s: atlas too large", f.name.c_str());
  return a;
}

void write_bytes(FILE* out, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < b.size(); i++) {
    std::fprintf(out, "%u,", b[i]);
    if (i % 40 == 39) std::fputc('\n', out);
  }
}

void write_table(const char* path, const std::vector<Font>& fonts) {
  FILE* out = std::fopen(path, "w");
  if (!out) die("cannot write %s", path);
  std::fprintf(out, "// Generated by tools/font_bake from Debian's font packages. Do not edit.\n");
  std::fprintf(out, "#include \"text/font_data.h\"\n\nnamespace {\n");
  for (size_t i = 0; i < fonts.size(); i++) {
    const Font& f = fonts[i];
    Atlas a = pack(f);
    std::fprintf(out, "\n// %s\nalignas(64) const uint8_t px%zu[] = {\n", f.name.c_str(), i);
    write_bytes(out, a.bytes);
    std::fprintf(out, "};\nconst surf_glyph glyphs%zu[] = {\n", i);
    for (size_t k = 0; k < f.glyphs.size(); k++) {
      const Glyph& g = f.glyphs[k];
      std::fprintf(out, "{0x%X,%d,%d,%d,%d,%d,%d,%d},\n", g.cp, a.at[k].ax, a.at[k].ay, g.w, g.h,
                   g.xoff, g.yoff, g.adv);
    }
    std::fprintf(out, "};\n");
    if (!f.kerns.empty()) {
      std::fprintf(out, "const surf_kern_pair kerns%zu[] = {\n", i);
      for (const Kern& k : f.kerns) std::fprintf(out, "{0x%X,0x%X,%d},\n", k.left, k.right, k.adj);
      std::fprintf(out, "};\n");
    }
    std::fprintf(out, "constexpr int16_t aw%zu = %d, ah%zu = %d; constexpr int32_t as%zu = %d;\n", i, a.w,
                 i, a.h, i, a.stride);
  }
  std::fprintf(out, "\n}  // namespace\n\nconst surf_font_data surf_font_data_table[SURF_FONT_BUILTIN_COUNT] = {\n");
  for (size_t i = 0; i < fonts.size(); i++) {
    const Font& f = fonts[i];
    std::fprintf(out, "{\"%s\", px%zu, aw%zu, ah%zu, as%zu, %d, %d, %d, %d, glyphs%zu, %zu, ", f.name.c_str(), i,
                 i, i, i, f.format, f.ascent, f.descent, f.gap, i, f.glyphs.size());
    if (f.kerns.empty()) std::fprintf(out, "nullptr, 0},\n");
    else std::fprintf(out, "kerns%zu, %zu},\n", i, f.kerns.size());
  }
  std::fprintf(out, "};\n");
  if (std::fclose(out)) die("cannot write %s", path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) die("usage: font_bake <out.cpp>");
  if (FT_Init_FreeType(&g_ft)) die("cannot start FreeType");
  std::vector<Font> fonts = build_fonts();
  check_fonts(fonts);
  std::string tmp = std::string(argv[1]) + ".tmp";
  write_table(tmp.c_str(), fonts);
  if (std::rename(tmp.c_str(), argv[1])) die("cannot rename %s", tmp.c_str());
  for (auto& kv : g_faces) FT_Done_Face(kv.second.f);
  FT_Done_FreeType(g_ft);
  return 0;
}
