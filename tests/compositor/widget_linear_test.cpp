// Slider and scrollbar: thumb placement, touches, sizes and large ranges.
#include "widget_fixture.h"

namespace {

class Linear : public WidgetScene {};

TEST_F(Linear, VerticalSliderFollowsTheTouch) {
  surf_slider_style st = surf_slider_style_large();
  surf_slider* s = surf_slider_create(surf_root(), 100, 100, 48, 330, &st);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->track->kind, SURF_SPRITE);  // exactly the track image's size
  EXPECT_EQ(s->header.tint, 0xB5B8);
  calls got;
  surf_slider_on_change(s, calls::record, &got);
  struct {
    int32_t y, value;
  } cases[] = {{0, SURF_ONE}, {165, 0x8000}, {302, 0}, {400, 0}, {-50, SURF_ONE}};
  touch(120, 100 + 165, SURF_TOUCH_DOWN);
  for (const auto& k : cases) {
    touch(120, 100 + k.y, SURF_TOUCH_MOVE);
    EXPECT_EQ(surf_slider_value(s), k.value) << k.y;
  }
  touch(120, 100, SURF_TOUCH_UP);
  // The first value comes from the press itself. The move to 400 adds none because the value is
  // already 0, and neither does the release.
  EXPECT_EQ(got.values, (std::vector<int32_t>{0x8000, SURF_ONE, 0x8000, 0, SURF_ONE}));
  // Setting the value from code moves the thumb but makes no call, so the count below stays at 5.
  surf_slider_set_value(s, 0x8000);
  EXPECT_EQ(s->thumb->y, 274 - 137);
  EXPECT_EQ(s->thumb->x, (48 - 30) / 2);
  EXPECT_EQ(got.values.size(), 5u);
}

// A slider wider than it is high is horizontal. The thumb must fit across the slider and be
// shorter than its length, or nothing is created. For refused cases the last two columns are not
// read.
TEST_F(Linear, SliderShapesAndStyles) {
  surf_slider_style large = surf_slider_style_large(), small = surf_slider_style_small();
  struct {
    const surf_slider_style* style;
    int32_t w, h;
    bool made, horizontal;
    const surf_image* thumb;
  } cases[] = {
      {&small, 100, 20, true, true, &surf_art_small_thumb_h},
      {&small, 20, 330, true, false, &surf_art_small_thumb_v},
      {&large, 20, 330, false, false, nullptr},   // the thumb is wider than the slider
      {&large, 48, 30, false, true, nullptr},     // the 56-pixel thumb is not shorter than 48
      {&small, 48, 30, true, true, &surf_art_small_thumb_h},
      {&large, 200, 36, true, true, &surf_art_slider_thumb_h},
      {&large, 48, 56, false, false, nullptr},    // the thumb must be shorter than the slider
  };
  for (const auto& k : cases) {
    surf_slider* s = surf_slider_create(surf_root(), 0, 0, k.w, k.h, k.style);
    EXPECT_EQ(s != nullptr, k.made) << k.w << "x" << k.h;
    if (!s) continue;
    EXPECT_EQ(s->horizontal, k.horizontal);
    // Each slider has its own image header, so the shared pixels are compared and not the header's
    // address.
    EXPECT_EQ(s->header.pixels, k.thumb->pixels);
    EXPECT_EQ(s->track->kind, SURF_NINEPATCH);
    surf_widget_destroy(s);
  }
}

TEST_F(Linear, HorizontalSliderCentresTheThumbOnTheTouch) {
  surf_slider_style st = surf_slider_style_small();
  surf_slider* s = surf_slider_create(surf_root(), 10, 10, 100, 20, &st);
  // The touch is at 50 in the slider, so a centred thumb starts at 50 - 12 = 38, exactly half of
  // the free travel.
  tap(10 + 12 + 38, 20);  // thumb 24 wide: free travel 76
  EXPECT_EQ(surf_slider_value(s), 38 * SURF_ONE / 76);
  EXPECT_EQ(s->thumb->x, 38);
  EXPECT_EQ(s->thumb->y, 3);
}

