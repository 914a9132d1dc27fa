// Touch routing: hit testing, capture, hand-over to scroll views, several
// fingers, and captors that go away.
#include <map>
#include <string>

#include "scene_fixture.h"
#include "motion/scroll.h"
#include "motion/touch.h"

namespace {

std::vector<std::string> got;  // "<node name> <type> <x>,<y>" per handler call

// Any value other than down or move reads as "up", so an unknown type that reached a handler would
// be logged as an up.
const char* type_name(uint8_t t) { return t == SURF_TOUCH_DOWN ? "down" : t == SURF_TOUCH_MOVE ? "move" : "up"; }

// The handler's data pointer is the node's name as a C string, so it must not be null when a touch
// is really dispatched to the node.
void record(surf_node*, const surf_touch_event* e, void* data) {
  got.push_back(std::string((const char*)data) + " " + type_name(e->type) + " " + std::to_string(e->x) + "," +
                std::to_string(e->y));
}

// The list covers x 10 to 49 and y 10 to 39 on screen, and the button x 15 to 34 and y 15 to 24. A
// touch at (20, 20) therefore hits the button, and one at (30, 35) only the list's background,
// which has no handler.
class SurfTouch : public Scene {
 protected:
  void SetUp() override {
    Scene::SetUp();
    got.clear();
    // A list 30 high showing 100 pixels of content, with a button in it.
    list = surf_scrollview_new(10, 10, 40, 30);
    // As wide as the list but 100 high: the list can scroll 70 pixels down and not at all
    // sideways.
    surf_node_add(list, surf_rect_new(0, 0, 40, 100, 0x0010));
    button = surf_rect_new(5, 5, 20, 10, 0xF800);
    surf_node_add(list, button);
    surf_node_set_touch_handler(button, record, (void*)"button");
    surf_node_add(surf_root(), list);
  }
  // Calls the dispatcher directly, without the display's queue or a tick, so results can be
  // checked after each event.
  static void touch(int32_t x, int32_t y, uint8_t type, uint8_t id = 0) {
    surf_touch_event e{(int16_t)x, (int16_t)y, type, id};
    surf_touch_dispatch(&e);
  }
  // Added last to the root, so it lies above the list where they overlap. The tests place these at
  // x 52 or more, clear of the list, which ends at 50.
  static surf_node* handled_rect(int32_t x, int32_t y, int32_t w, int32_t h, const char* name) {
    surf_node* n = surf_rect_new(x, y, w, h, 0xFFFF);
    surf_node_set_touch_handler(n, record, (void*)name);
    surf_node_add(surf_root(), n);
    return n;
  }
  surf_node* list = nullptr;
  surf_node* button = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(SurfTouch, ASmallMoveStaysWithTheButton) {
  touch(20, 20, SURF_TOUCH_DOWN);
  touch(20, 25, SURF_TOUCH_MOVE);
  touch(20, 25, SURF_TOUCH_UP);
  EXPECT_EQ(got, (Log{"button down 20,20", "button move 20,25", "button up 20,25"}));
  EXPECT_EQ(list->scroll.scroll_y, 0);
}

// The button gets an up at the point of the hand-over, so it is not left pressed. From there the
// list holds the slot, and its own touches leave no entry in the log, which stays at three.
TEST_F(SurfTouch, ADragPastEightPixelsIsHandedToTheList) {
  touch(20, 20, SURF_TOUCH_DOWN);
  touch(20, 25, SURF_TOUCH_MOVE);
  touch(20, 29, SURF_TOUCH_MOVE);  // 9 pixels from the start
  EXPECT_EQ(got, (Log{"button down 20,20", "button move 20,25", "button up 20,29"}));
  EXPECT_EQ(SURF.touches[0].node, list);
  EXPECT_EQ(list->scroll.scroll_y, 0);  // the drag starts from here: no jump
  // The finger goes from 29 up to 19, which scrolls the content by 10 pixels, stored as 16.16
  // fixed point. Counted from the first touch at 20 it would have been 1.
  touch(20, 19, SURF_TOUCH_MOVE);
  EXPECT_EQ(list->scroll.scroll_y, 10 << 16);
  touch(20, 19, SURF_TOUCH_UP);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_FALSE(SURF.touches[0].active);
}

struct HandoverCase {
  const char* name;
  int32_t dx, dy;
  bool keep_drags;
  bool handed;
};

class SurfTouchHandover : public SurfTouch, public testing::WithParamInterface<HandoverCase> {};

// Either way the button's last entry carries the moved point. Only its type differs: up when the
// list took over, move when the button kept the touch.
TEST_P(SurfTouchHandover, OnlyAlongAnAxisTheListScrolls) {
  const HandoverCase& c = GetParam();
  surf_node_set_capture(button, c.keep_drags);
  touch(20, 20, SURF_TOUCH_DOWN);
  touch(20 + c.dx, 20 + c.dy, SURF_TOUCH_MOVE);
  EXPECT_EQ(SURF.touches[0].node, c.handed ? list : button);
  EXPECT_EQ(got.back(), std::string("button ") + (c.handed ? "up " : "move ") + std::to_string(20 + c.dx) + "," +
                            std::to_string(20 + c.dy));
}

// The distance must exceed 8, so exactly 8 stays with the button. The sideways case moves 20
// pixels in x, where the list has nothing to scroll, and its 3 in y are too few. With capture set,
// even 30 pixels along the list's axis do not hand over.
INSTANTIATE_TEST_SUITE_P(Cases, SurfTouchHandover, testing::Values(
    HandoverCase{"down_nine", 0, 9, false, true},
    HandoverCase{"up_nine", 0, -9, false, true},
    HandoverCase{"exactly_eight", 0, 8, false, false},
    HandoverCase{"sideways_twenty_vertical_list", 20, 3, false, false},
    HandoverCase{"diagonal_leans_vertical", 9, 9, false, true},
    HandoverCase{"keep_drags", 0, 30, true, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The content is 10 x 4 in a 60 x 8 view, so there is nothing to scroll. The touch still takes a
// slot, with no node in it, and its later events go nowhere.
TEST_F(SurfTouch, AListThatCannotScrollTakesNoTouches) {
  surf_node* still = surf_scrollview_new(0, 40, 60, 8);
  surf_node_add(still, surf_rect_new(0, 0, 10, 4, 0));
  surf_node_add(surf_root(), still);
  touch(30, 44, SURF_TOUCH_DOWN);
  EXPECT_TRUE(SURF.touches[0].active);
  EXPECT_EQ(SURF.touches[0].node, nullptr);
  touch(30, 30, SURF_TOUCH_MOVE);
  touch(30, 30, SURF_TOUCH_UP);
  EXPECT_TRUE(got.empty());
}

// The node goes away while its own down is being dispatched. Both the captor and the scroll view
// waiting as candidate must be cleared, or the 20 pixel move would start a drag of the list.
TEST_F(SurfTouch, AHandlerThatDestroysItsNodeEndsTheTouch) {
  surf_node_set_touch_handler(button, [](surf_node* n, const surf_touch_event* e, void* d) {
    record(n, e, d);
    surf_node_destroy(n);
  }, (void*)"button");
  touch(20, 20, SURF_TOUCH_DOWN);
  EXPECT_EQ(SURF.touches[0].node, nullptr);
  EXPECT_EQ(SURF.touches[0].candidate, nullptr);
  touch(20, 40, SURF_TOUCH_MOVE);  // would have been a hand-over
  touch(20, 40, SURF_TOUCH_UP);
  EXPECT_EQ(got, (Log{"button down 20,20"}));
  EXPECT_EQ(list->scroll.scroll_y, 0);
}

// The captor is the button, but its ancestor is detached, so the release has to cover the whole
// subtree. The button gets no closing up.
TEST_F(SurfTouch, DetachingTheCaptorDropsTheRestOfItsTouch) {
  touch(20, 20, SURF_TOUCH_DOWN);
  surf_node_detach(list);
  touch(20, 22, SURF_TOUCH_MOVE);
  touch(20, 22, SURF_TOUCH_UP);
  EXPECT_EQ(got, (Log{"button down 20,20"}));
  // Once detached, the list no longer hangs below the root, so the test destroys it itself.
  surf_node_destroy(list);
}

TEST_F(SurfTouch, TwoFingersAreRoutedIndependently) {
  handled_rect(52, 2, 10, 10, "left");
  handled_rect(52, 30, 10, 10, "right");
  touch(55, 5, SURF_TOUCH_DOWN, 0);
  touch(55, 35, SURF_TOUCH_DOWN, 1);
  touch(56, 36, SURF_TOUCH_MOVE, 1);
  touch(56, 6, SURF_TOUCH_MOVE, 0);
  touch(56, 36, SURF_TOUCH_UP, 1);
  touch(57, 7, SURF_TOUCH_MOVE, 0);
  EXPECT_EQ(got, (Log{"left down 55,5", "right down 55,35", "right move 56,36", "left move 56,6", "right up 56,36",
                      "left move 57,7"}));
}

// There are five slots. The sixth down finds none free and is dropped, and so are the later events
// with its id, as no slot carries it. After finger 2 lifts, the same id 5 is accepted.
TEST_F(SurfTouch, ASixthFingerIsIgnored) {
  handled_rect(52, 2, 10, 40, "pad");
  for (uint8_t id = 0; id < 6; id++) touch(55, 5 + id, SURF_TOUCH_DOWN, id);
  EXPECT_EQ(got.size(), 5u);
  touch(55, 20, SURF_TOUCH_MOVE, 5);
  touch(55, 20, SURF_TOUCH_UP, 5);
  EXPECT_EQ(got.size(), 5u);
  touch(55, 20, SURF_TOUCH_UP, 2);  // a slot comes free for the next finger
  touch(55, 21, SURF_TOUCH_DOWN, 5);
  EXPECT_EQ(got.back(), "pad down 55,21");
}

// Regression: a second down for a touch whose up never came (the mouse
// button released outside the window) left the first captor mid-drag.
TEST_F(SurfTouch, ARepeatedDownEndsTheOldTouchFirst) {
  // Both downs below use id 0. The old captor gets its up at the new position, (55, 5), before the
  // new node gets its down, and the slot is reused rather than a second one taken.
  surf_node* other = handled_rect(52, 2, 10, 10, "other");
  touch(20, 20, SURF_TOUCH_DOWN);
  touch(55, 5, SURF_TOUCH_DOWN);
  EXPECT_EQ(got, (Log{"button down 20,20", "button up 55,5", "other down 55,5"}));
  EXPECT_EQ(SURF.touches[0].node, other);
  EXPECT_FALSE(SURF.touches[1].active);
  // A list mid-drag is released (and may coast) instead of staying stuck.
  touch(55, 5, SURF_TOUCH_UP);
  // This starts below the button, on the list's background. The two moves add up to 10 pixels,
  // past the limit of 8, so the list is dragging when the next down arrives.
  touch(30, 35, SURF_TOUCH_DOWN);
  touch(30, 30, SURF_TOUCH_MOVE);
  touch(30, 25, SURF_TOUCH_MOVE);
  ASSERT_EQ(SURF.touches[0].node, list);
  touch(55, 5, SURF_TOUCH_DOWN);
  EXPECT_FALSE(list->scroll.dragging);
}

// Finger 3 never went down, and 7 is none of the touch types. Neither may reach a handler or claim
// a slot.
TEST_F(SurfTouch, MovesAndUpsOfUnknownTouchesAreDropped) {
  touch(20, 20, SURF_TOUCH_MOVE, 3);
  touch(20, 20, SURF_TOUCH_UP, 3);
  touch(20, 20, 7, 0);
  EXPECT_TRUE(got.empty());
  for (const surf_touch_slot& s : SURF.touches) EXPECT_FALSE(s.active);
}

TEST_F(SurfTouch, InjectionNeedsAScene) {
  surf_touch_event e{20, 20, SURF_TOUCH_DOWN, 0};
  surf_touch_inject(&e);
  EXPECT_EQ(got.size(), 1u);
  surf_deinit();
  surf_touch_inject(&e);  // no root: nothing happens
  EXPECT_EQ(got.size(), 1u);
}

// The count returned is the number of points written, limited by the room given: 1 of 2 when there
// is space for one. A display without the touches call reports none.
TEST_F(SurfTouch, TouchPointsComeFromTheDisplay) {
  surf_memdisplay_get()->touch_points = {{1, 2, 0, 0}, {3, 4, 1, 0}};
  surf_touch_point pts[4];
  EXPECT_EQ(surf_touches(pts, 4), 2);
  EXPECT_EQ(pts[1].x, 3);
  EXPECT_EQ(surf_touches(pts, 1), 1);
  EXPECT_EQ(surf_touches(pts, 0), 0);
  surf_memdisplay_get()->ops.touches = nullptr;
  EXPECT_EQ(surf_touches(pts, 4), 0);
}

// ---------------------------------------------------------------------------
// Hit testing
// ---------------------------------------------------------------------------

struct HitCase {
  const char* name;
  int32_t x, y;
  const char* want;  // name of the node hit, or "" for none
};

class SurfHitTest : public Scene, public testing::WithParamInterface<HitCase> {
 protected:
  void SetUp() override {
    Scene::SetUp();
    // Files the node under its address and hands it back, so that a node can be named and added in
    // one expression.
    auto named = [this](surf_node* n, const char* name) {
      names[n] = name;
      return n;
    };
    surf_node* panel = named(surf_group_new(0, 0), "panel");
    surf_group_set_clip(panel, 30, 30);
    // Only hit testing runs on this scene, so record is never called with this null data. The
    // handler is there because it makes the group itself a target where no child lies.
    surf_node_set_touch_handler(panel, record, nullptr);
    surf_node_add(panel, named(surf_rect_new(0, 0, 10, 10, 0), "corner"));
    surf_node* faint = named(surf_rect_new(12, 0, 10, 10, 0), "under");
    surf_node_add(panel, faint);
    surf_node* ghost = named(surf_rect_new(12, 0, 10, 10, 0), "hidden");
    surf_node_set_hidden(ghost, true);
    surf_node_add(panel, ghost);
    surf_node_add(panel, named(surf_rect_new(25, 0, 20, 4, 0), "cut"));  // reaches past the clip
    surf_node_add(surf_root(), panel);
    surf_node* view = named(surf_scrollview_new(30, 30, 20, 10), "view");
    // Written straight into the node as 16.16. The row at 18 to 25 now shows at y 28 to 35 on
    // screen, and the part above the view's top edge at 30 is cut off.
    view->scroll.scroll_y = 20 << 16;
    surf_node_add(view, named(surf_rect_new(0, 18, 8, 8, 0), "row"));
    surf_node_add(surf_root(), view);
    surf_node* plain = named(surf_group_new(50, 0), "plain");
    surf_node_add(plain, named(surf_rect_new(0, 0, 4, 4, 0), "dot"));
    surf_node_add(surf_root(), plain);
  }
  std::map<const surf_node*, std::string> names;
};

TEST_P(SurfHitTest, FindsTheTopmostNodeUnderThePoint) {
  surf_node* n = surf_hit_test(GetParam().x, GetParam().y);
  EXPECT_EQ(n ? names[n] : "", GetParam().want);
}

// Point (35, 2) lies in "cut", which spans x 25 to 44, but beyond the clip at 30, so nothing is
// hit. At (33, 29) the scrolled row would be there, but the view starts at 30. The view is a
// target even where it is empty, at (45, 35), while a group without a handler is not.
INSTANTIATE_TEST_SUITE_P(Cases, SurfHitTest, testing::Values(
    HitCase{"leaf", 3, 3, "corner"},
    HitCase{"hidden_skipped", 15, 5, "under"},
    HitCase{"group_with_handler_between_leaves", 11, 15, "panel"},
    HitCase{"clipped_away", 35, 2, ""},
    HitCase{"inside_the_clip", 27, 2, "cut"},
    HitCase{"scrolled_content", 33, 30, "row"},
    HitCase{"view_itself_where_empty", 45, 35, "view"},
    HitCase{"content_scrolled_out_of_the_view", 33, 29, ""},
    HitCase{"plain_group_child", 51, 1, "dot"},
    HitCase{"plain_group_is_never_hit", 58, 10, ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
