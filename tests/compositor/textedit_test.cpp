// Text input and text area: editing, the caret and selection, hit testing,
// automatic scrolling, the key table and drawing.
#include <string>
#include <vector>

#include "scene_fixture.h"
#include "text/text.h"
#include "text_fixture.h"
#include "text/textedit.h"

namespace {

// The hand-made font: letters advance 10, space 4, "-" 5; lines 10 apart.
class SurfEdit : public Scene {
 protected:
  // Edit nodes keep a pointer to this font, as caret_reference shows by reading n->edit.font, so
  // it belongs to the fixture and not to the helper that makes the node.
  TestFont tf;
  // The node is returned outside the tree. Editing, caret and scroll calls work on it that way; a
  // test that looks at pixels or damage adds it to the root itself.
  surf_node* input(int width = 100) {
    surf_node* n = surf_textinput_new(&tf.font, 0, 0, width, 0xFFFF);
    EXPECT_NE(n, nullptr);
    return n;
  }
  // Setting the text leaves the caret at its end, so an area with more lines than rows comes back
  // already scrolled to the bottom.
  surf_node* area(int width, int rows, const char* text) {
    surf_node* n = surf_textarea_new(&tf.font, 0, 0, width, rows, 0xFFFF);
    EXPECT_NE(n, nullptr);
    surf_edit_set_text(n, text);
    return n;
  }
  // Packs both coordinates into one value so that a single comparison checks them, and a failure
  // prints the pair.
  static std::pair<int, int> caret_xy(const surf_node* n, int index) {
    int32_t x, y;
    surf_edit_caret_pos(n, index, &x, &y);
    return {x, y};
  }
};

TEST_F(SurfEdit, ConstructorsRefuseWhatCannotShow) {
  EXPECT_EQ(surf_textinput_new(nullptr, 0, 0, 10, 0), nullptr);
  EXPECT_EQ(surf_textinput_new(&tf.font, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(surf_textarea_new(&tf.font, 0, 0, 10, 0, 0), nullptr);
  surf_node* a = surf_textarea_new(&tf.font, 3, 4, 50, 3, 0);
  ASSERT_NE(a, nullptr);
  // Three rows of the 10 pixel line height. An area derives its height from the row count, an
  // input from one line.
  EXPECT_EQ(a->h, 30);
  EXPECT_EQ(surf_edit_rows(a), 3);
  EXPECT_TRUE(a->flags & SURF_KEEP_DRAGS);
  surf_node* i = input();
  EXPECT_EQ(i->h, 10);
  EXPECT_EQ(i->edit.text, nullptr);  // no buffer until the first text
  EXPECT_STREQ(surf_edit_text(i), "");
}

TEST_F(SurfEdit, TypingCreatesTheBufferAndTheCaretFollows) {
  surf_node* n = input();
  surf_edit_insert(n, "ab");
  ASSERT_NE(n->edit.text, nullptr);
  EXPECT_STREQ(surf_edit_text(n), "ab");
  EXPECT_EQ(surf_edit_caret(n), 2);
  surf_edit_set_caret(n, 1, false);
  // Three bytes go in at index 1, between "a" and "b", so the caret ends at 1 + 3 = 4, behind the
  // inserted text and not at the end of the string.
  surf_edit_insert(n, "XYZ");
  EXPECT_STREQ(surf_edit_text(n), "aXYZb");
  EXPECT_EQ(surf_edit_caret(n), 4);
  // The length must stay below the capacity, not just reach it, because the text is read as a C
  // string and its terminating zero needs a byte too.
  EXPECT_LT(n->edit.length, n->edit.capacity);
  // A selection is replaced by what is typed.
  surf_edit_set_caret(n, 0, false);
  // The last argument extends the selection: the anchor stays at 0 while the caret goes to 3,
  // which selects "aXY". Typing "-" then leaves "-Zb" with caret and anchor both at 1.
  surf_edit_set_caret(n, 3, true);
  surf_edit_insert(n, "-");
  EXPECT_STREQ(surf_edit_text(n), "-Zb");
  EXPECT_EQ(surf_edit_caret(n), 1);
  EXPECT_EQ(surf_edit_anchor(n), 1);
}

// Caret and anchor are byte offsets into the UTF-8 text, so a four-byte character moves them by 4.
// Equal values mean that nothing is selected.
struct EraseCase {
  const char* name;
  const char* text;
  int caret, anchor;
  bool backward;
  const char* want;
  int want_caret;
};

class SurfEditErase : public SurfEdit, public testing::WithParamInterface<EraseCase> {};

TEST_P(SurfEditErase, RemovesWholeCharacters) {
  const EraseCase& c = GetParam();
  surf_node* n = input();
  surf_edit_set_text(n, c.text);
  // The anchor has to be placed first. A call without extending sets both ends, so doing this
  // second would throw the selection away.
  surf_edit_set_caret(n, c.anchor, false);
  surf_edit_set_caret(n, c.caret, true);
  if (c.backward) surf_edit_backspace(n);
  else surf_edit_delete(n);
  EXPECT_STREQ(surf_edit_text(n), c.want);
  EXPECT_EQ(surf_edit_caret(n), c.want_caret);
  // Erasing also collapses the selection. An anchor left behind could lie past the end of the
  // shortened text.
  EXPECT_EQ(surf_edit_anchor(n), c.want_caret);
}

// Strings such as "\x8D" "b" are split because "b" is a hex digit and would otherwise be read as
// part of the escape. In backspace_four_byte the caret goes from 5 back to 1, across all four
// bytes of one character. The two selection cases use opposite caret and anchor orders and must
// give the same "aef" with the caret at the lower end, 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SurfEditErase,
    testing::Values(EraseCase{"backspace_ascii", "abc", 3, 3, true, "ab", 2},
                    EraseCase{"backspace_two_byte", "a\xC3\xA9", 3, 3, true, "a", 1},
                    EraseCase{"backspace_four_byte", "a\xF0\x9F\x90\x8D" "b", 5, 5, true, "ab", 1},
                    EraseCase{"backspace_at_start", "abc", 0, 0, true, "abc", 0},
                    EraseCase{"delete_four_byte", "a\xF0\x9F\x90\x8D" "b", 1, 1, false, "ab", 1},
                    EraseCase{"delete_at_end", "abc", 3, 3, false, "abc", 3},
                    EraseCase{"backspace_selection", "abcdef", 1, 4, true, "aef", 1},
                    EraseCase{"delete_selection_backwards", "abcdef", 4, 1, false, "aef", 1}),
    [](const testing::TestParamInfo<EraseCase>& i) { return std::string(i.param.name); });

TEST_F(SurfEdit, MoveStepsByCharactersAndStopsAtTheEnds) {
  surf_node* n = input();
  surf_edit_set_text(n, "a\xC3\xA9\xF0\x9F\x90\x8D" "b");  // a, e-acute, snake, b: bytes 0 1 3 7 8
  // The caret starts at the end, byte 8. One step back passes "b" to byte 7, the second passes the
  // four-byte character to byte 3.
  surf_edit_move(n, -2, false);
  EXPECT_EQ(surf_edit_caret(n), 3);
  // A count far beyond the text stops at the start. Because this move extends, the anchor stays at
  // 3 where the previous move left it.
  surf_edit_move(n, -99999, true);
  EXPECT_EQ(surf_edit_caret(n), 0);
  EXPECT_EQ(surf_edit_anchor(n), 3);
  surf_edit_move(n, 99999, false);
  EXPECT_EQ(surf_edit_caret(n), 8);
  // Indexes outside the text are clamped: 500 becomes the length, 8, and -5 becomes 0.
  surf_edit_set_caret(n, 500, false);
  EXPECT_EQ(surf_edit_caret(n), 8);
  surf_edit_set_caret(n, -5, false);
  EXPECT_EQ(surf_edit_caret(n), 0);
}

TEST_F(SurfEdit, FailedGrowthInsertsNothing) {
  surf_node* n = input();
  surf_node_add(surf_root(), n);
  surf_edit_set_text(n, "abcd");
  surf_edit_set_caret(n, 1, false);
  surf_edit_set_caret(n, 3, true);
  settle();
  clear_damage();
  // With 0 the next allocation fails, and -1 below turns failures off again. The switch is held
  // just around the call under test, so that no other allocation is hit.
  surf_mem_fail_after(0);
  surf_edit_insert(n, "xyz");
  surf_mem_fail_after(-1);
  EXPECT_STREQ(surf_edit_text(n), "ad");  // the selection went before the growth failed
  EXPECT_EQ(damage_list(), std::vector<R>{});
  surf_mem_fail_after(0);
  // Replacing the whole text under the same failure must keep the old string, so the new buffer
  // has to be secured before the old contents are given up.
  surf_edit_set_text(n, "other");
  surf_mem_fail_after(-1);
  EXPECT_STREQ(surf_edit_text(n), "ad");
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

struct CaretCase {
  // The width decides where lines wrap, and index is a byte offset. The expected x and y are
  // pixels from the top left of the text.
  const char* name;
  const char* text;
  int width;
  int index;
  int x, y;
};

class SurfEditCaret : public SurfEdit, public testing::WithParamInterface<CaretCase> {};

TEST_P(SurfEditCaret, SitsAtThePen) {
  const CaretCase& c = GetParam();
  // Five rows hold the longest case, which has four lines, so no case scrolls and the coordinates
  // can be compared directly.
  surf_node* n = area(c.width, 5, c.text);
  EXPECT_EQ(caret_xy(n, c.index), std::make_pair(c.x, c.y));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SurfEditCaret,
    testing::Values(CaretCase{"empty", "", 50, 0, 0, 0}, CaretCase{"start", "ab cd", 25, 0, 0, 0},
                    CaretCase{"at_the_space", "ab cd", 25, 2, 20, 0},
                    CaretCase{"wrapped_word", "ab cd", 25, 3, 0, 10},
                    CaretCase{"end", "ab cd", 25, 5, 20, 10},
                    CaretCase{"end_of_first_line", "ab\ncd", 50, 2, 20, 0},
                    CaretCase{"after_trailing_newline", "ab\n", 50, 3, 0, 10},
                    // Each empty line counts: the caret is on the third line, not the second.
                    CaretCase{"after_two_newlines", "a\n\n", 50, 3, 0, 20},
                    CaretCase{"on_an_empty_line", "a\n\n\nb", 50, 3, 0, 20}),
    [](const testing::TestParamInfo<CaretCase>& i) { return std::string(i.param.name); });

struct PointCase {
  const char* name;
  const char* text;
  int x, y;
  int index;
};

class SurfEditHit : public SurfEdit, public testing::WithParamInterface<PointCase> {};

TEST_P(SurfEditHit, FindsTheNearestIndex) {
  const PointCase& c = GetParam();
  // The node is at 0, 0 and five rows are enough to avoid scrolling, so the point needs no
  // correction for position or offset.
  surf_node* n = area(50, 5, c.text);
  EXPECT_EQ(surf_edit_index_from_point(n, c.x, c.y), c.index);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SurfEditHit,
    testing::Values(PointCase{"left_half", "ab\ncd", 4, 0, 0}, PointCase{"right_half", "ab\ncd", 6, 0, 1},
                    PointCase{"past_line_end", "ab\ncd", 99, 2, 2},
                    PointCase{"second_line", "ab\ncd", 0, 15, 3},
                    PointCase{"second_line_end", "ab\ncd", 99, 15, 5},
                    PointCase{"below_everything", "ab\ncd", 5, 90, 5},
                    PointCase{"above_everything", "ab\ncd", 15, -5, 0},
                    // A point on an empty line goes to the start of that line.
                    PointCase{"empty_line", "a\n\nb", 30, 15, 2},
                    PointCase{"trailing_empty_line", "a\n\n", 30, 15, 2}),
    [](const testing::TestParamInfo<PointCase>& i) { return std::string(i.param.name); });

TEST_F(SurfEdit, MovingByLinesKeepsTheColumn) {
  // The lines start at bytes 0, 5, 8 and 9, and the text ends at byte 13.
  surf_node* n = area(50, 5, "abcd\nab\n\nabcd");
  surf_edit_set_caret(n, 3, false);  // x 30 on line 0
  surf_edit_move_line(n, 1, false);
  EXPECT_EQ(surf_edit_caret(n), 7);  // line 1 is shorter: its end
  surf_edit_move_line(n, 1, false);
  EXPECT_EQ(surf_edit_caret(n), 8);  // the empty line
  // Index 9 is the start of the last line, not 12 below the first caret. The column comes from
  // where the caret is now, x 0 on the empty line, and the earlier x 30 is not remembered.
  surf_edit_move_line(n, 1, true);
  EXPECT_EQ(surf_edit_caret(n), 9);
  EXPECT_EQ(surf_edit_anchor(n), 8);
  surf_edit_set_caret(n, 12, false);
  surf_edit_move_line(n, 1, false);  // down from the last line: the end
  EXPECT_EQ(surf_edit_caret(n), 13);
  surf_edit_set_caret(n, 2, false);
  surf_edit_move_line(n, -1, false);  // up from the first line: the start
  EXPECT_EQ(surf_edit_caret(n), 0);
}

TEST_F(SurfEdit, InputScrollsToKeepTheCaretInside) {
  // The scene is shut down before the display it draws on is closed. Open then starts a small
  // screen whose background colour differs from black, so that the pixel beside the caret can be
  // recognised.
  surf_deinit();
  surf_memdisplay_close();
  open(200, 40, 0x10A3, 16);
  surf_node* n = input(100);
  surf_edit_set_text(n, "aaaaaaaaaaaaaaa");  // 150 pixels
  // The text is wider than the field, so the input scrolls until the caret at its end is inside,
  // leaving 4 pixels to the right edge.
  EXPECT_EQ(surf_edit_scroll_x(n), 54);       // caret drawn at 150 - 54 = 96
  surf_edit_set_focus(n, true);
  surf_node_add(surf_root(), n);
  surf_render();
  // The text ends at x 96, so a white pixel there can come only from the caret. The background at
  // 98 shows that the caret is no wider than two pixels.
  EXPECT_EQ(px(96, 5), 0xFFFF);
  EXPECT_EQ(px(98, 5), 0x10A3);
  surf_edit_set_caret(n, 0, false);
  EXPECT_EQ(surf_edit_scroll_x(n), 0);
  // With no scroll left, x 26 is past the middle of the third letter, which covers 20 to 30, so
  // the nearest index is the one after it.
  EXPECT_EQ(surf_edit_index_from_x(n, 26), 3);
}

TEST_F(SurfEdit, AreaScrollsByLines) {
  surf_node* n = area(50, 2, "a\nb\nc\nd\ne");
  EXPECT_EQ(surf_edit_lines(n), 5);
  EXPECT_EQ(surf_edit_scroll_y(n), 30);  // caret on line 4: 40 + 10 - 20
  // Index 2 is "b" at y 10, above the visible part that begins at 30. The view moves up just far
  // enough to make that line its first row.
  surf_edit_set_caret(n, 2, false);       // line 1
  EXPECT_EQ(surf_edit_scroll_y(n), 10);
  // Five lines are 50 pixels high and 20 are visible, so the offset is kept between 0 and 30.
  surf_edit_set_scroll_y(n, 99);
  EXPECT_EQ(surf_edit_scroll_y(n), 30);
  surf_edit_set_scroll_y(n, -4);
  EXPECT_EQ(surf_edit_scroll_y(n), 0);
  EXPECT_EQ(surf_edit_index_from_point(n, 0, 5), 0);
  surf_edit_set_scroll_y(n, 20);
  EXPECT_EQ(surf_edit_index_from_point(n, 0, 5), 4);  // the point is on line 2 now
}

TEST_F(SurfEdit, MaskStandsForEveryCharacter) {
  surf_node* n = input(100);
  surf_edit_set_text(n, "abc");
  EXPECT_EQ(surf_edit_text_width(n, 3), 30);
  EXPECT_EQ(surf_edit_index_from_x(n, 7), 1);
  // A mask changes the measuring as well as the drawing: three characters of 5 pixels instead of
  // 10 make 15. The second one spans 5 to 10 and x 7 already counts as its right half, which gives
  // index 2. The stored text stays as it was.
  surf_edit_set_mask(n, '-');
  EXPECT_EQ(surf_edit_mask(n), '-');
  EXPECT_EQ(surf_edit_text_width(n, 3), 15);
  EXPECT_EQ(surf_edit_index_from_x(n, 7), 2);
  EXPECT_STREQ(surf_edit_text(n), "abc");
}

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

struct KeyCase {
  // Here used is the expected return value of surf_edit_key. A false result means that the key was
  // not handled, and the rows with it expect the same text, caret and anchor as before.
  const char* name;
  bool area;
  int code;
  bool shift;
  const char* text;
  bool used;
  const char* want;
  int caret, anchor;
};

class SurfEditKey : public SurfEdit, public testing::WithParamInterface<KeyCase> {};

TEST_P(SurfEditKey, AppliesTheTable) {
  const KeyCase& c = GetParam();
  surf_node* n = c.area ? area(50, 3, "ab\ncd") : input();
  // The input gets the same two-line string as the area. It keeps the newline as an ordinary byte,
  // so one set of offsets serves both kinds of field.
  if (!c.area) surf_edit_set_text(n, "ab\ncd");
  surf_edit_set_caret(n, 4, false);  // between "c" and "d"
  EXPECT_EQ(surf_edit_key(n, c.code, c.shift, c.text), c.used);
  EXPECT_STREQ(surf_edit_text(n), c.want);
  EXPECT_EQ(surf_edit_caret(n), c.caret);
  EXPECT_EQ(surf_edit_anchor(n), c.anchor);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SurfEditKey,
    testing::Values(
        KeyCase{"text", false, SURF_KEY_TEXT, false, "x", true, "ab\ncxd", 5, 5},
        KeyCase{"lone_tab_unused", false, SURF_KEY_TEXT, false, "\t", false, "ab\ncd", 4, 4},
        KeyCase{"left", false, SURF_KEY_LEFT, false, "", true, "ab\ncd", 3, 3},
        KeyCase{"shift_right", false, SURF_KEY_RIGHT, true, "", true, "ab\ncd", 5, 4},
        KeyCase{"up_in_input_unused", false, SURF_KEY_UP, false, "", false, "ab\ncd", 4, 4},
        KeyCase{"down_in_input_unused", false, SURF_KEY_DOWN, false, "", false, "ab\ncd", 4, 4},
        KeyCase{"up_in_area", true, SURF_KEY_UP, false, "", true, "ab\ncd", 1, 1},
        KeyCase{"shift_down_in_area", true, SURF_KEY_DOWN, true, "", true, "ab\ncd", 5, 4},
        KeyCase{"home", false, SURF_KEY_HOME, false, "", true, "ab\ncd", 0, 0},
        KeyCase{"shift_end", false, SURF_KEY_END, true, "", true, "ab\ncd", 5, 4},
        KeyCase{"backspace", false, SURF_KEY_BACKSPACE, false, "", true, "ab\nd", 3, 3},
        KeyCase{"delete", false, SURF_KEY_DELETE, false, "", true, "ab\nc", 4, 4},
        KeyCase{"enter_in_input_unused", false, SURF_KEY_ENTER, false, "", false, "ab\ncd", 4, 4},
        KeyCase{"enter_in_area", true, SURF_KEY_ENTER, false, "", true, "ab\nc\nd", 5, 5},
        KeyCase{"page_up_unused", true, SURF_KEY_PGUP, false, "", false, "ab\ncd", 4, 4},
        KeyCase{"escape_unused", true, SURF_KEY_ESC, false, "", false, "ab\ncd", 4, 4}),
    [](const testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

class SurfEditDraw : public Scene {};

TEST_F(SurfEditDraw, SelectionTextAndCaret) {
  surf_deinit();
  surf_memdisplay_close();
  open(120, 60, 0x0000, 16);
  const surf_font* ui12 = surf_font_by_name("ui12");
  // The fields must not overlap or they would hide each other in the picture: this one ends at x
  // 58, the masked one begins at 62, and the area starts lower at y 22.
  surf_node* in = surf_textinput_new(ui12, 4, 2, 54, 0xFFFF);
  surf_edit_set_text(in, "select me \xF0\x9F\x90\x8D");
  surf_edit_set_caret(in, 0, false);
  // Selects the six bytes of "select", with the caret at the right edge of the selection.
  surf_edit_set_caret(in, 6, true);
  surf_edit_set_focus(in, true);
  surf_node* ar = surf_textarea_new(ui12, 4, 22, 110, 2, 0xFFE0);
  surf_edit_set_text(ar, "two lines\nof text and a third");
  surf_edit_set_focus(ar, true);
  surf_node* pw = surf_textinput_new(ui12, 62, 2, 50, 0x07FF);
  surf_edit_set_text(pw, "secret");
  surf_edit_set_mask(pw, '*');
  surf_node_add(surf_root(), in);
  surf_node_add(surf_root(), ar);
  surf_node_add(surf_root(), pw);
  surf_render();
  surf_memdisplay* mem = surf_memdisplay_get();
  // The stride is passed along with the visible size because a row in memory may be longer than
  // the 120 pixels shown.
  EXPECT_TRUE(matches_golden("edit_fields", mem->fb.px, 120, 60, mem->fb.stride));
}

}  // namespace

namespace {

// The caret placement as the layout gives it, glyph by glyph from the start
// of the text (no lines skipped): the reference for the fast walk.
std::pair<int, int> caret_reference(const surf_node* n, int index) {
  const surf_font* f = n->edit.font;
  const char* s = surf_edit_text(n);
  surf_text_iter it;
  // A width of 0 turns wrapping off, which is what an input needs. An area wraps at its own width.
  surf_text_iter_init(&it, f, s, n->edit.rows > 0 ? n->w : 0, SURF_ALIGN_LEFT, false);
  surf_glyph_pos p;
  int x = 0, y = 0;
  while (surf_text_iter_next(&it, &p)) {
    // Glyphs come in text order. A greater index means that the wanted byte has no glyph of its
    // own, as with a newline, so the position after the previous glyph is used.
    if (p.index > index) break;
    // The iterator's pen is on the baseline, while a caret position is the top of the line.
    y = it.pen_y - f->ascent;
    // The glyph position includes the bitmap's own left offset. Taking that off gives the pen
    // position, where the caret belongs.
    if (p.index == index) return {p.x - p.glyph->xoff, y};
    x = it.pen_x;
  }
  // After a newline there may be no glyph on the line to take a position from, so the lines before
  // the index are counted instead. For "a\n\n" and index 3, the starts run 0, 2, 3: two lines
  // passed, which gives y 20.
  if (index > 0 && s[index - 1] == '\n') {
    int lines = 0, start = 0;
    while (start < index) {
      int32_t end, width, next;
      surf_text_break_line(f, s, start, n->edit.rows > 0 ? n->w : 0, &end, &width, &next);
      start = next;
      lines++;
    }
    return {0, lines * surf_font_line_height(f)};
  }
  // Reached at the end of the text or at a byte without a glyph: the caret sits behind the last
  // glyph before it, or at 0, 0 when there was none.
  return {x, y};
}

TEST_F(SurfEdit, CaretOfEveryIndexMatchesTheFullLayout) {
  // Width 45 forces wrapping, and the text adds an empty line, double spaces and trailing spaces,
  // where a walk that skips lines is most likely to differ. It is plain ASCII, so each byte offset
  // is a valid caret index, including the one at the very end.
  surf_node* n = area(45, 4, "one two three-four five\n\nsix  seven\neight nine ten eleven twelve  \nend");
  for (int i = 0; i <= surf_edit_length(n); i++) EXPECT_EQ(caret_xy(n, i), caret_reference(n, i)) << i;
}

}  // namespace

namespace {

// Keys as the display queues them: each popped event applied to the field.
TEST_F(SurfEdit, EventsFromTheKeyQueueEditTheField) {
  surf_node* n = area(50, 3, "");
  // The queue is shared state outside the node, so leftovers from earlier tests have to go before
  // the expected results can be counted.
  surf_key_reset();
  const surf_key_event keys[] = {
      surf_key_make(SURF_KEY_TEXT, false, false, "h\xC3\xA9"), surf_key_make(SURF_KEY_ENTER, false, false, ""),
      surf_key_make(SURF_KEY_TEXT, false, false, "\xF0\x9F\x90\x8D"), surf_key_make(SURF_KEY_UP, true, false, ""),
      surf_key_make(SURF_KEY_BACKSPACE, false, false, ""), surf_key_make(SURF_KEY_TEXT, false, false, "\t"),
      surf_key_make(SURF_KEY_ESC, false, false, "")};
  // The whole sequence is queued before anything is applied, so the result also depends on events
  // coming out in the order they went in.
  for (const surf_key_event& k : keys) surf_key_push(&k);
  std::vector<bool> used;
  surf_key_event e;
  while (surf_key_pop(&e)) used.push_back(surf_edit_key_event(n, &e));
  // The text is 8 bytes long before the up key: 3 for the first event, 1 for the newline, 4 for
  // the emoji. Up moves the caret to index 1 with the anchor at 8, and backspace removes those
  // seven bytes. The tab and escape at the end are not used.
  EXPECT_EQ(used, (std::vector<bool>{true, true, true, true, true, false, false}));
  // Up with shift selected from the snake's end back to line 0; backspace took the selection.
  EXPECT_STREQ(surf_edit_text(n), "h");
  // A missing event counts as not used.
  EXPECT_FALSE(surf_edit_key_event(n, nullptr));
}

}  // namespace
