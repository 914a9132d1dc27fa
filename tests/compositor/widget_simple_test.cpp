// Button, checkbox, radio group and led: presses, toggles, layout and levels.
#include "motion/filmstrip.h"
#include "widget_fixture.h"

namespace {

// Drives single widgets with touch() and tap() at exact pixels, then checks three things: the
// value the widget reports, the node or filmstrip frame that shows it, and the values its callback
// received. The callbacks go through calls::record into a list local to the test, so both the
// number and the order of calls can be checked. Many coordinates sit on the first or last pixel of
// an area, which makes them depend on the sizes in the fixture's styles.
class SimpleWidgets : public WidgetScene {};

TEST_F(SimpleWidgets, ButtonCallsOnlyForAReleaseInside) {
  surf_button_style st = button_style();
  surf_button* b = surf_button_create(surf_root(), 100, 100, 80, 30, &st, "Go");
  ASSERT_NE(b, nullptr);
  calls c;
  surf_button_on_change(b, calls::record, &c);
  // The two looks are separate nodes, of which one is hidden while the other shows.
  EXPECT_FALSE(surf_node_any_hidden(b->up));
  EXPECT_TRUE(surf_node_any_hidden(b->down));

  touch(120, 110, SURF_TOUCH_DOWN);
  EXPECT_TRUE(surf_node_any_hidden(b->up));
  EXPECT_FALSE(surf_node_any_hidden(b->down));
  touch(300, 110, SURF_TOUCH_MOVE);  // slid off: normal look
  EXPECT_FALSE(surf_node_any_hidden(b->up));
  touch(300, 110, SURF_TOUCH_UP);
  EXPECT_TRUE(c.values.empty());
  EXPECT_FALSE(surf_node_any_hidden(b->up));

  touch(120, 110, SURF_TOUCH_DOWN);
  touch(300, 110, SURF_TOUCH_MOVE);
  touch(179, 129, SURF_TOUCH_MOVE);  // back in, at the last pixel inside
  EXPECT_TRUE(surf_node_any_hidden(b->up));
  touch(179, 129, SURF_TOUCH_UP);
  // One entry for the whole test: the press that ended outside added nothing, and this one reports
  // SURF_ONE.
  EXPECT_EQ(c.values, std::vector<int32_t>{SURF_ONE});
  EXPECT_FALSE(surf_node_any_hidden(b->up));
}

TEST_F(SimpleWidgets, ButtonCentresItsLabel) {
  surf_button_style st = button_style();
  surf_button* b = surf_button_create(surf_root(), 0, 0, 80, 40, &st, "Go");
  // Sideways the label spans the whole button and relies on its alignment; vertically it is moved
  // by half the height left over.
  EXPECT_EQ(b->label->w, 80);
  EXPECT_EQ(b->label->y, (40 - b->label->h) / 2);
  EXPECT_EQ(b->label->label.align, SURF_ALIGN_CENTER);
  // A null label is stored as an empty string, so the text pointer stays valid.
  surf_button_set_label(b, nullptr);
  EXPECT_STREQ(b->label->label.text, "");
}

TEST_F(SimpleWidgets, CheckboxTogglesOnRelease) {
  surf_checkbox_style st = checkbox_style();
  surf_checkbox* c = surf_checkbox_create(surf_root(), 10, 10, &st);
  calls got;
  surf_checkbox_on_change(c, calls::record, &got);
  touch(20, 20, SURF_TOUCH_DOWN);
  EXPECT_EQ(surf_checkbox_value(c), 0);
  touch(20, 20, SURF_TOUCH_UP);
  EXPECT_EQ(surf_checkbox_value(c), 1);
  EXPECT_EQ(surf_filmstrip_frame(c->film), 1);
  // The box starts at 10 and its frame is 28 wide, so 37 is the last pixel and 38 the first one
  // outside.
  tap(37, 37);  // the frame's last pixel
  // The callback gets SURF_ONE for on, while surf_checkbox_value gives 1 for the same state.
  EXPECT_EQ(got.values, (std::vector<int32_t>{SURF_ONE, 0}));
  tap(38, 20);  // outside the frame
  EXPECT_EQ(got.values.size(), 2u);

  surf_checkbox_set_value(c, 0);  // the current value: nothing
  // A real change made by the program: the frame follows, but the callback stays silent, as the
  // count of 2 below shows.
  surf_checkbox_set_value(c, 1);
  EXPECT_EQ(surf_filmstrip_frame(c->film), 1);
  EXPECT_EQ(got.values.size(), 2u);
}

TEST_F(SimpleWidgets, HorizontalRadioSpacingBelongsToTheOptionBefore) {
  surf_radio_style st = radio_style();
  const char* labels[] = {"Sine", "Saw", "Pulse"};
  surf_radio* r = surf_radio_create(surf_root(), 0, 100, &st, labels, 3, false);
  ASSERT_NE(r, nullptr);
  int32_t lw0 = r->labels[0]->w;
  // A 24 wide frame, a gap of 6, the label, then 10 of spacing before the next option.
  EXPECT_EQ(r->films[1]->x, 24 + 6 + lw0 + 10);
  EXPECT_EQ(r->extents[0], 10 + 24 + 6 + lw0);
  calls got;
  surf_radio_on_change(r, calls::record, &got);
  struct {
    int32_t x;
    int32_t selected;
    size_t calls;
  } cases[] = {
      {24 + 6 + lw0 + 5, 0, 0},   // the gap after option 0: option 0, already selected
      {24 + 6 + lw0 + 10, 1, 1},  // option 1's start
      {r->films[2]->x + 3, 2, 2},
      {r->films[2]->x + 3, 2, 2},  // the selected option again: nothing
  };
  for (const auto& k : cases) {
    tap(k.x, 110);
    EXPECT_EQ(surf_radio_value(r), k.selected) << k.x;
    EXPECT_EQ(got.values.size(), k.calls) << k.x;
  }
  EXPECT_EQ(got.values, (std::vector<int32_t>{1, 2}));
  // The selected option shows frame 1 and the others frame 0, which is what i == 2 converts to.
  for (int32_t i = 0; i < 3; i++) EXPECT_EQ(surf_filmstrip_frame(r->films[i]), i == 2);
}

TEST_F(SimpleWidgets, VerticalRadioGapsSelectNothing) {
  surf_radio_style st = radio_style();
  const char* labels[] = {"One", "Two"};
  surf_radio* r = surf_radio_create(surf_root(), 0, 0, &st, labels, 2, true);
  int32_t t = r->extents[0];
  EXPECT_EQ(r->offsets[1], t + 10);
  // The spacing of 10 counts once, between the two options, and not after the last.
  EXPECT_EQ(r->h, 2 * t + 10);
  tap(5, t + 4);
  EXPECT_EQ(surf_radio_value(r), 0);
  tap(5, t + 10);
  EXPECT_EQ(surf_radio_value(r), 1);
  surf_radio_set_value(r, 5);  // outside: nothing
  EXPECT_EQ(surf_radio_value(r), 1);
}

TEST_F(SimpleWidgets, LedLevelsPickTheNearestFrame) {
  surf_led_style st = led_style();
  surf_led* l = surf_led_create(surf_root(), 0, 0, &st);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(surf_led_root(l)->kind, SURF_FILMSTRIP);
  EXPECT_EQ(l->header.tint, 0xF9E5);
  struct {
    int32_t level, want_level, frame;
  } cases[] = {
      {0x8000, 0x8000, 3}, {SURF_ONE, SURF_ONE, 5}, {-5, 0, 0}, {0x20000, SURF_ONE, 5}, {0x3333, 0x3333, 1},
  };
  // The strip has frames 0 to 5. 0x8000 is half way, 2.5, and goes up to 3; 0x3333 comes to just
  // under 1 and still gives 1, where cutting off the fraction would give 0. Levels outside 0 to
  // SURF_ONE are clamped before they are stored.
  for (const auto& k : cases) {
    surf_led_set_level(l, k.level);
    EXPECT_EQ(surf_led_level(l), k.want_level);
    EXPECT_EQ(surf_filmstrip_frame(l->root), k.frame) << k.level;
  }
  surf_led_set_on(l, false);
  EXPECT_EQ(surf_filmstrip_frame(l->root), 0);
  surf_led_set_on(l, true);
  EXPECT_EQ(surf_filmstrip_frame(l->root), 5);
  surf_led_set_color(l, 0x07E0);
  EXPECT_EQ(surf_led_color(l), 0x07E0);
  EXPECT_EQ(surf_art_led.tint, 0xFFFF);  // the shared image keeps its own
}

}  // namespace
