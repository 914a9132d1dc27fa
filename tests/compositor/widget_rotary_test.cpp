// The generated faces, the knob and the selector.
#include <cmath>

#include "motion/filmstrip.h"
#include "widget_fixture.h"

namespace {

class Faces : public WidgetScene {};

// The angle (degrees clockwise from up) of the centroid of the pixels that
// frame k shows brighter than frame j.
double pointer_angle(const surf_image* face, int32_t s, int32_t k, int32_t j) {
  // Builds the centroid from pixel centres measured from the middle of the frame, each weighted by
  // how much brighter it is. The two frames must differ, or sum stays 0 and the angle is not a
  // number.
  double sx = 0, sy = 0, sum = 0;
  for (int32_t y = 0; y < s; y++) {
    for (int32_t x = 0; x < s; x++) {
      // The frames lie side by side in one image, so frame k starts at column k * s.
      int32_t a = surf_image_row8(face, y)[k * s + x], b = surf_image_row8(face, y)[j * s + x];
      // Pixels that are brighter in frame j belong to its own pointer and would pull the centroid
      // away.
      if (a <= b) continue;
      sx += (a - b) * (x + 0.5 - s / 2.0);
      sy += (a - b) * (y + 0.5 - s / 2.0);
      sum += a - b;
    }
  }
  // Image rows grow downward, hence the minus. With x first, up is 0 and right is 90: a centroid
  // at (-1, 1), lower left, gives -135.
  return std::atan2(sx / sum, -sy / sum) * 180 / M_PI;
}

// 64 frames share 270 degrees in steps of 270 / 63 = 4.29. Frame 31 is therefore at -135 + 31 *
// 4.29 = -2.14 and frame 32 at 2.14.
TEST_F(Faces, PointersSweepFromLowerLeftToLowerRight) {
  for (int32_t style : {SURF_FACE_KNOB, SURF_FACE_SELECTOR}) {
    surf_image* f = surf_face_generate(style, 64);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->w, 64 * 64);
    EXPECT_EQ(f->h, 64);
    EXPECT_EQ(f->format, SURF_A8);
    EXPECT_NEAR(pointer_angle(f, 64, 0, 32), -135, 3) << style;
    EXPECT_NEAR(pointer_angle(f, 64, 63, 32), 135, 3) << style;
    // Compared with frame 0 because its pointer is far away, whereas the pointers of frames 31 and
    // 32 nearly coincide.
    double a31 = pointer_angle(f, 64, 31, 0), a32 = pointer_angle(f, 64, 32, 0);
    EXPECT_LT(a31, 0) << style;  // no frame points exactly up
    EXPECT_GT(a32, 0) << style;
    EXPECT_NEAR(a31, -2.14, 1.5) << style;
    EXPECT_NEAR(a32, 2.14, 1.5) << style;
  }
}

TEST_F(Faces, PinnedPixels) {
  surf_image* knob = surf_knob_face(64);
  surf_image* sel = surf_selector_face(56);
  struct {
    const surf_image* face;
    int32_t x, y, alpha;
  } cases[] = {
      {knob, 0, 0, 0},      // outside the disc
      {knob, 32, 2, 62},    // the rim, fully covered
      {knob, 32 + 64 * 40, 2, 62},
      {sel, 28, 28, 83},    // the hub
      {sel, 0, 0, 0},
  };
  for (const auto& k : cases) EXPECT_EQ(surf_image_row8(k.face, k.y)[k.x], k.alpha) << k.x << "," << k.y;
  // The selector's wedge is fully opaque along the pointer of frame 0 (lower left).
  EXPECT_EQ(surf_image_row8(sel, 40)[16], 252);
}

// The cached faces are two of size 64, then 8, 256, 40 and the selector's 56. Sizes 7 and 257 are
// refused and take no place. Once six are held a new size gives null instead of pushing out an old
// face, since widgets may still be using it.
TEST_F(Faces, CacheHoldsSixFaces) {
  surf_image* first = surf_knob_face(64);
  EXPECT_EQ(surf_knob_face(64), first);
  EXPECT_NE(surf_selector_face(64), first);  // the style is part of the key
  EXPECT_EQ(surf_knob_face(7), nullptr);
  EXPECT_EQ(surf_knob_face(257), nullptr);
  EXPECT_NE(surf_knob_face(8), nullptr);
  EXPECT_NE(surf_knob_face(256), nullptr);
  EXPECT_NE(surf_knob_face(40), nullptr);
  EXPECT_NE(surf_selector_face(56), nullptr);  // six now
  EXPECT_EQ(surf_knob_face(100), nullptr);
  surf_knob_style st{nullptr, 100, 100, 64, 0};
  st.face = surf_knob_face(100);
  // The null face of a full cache ends in a refused knob, so callers need to check only the
  // created widget.
  EXPECT_EQ(surf_knob_create(surf_root(), 0, 0, &st), nullptr);
  EXPECT_EQ(surf_knob_face(64), first);  // the six keep working
}

class Rotary : public WidgetScene {};

