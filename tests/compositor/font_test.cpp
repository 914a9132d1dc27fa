// The built-in font table, the emoji name table and glyph lookup.
#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "text/font.h"
#include "scene_fixture.h"
#include "text/text.h"

namespace {

// Checks the built-in fonts, the emoji names and the glyph lookup against fixed expectations. This
// list gives the order of the font table, and the tests walk both by the same index. The last two
// entries, 45 and 46, are the emoji fonts, so loops that stop at 45 cover the text faces only. The
// font tests run on the Scene fixture, while the emoji name tests use no fixture.
const char* const kNames[47] = {
    "ui12",        "ui16",        "ui16b",      "ui23",         "ui28",        "ui36",
    "ui48",        "bpixel16",    "bpixel32",   "bpixel48",     "bpixel64",    "bmini16",
    "bmini32",     "bhigh32",     "bblocks16",  "mono16",       "bigblue12",   "portfolio6x8",
    "apricot8x10", "phoenix8x8",  "xga7x15",    "robotron8x16", "fmtowns8x16", "toshiba9x16",
    "dosv12x24",   "cordata16x26", "wyse16x32", "helvR08",      "helvR10",     "helvR12",
    "helvR14",     "helvR18",     "helvR24",    "helvB08",      "helvB10",     "helvB12",
    "helvB14",     "helvB18",     "helvB24",    "ncenR08",      "ncenR10",     "ncenR12",
    "ncenR14",     "ncenR18",     "ncenR24",    "emoji12",      "emoji16"};

// Searches the font's own glyphs directly, because a normal lookup could hide a gap by answering
// from the emoji fallback or with "?".
bool has(const surf_font* f, uint32_t cp) {
  for (uint32_t i = 0; i < f->glyph_count; i++)
    if (f->glyphs[i].code == cp) return true;
  return false;
}

class SurfFontTable : public Scene {};

TEST_F(SurfFontTable, NamesComeInTheirFixedOrder) {
  ASSERT_EQ(surf_font_count(), 47);
  for (int i = 0; i < 47; i++) {
    EXPECT_STREQ(surf_font_name(i), kNames[i]) << i;
    // Compares pointers: name and index must lead to the same font object, not to equal copies.
    EXPECT_EQ(surf_font_by_name(kNames[i]), surf_font_builtin(i)) << kNames[i];
  }
  EXPECT_EQ(surf_font_name(-1), nullptr);
  EXPECT_EQ(surf_font_name(47), nullptr);
  EXPECT_EQ(surf_font_builtin(47), nullptr);
  // Names match by exact case, so "UI12" does not find "ui12".
  EXPECT_EQ(surf_font_by_name("UI12"), nullptr);
  EXPECT_EQ(surf_font_by_name(nullptr), nullptr);
}

// One row of expected values; a zero line height or glyph count skips that check.
struct Metrics {
  const char* name;
  int line_h;     // 0: not fixed
  int glyphs;     // 0: not fixed
  int format;     // after preparing
};

class SurfFontMetrics : public SurfFontTable, public testing::WithParamInterface<Metrics> {};

TEST_P(SurfFontMetrics, MatchTheTable) {
  const Metrics& m = GetParam();
  const surf_font* f = surf_font_by_name(m.name);
  ASSERT_NE(f, nullptr);
  if (m.line_h) {
    EXPECT_EQ(surf_font_line_height(f), m.line_h);
  }
  if (m.glyphs) {
    EXPECT_EQ((int)f->glyph_count, m.glyphs);
  }
  EXPECT_EQ(f->atlas.format, m.format);
  EXPECT_GT(f->atlas.w, 0);
  EXPECT_GT(f->ascent, 0);
  // Descent is zero or negative, as it is measured upwards from the baseline.
  EXPECT_LE(f->descent, 0);
  // Strictly rising codes rule out duplicates and keep the array in the order a binary search by
  // code needs.
  for (uint32_t i = 1; i < f->glyph_count; i++) ASSERT_LT(f->glyphs[i - 1].code, f->glyphs[i].code);
  for (uint32_t i = 0; i < f->glyph_count; i++) {
    const surf_glyph& g = f->glyphs[i];
    // A glyph without width has no pixels to draw, so its place in the atlas is not checked.
    if (g.w <= 0) continue;
    // The glyph's right edge may touch the atlas edge but not pass it; the next check does the
    // same for the bottom.
    ASSERT_LE(g.ax + g.w, f->atlas.w) << std::hex << g.code;
    ASSERT_LE(g.ay + g.h, f->atlas.h) << std::hex << g.code;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, SurfFontMetrics,
    testing::Values(Metrics{"ui12", 17, 0, 2}, Metrics{"ui16", 22, 0, 2}, Metrics{"ui16b", 21, 0, 2},
                    Metrics{"ui23", 32, 0, 2}, Metrics{"ui28", 38, 0, 2}, Metrics{"ui36", 48, 0, 2},
                    Metrics{"ui48", 65, 0, 2}, Metrics{"mono16", 19, 287, 2},
                    Metrics{"bpixel16", 0, 192, 2}, Metrics{"bblocks16", 0, 192, 2},
                    Metrics{"helvR08", 0, 194, 2}, Metrics{"ncenR24", 0, 194, 2},
                    Metrics{"portfolio6x8", 8, 255, 2}, Metrics{"wyse16x32", 32, 265, 2},
                    Metrics{"emoji12", 12, 403, 1}, Metrics{"emoji16", 16, 403, 1}),
    [](const testing::TestParamInfo<Metrics>& i) { return std::string(i.param.name); });

TEST_F(SurfFontTable, OnlyUi16bHasKerningPairs) {
  for (int i = 0; i < 47; i++) {
    const surf_font* f = surf_font_builtin(i);
    EXPECT_EQ(f->kern_count, std::strcmp(kNames[i], "ui16b") == 0 ? 106u : 0u) << kNames[i];
  }
  const surf_font* b = surf_font_by_name("ui16b");
  for (uint32_t i = 1; i < b->kern_count; i++) {
    const surf_kern_pair &p = b->kerns[i - 1], &q = b->kerns[i];
    // Pairs are ordered by left code, then by right code. The comparison is strict, so no pair can
    // occur twice.
    ASSERT_TRUE(p.left < q.left || (p.left == q.left && p.right < q.right));
  }
  for (uint32_t i = 0; i < b->kern_count; i++) {
    const surf_kern_pair& k = b->kerns[i];
    // Each stored pair must be found again by lookup. Since no stored adjustment is zero, a result
    // of 0 can stand for "no such pair", as in the last check of this test.
    EXPECT_EQ(surf_font_kern(b, k.left, k.right), k.adj);
    EXPECT_NE(k.adj, 0);
  }
  EXPECT_EQ(surf_font_kern(b, 0, 'A'), 0);
}

TEST_F(SurfFontTable, CoverageFollowsTheFamilies) {
  for (int i = 0; i < 45; i++) {
    const surf_font* f = surf_font_builtin(i);
    std::string n = kNames[i];
    // Printable ASCII is required of the monospace faces too, so this runs before they are
    // skipped.
    for (uint32_t c = 0x20; c <= 0x7E; c++) ASSERT_TRUE(has(f, c)) << n << " " << c;
    bool mono = surf_font_is_mono(f);
    if (mono) continue;
    // Proportional faces: Latin-1 (the display faces all but one) and the ellipsis.
    int missing = 0;
    for (uint32_t c = 0xA0; c <= 0xFF; c++) missing += !has(f, c);
    // The first letter is enough to tell the display faces here: bigblue12 also starts with "b",
    // but it is monospace and was skipped above.
    bool display = n[0] == 'b';
    EXPECT_EQ(missing, display ? 1 : 0) << n;
    EXPECT_TRUE(has(f, 0x2026)) << n;
  }
  // Several cell faces have no ellipsis; their truncation mark is "?".
  EXPECT_FALSE(has(surf_font_by_name("portfolio6x8"), 0x2026));
  EXPECT_TRUE(has(surf_font_by_name("mono16"), 0x2500));
}

TEST_F(SurfFontTable, MonospaceAreMono16AndTheElevenCellFaces) {
  // Collected as a set, so the comparison does not depend on table order and reports extra as well
  // as lacking faces.
  std::set<std::string> mono;
  for (int i = 0; i < 47; i++)
    if (surf_font_is_mono(surf_font_builtin(i))) mono.insert(kNames[i]);
  std::set<std::string> want = {"mono16",       "bigblue12",   "portfolio6x8", "apricot8x10",
                                "phoenix8x8",   "xga7x15",     "robotron8x16", "fmtowns8x16",
                                "toshiba9x16",  "dosv12x24",   "cordata16x26", "wyse16x32"};
  EXPECT_EQ(mono, want);
  EXPECT_EQ(surf_font_glyph(surf_font_by_name("mono16"), 'M')->adv, 10);
  EXPECT_EQ(surf_font_glyph(surf_font_by_name("dosv12x24"), 'M')->adv, 12);
}

TEST_F(SurfFontTable, FallbackIsTheEmojiSetThatFitsTheLine) {
  const surf_font* e12 = surf_font_by_name("emoji12");
  const surf_font* e16 = surf_font_by_name("emoji16");
  for (int i = 0; i < 45; i++) {
    const surf_font* f = surf_font_builtin(i);
    // The line height decides, not the number in the name: ui12 is 17 high and gets emoji16, while
    // portfolio6x8 is 8 high and gets emoji12, even though that is taller than its line.
    EXPECT_EQ(f->fallback, surf_font_line_height(f) >= 16 ? e16 : e12) << kNames[i];
  }
  // The emoji fonts end the chain, so a fallback never leads to another one.
  EXPECT_EQ(e12->fallback, nullptr);
  EXPECT_EQ(e16->fallback, nullptr);
  EXPECT_TRUE(surf_font_is_emoji(e12));
  EXPECT_FALSE(surf_font_is_emoji(surf_font_by_name("ui12")));
}

TEST_F(SurfFontTable, EmojiSetsCoverExactlyTheNameTable) {
  std::set<uint32_t> names;
  for (int i = 0; i < surf_emoji_count(); i++) names.insert(surf_emoji_codepoint(i));
  for (const char* n : {"emoji12", "emoji16"}) {
    const surf_font* f = surf_font_by_name(n);
    std::set<uint32_t> got;
    for (uint32_t i = 0; i < f->glyph_count; i++) got.insert(f->glyphs[i].code);
    // Set equality works both ways: no named emoji lacks a glyph, and no glyph lacks a name.
    EXPECT_EQ(got, names) << n;
    // Emoji glyphs are square and stand on the baseline, so the ascent alone gives the cell size.
    // With descent and gap both zero, nothing is added to it below.
    int cell = f->ascent;
    for (uint32_t i = 0; i < f->glyph_count; i++) {
      EXPECT_EQ(f->glyphs[i].adv, cell);
      EXPECT_EQ(f->glyphs[i].w, cell);
      EXPECT_EQ(f->glyphs[i].h, cell);
    }
    EXPECT_EQ(f->descent, 0);
    EXPECT_EQ(f->gap, 0);
  }
}

// ---------------------------------------------------------------------------
// Emoji names
// ---------------------------------------------------------------------------

TEST(SurfEmoji, TableIsSortedUniqueAndWithinItsRules) {
  ASSERT_EQ(surf_emoji_count(), 403);
  EXPECT_STREQ(surf_emoji_name(0), "airplane");
  EXPECT_EQ(surf_emoji_codepoint(0), 0x2708u);
  EXPECT_STREQ(surf_emoji_name(402), "zzz");
  EXPECT_EQ(surf_emoji_codepoint(402), 0x1F4A4u);
  std::set<uint32_t> cps;
  for (int i = 0; i < 403; i++) {
    const char* n = surf_emoji_name(i);
    if (i) {
      // A strict comparison proves both the sort order and that no name is repeated.
      ASSERT_LT(std::strcmp(surf_emoji_name(i - 1), n), 0) << n;
    }
    // With its terminator, the longest name allowed takes 32 bytes.
    ASSERT_LE(std::strlen(n), 31u) << n;
    for (const char* p = n; *p; p++)
      ASSERT_TRUE(std::islower((unsigned char)*p) || std::isdigit((unsigned char)*p) || *p == '_') << n;
    ASSERT_NE(n[0], '_') << n;
    // insert() reports false for a code seen before, so two names for the same emoji would fail
    // here.
    EXPECT_TRUE(cps.insert(surf_emoji_codepoint(i)).second) << n;
    // Name to code must undo index to name, which shows that lookup reaches each entry, the first
    // and last included.
    EXPECT_EQ(surf_emoji_lookup(n), surf_emoji_codepoint(i)) << n;
  }
  EXPECT_EQ(surf_emoji_name(403), nullptr);
  // An index out of range gives code 0, the same value that lookup returns for an unknown name.
  EXPECT_EQ(surf_emoji_codepoint(-1), 0u);
}

// Every name the Python layer asks for (file icons, buttons, transport keys).
class SurfEmojiUsed : public testing::TestWithParam<const char*> {};

TEST_P(SurfEmojiUsed, Resolves) { EXPECT_NE(surf_emoji_lookup(GetParam()), 0u) << GetParam(); }

// The emoji names double as test names, which may hold only letters, digits and underscores and
// must not repeat within the suite.
INSTANTIATE_TEST_SUITE_P(
    Names, SurfEmojiUsed,
    testing::Values("snake", "memo", "clipboard", "music_note", "gear", "art", "camera", "speaker",
                    "headphones", "video_game", "bar_chart", "package", "link", "page", "folder",
                    "arrow_up", "open_folder", "check", "pencil", "scissors", "trash", "arrows_cw",
                    "globe_with_meridians", "cross_mark", "play", "stop_button"),
    [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

TEST(SurfEmoji, UnknownNamesGiveZero) {
  EXPECT_EQ(surf_emoji_lookup("no_such_emoji"), 0u);
  EXPECT_EQ(surf_emoji_lookup(""), 0u);
  EXPECT_EQ(surf_emoji_lookup(nullptr), 0u);
  // Lookup is case-sensitive: "snake" resolves, "Snake" does not.
  EXPECT_EQ(surf_emoji_lookup("Snake"), 0u);
}

// ---------------------------------------------------------------------------
// Lookup with fallback and substitute
// ---------------------------------------------------------------------------

TEST_F(SurfFontTable, LookupFallsBackToEmojiThenToQuestionMark) {
  const surf_font* ui16 = surf_font_by_name("ui16");
  const surf_font* used = nullptr;
  // ui16 has a line height of 22, so its fallback is emoji16. The last argument reports which font
  // supplied the glyph, and a caller needs that because the glyph's position refers to that font's
  // atlas.
  const surf_glyph* g = surf_font_glyph_ex(ui16, 0x1F40D, &used);  // snake
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(used, surf_font_by_name("emoji16"));
  g = surf_font_glyph_ex(ui16, 0x4E00, &used);  // in neither font
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->code, (uint32_t)'?');
  // The substitute comes from the font that was asked, not from the fallback tried before it.
  EXPECT_EQ(used, ui16);
  // The fallback's own fallback is never consulted, and "?" is not substituted for itself.
  surf_font lone = *surf_font_by_name("emoji12");
  // emoji12 has neither letters nor "?" and no fallback, so the lookup runs out of choices and
  // returns null. Callers must be ready for that even with a valid font.
  EXPECT_EQ(surf_font_glyph(&lone, 'A'), nullptr);
  EXPECT_EQ(surf_font_glyph(&lone, '?'), nullptr);
  EXPECT_EQ(surf_font_glyph(nullptr, 'A'), nullptr);
}

}  // namespace
