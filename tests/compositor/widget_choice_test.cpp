// Dropdown and tabs: the list's placement, rows, catcher and closing; the
// tab strip's presses, selection and colours.
#include "motion/filmstrip.h"
#include "motion/scroll.h"
#include "widget_fixture.h"

namespace {

class Choice : public WidgetScene {
 protected:
  // The list of ten rows is 10 * 23 + 12 = 242 pixels high, so y alone decides whether it fits
  // below the box, goes above it or has to be cut. The array is static, so its pointers stay valid
  // after the helper returns.
  surf_dropdown* ten_rows(int32_t y, int32_t selected = 0) {
    static const char* items[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    surf_dropdown_style st = dropdown_style();
    surf_dropdown* d = surf_dropdown_create(surf_root(), 40, y, 160, &st, items, 10);
    surf_dropdown_set_value(d, selected);
    return d;
  }
  // Sums the offsets up to the root, because the list sits inside list_root and sometimes inside a
  // scroll view, while touches are given in screen coordinates.
  static int32_t abs_y(const surf_node* n) {
    int32_t y = 0;
    surf_node_abs_pos(n, nullptr, &y);
    return y;
  }
};

// The screen is 600 high and a gap of 2 pixels separates box and list. At y 40 the list starts at
// 65 and its 242 pixels fit below the box.
TEST_F(Choice, ListOpensBelowAboveOrShrunk) {
  surf_dropdown* below = ten_rows(40);
  ASSERT_NE(below, nullptr);
  EXPECT_EQ(below->row_h, 23);  // ui12: 17 + 6
  tap(60, 50);
  ASSERT_TRUE(surf_dropdown_is_open(below));
  EXPECT_EQ(below->list_root->y, 40 + 23 + 2);
  EXPECT_EQ(below->list_root->first->h, 230 + 12);
  EXPECT_EQ(surf_filmstrip_frame(below->arrow), 1);
  EXPECT_EQ(SURF.root->last, below->list_root);  // above everything
  tap(60, 50);  // a second tap on the box: the catcher closes the list
  EXPECT_FALSE(surf_dropdown_is_open(below));
  EXPECT_EQ(surf_filmstrip_frame(below->arrow), 0);

  surf_dropdown* up = ten_rows(500);
  // The box ends at 523, which leaves about 75 pixels below it but 498 above, so the list opens
  // upward and starts at 500 - 2 - 242 = 256.
  surf_dropdown_open(up);
  EXPECT_EQ(up->list_root->y, 500 - 2 - 242);  // more room above
  EXPECT_EQ(up->list->parent, up->list_root);  // all rows fit: no scroll view
  surf_dropdown_close(up);

  surf_dropdown* shrunk = ten_rows(260);
  surf_dropdown_open(shrunk);  // room below 600 - 285 - 2 = 313 fits all
  EXPECT_EQ(shrunk->list_root->first->h, 242);
  surf_dropdown_close(shrunk);
}

TEST_F(Choice, TallListScrollsWithTheSelectionCentred) {
  // Replaces the 1024 x 600 scene from SetUp with one 200 pixels high, where 242 pixels fit on
  // neither side of a box at y 100.
  surf_deinit();
  open(400, 200, 0x10A3, 512);
  surf_dropdown* d = ten_rows(100, 5);
  surf_dropdown_open(d);
  ASSERT_TRUE(surf_dropdown_is_open(d));
  // Above the box there are 100 pixels. The gap to the box takes 2 and another 2 stay free at the
  // top edge, so the list is 96 high and starts at y 2.
  EXPECT_EQ(d->list_root->y, 100 - 2 - 96);  // upward, cut to the room above
  surf_node* view = d->list->parent;
  ASSERT_EQ(view->kind, SURF_SCROLLVIEW);
  EXPECT_EQ(view->h, 96 - 12);
  // Row 5 starts at 115 and the view is 84 high, so the offset is 115 - 30 = 85, with the half of
  // 61 truncated. The row then shows at 30 to 53 in the view. The largest offset would be 230 - 84
  // = 146, so no clamping hides a mistake here.
  EXPECT_EQ(surf_point_y(surf_scroll_offset(view)), 23 * 5 - (84 - 23) / 2);
  // The highlight is placed in list coordinates and stays at 115 however far the view is scrolled.
  EXPECT_EQ(d->highlight->y, 23 * 5);
}

TEST_F(Choice, RowsTapPreviewAndSelect) {
  surf_dropdown* d = ten_rows(40, 2);
  calls got;
  surf_dropdown_on_change(d, calls::record, &got);
  surf_dropdown_open(d);
  // Ten pixels into row 4. It can be measured only while the list is open, and it is used again
  // after reopening because the box has not moved.
  int32_t row4 = abs_y(d->list) + 4 * 23 + 10;
  touch(80, row4, SURF_TOUCH_DOWN);
  EXPECT_EQ(d->highlight->y, 4 * 23);  // the pressed preview
  // The finger is still inside row 4, at 10 + 7 = 17 of 23 pixels, so it is the distance that
  // cancels the tap and not a change of row.
  touch(80, row4 + 7, SURF_TOUCH_MOVE);
  touch(80, row4 + 7, SURF_TOUCH_UP);  // moved too far: nothing
  EXPECT_TRUE(surf_dropdown_is_open(d));
  EXPECT_EQ(surf_dropdown_value(d), 2);
  // A cancelled tap leaves the preview on row 4 although the value is still 2, so highlight and
  // value may differ while the list is open.
  EXPECT_EQ(d->highlight->y, 4 * 23);

  int32_t row2 = abs_y(d->list) + 2 * 23 + 10;
  tap(80, row2);  // the selected row: closes, no call
  EXPECT_FALSE(surf_dropdown_is_open(d));
  EXPECT_TRUE(got.values.empty());

  surf_dropdown_open(d);
  touch(80, row4, SURF_TOUCH_DOWN);
  // A release 6 pixels away in x and in y still counts as a tap. It lands at 10 - 6 = 4 pixels
  // into row 4, so the row is the same one.
  touch(86, row4 - 6, SURF_TOUCH_UP);
  EXPECT_FALSE(surf_dropdown_is_open(d));
  EXPECT_EQ(got.values, std::vector<int32_t>{4});
  EXPECT_STREQ(d->label->label.text, "four");

  surf_dropdown_open(d);
  tap(900, 500);  // outside the list: the catcher
  EXPECT_FALSE(surf_dropdown_is_open(d));
  // Still the single call from row 4: closing through the catcher reports nothing.
  EXPECT_EQ(got.values.size(), 1u);
}

TEST_F(Choice, CallbackMayDestroyItsDropdown) {
  surf_dropdown* d = ten_rows(40);
  // The dropdown passes itself as the callback's data, so it is destroyed while its own touch
  // handling is still on the stack.
  surf_dropdown_on_change(d, [](int32_t, void* w) { surf_widget_destroy(w); }, d);
  // Counted before the list opens. The final difference of 4 therefore also proves that the nodes
  // made for the list are gone.
  int32_t before = live_nodes();
  surf_dropdown_open(d);
  tap(80, abs_y(d->list) + 3 * 23 + 10);
  // Runs the delayed free function before counting. The dropdown must not be read after this.
  surf_run_destroy_hooks();
  EXPECT_EQ(live_nodes(), before - 4);  // root, box, label, arrow
}

// Two lists are open at shutdown: one whose dropdown is alive, and one whose dropdown is destroyed
// but whose free function has not run yet. Both must be released while the node pool still exists.
TEST_F(Choice, OpenListClosesWhenTheSceneGoes) {
  surf_dropdown* live = ten_rows(40);
  surf_dropdown_open(live);
  surf_dropdown* gone = ten_rows(300);
  surf_dropdown_open(gone);
  surf_widget_destroy(gone);  // its free function waits for the next tick
  surf_deinit();              // runs both free functions on a whole pool
  EXPECT_EQ(SURF.pool, nullptr);
  // Opens a scene again so that TearDown has one to close.
  open(1024, 600, 0x10A3, 512);
}

TEST_F(Choice, ListLeftByAGoneDropdownOnlyCloses) {
  surf_dropdown* gone = ten_rows(40);
  calls got;
  surf_dropdown_on_change(gone, calls::record, &got);
  surf_dropdown_open(gone);
  // The row is measured before the destroy, while the list's parents can still be followed to the
  // root.
  int32_t row = abs_y(gone->list) + 3 * 23 + 10;
  surf_widget_destroy(gone);  // the list stays until the hooks run
  // A new dropdown takes the freed slots of the old one's nodes.
  surf_dropdown* next = ten_rows(300, 5);
  tap(80, row);
  // Reading the destroyed dropdown is valid here because its memory lasts until the destroy hooks
  // run.
  EXPECT_FALSE(surf_dropdown_is_open(gone));
  EXPECT_TRUE(got.values.empty());
  // If the tap on the old list still wrote through the old node pointers, this label could read
  // "three", since the new dropdown's nodes sit in the same slots.
  EXPECT_STREQ(next->label->label.text, "five");
  EXPECT_EQ(surf_filmstrip_frame(next->arrow), 0);
  // Opened before the hooks run, so that a stale close would be seen as a closed list or as arrow
  // frame 0.
  surf_dropdown_open(next);
  surf_run_destroy_hooks();  // the gone one's free function touches nothing of next's
  EXPECT_TRUE(surf_dropdown_is_open(next));
  EXPECT_EQ(surf_filmstrip_frame(next->arrow), 1);
}

TEST_F(Choice, DropdownRefusals) {
  surf_dropdown_style st = dropdown_style();
  const char* items[] = {"a"};
  surf_font squashed = *ui12();
  // Line height is ascent - descent + gap, which this gap brings to -6. With the 6 pixels added to
  // each row the row height becomes 0, and that must be refused. The change is made to a copy, so
  // the shared font keeps its own gap.
  squashed.gap = (int16_t)(-6 - squashed.ascent + squashed.descent);  // line height -6
  surf_dropdown_style bad_font = st;
  bad_font.font = &squashed;
  surf_dropdown_style no_box = st;
  no_box.box = nullptr;
  surf_dropdown_style no_arrow = st;
  no_arrow.arrow = nullptr;
  EXPECT_EQ(surf_dropdown_create(surf_root(), 0, 0, 100, &bad_font, items, 1), nullptr);
  EXPECT_EQ(surf_dropdown_create(surf_root(), 0, 0, 100, &no_box, items, 1), nullptr);
  EXPECT_EQ(surf_dropdown_create(surf_root(), 0, 0, 100, &st, items, 0), nullptr);
  EXPECT_EQ(surf_dropdown_create(surf_root(), 0, 0, 100, &st, nullptr, 1), nullptr);
  // The arrow is optional, unlike the box. Without it the label gets the full 100 pixels less 16.
  surf_dropdown* plain = surf_dropdown_create(surf_root(), 0, 0, 100, &no_arrow, items, 1);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->arrow, nullptr);
  EXPECT_EQ(plain->label->w, 100 - 16);
}

class Tabs : public WidgetScene {
 protected:
  // The strip covers x 100 to 399 and y 100 to 135, with four tabs of 300 / 4 = 75 pixels, and the
  // pages lie below it. Tab 0 starts selected. Pass null to leave the change callback unset.
  surf_tabs* four(calls* got) {
    surf_tabs_style st = tabs_style();
    const char* labels[] = {"A", "B", "C", "D"};
    surf_tabs* t = surf_tabs_create(surf_root(), 100, 100, 300, 200, 36, &st, labels, 4);
    if (t && got) surf_tabs_on_change(t, calls::record, got);
    return t;
  }
  // The selected face is shown for the selected tab and also for a pressed one, so lit does not by
  // itself mean selected.
  static bool lit(const surf_tabs* t, int32_t i) { return !(t->tabs[i].selected_face->flags & SURF_HIDDEN); }
};

TEST_F(Tabs, ReleasesSelectInsideTheStripOnly) {
  calls got;
  surf_tabs* t = four(&got);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->tab_w, 75);
  // The cases run in order and each starts from the selection left by the one before. A miss is
  // thus seen as an unchanged selection: the second tap lies in the column of tab 0, yet 3 stays
  // selected.
  struct {
    int32_t x, y, selected;
  } cases[] = {
      {100 + 299, 100 + 10, 3},
      {100 + 10, 100 + 36, 3},  // just below the strip
      {100 + 75, 100 + 35, 1},
      {100 + 300, 100 + 10, 1},  // beyond the strip
  };
  for (const auto& k : cases) {
    tap(k.x, k.y);
    EXPECT_EQ(surf_tabs_value(t), k.selected) << k.x << "," << k.y;
    for (int32_t i = 0; i < 4; i++) {
      EXPECT_EQ(lit(t, i), i == k.selected);
      EXPECT_EQ(surf_node_any_hidden(surf_tabs_page(t, i)), i != k.selected);
    }
  }
  // Two calls for four taps, because the taps outside the strip report nothing.
  EXPECT_EQ(got.values, (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(surf_tabs_page(t, 4), nullptr);
}

TEST_F(Tabs, SlidingMovesThePressedLook) {
  calls got;
  surf_tabs* t = four(&got);
  touch(110, 110, SURF_TOUCH_DOWN);
  EXPECT_EQ(t->pressed, 0);
  // (190 - 100) / 75 gives tab 1. The pressed look follows the finger while the selection waits
  // for the release.
  touch(190, 110, SURF_TOUCH_MOVE);
  EXPECT_EQ(t->pressed, 1);
  EXPECT_TRUE(lit(t, 0));  // selected
  EXPECT_TRUE(lit(t, 1));  // pressed
  EXPECT_FALSE(lit(t, 2));
  // Below the strip no tab is pressed, which is stored as -1, and a release there selects nothing.
  touch(190, 300, SURF_TOUCH_MOVE);
  EXPECT_EQ(t->pressed, -1);
  EXPECT_FALSE(lit(t, 1));
  touch(190, 300, SURF_TOUCH_UP);
  EXPECT_EQ(surf_tabs_value(t), 0);
  EXPECT_TRUE(got.values.empty());
}

TEST_F(Tabs, ColoursAndLabelsRefuseBadIndices) {
  surf_tabs* t = four(nullptr);
  surf_tabs_set_face(t, 2, 0x1234);
  surf_tabs_set_dim(t, 3, 0x4321);
  surf_tabs_set_label(t, 1, "Bee");
  // One below the range, one past its end and one far outside. The checks that follow would show a
  // write that strayed into a neighbouring tab.
  for (int32_t i : {-1, 4, 1000000}) {
    surf_tabs_set_face(t, i, 1);
    surf_tabs_set_dim(t, i, 1);
    surf_tabs_set_label(t, i, "x");
  }
  EXPECT_EQ(t->tabs[2].selected_header.tint, 0x1234);
  EXPECT_EQ(t->tabs[3].normal_header.tint, 0x4321);
  EXPECT_STREQ(t->tabs[1].normal_label->label.text, "Bee");
  EXPECT_STREQ(t->tabs[1].selected_label->label.text, "Bee");
  // Sets the selected tint of every tab, including the separate one given to tab 2 above.
  surf_tabs_set_color(t, 0x00FF);
  for (int32_t i = 0; i < 4; i++) EXPECT_EQ(t->tabs[i].selected_header.tint, 0x00FF);
  // The tints live in headers owned by each tab, so the built-in image shared by all tab widgets
  // must stay as it was.
  EXPECT_EQ(surf_art_tab_face.tint, 0xFFFF);
}

TEST_F(Tabs, CallbackMayDestroyItsTabs) {
  surf_tabs* t = four(nullptr);
  surf_tabs_on_change(t, [](int32_t, void* w) { surf_widget_destroy(w); }, t);
  // (300 - 100) / 75 gives tab 2, which differs from the selected tab 0, so the callback runs.
  tap(300, 110);
  // The node is free at once, but the tabs structure can be read until the hooks run.
  EXPECT_EQ(surf_tabs_root(t)->kind, SURF_FREE);
  surf_run_destroy_hooks();
}

TEST_F(Tabs, TabsRefusals) {
  surf_tabs_style st = tabs_style();
  const char* labels[] = {"A", "B", "C"};
  struct {
    int32_t w, h, tab_h, count;
  } cases[] = {{2, 100, 36, 3}, {300, 100, 0, 3}, {300, 100, 100, 3}, {300, 100, 36, 0}};
  for (const auto& k : cases)
    EXPECT_EQ(surf_tabs_create(surf_root(), 0, 0, k.w, k.h, k.tab_h, &st, labels, k.count), nullptr) << k.w;
  // The smallest sizes that pass: 3 / 3 gives tabs 1 pixel wide, and a strip of 99 leaves the page
  // one row.
  surf_tabs* t = surf_tabs_create(surf_root(), 0, 0, 3, 100, 99, &st, labels, 3);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->tab_w, 1);
}

}  // namespace
