// Fonts loaded from "SFN1" blobs.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "scene_fixture.h"
#include "text/text.h"

namespace {

struct BlobGlyph {
  uint32_t cp;
  int16_t ax, ay, w, h, xoff, yoff, adv;
};
// A pair takes 4 + 4 + 2 = 10 bytes in the blob, but alignment usually pads this struct to 12, so
// blob() writes it field by field instead of copying its memory.
struct BlobKern {
  uint32_t l, r;
  int16_t adj;
};

// Appends the low byte first and drops what lies above 16 bits, so -2 becomes FE FF.
void put16(std::vector<uint8_t>& b, int32_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int k = 0; k < 4; k++) b.push_back((uint8_t)(v >> (8 * k)));
}

// Lays out a 24-byte header, the atlas, the glyph records and the pairs with nothing between them.
// The atlas length is not checked against aw * ah, and records stay in the order given, so the
// caller has to pass data that fits together.
std::vector<uint8_t> blob(int16_t aw, int16_t ah, int16_t asc, int16_t desc, int16_t gap,
                          const std::vector<uint8_t>& atlas, const std::vector<BlobGlyph>& glyphs,
                          const std::vector<BlobKern>& kerns) {
  std::vector<uint8_t> b = {'S', 'F', 'N', '1'};
  put16(b, aw);
  put16(b, ah);
  put16(b, asc);
  put16(b, desc);
  put16(b, gap);
  // Fills the header up to byte 16, where the glyph count starts; the pair count follows at 20.
  // The edits in the cases below rely on these offsets.
  put16(b, 0);
  put32(b, (uint32_t)glyphs.size());
  put32(b, (uint32_t)kerns.size());
  b.insert(b.end(), atlas.begin(), atlas.end());
  for (const BlobGlyph& g : glyphs) {
    put32(b, g.cp);
    // This order fixes the offsets inside a record that the cases add to kGlyph0: ax at 4, ay at
    // 6, w at 8.
    for (int16_t v : {g.ax, g.ay, g.w, g.h, g.xoff, g.yoff, g.adv}) put16(b, v);
  }
  for (const BlobKern& k : kerns) {
    put32(b, k.l);
    put32(b, k.r);
    put16(b, k.adj);
  }
  return b;
}

// A 4 x 2 atlas with two glyphs and one pair: 24 + 8 + 36 + 10 = 78 bytes.
std::vector<uint8_t> small_blob() {
  // The two 2 x 2 glyphs sit side by side and fill the atlas, so moving "?" down by one row
  // already takes it outside. The pixel values all differ, so a test can tell which byte it reads.
  return blob(4, 2, 6, -2, 1, {1, 2, 3, 4, 5, 6, 7, 8},
              {{'?', 0, 0, 2, 2, 0, -2, 3}, {'A', 2, 0, 2, 2, 0, -2, 3}}, {{'A', 'A', -1}});
}
constexpr size_t kSmallLen = 78;
constexpr size_t kGlyph0 = 24 + 8;  // first glyph record

void set16(std::vector<uint8_t>& b, size_t at, int32_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; k++) b[at + k] = (uint8_t)(v >> (8 * k));
}

struct BlobCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> edit;
  bool accepted;
};

class SurfSfn1Accept : public Scene, public testing::WithParamInterface<BlobCase> {};

TEST_P(SurfSfn1Accept, AcceptsOrRefuses) {
  std::vector<uint8_t> b = small_blob();
  ASSERT_EQ(b.size(), kSmallLen);
  GetParam().edit(b);
  int64_t blocks = surf_memdisplay_get()->live_blocks;
  surf_font* f = surf_font_load_sfn1(b.data(), b.size());
  EXPECT_EQ(f != nullptr, GetParam().accepted);
  // In the refused cases f is null, so this call also relies on surf_font_free() accepting null.
  surf_font_free(f);
  EXPECT_EQ(surf_memdisplay_get()->live_blocks, blocks);  // nothing left behind
}

