// The colour picker: conversions, the square, the strip and the markers.
#include "widget_fixture.h"

namespace {

class Picker : public WidgetScene {};

// Hue runs from 0 to 0xFFFF for a full turn, while saturation and value reach SURF_ONE. 0x5555 is
// just short of a third of a turn and still has to give pure green. No scene is needed, hence the
// plain TEST.
TEST(Hsv, ConversionsByTable) {
  struct {
    int32_t h, s, v;
    uint16_t rgb565;
  } cases[] = {
      {0, SURF_ONE, SURF_ONE, 0xF800},      {0x5555, SURF_ONE, SURF_ONE, 0x07E0},
      {0xAAAA, SURF_ONE, SURF_ONE, 0x001F}, {0, 0, SURF_ONE, 0xFFFF},
      {0x1234, SURF_ONE, 0, 0x0000},        {0x10000, SURF_ONE, SURF_ONE, 0xF800},  // clamped to 0xFFFF: red
  };
  for (const auto& k : cases) EXPECT_EQ(surf_hsv_to_rgb565(k.h, k.s, k.v), k.rgb565) << std::hex << k.h;
}

TEST_F(Picker, CornersAndRows) {
  surf_colorpicker* c = surf_colorpicker_create(surf_root(), 100, 100, 96);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->strip_w, 16);
  EXPECT_EQ(surf_colorpicker_value(c), 0xF800);
  // The picker starts with hue 0. The square's top row runs from white at saturation 0 to the pure
  // hue at the right.
  EXPECT_EQ(surf_image_row16(c->square_image, 0)[0], 0xFFFF);
  EXPECT_EQ(surf_image_row16(c->square_image, 0)[95], 0xF800);
  calls got;
  surf_colorpicker_on_change(c, calls::record, &got);
  tap(100, 100);
  EXPECT_EQ(got.values.back(), 0xFFFF);
  // The square's last row has value 0, so the result is black at any saturation.
  for (int32_t x : {100, 150, 195}) {
    tap(x, 195);
    EXPECT_EQ(got.values.back(), 0x0000) << x;
  }
  touch(150, 150, SURF_TOUCH_DOWN);
  // The drag keeps control of the square outside its edges, and the coordinates are clamped.
  touch(150, 40, SURF_TOUCH_MOVE);  // dragged above the square: value 1.0
  EXPECT_EQ(c->val, SURF_ONE);
  touch(150, 40, SURF_TOUCH_UP);
  EXPECT_EQ(surf_colorpicker_create(surf_root(), 0, 0, 15), nullptr);
  surf_colorpicker* small = surf_colorpicker_create(surf_root(), 0, 0, 48);
  EXPECT_EQ(small->strip_w, 8);
}

TEST_F(Picker, SetValueFindsTheHueWithoutCalling) {
  surf_colorpicker* c = surf_colorpicker_create(surf_root(), 0, 0, 64);
  calls got;
  surf_colorpicker_on_change(c, calls::record, &got);
  struct {
    uint16_t rgb565;
    int32_t hue, sat, val;
  } cases[] = {
      {0x07E0, 0x5555, SURF_ONE, SURF_ONE},
      {0x001F, 0xAAAA, SURF_ONE, SURF_ONE},
      {0xFFFF, 0, 0, SURF_ONE},
      {0x0000, 0, 0, 0},
      {0xF81F, 0xD556, SURF_ONE, SURF_ONE},  // magenta: red is the largest
  };
  for (const auto& k : cases) {
    surf_colorpicker_set_value(c, k.rgb565);
    EXPECT_EQ(c->hue, k.hue) << std::hex << k.rgb565;
    EXPECT_EQ(c->sat, k.sat) << std::hex << k.rgb565;
    EXPECT_EQ(c->val, k.val) << std::hex << k.rgb565;
  }
  surf_colorpicker_set_value(c, 0x07E0);
  EXPECT_EQ(surf_image_row16(c->square_image, 0)[63], 0x07E0);  // the square was refilled
  // 0x5555 * 63 >> 16 truncates to 20, and the marker starts one pixel above that row.
  EXPECT_EQ(c->hue_marker->y, (0x5555 * 63 >> 16) - 1);
  EXPECT_TRUE(got.values.empty());
}

TEST_F(Picker, DragOntoTheStripChangesTheHue) {
  surf_colorpicker* c = surf_colorpicker_create(surf_root(), 0, 0, 64);
  calls got;
  surf_colorpicker_on_change(c, calls::record, &got);
  touch(60, 10, SURF_TOUCH_DOWN);
  // A small margin right of the 64-pixel square still belongs to it. One drag may cross over to
  // the strip without a new press.
  touch(66, 21, SURF_TOUCH_MOVE);  // n + 2: still the square
  EXPECT_EQ(c->hue, 0);
  touch(67, 21, SURF_TOUCH_MOVE);  // past it: the strip
  // Row 21 of 0 to 63 is a third of the strip: 1376256 / 63 gives 0x5555, green. The square is
  // refilled for it, so its top right pixel is no longer red.
  EXPECT_EQ(c->hue, (21 << 16) / 63);
  EXPECT_NE(surf_image_row16(c->square_image, 0)[63], 0xF800);
  // Counted here because the moves in the square made calls too, and only calls after this point
  // matter.
  size_t n = got.values.size();
  touch(67, 21, SURF_TOUCH_MOVE);  // the same hue: nothing
  EXPECT_EQ(got.values.size(), n);
  touch(67, 21, SURF_TOUCH_UP);
  EXPECT_EQ(c->capture, 0);
  EXPECT_EQ(got.values.size(), n);  // an up only releases
}

}  // namespace
