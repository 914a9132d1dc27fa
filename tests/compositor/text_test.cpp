// UTF-8 decoding, line breaking, the glyph iterator and measuring.
#include <string>
#include <vector>

#include "scene_fixture.h"
#include "text/text.h"
#include "text_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// UTF-8
// ---------------------------------------------------------------------------

struct Utf8Case {
  const char* name;
  const char* text;
  // U+FFFD stands for malformed input. A code of 0 does not by itself mean the end, since the
  // overlong "\xC0\x80" gives 0 as well.
  uint32_t cp;
  // Bytes consumed. It is 0 at the terminator, so the index stays there, and 1 on malformed input,
  // so decoding resumes at the very next byte.
  int32_t advance;
};

class SurfUtf8Next : public testing::TestWithParam<Utf8Case> {};

TEST_P(SurfUtf8Next, DecodesOneCharacter) {
  const Utf8Case& c = GetParam();
  int32_t i = 0;
  EXPECT_EQ(surf_utf8_next(c.text, &i), c.cp);
  EXPECT_EQ(i, c.advance);
}

// In "\x80" "A" the literal is split because A is a hex digit and would become part of the escape.
// The truncated "\xE2\x80" advances 1, so a second call would meet "\x80" alone and give U+FFFD
// again.
INSTANTIATE_TEST_SUITE_P(
    Cases, SurfUtf8Next,
    testing::Values(Utf8Case{"nul", "", 0, 0}, Utf8Case{"ascii", "A", 'A', 1},
                    Utf8Case{"two_bytes", "\xC3\xA9", 0xE9, 2},
                    Utf8Case{"three_bytes", "\xE2\x80\xA6", 0x2026, 3},
                    Utf8Case{"four_bytes", "\xF0\x9F\x90\x8D", 0x1F40D, 4},
                    Utf8Case{"stray_continuation", "\x80" "A", 0xFFFD, 1},
                    Utf8Case{"truncated", "\xE2\x80", 0xFFFD, 1},
                    Utf8Case{"broken_by_ascii", "\xE2" "A", 0xFFFD, 1},
                    Utf8Case{"unknown_lead", "\xF8\x80", 0xFFFD, 1},
                    Utf8Case{"overlong_kept", "\xC0\x80", 0, 2}),
    [](const testing::TestParamInfo<Utf8Case>& i) { return std::string(i.param.name); });

TEST(SurfUtf8, PrevStepsBackOverContinuationBytes) {
  const char* s = "a\xC3\xA9\xF0\x9F\x90\x8D";  // a, e-acute, snake
  EXPECT_EQ(surf_utf8_prev(s, 0), 0);
  EXPECT_EQ(surf_utf8_prev(s, 1), 0);
  EXPECT_EQ(surf_utf8_prev(s, 3), 1);
  EXPECT_EQ(surf_utf8_prev(s, 7), 3);
  EXPECT_EQ(surf_utf8_prev("\x80\x80\x80", 3), 0);  // never below 0
  EXPECT_EQ(surf_utf8_first(nullptr), 0u);
  EXPECT_EQ(surf_utf8_first("\xC3\xA9x"), 0xE9u);
}

// ---------------------------------------------------------------------------
// Line breaking
// ---------------------------------------------------------------------------

struct BreakCase {
  const char* name;
  const char* text;
  int32_t start, wrap;
  // The line is the bytes from start up to end. The following line begins at next, which is -1
  // when the text is finished. Bytes between end and next belong to no line: the newline itself,
  // or further spaces at a break.
  int32_t end, width, next;
};

class SurfBreakLine : public testing::TestWithParam<BreakCase> {};

TEST_P(SurfBreakLine, Splits) {
  const BreakCase& c = GetParam();
  TestFont tf;
  // No case expects -9, so an output the call leaves unwritten fails the test.
  int32_t end = -9, width = -9, next = -9;
  surf_text_break_line(&tf.font, c.text, c.start, c.wrap, &end, &width, &next);
  EXPECT_EQ(end, c.end);
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(next, c.next);
}