// Sizes and rectangles are tried on both sides of their limits. Three glyphs would need 24 + 8 +
// 54 + 10 = 96 bytes where 78 exist. A count of 2^31 times 18 or 10 bytes is a multiple of 2^32,
// so a size computed in 32 bits would wrap to 0 and let the blob through. The first glyph is 2
// pixels wide: x = 3 ends at 5 in an atlas 4 wide and is refused, while x = 2 ends at 4 and is
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, SurfSfn1Accept,
    testing::Values(
        BlobCase{"exact_minimum", [](std::vector<uint8_t>&) {}, true},
        BlobCase{"one_byte_short", [](std::vector<uint8_t>& b) { b.pop_back(); }, false},
        BlobCase{"trailing_bytes_ignored", [](std::vector<uint8_t>& b) { b.resize(b.size() + 5, 0xEE); }, true},
        BlobCase{"header_only", [](std::vector<uint8_t>& b) { b.resize(24); }, false},
        BlobCase{"shorter_than_header", [](std::vector<uint8_t>& b) { b.resize(23); }, false},
        BlobCase{"wrong_magic", [](std::vector<uint8_t>& b) { b[3] = '2'; }, false},
        BlobCase{"zero_width", [](std::vector<uint8_t>& b) { set16(b, 4, 0); }, false},
        BlobCase{"negative_height", [](std::vector<uint8_t>& b) { set16(b, 6, 0x8000); }, false},
        BlobCase{"glyph_count_2_31", [](std::vector<uint8_t>& b) { set32(b, 16, 0x80000000u); }, false},
        BlobCase{"kern_count_2_31", [](std::vector<uint8_t>& b) { set32(b, 20, 0x80000000u); }, false},
        BlobCase{"counts_past_the_end", [](std::vector<uint8_t>& b) { set32(b, 16, 3); }, false},
        // Hostile glyph rectangles: every draw of them would read outside the atlas.
        BlobCase{"glyph_x_negative", [](std::vector<uint8_t>& b) { set16(b, kGlyph0 + 4, -1); }, false},
        BlobCase{"glyph_y_negative", [](std::vector<uint8_t>& b) { set16(b, kGlyph0 + 6, -1); }, false},
        BlobCase{"glyph_past_right", [](std::vector<uint8_t>& b) { set16(b, kGlyph0 + 4, 3); }, false},
        BlobCase{"glyph_past_bottom", [](std::vector<uint8_t>& b) { set16(b, kGlyph0 + 6, 1); }, false},
        BlobCase{"glyph_huge", [](std::vector<uint8_t>& b) { set16(b, kGlyph0 + 8, 32767); }, false},
        BlobCase{"glyph_at_far_corner", [](std::vector<uint8_t>& b) { set16(b, kGlyph0 + 4, 2); }, true},
        BlobCase{"empty_glyph_anywhere", [](std::vector<uint8_t>& b) {
                   // A glyph of width 0 has no pixels to read, so its position may lie outside the
                   // atlas.
                   set16(b, kGlyph0 + 4, -500);
                   set16(b, kGlyph0 + 8, 0);
                 }, true}),
    [](const testing::TestParamInfo<BlobCase>& i) { return std::string(i.param.name); });

class SurfSfn1 : public Scene {};

TEST_F(SurfSfn1, LoadedFontCopiesTheBlob) {
  std::vector<uint8_t> b = small_blob();
  surf_font* f = surf_font_load_sfn1(b.data(), b.size());
  ASSERT_NE(f, nullptr);
  // Zeroing in place keeps the memory valid, so a font still pointing into it would read zeros and
  // fail the checks below.
  b.assign(b.size(), 0);  // the blob is not needed afterwards
  EXPECT_EQ(f->atlas.format, SURF_A8);
  EXPECT_EQ(f->atlas.w, 4);
  EXPECT_EQ(f->atlas.stride, 4);
  EXPECT_EQ(f->atlas.tint, 0);
  EXPECT_EQ(f->atlas.opaque, 0);
  EXPECT_EQ(f->atlas.pixels[5], 6);
  EXPECT_EQ(f->ascent, 6);
  EXPECT_EQ(f->descent, -2);
  // Ascent minus descent plus gap: 6 + 2 + 1.
  EXPECT_EQ(surf_font_line_height(f), 9);
  EXPECT_EQ(f->fallback, nullptr);
  EXPECT_EQ(surf_font_glyph(f, 'A')->ax, 2);
  EXPECT_EQ(surf_font_kern(f, 'A', 'A'), -1);
  // No fallback: an emoji is the font's own "?".
  EXPECT_EQ(surf_font_glyph(f, 0x1F40D)->code, (uint32_t)'?');
  EXPECT_FALSE(surf_font_is_builtin(f));
  surf_font_free(f);
}

TEST_F(SurfSfn1, FailedAllocationsReleaseEverything) {
  std::vector<uint8_t> b = small_blob();
  int64_t blocks = surf_memdisplay_get()->live_blocks;
  // n allocations succeed and the next one fails. With n = 2 the record and the glyphs exist when
  // the pairs fail, and both have to be released.
  for (int n = 0; n < 3; n++) {  // record, glyphs, pairs
    surf_mem_fail_after(n);
    EXPECT_EQ(surf_font_load_sfn1(b.data(), b.size()), nullptr) << n;
    surf_mem_fail_after(-1);
    EXPECT_EQ(surf_memdisplay_get()->live_blocks, blocks) << n;
  }
  surf_memdisplay_get()->alloc_fail_after = 0;  // the atlas
  EXPECT_EQ(surf_font_load_sfn1(b.data(), b.size()), nullptr);
}