TEST_F(Rotary, KnobDragSweepsTheRangeIn200Pixels) {
  surf_knob_style st = knob_style();
  surf_knob* k = surf_knob_create(surf_root(), 100, 200, &st);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->header.tint, 0x94D5);
  calls got;
  surf_knob_on_change(k, calls::record, &got);
  touch(130, 230, SURF_TOUCH_DOWN);
  // Up by 100 of the 200 pixels is half of the range.
  touch(130, 130, SURF_TOUCH_MOVE);
  EXPECT_EQ(surf_knob_value(k), 0x8000);
  EXPECT_EQ(surf_filmstrip_frame(k->film), 32);
  touch(130, 20, SURF_TOUCH_MOVE);
  touch(130, 0, SURF_TOUCH_MOVE);  // already at 1.0: no call
  EXPECT_EQ(surf_knob_value(k), SURF_ONE);
  EXPECT_EQ(got.values, (std::vector<int32_t>{0x8000, SURF_ONE}));
  touch(130, 0, SURF_TOUCH_UP);
  EXPECT_EQ(k->capture, 0);
  // A new press starts from the current value, so the 10 pixels dragged past 1.0 before do not
  // have to be undone first.
  touch(130, 230, SURF_TOUCH_DOWN);
  touch(130, 231, SURF_TOUCH_MOVE);  // down by one: 65536 / 200 truncated
  EXPECT_EQ(surf_knob_value(k), SURF_ONE - 327);
  touch(130, 231, SURF_TOUCH_UP);
}

TEST_F(Rotary, KnobTapReportsWhereItLanded) {
  surf_knob_style st = knob_style();
  surf_knob* k = surf_knob_create(surf_root(), 100, 200, &st);
  calls taps;
  surf_knob_on_tap(k, calls::record, &taps);
  // 216 - 200 = 16 of the knob's 64 pixels, a quarter of SURF_ONE.
  tap(130, 216);  // a quarter of the way down
  EXPECT_EQ(taps.values, std::vector<int32_t>{0x4000});
  // A touch that moved 7 pixels and came back is no tap.
  touch(130, 216, SURF_TOUCH_DOWN);
  // 4 across and 3 down add up to 7, although the straight distance is 5. Coming back does not
  // make it a tap again.
  touch(134, 219, SURF_TOUCH_MOVE);
  touch(130, 216, SURF_TOUCH_MOVE);
  touch(130, 216, SURF_TOUCH_UP);
  EXPECT_EQ(taps.values.size(), 1u);
  EXPECT_EQ(surf_knob_value(k), 0);  // and back where it started
}

TEST_F(Rotary, SecondFingerIsIgnoredUntilTheFirstLifts) {
  surf_knob_style st = knob_style();
  surf_knob* k = surf_knob_create(surf_root(), 100, 200, &st);
  EXPECT_TRUE(surf_knob_root(k)->flags & SURF_KEEP_DRAGS);
  touch(130, 230, SURF_TOUCH_DOWN, 0);
  // The capture holds the finger's id plus one, so that 0 can mean that no finger holds the knob.
  EXPECT_EQ(k->capture, 1);
  touch(140, 230, SURF_TOUCH_DOWN, 1);
  // Up by 200 pixels would sweep the whole range if this finger were heard.
  touch(140, 30, SURF_TOUCH_MOVE, 1);
  EXPECT_EQ(surf_knob_value(k), 0);
  touch(140, 30, SURF_TOUCH_UP, 1);
  EXPECT_EQ(k->capture, 1);
  // The first finger's drag still counts from its own press: 50 / 200 of the range is 0x4000.
  touch(130, 180, SURF_TOUCH_MOVE, 0);
  EXPECT_EQ(surf_knob_value(k), 0x4000);
  touch(130, 180, SURF_TOUCH_UP, 0);
  EXPECT_EQ(k->capture, 0);
}

TEST_F(Rotary, SelectorStepsHalfAStepEarly) {
  surf_knob_style st = selector_style();
  surf_selector* s = surf_selector_create(surf_root(), 100, 200, &st, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->header.tint, 0xC639);
  calls got;
  surf_selector_on_change(s, calls::record, &got);
  surf_selector_set_value(s, 2);
  // 126 / 4 is truncated to frame 31.
  EXPECT_EQ(surf_filmstrip_frame(s->film), 2 * 63 / 4);
  struct {
    int32_t dy, position;
  } cases[] = {{19, 2}, {20, 3}, {59, 3}, {60, 4}, {100, 4}, {-20, 1}, {-60, 0}, {-19, 2}};
  touch(120, 230, SURF_TOUCH_DOWN);
  for (const auto& k : cases) {
    touch(120, 230 - k.dy, SURF_TOUCH_MOVE);
    EXPECT_EQ(surf_selector_value(s), k.position) << k.dy;
  }
  touch(120, 211, SURF_TOUCH_UP);  // moved: no tap
  EXPECT_EQ(surf_selector_value(s), 2);
  // One call per change of position. The earlier set to 2 from code is not among them.
  EXPECT_EQ(got.values, (std::vector<int32_t>{3, 4, 1, 0, 2}));

  surf_selector_set_value(s, 4);
  got.values.clear();
  // A tap steps on by one, and from the last position 4 it goes to 0.
  tap(120, 230);  // the last position wraps
  EXPECT_EQ(surf_selector_value(s), 0);
  EXPECT_EQ(got.values, std::vector<int32_t>{0});
  surf_selector_set_value(s, -3);
  EXPECT_EQ(surf_selector_value(s), 0);
}

TEST_F(Rotary, SelectorOfOnePositionShowsTheMiddleFrame) {
  surf_knob_style st = selector_style();
  surf_selector* s = surf_selector_create(surf_root(), 0, 0, &st, 1);
  calls got;
  surf_selector_on_change(s, calls::record, &got);
  // With one position there are no steps to divide the 63 frames by, so the frame is fixed at 63 /
  // 2 = 31.
  EXPECT_EQ(surf_filmstrip_frame(s->film), 31);
  // The tap wraps from 0 to 0, which is no change and makes no call.
  tap(20, 20);
  EXPECT_EQ(surf_selector_value(s), 0);
  EXPECT_TRUE(got.values.empty());
  EXPECT_EQ(surf_selector_create(surf_root(), 0, 0, &st, 0), nullptr);
}

}  // namespace