// In "ab-cd" at 35, "c" still fits (20 + 5 + 10) but "d" does not, so the line goes back to the
// hyphen and ends at 25. "abcdef" has no such place and is cut where the width runs out. "W" is 40
// wide in a limit of 20 and is taken all the same, because a line without a character would never
// move on through the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SurfBreakLine,
    testing::Values(
        // The space fits, so does "d": the line keeps "abc " at the width of "abc".
        BreakCase{"after_space", "abc def", 0, 45, 4, 30, 4},
        BreakCase{"spaces_at_break_skipped", "abc   def", 0, 35, 4, 30, 6},
        BreakCase{"after_hyphen_counts_it", "ab-cd", 0, 35, 3, 25, 3},
        BreakCase{"inside_a_word", "abcdef", 0, 35, 3, 30, 3},
        BreakCase{"wide_char_alone", "W", 0, 20, 1, 40, -1},
        BreakCase{"wide_char_starts_next_line", "aW", 0, 20, 1, 10, 1},
        BreakCase{"empty", "", 0, 50, 0, 0, -1},
        BreakCase{"newline", "ab\ncd", 0, 0, 2, 20, 3},
        BreakCase{"from_start", "abc def", 4, 0, 7, 30, -1},
        BreakCase{"missing_is_question_mark", "a\xE4\xB8\x80", 0, 0, 4, 17, -1},
        BreakCase{"no_wrap", "abc def ghi", 0, 0, 11, 98, -1}),
    [](const testing::TestParamInfo<BreakCase>& i) { return std::string(i.param.name); });

TEST(SurfBreakLine, MissingQuestionMarkAdvancesNothing) {
  // Without "?" in the font there is no glyph to stand in, so the missing character adds nothing:
  // 10 + 0 + 10.
  TestFont tf(true, false);
  int32_t end, width, next;
  surf_text_break_line(&tf.font, "a\xE4\xB8\x80" "b", 0, 0, &end, &width, &next);
  EXPECT_EQ(width, 20);
}

// ---------------------------------------------------------------------------
// The iterator
// ---------------------------------------------------------------------------