// A plain TEST without the Scene fixture, so no display is opened here and even a well-formed blob
// gives null.
TEST(SurfSfn1NoDisplay, NeedsAnOpenDisplay) {
  std::vector<uint8_t> b = small_blob();
  EXPECT_EQ(surf_font_load_sfn1(b.data(), b.size()), nullptr);
  EXPECT_EQ(surf_font_load_sfn1(nullptr, 100), nullptr);
}

// A font whose "M" does not move the pen would give a text grid cells of
// width 0; it is not monospace, however equal its other advances are.
struct MonoCase {
  const char* name;
  int16_t adv_a, adv_m;
  bool mono;
};

class SurfSfn1Mono : public Scene, public testing::WithParamInterface<MonoCase> {};

// The space advances 0 in each case, yet "equal" still counts as monospace, so a space of width 0
// does not spoil the verdict.
TEST_P(SurfSfn1Mono, DecidesOnTheAdvanceOfM) {
  const MonoCase& c = GetParam();
  std::vector<uint8_t> b = blob(2, 2, 6, -2, 0, {255, 255, 255, 255},
                                {{' ', 0, 0, 0, 0, 0, 0, 0}, {'A', 0, 0, 1, 1, 0, -1, c.adv_a},
                                 {'M', 0, 0, 1, 1, 0, -1, c.adv_m}},
                                {});
  surf_font* f = surf_font_load_sfn1(b.data(), b.size());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(surf_font_is_mono(f), c.mono);
  surf_font_free(f);
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfSfn1Mono,
                         testing::Values(MonoCase{"equal", 8, 8, true}, MonoCase{"m_advances_zero", 8, 0, false},
                                         MonoCase{"m_negative", 8, -8, false},
                                         MonoCase{"different", 8, 9, false}),
                         [](const testing::TestParamInfo<MonoCase>& i) { return std::string(i.param.name); });

// The blob form of an A8 built-in face.
std::vector<uint8_t> blob_of(const surf_font* f) {
  // Copies w bytes of each row and leaves out any padding up to the stride, because the blob
  // stores its rows back to back.
  std::vector<uint8_t> atlas;
  for (int y = 0; y < f->atlas.h; y++)
    atlas.insert(atlas.end(), f->atlas.pixels + y * f->atlas.stride,
                 f->atlas.pixels + y * f->atlas.stride + f->atlas.w);
  std::vector<BlobGlyph> glyphs;
  for (uint32_t i = 0; i < f->glyph_count; i++) {
    const surf_glyph& g = f->glyphs[i];
    glyphs.push_back({g.code, g.ax, g.ay, g.w, g.h, g.xoff, g.yoff, g.adv});
  }
  std::vector<BlobKern> kerns;
  for (uint32_t i = 0; i < f->kern_count; i++) kerns.push_back({f->kerns[i].left, f->kerns[i].right, f->kerns[i].adj});
  return blob(f->atlas.w, f->atlas.h, f->ascent, f->descent, f->gap, atlas, glyphs, kerns);
}

TEST_F(SurfSfn1, BlobOfABuiltinFaceDrawsTheSamePixels) {
  // Scene has already opened a display, so it is shut down and replaced by one of 200 x 48, the
  // size the pixel copy below depends on.
  surf_deinit();
  surf_memdisplay_close();
  open(200, 48, 0x0000, 16);
  const surf_font* ui16 = surf_font_by_name("ui16");
  ASSERT_EQ(ui16->atlas.format, SURF_A8);
  std::vector<uint8_t> b = blob_of(ui16);
  surf_font* loaded = surf_font_load_sfn1(b.data(), b.size());
  ASSERT_NE(loaded, nullptr);
  const char* text = "Quick fox, \xC3\xA9t\xC3\xA9 & jumps!";
  std::vector<uint16_t> shots[2];
  const surf_font* fonts[2] = {ui16, loaded};
  for (int k = 0; k < 2; k++) {
    surf_node* l = surf_label_new(fonts[k], text, 3, 5, 0xFFE0);
    ASSERT_NE(l, nullptr);
    surf_node_add(surf_root(), l);
    surf_render();
    surf_memdisplay* mem = surf_memdisplay_get();
    shots[k].assign(mem->fb.px, mem->fb.px + 200 * 48);
    // The label goes and the empty scene is drawn, so the second shot does not start on top of the
    // first text.
    surf_node_destroy(l);
    surf_render();
  }
  EXPECT_EQ(shots[0], shots[1]);
  int lit = 0;
  // Two blank screens would also compare equal, so this makes sure that text was drawn.
  for (uint16_t p : shots[0]) lit += p != 0;
  EXPECT_GT(lit, 100);
  // Freed after the label that drew with it is gone; ui16 is built in and is not freed here.
  surf_font_free(loaded);
}

}  // namespace
