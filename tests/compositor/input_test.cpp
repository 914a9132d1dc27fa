// The key ring, held keys, wheel routing and ring, and the pads.
#include <cstring>
#include <string>

#include "motion/input.h"
#include "scene_fixture.h"
#include "motion/scroll.h"

namespace {

// Calls the public input functions directly and reads back what they stored: key and wheel events
// are popped until empty, held keys and pads are read in place. This state belongs to the library
// and not to the fixture, so it outlives surf_deinit and is emptied when the display is opened
// again. Wheel events take one of two ways, into the scroll view under the point or into the ring.
// The table tests feed one case at a time through a single body.
class SurfInput : public Scene {};

// Any cut of the string happens inside surf_key_make, which is what SurfKeyText checks through
// this helper.
surf_key_event text_key(const char* t) { return surf_key_make(SURF_KEY_TEXT, false, false, t); }

// One push more than fits: tags 0 to 62 come back in order and tag 63 is lost, so a full ring
// refuses the newest event and doesn't overwrite the oldest.
TEST_F(SurfInput, TheKeyRingKeepsTheFirstSixtyThree) {
  for (int32_t i = 0; i < 64; i++) {
    surf_key_event e = surf_key_make(SURF_KEY_LEFT, i & 1, false, nullptr);
    e.text[0] = (char)i;  // tag, to see which ones stayed
    surf_key_push(&e);
  }
  surf_key_event e;
  int32_t n = 0;
  while (surf_key_pop(&e)) EXPECT_EQ(e.text[0], (char)n++);
  // The loop above also passes on an empty ring; this count is what proves that 63 events were
  // there.
  EXPECT_EQ(n, 63);
  surf_key_event k = text_key("a");
  surf_key_push(&k);  // room again after draining
  EXPECT_TRUE(surf_key_pop(&e));
  EXPECT_STREQ(e.text, "a");
}

TEST_F(SurfInput, HeldKeysAreHeldToEight) {
  surf_key_event keys[10];
  // Each code equals its index, so the codes read back tell which keys were kept.
  for (int32_t i = 0; i < 10; i++) keys[i] = surf_key_make(i, false, false, nullptr);
  surf_keys_held_set(keys, 10);
  surf_key_event out[10];
  // The buffer has room for ten, so the eight is the store's own limit.
  EXPECT_EQ(surf_keys_held_get(out, 10), 8);
  EXPECT_EQ(out[7].code, 7);
  // The result is the smaller of the caller's room and the stored count; room of zero or less
  // gives 0.
  EXPECT_EQ(surf_keys_held_get(out, 3), 3);
  EXPECT_EQ(surf_keys_held_get(out, 0), 0);
  EXPECT_EQ(surf_keys_held_get(out, -2), 0);
  // A negative count empties the set; it doesn't leave the earlier eight in place.
  surf_keys_held_set(keys, -1);
  EXPECT_EQ(surf_keys_held_get(out, 10), 0);
}

TEST_F(SurfInput, InitEmptiesTheQueuesButDeinitDoesNot) {
  surf_key_event k = text_key("x");
  surf_key_push(&k);
  surf_keys_held_set(&k, 1);
  // This test adds no scroll view, so the event has nowhere to scroll and goes to the ring.
  surf_wheel_inject(5, 5, 0, 48);
  surf_pad_set_buttons(2, SURF_BTN_A);
  surf_deinit();
  surf_wheel_event w;
  // Only the pad and the held keys are read between deinit and open. Popping a ring here would
  // remove its event and leave nothing for open to empty.
  EXPECT_EQ(surf_pad_buttons(2), SURF_BTN_A);
  surf_key_event out;
  EXPECT_EQ(surf_keys_held_get(&out, 1), 1);
  open(W, H, 0, 16);
  EXPECT_FALSE(surf_key_pop(&out));
  EXPECT_EQ(surf_keys_held_get(&out, 1), 0);
  EXPECT_FALSE(surf_wheel_pop(&w));
  EXPECT_EQ(surf_pad_buttons(2), 0);
}

struct Utf8Case {
  const char* name;
  const char* text;
  const char* kept;  // what a key event keeps (7 bytes at most)
};

class SurfKeyText : public testing::TestWithParam<Utf8Case> {};

TEST_P(SurfKeyText, KeepsWholeCharactersOnly) {
  surf_key_event e = text_key(GetParam().text);
  EXPECT_EQ(std::string(e.text), std::string(GetParam().kept));
}

// Four accents are 8 bytes and "abcd" plus the emoji is 8 too, so the last character is dropped
// whole. A hex escape swallows any hex digits after it, so a letter that follows one here must not
// be a to f.
INSTANTIATE_TEST_SUITE_P(Cases, SurfKeyText, testing::Values(
    Utf8Case{"ascii_cut_at_seven", "abcdefghij", "abcdefg"},
    Utf8Case{"two_byte_letter", "\xC3\xA9", "\xC3\xA9"},
    Utf8Case{"three_accents_fit", "\xC3\xA9\xC3\xA9\xC3\xA9x", "\xC3\xA9\xC3\xA9\xC3\xA9x"},
    Utf8Case{"four_accents_keep_three", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9"},
    Utf8Case{"emoji_after_four_bytes_does_not_fit", "abcd\xF0\x9F\x98\x80", "abcd"},
    Utf8Case{"stray_continuation_is_one_char", "\x80\x80", "\x80\x80"},
    Utf8Case{"broken_sequence_ends_early", "\xE2\x82z", "\xE2\x82z"},
    Utf8Case{"empty", "", ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ---------------------------------------------------------------------------
// Wheel
// ---------------------------------------------------------------------------

class SurfWheel : public Scene {
 protected:
  void SetUp() override {
    Scene::SetUp();
    // No direction is passed; it follows from the content. 20 x 200 in a 20 x 20 view leaves 180
    // of vertical travel and none sideways.
    list = surf_scrollview_new(0, 0, 20, 20);  // vertical
    surf_node_add(list, surf_rect_new(0, 0, 20, 200, 0));
    surf_node_add(surf_root(), list);
    strip = surf_scrollview_new(20, 0, 20, 20);  // horizontal
    surf_node_add(strip, surf_rect_new(0, 0, 200, 20, 0));
    surf_node_add(surf_root(), strip);
    map = surf_scrollview_new(40, 0, 20, 20);  // both
    surf_node_add(map, surf_rect_new(0, 0, 200, 200, 0));
    surf_node_add(surf_root(), map);
    // Lies below the views, so a point on it hits a node that has no scroll view around it.
    button = surf_rect_new(0, 30, 10, 10, 0);
    surf_node_add(surf_root(), button);
  }
  surf_node *list = nullptr, *strip = nullptr, *map = nullptr, *button = nullptr;
};

// The wanted offsets are not read when which is -1.
struct WheelCase {
  const char* name;
  int32_t x, y;
  int32_t which;  // 0 list, 1 strip, 2 map, -1 the ring
  int32_t want_x, want_y;
};

// WithParamInterface adds the parameter without a second testing::Test base, which TestWithParam
// would bring in beside the fixture's.
class SurfWheelRoute : public SurfWheel, public testing::WithParamInterface<WheelCase> {};

TEST_P(SurfWheelRoute, ScrollsTheViewUnderThePointOrQueues) {
  const WheelCase& c = GetParam();
  // Both deltas are non-zero, so a view that took the wrong axis would show it.
  surf_wheel_inject(c.x, c.y, 7, 48);
  surf_node* views[] = {list, strip, map};
  surf_wheel_event w{};
  if (c.which < 0) {
    ASSERT_TRUE(surf_wheel_pop(&w));
    EXPECT_EQ(w.x, c.x);
    EXPECT_EQ(w.dx, 7);
    EXPECT_EQ(w.dy, 48);
    for (surf_node* v : views) EXPECT_EQ(surf_scroll_offset(v), 0u);
    return;
  }
  // A scrolled event is used up and must not reach the ring as well.
  EXPECT_FALSE(surf_wheel_pop(&w));
  EXPECT_EQ(surf_scroll_offset(views[c.which]), surf_point_make(c.want_x, c.want_y));
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfWheelRoute, testing::Values(
    WheelCase{"vertical_list_takes_dy", 5, 5, 0, 0, 48},
    WheelCase{"horizontal_strip_takes_dx", 25, 5, 1, 7, 0},
    WheelCase{"both_ways_takes_both", 45, 5, 2, 7, 48},
    WheelCase{"button_outside_queues", 5, 35, -1, 0, 0},
    WheelCase{"empty_screen_queues", 30, 40, -1, 0, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Ten steps of 48 make 480, held at 180. Of the 32 queued events dx 0 to 30 return; the first has
// both deltas 0 and still takes a slot.
TEST_F(SurfWheel, OffsetsAreClampedAndTheRingKeepsThirtyOne) {
  surf_wheel_inject(5, 5, 0, -48);
  EXPECT_EQ(surf_scroll_offset(list), 0u);
  for (int32_t i = 0; i < 10; i++) surf_wheel_inject(5, 5, 0, 48);
  EXPECT_EQ(surf_scroll_offset(list), surf_point_make(0, 180));
  for (int32_t i = 0; i < 32; i++) surf_wheel_inject(5, 35, i, 0);
  surf_wheel_event w;
  int32_t n = 0;
  while (surf_wheel_pop(&w)) EXPECT_EQ(w.dx, n++);
  EXPECT_EQ(n, 31);
  surf_wheel_inject(5, 35, 1, 1);
  surf_wheel_reset();
  EXPECT_FALSE(surf_wheel_pop(&w));
}

// ---------------------------------------------------------------------------
// Pads
// ---------------------------------------------------------------------------

TEST_F(SurfInput, PadSourcesAreOredAndAxesClamped) {
  surf_pad_set_buttons(0, SURF_BTN_A);  // the controller
  surf_pad_set_buttons_src(0, SURF_PAD_KEYBOARD, SURF_BTN_B);
  EXPECT_EQ(surf_pad_buttons(0), 3);
  // 0xF4 & 15 is 4, the left bit, which is then ORed with the controller's up.
  surf_pad_set_dpad_src(0, SURF_PAD_KEYBOARD, 0xF4);  // low four bits only
  surf_pad_set_dpad(0, SURF_DPAD_UP);
  EXPECT_EQ(surf_pad_dpad(0), SURF_DPAD_UP | SURF_DPAD_LEFT);
  surf_pad_set_buttons_src(1, 1, 0x1FFFF);  // 16 bits kept
  EXPECT_EQ(surf_pad_buttons(1), 0xFFFF);
  surf_pad_set_axis(0, 0, 0, SURF_ONE * 3 / 2);
  surf_pad_set_axis(0, 1, 1, -SURF_ONE * 2);
  surf_pad_set_axis(0, 0, 1, 12345);
  EXPECT_EQ(surf_pad_axis(0, 0, 0), SURF_ONE);
  EXPECT_EQ(surf_pad_axis(0, 1, 1), -SURF_ONE);
  EXPECT_EQ(surf_pad_axis(0, 0, 1), 12345);
  surf_pad_reset(0);
  EXPECT_EQ(surf_pad_buttons(0), 0);
  EXPECT_EQ(surf_pad_axis(0, 0, 1), 0);
}

struct PadIndexCase {
  const char* name;
  int32_t pad, source, stick, axis;
};

class SurfPadIndex : public SurfInput, public testing::WithParamInterface<PadIndexCase> {};

TEST_P(SurfPadIndex, OutOfRangeIsIgnoredAndReadsZero) {
  const PadIndexCase& c = GetParam();
  surf_pad_set_dpad_src(c.pad, c.source, 15);
  surf_pad_set_buttons_src(c.pad, c.source, 0xFF);
  surf_pad_set_axis(c.pad, c.stick, c.axis, SURF_ONE);
  // The source plays no part in the axis, so source_two still reads SURF_ONE there while its
  // buttons are dropped.
  bool pad_ok = c.pad >= 0 && c.pad < SURF_PADS;
  bool axis_ok = c.stick >= 0 && c.stick <= 1 && c.axis >= 0 && c.axis <= 1;
  EXPECT_EQ(surf_pad_axis(c.pad, c.stick, c.axis), pad_ok && axis_ok ? SURF_ONE : 0);
  for (int32_t p = 0; p < SURF_PADS; p++) {
    if (p == c.pad) continue;
    EXPECT_EQ(surf_pad_buttons(p), 0) << "pad " << p;
  }
  // With a valid pad and source the buttons did land, so stick_two and axis_negative end here.
  if (pad_ok && (c.source == 0 || c.source == 1)) return;
  EXPECT_EQ(surf_pad_buttons(c.pad), 0);
  EXPECT_EQ(surf_pad_dpad(c.pad), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfPadIndex, testing::Values(
    PadIndexCase{"pad_four", 4, 0, 0, 0},
    PadIndexCase{"pad_negative", -1, 0, 0, 0},
    PadIndexCase{"source_two", 1, 2, 0, 0},
    PadIndexCase{"stick_two", 1, 0, 2, 0},
    PadIndexCase{"axis_negative", 1, 0, 0, -1}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct KeyPadCase {
  const char* name;
  std::vector<surf_key_event> held;
  int32_t dpad, buttons;
};

class SurfKeysToPad : public SurfInput, public testing::WithParamInterface<KeyPadCase> {};

TEST_P(SurfKeysToPad, HeldKeysDriveTheKeyboardSource) {
  const KeyPadCase& c = GetParam();
  // data() of an empty vector may be null, so a null pointer with count 0 has to work.
  surf_keys_held_set(c.held.data(), (int32_t)c.held.size());
  surf_pad_set_buttons(2, SURF_BTN_START);  // the controller's bits stay
  surf_pad_set_buttons_src(2, SURF_PAD_KEYBOARD, SURF_BTN_SELECT);  // replaced
  surf_pad_set_from_held_keys(2);
  EXPECT_EQ(surf_pad_dpad(2), c.dpad);
  EXPECT_EQ(surf_pad_buttons(2), c.buttons | SURF_BTN_START);
}

surf_key_event code(int32_t c) { return surf_key_make(c, false, false, nullptr); }

// "letters" holds eight keys, the most the held set keeps, so a ninth would be dropped; e has its
// own case. "W" and "C" show that capitals count too.
INSTANTIATE_TEST_SUITE_P(Cases, SurfKeysToPad, testing::Values(
    KeyPadCase{"nothing", {}, 0, 0},
    KeyPadCase{"w_and_right", {text_key("W"), code(SURF_KEY_RIGHT)}, SURF_DPAD_UP | SURF_DPAD_RIGHT, 0},
    KeyPadCase{"space_is_a", {text_key(" ")}, 0, SURF_BTN_A},
    KeyPadCase{"letters", {text_key("a"), text_key("s"), text_key("d"), text_key("z"), text_key("x"), text_key("C"),
                           text_key("v"), text_key("q")},
               SURF_DPAD_LEFT | SURF_DPAD_DOWN | SURF_DPAD_RIGHT,
               SURF_BTN_A | SURF_BTN_B | SURF_BTN_X | SURF_BTN_Y | SURF_BTN_L},
    KeyPadCase{"e_is_r", {text_key("e"), code(SURF_KEY_UP), code(SURF_KEY_DOWN), code(SURF_KEY_LEFT)},
               SURF_DPAD_UP | SURF_DPAD_DOWN | SURF_DPAD_LEFT, SURF_BTN_R},
    KeyPadCase{"other_keys_add_nothing", {code(SURF_KEY_ENTER), text_key("1"), text_key("\xC3\xA9")}, 0, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