struct Placed {
  uint32_t index;
  int x, y;
  bool operator==(const Placed&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Placed& p) {
  return o << "{" << p.index << ", " << p.x << ", " << p.y << "}";
}

// Runs the iterator to its end and keeps the position of each glyph. The ellipsis of a cut line is
// in the list too, with the index of the first character it replaces.
std::vector<Placed> layout(const surf_font* f, const char* text, int wrap, int align, bool single) {
  surf_text_iter it;
  surf_text_iter_init(&it, f, text, wrap, align, single);
  std::vector<Placed> out;
  surf_glyph_pos p;
  while (surf_text_iter_next(&it, &p)) out.push_back({(uint32_t)p.index, p.x, p.y});
  return out;
}

struct IterCase {
  const char* name;
  const char* text;
  // Alignment works inside the wrap width, so with a wrap of 0 it has no effect.
  int wrap, align;
  // Cuts a line that is wider than wrap and ends it with an ellipsis; with a wrap of 0 nothing is
  // cut.
  bool single;
  std::vector<Placed> want;  // byte index, x, y of every glyph (y is the top: baseline - 8)
};

class SurfTextIter : public testing::TestWithParam<IterCase> {};

TEST_P(SurfTextIter, PlacesGlyphs) {
  const IterCase& c = GetParam();
  TestFont tf;
  EXPECT_EQ(layout(&tf.font, c.text, c.wrap, c.align, c.single), c.want);
}

// A line of 30 in 100 starts at (100 - 30) / 2 = 35 when centred and at 70 when right-aligned. In
// "ab cd" at 25 the space ends at 24 and still gets an entry at x = 20, though it has no pixels;
// "c" would end at 34, so it starts the next line, 10 lower. A newline gets no entry, so the index
// goes from 1 to 3 in "ab\ncd".
INSTANTIATE_TEST_SUITE_P(
    Cases, SurfTextIter,
    testing::Values(
        IterCase{"left", "ab", 100, SURF_ALIGN_LEFT, false, {{0, 0, 0}, {1, 10, 0}}},
        IterCase{"centre_of_30_in_100", "abc", 100, SURF_ALIGN_CENTER, false,
                 {{0, 35, 0}, {1, 45, 0}, {2, 55, 0}}},
        IterCase{"right_of_30_in_100", "abc", 100, SURF_ALIGN_RIGHT, false,
                 {{0, 70, 0}, {1, 80, 0}, {2, 90, 0}}},
        IterCase{"no_wrap_no_alignment", "ab", 0, SURF_ALIGN_RIGHT, false, {{0, 0, 0}, {1, 10, 0}}},
        IterCase{"wrapped_lines", "ab cd", 25, SURF_ALIGN_LEFT, false,
                 {{0, 0, 0}, {1, 10, 0}, {2, 20, 0}, {3, 0, 10}, {4, 10, 10}}},
        // Cut after "abc" (30 + ellipsis 6 fits 45, "d" would not): nothing after it, not
        // even the next line.
        IterCase{"single_line_cut", "abcdefgh\nxy", 45, SURF_ALIGN_LEFT, true,
                 {{0, 0, 0}, {1, 10, 0}, {2, 20, 0}, {3, 30, 0}}},
        IterCase{"single_line_that_fits_goes_on", "ab\ncd", 45, SURF_ALIGN_LEFT, true,
                 {{0, 0, 0}, {1, 10, 0}, {3, 0, 10}, {4, 10, 10}}},
        IterCase{"single_line_without_wrap_is_not_cut", "abcdefgh", 0, SURF_ALIGN_LEFT, true,
                 {{0, 0, 0}, {1, 10, 0}, {2, 20, 0}, {3, 30, 0}, {4, 40, 0}, {5, 50, 0},
                  {6, 60, 0}, {7, 70, 0}}},
        IterCase{"missing_is_question_mark", "a\xE4\xB8\x80" "b", 0, SURF_ALIGN_LEFT, false,
                 {{0, 0, 0}, {1, 10, 0}, {4, 17, 0}}}),
    [](const testing::TestParamInfo<IterCase>& i) { return std::string(i.param.name); });

TEST(SurfTextIter, EllipsisOfTheCutIsTheRealOne) {
  TestFont tf;
  surf_text_iter it;
  surf_text_iter_init(&it, &tf.font, "abcdefgh", 45, SURF_ALIGN_LEFT, true);
  surf_glyph_pos p{};
  uint32_t last = 0;
  while (surf_text_iter_next(&it, &p)) last = p.glyph->code;
  EXPECT_EQ(last, 0x2026u);
}

TEST(SurfTextIter, FaceWithoutEllipsisCutsWithQuestionMark) {
  TestFont tf(false, true);
  surf_text_iter it;
  surf_text_iter_init(&it, &tf.font, "abcdefgh", 45, SURF_ALIGN_LEFT, true);
  surf_glyph_pos p{};
  std::vector<uint32_t> codes;
  while (surf_text_iter_next(&it, &p)) codes.push_back(p.glyph->code);
  // 7 for the "?" mark: "abc" (30) + 7 fits 45, "abcd" would not.
  EXPECT_EQ(codes, (std::vector<uint32_t>{'a', 'b', 'c', '?'}));
}

TEST(SurfTextIter, MissingFontYieldsNothing) {
  surf_text_iter it;
  // A null font is accepted here and leaves an iterator that is finished from the start.
  surf_text_iter_init(&it, nullptr, "abc", 0, 0, false);
  surf_glyph_pos p;
  EXPECT_FALSE(surf_text_iter_next(&it, &p));
}

TEST(SurfTextIter, KerningMovesThePen) {
  TestFont tf;
  // The order of a pair matters: "a" before "v" moves the pen by 10 - 3 = 7, while "v" before "a"
  // is no pair and moves it the full 10.
  surf_kern_pair pairs[] = {{'a', 'v', -3}};
  tf.font.kerns = pairs;
  tf.font.kern_count = 1;
  std::vector<Placed> got = layout(&tf.font, "ava", 0, 0, false);
  EXPECT_EQ(got, (std::vector<Placed>{{0, 0, 0}, {1, 7, 0}, {2, 17, 0}}));
  EXPECT_EQ(surf_text_measure(&tf.font, "ava", 0) & 0xFFFF, 27u);
}

// ---------------------------------------------------------------------------
// Measuring
// ---------------------------------------------------------------------------

struct MeasureCase {
  const char* name;
  const char* text;
  int wrap;
  int width, height;
};

class SurfTextMeasure : public testing::TestWithParam<MeasureCase> {};

TEST_P(SurfTextMeasure, GivesWidestLineAndLines) {
  const MeasureCase& c = GetParam();
  TestFont tf;
  // One number carries both results: the width in the low 16 bits and the height in the high 16.
  uint32_t m = surf_text_measure(&tf.font, c.text, c.wrap);
  EXPECT_EQ((int)(m & 0xFFFF), c.width);
  EXPECT_EQ((int)(m >> 16), c.height);
}

// "abc def" wraps into two lines of 30, since the space at the break is not counted. "ab\ncde\n"
// has three lines, because the final newline opens an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SurfTextMeasure,
    testing::Values(MeasureCase{"empty_is_one_line", "", 0, 0, 10},
                    MeasureCase{"missing_text_is_empty", nullptr, 0, 0, 10},
                    MeasureCase{"wrapped", "abc def", 45, 30, 20},
                    MeasureCase{"newlines", "ab\ncde\n", 0, 30, 30},
                    MeasureCase{"single_line_cut_does_not_apply", "abcdefgh", 0, 80, 10}),
    [](const testing::TestParamInfo<MeasureCase>& i) { return std::string(i.param.name); });