TEST_F(Linear, ScrollbarRanges) {
  surf_scrollbar_style st = surf_scrollbar_style_builtin();
  surf_scrollbar* b = surf_scrollbar_create(surf_root(), 0, 0, 200, true, &st);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(surf_node_any_hidden(b->root));  // 1 of 1 visible
  struct {
    int32_t total, visible, position;
    bool hidden;
    // The thumb is 200 * visible / total long, but at least 18. For 1000, 100, 900 that is 20,
    // which leaves 180 to travel. In the last case the share would be 2 pixels, so 18 is used and
    // the offset is 182 * 990000000 / 1980000000 = 91.
    int32_t length, offset, kept;
  } cases[] = {
      {100, 100, 0, true, 0, 0, 0},
      {1000, 100, 900, false, 20, 180, 900},
      {1000, 100, 5000, false, 20, 180, 900},
      {1000, 990, 3, false, 198, 0, 3},
      {100, 50, -4, false, 100, 0, 0},
      {2000000000, 1000000000, 1500000000, false, 100, 100, 1000000000},
      {2000000000, 20000000, 990000000, false, 18, 91, 990000000},
  };
  for (const auto& k : cases) {
    // Positions are clamped to 0 and total - visible, so 5000 of 1000 with 100 visible is kept as
    // 900.
    surf_scrollbar_set_range(b, k.total, k.visible, k.position);
    EXPECT_EQ(surf_node_any_hidden(b->root), k.hidden) << k.total << " " << k.visible;
    EXPECT_EQ(surf_scrollbar_value(b), k.kept);
    // A hidden bar has nothing to scroll, so its thumb's place is not checked.
    if (k.hidden) continue;
    EXPECT_EQ(b->thumb->h, k.length) << k.total << " " << k.visible;
    EXPECT_EQ(b->thumb->y, k.offset) << k.total << " " << k.visible;
  }
}

TEST_F(Linear, ScrollbarTrackTapCentresTheThumbThenDrags) {
  surf_scrollbar_style st = surf_scrollbar_style_builtin();
  surf_scrollbar* b = surf_scrollbar_create(surf_root(), 50, 100, 200, true, &st);
  surf_scrollbar_set_range(b, 1000, 100, 0);  // thumb 20
  calls got;
  surf_scrollbar_on_change(b, calls::record, &got);
  // The press is off the thumb, which then jumps so that its middle is under the finger: 110 - 10
  // = 100, giving position 500. The finger holds the thumb at 10 from there on, so 146 means
  // offset 136 and position 680.
  touch(52, 100 + 110, SURF_TOUCH_DOWN);
  EXPECT_EQ(got.values, std::vector<int32_t>{900 * 100 / 180});
  EXPECT_EQ(b->thumb->y, 100);  // centred on the tap
  touch(52, 100 + 146, SURF_TOUCH_MOVE);
  EXPECT_EQ(surf_scrollbar_value(b), 900 * 136 / 180);
  touch(52, 100 + 400, SURF_TOUCH_MOVE);
  EXPECT_EQ(surf_scrollbar_value(b), 900);
  // The release is far from the last move but must neither change the position nor report one.
  touch(52, 0, SURF_TOUCH_UP);
  EXPECT_EQ(got.values.size(), 3u);

  // Ranges beyond 32-bit products.
  surf_scrollbar_set_range(b, 2000000000, 1000000000, 0);  // thumb 100 of 200
  touch(52, 100 + 50, SURF_TOUCH_DOWN);                    // on the thumb, grab 50
  // The grab point stays at 50, so the thumb moves to offset 50 of its 100 pixels of travel, half
  // of the largest position of 1000000000. A press on the thumb does not centre it.
  touch(52, 100 + 100, SURF_TOUCH_MOVE);
  EXPECT_EQ(surf_scrollbar_value(b), 500000000);
  touch(52, 100 + 100, SURF_TOUCH_UP);
}

TEST_F(Linear, ScrollbarFilledByItsThumbIgnoresDrags) {
  surf_scrollbar_style st = surf_scrollbar_style_builtin();
  surf_scrollbar* b = surf_scrollbar_create(surf_root(), 0, 0, 10, false, &st);
  EXPECT_EQ(b->thickness, 6);
  surf_scrollbar_set_range(b, 2, 1, 0);
  // Half of 10 pixels is below the smallest thumb of 18, which in turn is cut to the bar's length.
  // That leaves no travel, and a drag must not divide by it.
  EXPECT_EQ(b->thumb->w, 10);
  calls got;
  surf_scrollbar_on_change(b, calls::record, &got);
  touch(2, 2, SURF_TOUCH_DOWN);
  touch(9, 2, SURF_TOUCH_MOVE);
  touch(9, 2, SURF_TOUCH_UP);
  EXPECT_TRUE(got.values.empty());
  EXPECT_EQ(surf_scrollbar_create(surf_root(), 0, 0, 0, true, &st), nullptr);
}

}  // namespace
