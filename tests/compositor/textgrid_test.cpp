// The text grid: cells, rows, wide glyphs, scrolling with scrollback, the
// view and its drag, damage, and the two drawing paths.
#include <string>
#include <vector>

#include "scene_fixture.h"
#include "text/text.h"
#include "text_fixture.h"
#include "text/textgrid.h"
#include "motion/touch.h"

namespace {

// One character, U+1F40D, stored as four UTF-8 bytes. It fills two cells in the grid.
const char* kSnake = "\xF0\x9F\x90\x8D";

class SurfGrid : public Scene {
 protected:
  static constexpr uint16_t FG = 0xFFFF, BG = 0x0010;
  // Set in SetUp once the library is running. A test that shuts the library down and reopens it
  // looks the font up again.
  const surf_font* mono = nullptr;

  // Replaces the base fixture's set-up instead of extending it, so this display and configuration
  // are the ones the tests run with. The pixel checks below rely on rows of 320 pixels.
  void SetUp() override {
    surf_display_ops* ops = surf_memdisplay_open(320, 240);
    surf_config cfg{64, 0x0000};
    ASSERT_TRUE(surf_init(ops, 320, 240, &cfg));
    mono = surf_font_by_name("mono16");
  }
  // A grid of mono16 cells (10 x 19) on screen at (x, y).
  surf_node* grid(int cols, int rows, int x = 0, int y = 0, surf_node* parent = nullptr) {
    // The constructor takes no position, so the grid is moved before it joins the tree. With a
    // parent given, x and y are relative to that parent.
    surf_node* g = surf_grid_new(mono, cols, rows, FG, BG);
    EXPECT_NE(g, nullptr);
    surf_node_move(g, x, y);
    surf_node_add(parent ? parent : surf_root(), g);
    return g;
  }
  // Cells come through surf_grid_cell_at, so the result follows the view and shows history rows
  // when the view is scrolled back. Any code above ASCII becomes one "*", which keeps one
  // character per cell, and the second half of a wide glyph reads as a space.
  static std::string row_text(const surf_node* g, int row) {
    std::string s;
    for (int c = 0; c < g->grid.cols; c++) {
      uint32_t cp = surf_grid_cell_at(g, c, row)->code;
      s += cp < 0x80 ? (char)cp : '*';
    }
    return s;
  }
  // Returns a copy, because the next render writes into the same buffer. It treats the rows as
  // lying one after another without a gap.
  static std::vector<uint16_t> screen() {
    surf_memdisplay* m = surf_memdisplay_get();
    return std::vector<uint16_t>(m->fb.px, m->fb.px + m->fb.w * m->fb.h);
  }
};

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

TEST_F(SurfGrid, NewGridIsBlankInTheDefaultColours) {
  surf_node* g = surf_grid_new(mono, 4, 3, FG, BG);
  ASSERT_NE(g, nullptr);
  // Both sizes share one value: the width, 10, in the low 16 bits and the height, 19, in the high
  // ones. Four columns and three rows then make 40 by 57 pixels.
  EXPECT_EQ(surf_grid_cell_size(g), 10u | 19u << 16);
  EXPECT_EQ(g->w, 40);
  EXPECT_EQ(g->h, 57);
  // Without scrollback the ring holds just the visible rows.
  EXPECT_EQ(g->grid.capacity, 3);
  const surf_grid_cell* c = surf_grid_cell_at(g, 3, 2);
  EXPECT_EQ(c->code, (uint32_t)' ');
  EXPECT_EQ(c->fg, FG);
  EXPECT_EQ(c->bg, BG);
  EXPECT_EQ(surf_grid_cell_at(g, 4, 0), nullptr);
}

struct NewCase {
  const char* name;
  int cols, rows;
  int font;  // 0 mono16, 1 none, 2 no "M" and no "?", 3 "M" of advance 0, 4 no line height
  bool made;
};

class SurfGridNew : public SurfGrid, public testing::WithParamInterface<NewCase> {};

TEST_P(SurfGridNew, RefusesWhatCannotMakeCells) {
  const NewCase& c = GetParam();
  // Each case gets its own font, so the damage done to it below cannot reach another case.
  TestFont tf(true, c.font != 2);
  if (c.font == 2) {
    for (surf_glyph& g : tf.glyphs)
      if (g.code == 'M') g.code = 'N';  // keeps the order: 'N' is still free
  }
  if (c.font == 3)
    for (surf_glyph& g : tf.glyphs)
      if (g.code == 'M') g.adv = 0;
  if (c.font == 4) tf.font.ascent = 2;  // 2 - (-2) ... plus a gap that cancels it
  if (c.font == 4) tf.font.gap = -4;
  const surf_font* f = c.font == 0 ? mono : c.font == 1 ? nullptr : &tf.font;
  int32_t free_before = 0;
  // The free list is counted before and after to show that a refusal at any stage gives back a
  // node it may already have taken.
  for (surf_node* n = SURF.free_head; n; n = n->next) free_before++;
  surf_node* g = surf_grid_new(f, c.cols, c.rows, FG, BG);
  EXPECT_EQ(g != nullptr, c.made);
  int32_t free_after = 0;
  for (surf_node* n = SURF.free_head; n; n = n->next) free_after++;
  EXPECT_EQ(free_after, free_before - (c.made ? 1 : 0));  // no node left behind
}

// At 10 by 19 pixels a cell, 5000 columns are 50000 pixels wide and 2000 rows are 38000 high. Both
// exceed 32767, the largest signed 16-bit value, and would not survive being stored in such a
// field.
INSTANTIATE_TEST_SUITE_P(
    Cases, SurfGridNew,
    testing::Values(NewCase{"made", 2, 2, 0, true}, NewCase{"no_columns", 0, 2, 0, false},
                    NewCase{"negative_rows", 2, -1, 0, false}, NewCase{"no_font", 2, 2, 1, false},
                    NewCase{"font_without_m", 2, 2, 2, false},
                    NewCase{"m_of_no_width", 2, 2, 3, false},
                    NewCase{"no_line_height", 2, 2, 4, false},
                    NewCase{"wider_than_16_bits", 5000, 2, 0, false},
                    NewCase{"taller_than_16_bits", 2, 2000, 0, false}),
    [](const testing::TestParamInfo<NewCase>& i) { return std::string(i.param.name); });

TEST_F(SurfGrid, CellArrayThatCannotBeAllocatedReleasesTheNode) {
  // The node itself comes from the fixed pool, so the first allocation that can fail is the one
  // for the cells, at a point where the node is already taken.
  surf_mem_fail_after(0);
  EXPECT_EQ(surf_grid_new(mono, 2, 2, FG, BG), nullptr);
  surf_mem_fail_after(-1);
  // This test made no other node, so the slot that was taken and returned must again be the first
  // free one.
  EXPECT_EQ(SURF.free_head, &SURF.pool[1]);  // the slot went back
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

TEST_F(SurfGrid, RowWithAnEmojiTakesTwoCells) {
  surf_node* g = grid(6, 2);
  // The emoji takes column 1 and leaves a blank in column 2, so "b" lands in column 3. Five cells
  // are used and the sixth is filled with a blank.
  surf_grid_set_row(g, 0, (std::string("a") + kSnake + "bc").c_str());
  EXPECT_EQ(row_text(g, 0), "a* bc ");
  EXPECT_EQ(surf_grid_cell_at(g, 1, 0)->code, 0x1F40Du);
  // A wide glyph in the last column has no room for its second half.
  surf_grid_set_row(g, 1, (std::string("abcde") + kSnake).c_str());
  EXPECT_EQ(row_text(g, 1), "abcde*");
}

TEST_F(SurfGrid, UnchangedRowDamagesNothing) {
  surf_node* g = grid(8, 2);
  surf_grid_set_row(g, 1, "hello");
  settle();
  clear_damage();
  surf_grid_set_row(g, 1, "hello");
  EXPECT_EQ(damage_list(), std::vector<R>{});
  // A blank cell whose only difference is its foreground is left alone.
  surf_grid_set_cell(g, 7, 1, ' ', 0x1234, BG);
  clear_damage();
  surf_grid_set_row(g, 1, "hello");
  EXPECT_EQ(damage_list(), std::vector<R>{});
  EXPECT_EQ(surf_grid_cell_at(g, 7, 1)->fg, 0x1234);
}

TEST_F(SurfGrid, RowDamagesOnlyItsChangedSpan) {
  surf_node* g = grid(8, 2, 10, 20);
  surf_grid_set_row(g, 1, "hello");
  clear_damage();
  // "help" is shorter than "hello": "p" replaces "l" in column 3, and padding removes the "o" in
  // column 4. The pixel rows 39 to 58 become 38 to 58 after rounding.
  surf_grid_set_row(g, 1, "help");  // columns 3 and 4 change
  // Cells 3..4 of row 1: x 10 + 30, width 20, y 20 + 19; rounded to even edges.
  EXPECT_EQ(damage_list(), (std::vector<R>{{40, 38, 20, 20}}));
}

TEST_F(SurfGrid, DamageWidensForAWideGlyphAtTheBlockEnd) {
  surf_node* g = grid(6, 1);
  // The glyph starts in column 2 and reaches into column 3. Damaging three cells from column 0
  // therefore has to cover four, 40 pixels, or the right half would be left stale.
  surf_grid_set_cell(g, 2, 0, 0x1F40D, FG, BG);
  clear_damage();
  surf_grid_damage_cells(g, 0, 0, 3, 1);
  EXPECT_EQ(damage_list(), (std::vector<R>{{0, 0, 40, 20}}));
  clear_damage();
  // The third and fourth numbers are counts, so this asks for columns 4 to 8. The grid ends after
  // column 5, which leaves two cells, 20 pixels.
  surf_grid_damage_cells(g, 4, 0, 5, 1);  // past the right edge: cut there
  EXPECT_EQ(damage_list(), (std::vector<R>{{40, 0, 20, 20}}));
}

TEST_F(SurfGrid, DamageOfCellsInsideAGroupLandsOnScreen) {
  surf_node* parent = surf_group_new(50, 40);
  surf_node_add(surf_root(), parent);
  surf_node* g = grid(4, 2, 6, 0, parent);
  clear_damage();
  surf_grid_set_cell(g, 1, 1, 'x', FG, BG);
  // The offsets add up through the parents: x is 50 + 6 + 10 = 66 and y is 40 + 0 + 19 = 59. The
  // rows 59 to 78 are then widened to the even edge 58.
  EXPECT_EQ(damage_list(), (std::vector<R>{{66, 58, 10, 20}}));
}

TEST_F(SurfGrid, SetColorsReplacesEachDefaultOnItsOwn) {
  surf_node* g = grid(3, 1);
  surf_grid_set_cell(g, 0, 0, 'a', 0x1111, BG);
  surf_grid_set_cell(g, 1, 0, 'b', FG, 0x2222);
  // A cell follows the new default only where it still had the old one, and foreground and
  // background are judged separately. Cell 0 keeps its own foreground but takes the new
  // background; cell 1 does the opposite.
  surf_grid_set_colors(g, 0x0F0F, 0xF0F0);
  EXPECT_EQ(surf_grid_cell_at(g, 0, 0)->fg, 0x1111);
  EXPECT_EQ(surf_grid_cell_at(g, 0, 0)->bg, 0xF0F0);
  EXPECT_EQ(surf_grid_cell_at(g, 1, 0)->fg, 0x0F0F);
  EXPECT_EQ(surf_grid_cell_at(g, 1, 0)->bg, 0x2222);
  EXPECT_EQ(surf_grid_cell_at(g, 2, 0)->fg, 0x0F0F);
}

// ---------------------------------------------------------------------------
// Scrolling and scrollback
// ---------------------------------------------------------------------------

TEST_F(SurfGrid, ScrollWithoutScrollbackMovesRows) {
  surf_node* g = grid(2, 3);
  // Rows start as "a", "b" and "c". A positive count moves them up and a negative one down, and
  // the uncovered rows are blanked. A count equal to the height leaves nothing of the old
  // contents.
  for (int r = 0; r < 3; r++) surf_grid_set_row(g, r, std::string(1, (char)('a' + r)).c_str());
  surf_grid_scroll(g, 1);
  EXPECT_EQ(row_text(g, 0) + row_text(g, 1) + row_text(g, 2), "b c   ");
  surf_grid_scroll(g, -2);
  EXPECT_EQ(row_text(g, 0) + row_text(g, 1) + row_text(g, 2), "    b ");
  surf_grid_scroll(g, 3);
  EXPECT_EQ(row_text(g, 0) + row_text(g, 1) + row_text(g, 2), "      ");
}

struct ScrollbackCase {
  const char* name;
  int screens;
  bool ok;
};

class SurfGridScrollback : public SurfGrid, public testing::WithParamInterface<ScrollbackCase> {};

TEST_P(SurfGridScrollback, BoundsTheRing) {
  surf_node* g = grid(2, 4);
  surf_grid_set_row(g, 0, "ab");
  EXPECT_EQ(surf_grid_set_scrollback(g, GetParam().screens), GetParam().ok);
  // The ring is sized in whole screens of 4 rows. A refused request must leave the old capacity in
  // place, and the cells written before the call survive in either case.
  EXPECT_EQ(g->grid.capacity, GetParam().ok ? GetParam().screens * 4 : 4);
  EXPECT_EQ(row_text(g, 0), "ab");
  // The touch handler that drags the history is installed together with the scrollback, so a
  // refusal leaves none.
  EXPECT_EQ(g->touch != nullptr, GetParam().ok);
}

// With 4 rows, 8000 screens are exactly 32000 ring rows and are accepted. One more screen makes
// 32004 and is refused.
INSTANTIATE_TEST_SUITE_P(Cases, SurfGridScrollback,
                         testing::Values(ScrollbackCase{"none", 0, false}, ScrollbackCase{"negative", -1, false},
                                         ScrollbackCase{"one_screen", 1, true},
                                         ScrollbackCase{"exactly_32000_rows", 8000, true},
                                         ScrollbackCase{"above_32000_rows", 8001, false}),
                         [](const testing::TestParamInfo<ScrollbackCase>& i) { return std::string(i.param.name); });

TEST_F(SurfGrid, HistoryGrowsToTheRingAndShrinksToZero) {
  surf_node* g = grid(2, 2);
  ASSERT_TRUE(surf_grid_set_scrollback(g, 3));  // 6 rows: up to 4 of history
  // Each round writes the bottom row and pushes the top one into history. The count grows by one
  // until it reaches 4, after which the oldest row is overwritten.
  for (int i = 0; i < 6; i++) {
    surf_grid_set_row(g, 1, std::to_string(i).c_str());
    surf_grid_scroll(g, 1);
    EXPECT_EQ(surf_grid_history(g), std::min(i + 1, 4)) << i;
  }
  // The view is clamped to the history. Six scrolls pushed out a blank row and then 0 to 4; the
  // last four of those remain, so the oldest visible row is "1".
  surf_grid_set_view(g, 99);
  EXPECT_EQ(surf_grid_view(g), 4);
  EXPECT_EQ(row_text(g, 0), "1 ");  // the oldest row kept
  surf_grid_set_view(g, -3);
  EXPECT_EQ(surf_grid_view(g), 0);
  // A downward scroll takes a row out of the history. There are five scrolls for four rows, so the
  // last one checks that the count stops at 0.
  for (int i = 0; i < 5; i++) surf_grid_scroll(g, -1);
  EXPECT_EQ(surf_grid_history(g), 0);
}

TEST_F(SurfGrid, FullScreenScrollClearsAndForgetsTheHistory) {
  surf_node* g = grid(2, 2);
  ASSERT_TRUE(surf_grid_set_scrollback(g, 4));
  surf_grid_set_row(g, 0, "xy");
  surf_grid_scroll(g, 1);
  surf_grid_scroll(g, 1);
  ASSERT_EQ(surf_grid_history(g), 2);
  surf_grid_set_row(g, 1, "zz");
  // The count equals the screen height, so this clears instead of bringing rows back. Had the two
  // history rows returned, "xy" would show again in row 0.
  surf_grid_scroll(g, -2);
  EXPECT_EQ(surf_grid_history(g), 0);
  EXPECT_EQ(row_text(g, 0) + row_text(g, 1), "    ");
}

TEST_F(SurfGrid, WritingWhileViewingHistoryReturnsToTheLiveScreen) {
  surf_node* g = grid(2, 2, 0, 0);
  ASSERT_TRUE(surf_grid_set_scrollback(g, 2));
  surf_grid_scroll(g, 2 - 1);
  surf_grid_set_view(g, 1);
  // Changing the view causes damage of its own, which has to be out of the way before the write is
  // measured.
  settle();
  clear_damage();
  surf_grid_set_cell(g, 0, 0, 'q', FG, BG);
  EXPECT_EQ(surf_grid_view(g), 0);
  // One cell was written, but leaving the history changes what each visible row shows, so the
  // damage has to cover both rows.
  EXPECT_EQ(damage_list(), (std::vector<R>{{0, 0, 20, 38}}));  // the whole grid
}

// ---------------------------------------------------------------------------
// The fast scroll and damage
// ---------------------------------------------------------------------------

// Fills a grid with distinct rows, draws it, and returns the frame.
std::vector<uint16_t> draw_rows(surf_node* g, int first) {
  // Labels start at first, so a new grid can be filled with the same rows that a scrolled grid
  // ends up with.
  for (int r = 0; r < g->grid.rows; r++)
    surf_grid_set_row(g, r, ("row " + std::to_string(first + r) + " \xE2\x94\x80\xE2\x96\x92").c_str());
  surf_render();
  surf_memdisplay* m = surf_memdisplay_get();
  return std::vector<uint16_t>(m->fb.px, m->fb.px + m->fb.w * m->fb.h);
}

TEST_F(SurfGrid, FastScrollDamagesOnlyTheExposedRowsAndKeepsThePicture) {
  surf_node* g = grid(10, 4, 20, 10);
  surf_grid_set_fast_scroll(g, true);
  // The rows have to be on screen before the scroll, because a fast scroll reuses the pixels that
  // are already there.
  draw_rows(g, 0);
  clear_damage();
  surf_grid_scroll(g, 1);
  // Row 3 (y 10 + 57) is new; nothing else is redrawn.
  EXPECT_EQ(damage_list(), (std::vector<R>{{20, 66, 100, 20}}));
  // A recorded move shows that the display shifted its pixels. Small damage alone would not tell
  // whether the other rows are correct on screen.
  EXPECT_FALSE(surf_rect_is_empty(surf_memdisplay_get()->moved));
  surf_grid_set_row(g, 3, "row 4 \xE2\x94\x80\xE2\x96\x92");
  surf_render();
  std::vector<uint16_t> moved = screen();
  // The same rows drawn from scratch.
  surf_node_destroy(g);
  surf_render();
  surf_node* h = grid(10, 4, 20, 10);
  EXPECT_EQ(draw_rows(h, 1), moved);
}

struct RedrawCase {
  const char* name;
  int x, y;
  bool clipped_parent;
};

class SurfGridRedraw : public SurfGrid, public testing::WithParamInterface<RedrawCase> {};

TEST_P(SurfGridRedraw, ScrollsByRedrawingInstead) {
  const RedrawCase& c = GetParam();
  surf_node* parent = nullptr;
  if (c.clipped_parent) {
    parent = surf_group_new(0, 0);
    // The clip is as large as the screen and cuts nothing off, so it is the presence of a clipping
    // parent that must rule out the fast path.
    surf_group_set_clip(parent, 320, 240);
    surf_node_add(surf_root(), parent);
  }
  surf_node* g = grid(4, 3, c.x, c.y, parent);
  surf_grid_set_fast_scroll(g, true);
  settle();
  clear_damage();
  // Damaging the node itself records what a full redraw covers at this position, including any cut
  // at the screen edge. The scroll is then compared with that instead of with numbers worked out
  // by hand.
  surf_node_damage(g);
  std::vector<R> whole = damage_list();
  clear_damage();
  surf_memdisplay_get()->moved = 0;
  surf_grid_scroll(g, 1);
  EXPECT_EQ(surf_memdisplay_get()->moved, 0u);
  EXPECT_EQ(damage_list(), whole);
}

// The grid is 40 pixels wide, so at x 300 it reaches 340 on a 320 pixel screen, and at y -10 its
// top is cut off. In neither case does the screen hold all the pixels that a move would need.
INSTANTIATE_TEST_SUITE_P(Cases, SurfGridRedraw,
                         testing::Values(RedrawCase{"partly_off_screen", 300, 0, false},
                                         RedrawCase{"above_the_screen", 0, -10, false},
                                         RedrawCase{"inside_a_clipping_group", 0, 0, true}),
                         [](const testing::TestParamInfo<RedrawCase>& i) { return std::string(i.param.name); });

TEST_F(SurfGrid, BothDrawingPathsGiveTheSamePixels) {
  surf_node* g = grid(14, 3, 3, 5);
  surf_grid_set_row(g, 0, (std::string("Ag\xC3\xA9 ") + kSnake + "x \xE2\x96\x91\xE2\x96\x93\xE2\x95\xAC").c_str());
  surf_grid_set_cell(g, 2, 1, 'Q', 0xF800, 0x07E0);
  surf_grid_set_cell(g, 3, 1, 0x2588, 0x001F, 0xFFE0);
  surf_grid_set_cell(g, 5, 2, 0x1F525, FG, 0x8410);  // fire over grey: blended colour edges
  surf_grid_set_cell(g, 12, 2, 0x4E00, FG, BG);      // no glyph anywhere: "?"
  surf_render();
  std::vector<uint16_t> direct = screen();
  // Without direct access to the frame buffer the renderer has to send its pixels through the
  // display's other operations.
  surf_memdisplay_get()->ops.framebuffer = nullptr;
  std::fill(surf_memdisplay_get()->fb.px, surf_memdisplay_get()->fb.px + 320 * 240, 0);
  // Nothing in the scene has changed, so without this the second render would have nothing to
  // draw. Clearing the buffer first keeps pixels of the first path from passing as those of the
  // second.
  surf_damage_add(surf_rect_make(0, 0, 320, 240));
  surf_render();
  EXPECT_EQ(screen(), direct);
  int lit = 0;
  // Guards against two empty pictures comparing equal: enough pixels must be neither screen
  // background nor grid background.
  for (uint16_t p : direct) lit += p != 0 && p != BG;
  EXPECT_GT(lit, 200);
}

// Blank cells are filled a run at a time: each keeps its own background, on
// both paths, with a clip that starts and ends inside a run.
TEST_F(SurfGrid, BlankCellsKeepTheirOwnBackgroundsUnderAClipInsideARun) {
  constexpr uint16_t A = 0xF800, B = 0x07E0;
  surf_node* g = grid(8, 2, 5, 7);
  // Neighbours with equal colours form runs of two at columns 0 and 2, followed by single cells.
  // This tests both joining cells and stopping at a colour change.
  const uint16_t bgs[8] = {BG, BG, A, A, B, BG, A, BG};
  for (int c = 0; c < 8; c++) surf_grid_set_cell(g, c, 1, ' ', FG, bgs[c]);
  surf_render();
  // The direct path has to go first, because the frame buffer operation is removed for the second
  // round and not restored.
  for (int direct = 1; direct >= 0; direct--) {
    if (!direct) surf_memdisplay_get()->ops.framebuffer = nullptr;
    std::fill(surf_memdisplay_get()->fb.px, surf_memdisplay_get()->fb.px + 320 * 240, 0);
    // The x range 30 to 72 starts and ends in the middle of a cell. Its edges are even, so
    // rounding leaves them alone; widening y can only reach the black background outside the grid.
    surf_damage_add(surf_rect_make(5 + 25, 7, 42, 38));  // cell 2.5 to cell 6.7
    surf_render();
    std::vector<uint16_t> px = screen();
    // The scan goes past the grid's right and bottom edges, 85 and 45, so that a fill running
    // beyond the clip is caught.
    for (int y = 0; y < 60; y++)
      for (int x = 0; x < 90; x++) {
        bool in = x >= 30 && x < 72 && y >= 7 && y < 45;
        // Row 0 ends at y 7 + 19 = 26 and has the default background. Below that the column picks
        // the colour: x 30 gives (30 - 5) / 10 = 2, the first cell of colour A.
        uint16_t want = !in ? 0 : y < 26 ? BG : bgs[(x - 5) / 10];
        ASSERT_EQ(px[y * 320 + x], want) << x << "," << y << " direct " << direct;
      }
  }
}

TEST_F(SurfGrid, ClipThatCutsAWideGlyphStillDrawsItsRightHalf) {
  surf_node* g = grid(4, 1);
  surf_grid_set_cell(g, 1, 0, 0x1F40D, FG, BG);
  surf_render();
  std::vector<uint16_t> whole = screen();
  std::fill(surf_memdisplay_get()->fb.px, surf_memdisplay_get()->fb.px + 320 * 240, 0);
  // The glyph begins at x 10, outside this area, so drawing must look one cell to the left of the
  // clip to find it. The buffer was cleared, so a missed glyph cannot be hidden by old pixels.
  surf_damage_add(surf_rect_make(20, 0, 20, 19));  // only the emoji's second cell
  surf_render();
  std::vector<uint16_t> part = screen();
  for (int y = 0; y < 19; y++)
    for (int x = 20; x < 30; x++) ASSERT_EQ(part[y * 320 + x], whole[y * 320 + x]) << x << "," << y;
}

// ---------------------------------------------------------------------------
// Dragging the history
// ---------------------------------------------------------------------------

TEST_F(SurfGrid, DragMovesTheViewByWholeCells) {
  surf_node* g = grid(2, 2, 0, 30);
  ASSERT_TRUE(surf_grid_set_scrollback(g, 3));
  // The ring has 3 * 2 = 6 rows, two of them visible, so four scrolls fill the history completely.
  for (int i = 0; i < 4; i++) surf_grid_scroll(g, 1);
  ASSERT_EQ(surf_grid_history(g), 4);
  // Calls the handler directly, without touch routing, so only its own arithmetic is tested.
  auto touch = [&](uint8_t type, int y) {
    surf_touch_event e{5, (int16_t)y, type, 0};
    surf_grid_drag(g, &e, nullptr);
  };
  touch(SURF_TOUCH_DOWN, 40);
  touch(SURF_TOUCH_MOVE, 58);  // 18 pixels: less than a cell
  EXPECT_EQ(surf_grid_view(g), 0);
  // The distance is counted from where the finger went down, not from the last move: 38 pixels
  // make two cells. Moving down brings older rows into view.
  touch(SURF_TOUCH_MOVE, 40 + 2 * 19);
  EXPECT_EQ(surf_grid_view(g), 2);
  touch(SURF_TOUCH_MOVE, 40 + 40 * 19);  // beyond the oldest row
  EXPECT_EQ(surf_grid_view(g), 4);
  // Lifting the finger keeps the view, even though this event carries a very different y.
  touch(SURF_TOUCH_UP, 0);
  EXPECT_EQ(surf_grid_view(g), 4);
  // A new touch starts from the current view, 4. Moving up by one cell of 19 pixels brings it to
  // 3, one row closer to the live screen.
  touch(SURF_TOUCH_DOWN, 100);
  touch(SURF_TOUCH_MOVE, 100 - 19);
  EXPECT_EQ(surf_grid_view(g), 3);
}

TEST_F(SurfGrid, OperationsOnAnotherKindDoNothing) {
  // The grid calls check the kind of node before using its grid fields. A rectangle must come
  // through with its colour unchanged, and the getters answer 0 for it and for a null node.
  surf_node* r = surf_rect_new(0, 0, 4, 4, 0);
  surf_grid_set_row(r, 0, "x");
  surf_grid_scroll(r, 1);
  EXPECT_FALSE(surf_grid_set_scrollback(r, 2));
  EXPECT_EQ(surf_grid_cell_size(r), 0u);
  EXPECT_EQ(surf_grid_history(nullptr), 0);
  EXPECT_EQ(r->rect.color, 0);
}

}  // namespace

namespace {

// A terminal-like screen: frames join across cells, emoji take two cells, and
// colours come per cell. Compared with golden/text_grid.png.
TEST_F(SurfGrid, TerminalScreenPicture) {
  surf_deinit();
  surf_memdisplay_close();
  open(200, 100, 0x0000, 16);
  // The earlier pointer dates from before the shutdown, so the font is looked up again for the new
  // session.
  mono = surf_font_by_name("mono16");
  // Twenty columns of 10 pixels fill the 200 pixel width exactly, and five rows take 95 of the 100
  // lines.
  surf_node* g = grid(20, 5);
  surf_grid_set_row(g, 0, "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\xA6\xE2\x95\x90\xE2\x95\x97 \xE2\x94\x8C\xE2\x94\x80\xE2\x94\xAC\xE2\x94\x80\xE2\x94\x90 \xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88");
  // Frame characters are written as UTF-8 bytes. In the next row the literals are split before
  // "a", "1" and "2", which would otherwise be read as further hex digits.
  surf_grid_set_row(g, 1, "\xE2\x95\x91ok\xE2\x95\x91" "a\xE2\x95\x91 \xE2\x94\x82" "1\xE2\x94\x82" "2\xE2\x94\x82 \xE2\x96\x81\xE2\x96\x83\xE2\x96\x85\xE2\x96\x87");
  surf_grid_set_row(g, 2, "\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x90\xE2\x95\xA9\xE2\x95\x90\xE2\x95\x9D \xE2\x94\x94\xE2\x94\x80\xE2\x94\xB4\xE2\x94\x80\xE2\x94\x98 \xE2\x94\x8F\xE2\x94\x81\xE2\x94\x93");
  surf_grid_set_row(g, 3, (std::string("$ ls ") + kSnake + " main.py").c_str());
  // Each letter gets its own foreground, 0xF800 shifted right by its column, and a slightly
  // different background, so the picture shows whether colours stay with their cells.
  for (int c = 0; c < 6; c++) surf_grid_set_cell(g, c, 4, (uint32_t)("colour"[c]), (uint16_t)(0xF800 >> c), 0x0010 + c);
  surf_render();
  surf_memdisplay* m = surf_memdisplay_get();
  EXPECT_TRUE(matches_golden("text_grid", m->fb.px, 200, 100, m->fb.stride));
}

}  // namespace

namespace {

// The drag handler installed by the scrollback, reached through touch routing.
TEST_F(SurfGrid, TouchRoutingDragsTheHistory) {
  surf_node* g = grid(4, 3, 10, 20);
  ASSERT_TRUE(surf_grid_set_scrollback(g, 3));
  for (int i = 0; i < 5; i++) surf_grid_scroll(g, 1);
  ASSERT_EQ(surf_grid_history(g), 5);
  // The event enters where display touches do, so the router has to find the grid under x 15 and
  // pass the drag to its handler.
  auto touch = [](uint8_t type, int y) {
    surf_touch_event e{15, (int16_t)y, type, 0};
    surf_touch_inject(&e);
  };
  touch(SURF_TOUCH_DOWN, 30);
  // 43 pixels are two cells of 19 and 5 left over. The remainder is dropped, so the view moves by
  // 2.
  touch(SURF_TOUCH_MOVE, 30 + 2 * 19 + 5);
  EXPECT_EQ(surf_grid_view(g), 2);
  touch(SURF_TOUCH_UP, 30 + 2 * 19 + 5);
  surf_grid_set_row(g, 0, "live");  // a write returns to the live screen
  EXPECT_EQ(surf_grid_view(g), 0);
}

}  // namespace