TEST(SurfTextMeasure, MissingFontGivesZero) { EXPECT_EQ(surf_text_measure(nullptr, "abc", 0), 0u); }

// ---------------------------------------------------------------------------
// With the built-in faces
// ---------------------------------------------------------------------------

class SurfTextBuiltin : public Scene {};

TEST_F(SurfTextBuiltin, EmojiInAUi16LineComesFromEmoji16CentredOnTheLine) {
  const surf_font* ui16 = surf_font_by_name("ui16");
  surf_text_iter it;
  surf_text_iter_init(&it, ui16, "a\xF0\x9F\x90\x8D", 0, 0, false);  // "a", snake
  surf_glyph_pos a, snake;
  ASSERT_TRUE(surf_text_iter_next(&it, &a));
  ASSERT_TRUE(surf_text_iter_next(&it, &snake));
  EXPECT_EQ(a.font, ui16);
  EXPECT_EQ(snake.font, surf_font_by_name("emoji16"));
  EXPECT_EQ(snake.index, 1);
  EXPECT_EQ(snake.y, 3);  // (22 - 16) / 2 below the line's top
  EXPECT_EQ(snake.x, surf_font_glyph(ui16, 'a')->adv);
  // The second line's emoji sits one line height lower.
  surf_text_iter_init(&it, ui16, "\n\xF0\x9F\x90\x8D", 0, 0, false);
  // The newline yields no glyph, so the first call already returns the snake.
  ASSERT_TRUE(surf_text_iter_next(&it, &snake));
  EXPECT_EQ(snake.y, 22 + 3);
}

TEST_F(SurfTextBuiltin, Ui16bKerningShortensTheLine) {
  const surf_font* b = surf_font_by_name("ui16b");
  // Looks for a pair whose codes are both below 0x80, because each is stored as a single char
  // below and only ASCII takes one byte in UTF-8.
  uint32_t i = 0;
  while (i < b->kern_count && (b->kerns[i].left >= 0x80 || b->kerns[i].right >= 0x80)) i++;
  // The loop stops at kern_count when no such pair exists, and kerns[i] must not be read then.
  ASSERT_LT(i, b->kern_count);
  const surf_kern_pair& k = b->kerns[i];
  char text[3] = {};
  text[0] = (char)k.left;
  text[1] = (char)k.right;
  int plain = surf_font_glyph(b, k.left)->adv + surf_font_glyph(b, k.right)->adv;
  EXPECT_EQ((int)(surf_text_measure(b, text, 0) & 0xFFFF), plain + k.adj);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Glyph sources and labels
// ---------------------------------------------------------------------------

TEST(SurfGlyphSource, FallbackKeepsItsColoursUnlessItIsA8) {
  TestFont primary, a8_fallback;
  // A struct copy that shares the glyph array of a8_fallback, made before that font gets its own
  // tint. The tints all differ, so each check shows whose was used.
  surf_font argb_fallback = a8_fallback.font;
  argb_fallback.atlas.format = SURF_ARGB8888;
  argb_fallback.atlas.tint = 0x1234;
  a8_fallback.font.atlas.tint = 0x4321;
  surf_image own = primary.font.atlas;
  own.tint = 0xF800;
  surf_image out{};
  EXPECT_EQ(surf_glyph_source(&out, &own, &primary.font, &primary.font), &own);
  EXPECT_EQ(surf_glyph_source(&out, &own, &primary.font, nullptr), &own);
  // The result lives in out, which a later call may overwrite, so e is checked before the next
  // one.
  const surf_image* e = surf_glyph_source(&out, &own, &primary.font, &argb_fallback);
  EXPECT_EQ(e, &out);
  EXPECT_EQ(e->format, SURF_ARGB8888);
  EXPECT_EQ(e->tint, 0x1234);
  const surf_image* a = surf_glyph_source(&out, &own, &primary.font, &a8_fallback.font);
  EXPECT_EQ(a->tint, 0xF800);  // an A8 fallback takes the text colour
}

class SurfLabel : public Scene {
 protected:
  // Labels are given a pointer to this font, so it is a member that outlasts the test body.
  TestFont tf;
};

TEST_F(SurfLabel, SizeFollowsTheText) {
  surf_node* l = surf_label_new(&tf.font, "abc def", 2, 3, 0xFFFF);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(R({l->x, l->y, l->w, l->h}), R({2, 3, 64, 10}));
  surf_label_set_wrap(l, 45);
  // With a wrap the label is as wide as the wrap, 45, and not as its widest line, 30. Two lines
  // make the height 20.
  EXPECT_EQ(R({l->x, l->y, l->w, l->h}), R({2, 3, 45, 20}));
  surf_label_set_single_line(l, true);
  EXPECT_EQ(R({l->x, l->y, l->w, l->h}), R({2, 3, 45, 10}));
  surf_label_set_text(l, nullptr);
  EXPECT_EQ(l->label.text, nullptr);
  EXPECT_EQ(R({l->x, l->y, l->w, l->h}), R({2, 3, 45, 10}));
  EXPECT_EQ(surf_label_new(nullptr, "x", 0, 0, 0), nullptr);
}

TEST_F(SurfLabel, ChangesDamageOnlyWhenSomethingChanges) {
  surf_node* l = surf_label_new(&tf.font, "ab", 10, 10, 0xFFFF);
  surf_node_add(surf_root(), l);
  // Settling and clearing first leaves the list empty, so what follows is damage from the setters
  // themselves.
  settle();
  clear_damage();
  // These four calls set the values a new label already has, so they must not cause a redraw.
  surf_label_set_color(l, 0xFFFF);
  surf_label_set_align(l, SURF_ALIGN_LEFT);
  surf_label_set_wrap(l, 0);
  surf_label_set_single_line(l, false);
  EXPECT_EQ(damage_list(), std::vector<R>{});
  surf_label_set_text(l, "abcd");  // old and new rectangles
  // The old 20 x 10 lies inside the new 40 x 10, so one rectangle covers both.
  EXPECT_EQ(damage_list(), (std::vector<R>{{10, 10, 40, 10}}));
  clear_damage();
  surf_label_set_color(l, 0x07E0);
  EXPECT_EQ(damage_list(), (std::vector<R>{{10, 10, 40, 10}}));
  EXPECT_EQ(l->label.atlas.tint, 0x07E0);
  // Another kind is left alone.
  surf_node* r = surf_rect_new(0, 0, 4, 4, 7);
  surf_label_set_text(r, "x");
  surf_label_set_color(r, 1);
  EXPECT_EQ(r->rect.color, 7);
}

TEST_F(SurfLabel, EmojiKeepsItsColoursInATintedLabel) {
  surf_deinit();
  surf_memdisplay_close();
  open(40, 24, 0x0000, 16);
  surf_node* l = surf_label_new(surf_font_by_name("ui16"), "\xF0\x9F\x9F\xA9", 0, 0, 0xFFFF);  // green square
  surf_node_add(surf_root(), l);
  surf_render();
  uint16_t p = px(8, 3 + 8);  // the middle of the square, 3 pixels below the line's top
  // 0xFFFF is the label's colour, which the pixel would show if the tint replaced the emoji's own
  // colours.
  EXPECT_NE(p, 0xFFFF);
  // The pixel is RGB565: green is the middle 6 bits, up to 63, and red the top 5, up to 31.
  EXPECT_GT((p >> 5) & 63, 20);  // green
  EXPECT_LT(p >> 11, 16);        // not red
}

}  // namespace
