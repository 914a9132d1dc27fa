// The desktop event pump and host hooks under SDL's dummy video driver, fed
// with pushed SDL events. The host state that pushed events do not update
// (held keys, mouse buttons, pointer, clock, touch device kinds) is stood in
// for through VIEW_INPUT.
#include <SDL.h>

#include <csignal>
#include <cstring>
#include <string>

#include "events.h"
#include "desktop_host.h"
#include "scene_fixture.h"
#include "motion/tick.h"
#include "desktop_view.h"

namespace {

// Indexed by scancode, nonzero for a key held down.
uint8_t keyboard[SDL_NUM_SCANCODES];
// SDL's button mask, as SDL_BUTTON_LMASK.
uint32_t buttons_held;
int pointer_x, pointer_y;
// In microseconds; time passes only when a test adds to it.
uint64_t now;
// Counts calls of the interrupt hook installed in open.
int interrupts;

// Hands out the live array, so a key set after the pump was opened is seen at the next read.
const uint8_t* fake_keyboard(int* count) {
  *count = SDL_NUM_SCANCODES;
  return keyboard;
}
uint32_t fake_buttons() { return buttons_held; }
void fake_pointer(int* x, int* y) {
  *x = pointer_x;
  *y = pointer_y;
}
uint64_t fake_now() { return now; }
// Touch device 1 is a touch screen, any other a touchpad.
int32_t fake_device(int64_t id) { return id == 1 ? SDL_TOUCH_DEVICE_DIRECT : SDL_TOUCH_DEVICE_INDIRECT_ABSOLUTE; }

class Pump : public testing::Test {
 protected:
  void SetUp() override { open(64, 40); }
  void TearDown() override {
    // The compositor is released before the display it uses.
    surf_deinit();
    surf_host_display_close();
    view_input_defaults();
    unsetenv("SURF_FREE_ASPECT");
  }
  // Kept apart from SetUp so that a derived fixture can open another size.
  void open(int32_t w, int32_t h) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    unsetenv("SURF_SCALE");
    // These globals outlive a test, so each open puts them back to a known start.
    std::memset(keyboard, 0, sizeof keyboard);
    buttons_held = 0;
    pointer_x = pointer_y = 0;
    now = 1000000;
    interrupts = 0;
    // The lambda captures nothing, which lets it turn into a plain function pointer; the counter
    // is a global for that reason.
    surf_host_set_interrupt_hook([] { interrupts++; });
    ops = surf_host_display_open(w, h);
    ASSERT_NE(ops, nullptr) << SDL_GetError();
    // Filled by position: keyboard, buttons, pointer, clock, touch device kind.
    VIEW_INPUT = view_host_input{fake_keyboard, fake_buttons, fake_pointer, fake_now, fake_device};
    // Opening a window queues events of its own; dropping them leaves the tests with just what
    // they push.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    surf_config cfg{64, 0};
    ASSERT_TRUE(surf_init(ops, w, h, &cfg));
  }
  // SDL_PushEvent copies the event and returns 1 when it was queued, 0 when a filter dropped it
  // and a negative value on error.
  static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  // Sends a press alone, without a release. The held-key table is not touched, so tests of held
  // keys set it themselves.
  static void key(SDL_Scancode sc, SDL_Keycode sym, uint16_t mod) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    push(e);
  }
  static void text(const char* t) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // One byte less than the buffer, which starts zeroed, so the text always ends in a null.
    // Longer text would be cut here.
    std::strncpy(e.text.text, t, sizeof e.text.text - 1);
    push(e);
  }
  static void mouse(uint32_t type, int32_t x, int32_t y, uint8_t button = SDL_BUTTON_LEFT,
                    uint32_t which = 0) {
    SDL_Event e{};
    e.type = type;
    // Motion and button events keep their coordinates in different members of SDL's union, so the
    // type decides which one to fill.
    if (type == SDL_MOUSEMOTION) {
      e.motion.x = x;
      e.motion.y = y;
      e.motion.which = which;
    } else {
      e.button.x = x;
      e.button.y = y;
      e.button.button = button;
      e.button.which = which;
    }
    push(e);
  }
  // x and y are fractions of the window from 0 to 1, as SDL reports fingers: 0.5 on a 64-pixel
  // width is 32.
  static void finger(uint32_t type, int64_t device, int64_t id, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.touchId = device;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    push(e);
  }
  // Empties the display's key ring, so a second call returns only what was queued in between.
  static std::vector<surf_key_event> host_keys() {
    std::vector<surf_key_event> out;
    surf_key_event k;
    while (view_key_pop(&k)) out.push_back(k);
    return out;
  }
  // Empties the touch ring into strings of the form type@x,y#id. The types seen below are 0 for
  // down, 1 for a move and 2 for up, so "1@11,13#0" is touch 0 moved to (11, 13).
  static std::vector<std::string> touches() {
    std::vector<std::string> out;
    surf_touch_event t;
    while (view_touch_pop(&t)) {
      out.push_back(std::to_string(t.type) + "@" + std::to_string(t.x) + "," + std::to_string(t.y) + "#" +
                    std::to_string(t.id));
    }
    return out;
  }
  // SDL's own idea of the window size, not the size the view keeps.
  static std::pair<int, int> window_size() {
    int w = 0, h = 0;
    SDL_GetWindowSize(VIEW.window, &w, &h);
    return {w, h};
  }
  // Set by open and passed on to the compositor.
  const surf_display_ops* ops = nullptr;
};

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

struct KeyCase {
  // Used as the test's name suffix, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  SDL_Scancode scancode;
  SDL_Keycode sym;
  // SDL's modifier bits, left and right kept apart; the cases use both sides to show that either
  // works.
  uint16_t mod;
  int32_t code;  // -1: no key event
  // Empty for keys told apart by their code alone.
  const char* text;
  // The flags expected on the resulting key, not the modifiers pressed: Ctrl+A becomes Home with
  // ctrl 0, because the Ctrl was used up by the shortcut.
  uint8_t shift, ctrl;
  // How many times the hook is expected to run.
  int32_t interrupts;
};

class PumpKey : public Pump, public testing::WithParamInterface<KeyCase> {};

TEST_P(PumpKey, MapsKeysAndShortcuts) {
  const KeyCase& c = GetParam();
  key(c.scancode, c.sym, c.mod);
  EXPECT_TRUE(view_pump_events());
  std::vector<surf_key_event> got = host_keys();
  // Checked before the early return below, because Ctrl+C gives no key event and shows up only
  // here.
  EXPECT_EQ(interrupts, c.interrupts);
  if (c.code < 0) {
    EXPECT_TRUE(got.empty());
    return;
  }
  // Exactly one event per press, so a shortcut must not also send the key it was made from.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, c.code);
  // Ctrl with a letter gives the letter's place in the alphabet: B is 2 and Z is 26, or 0x1a.
  // Home, End and the interrupt take A, E and C out of that rule.
  EXPECT_EQ(std::string(got[0].text), std::string(c.text));
  // Shift is kept where Ctrl is used up: Ctrl+Shift+E is End with shift 1. The arrow keys keep
  // both.
  EXPECT_EQ(got[0].shift, c.shift);
  EXPECT_EQ(got[0].ctrl, c.ctrl);
}

INSTANTIATE_TEST_SUITE_P(Cases, PumpKey, testing::Values(
    KeyCase{"shift_left", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LSHIFT, SURF_KEY_LEFT, "", 1, 0, 0},
    KeyCase{"ctrl_left", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_RCTRL, SURF_KEY_LEFT, "", 0, 1, 0},
    KeyCase{"ctrl_a_is_home", SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL, SURF_KEY_HOME, "", 0, 0, 0},
    KeyCase{"ctrl_shift_e_is_end", SDL_SCANCODE_E, SDLK_e, KMOD_LCTRL | KMOD_RSHIFT, SURF_KEY_END, "", 1, 0, 0},
    KeyCase{"ctrl_b_control_character", SDL_SCANCODE_B, SDLK_b, KMOD_LCTRL, SURF_KEY_TEXT, "\x02", 0, 0, 0},
    KeyCase{"ctrl_z_control_character", SDL_SCANCODE_Z, SDLK_z, KMOD_LCTRL, SURF_KEY_TEXT, "\x1a", 0, 0, 0},
    KeyCase{"ctrl_c_interrupts", SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL, -1, "", 0, 0, 1},
    KeyCase{"alt_tab_app_switch", SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LALT, SURF_KEY_TEXT, "\x1e", 0, 0, 0},
    KeyCase{"ctrl_tab_app_switch", SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LCTRL, SURF_KEY_TEXT, "\x1e", 0, 0, 0},
    KeyCase{"tab", SDL_SCANCODE_TAB, SDLK_TAB, 0, SURF_KEY_TEXT, "\t", 0, 0, 0},
    KeyCase{"shift_tab", SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT, SURF_KEY_TEXT, "\t", 1, 0, 0},
    KeyCase{"return", SDL_SCANCODE_RETURN, SDLK_RETURN, 0, SURF_KEY_ENTER, "", 0, 0, 0},
    KeyCase{"keypad_enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, SURF_KEY_ENTER, "", 0, 0, 0},
    KeyCase{"escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, SURF_KEY_ESC, "", 0, 0, 0},
    KeyCase{"backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, SURF_KEY_BACKSPACE, "", 0, 0, 0},
    KeyCase{"delete", SDL_SCANCODE_DELETE, SDLK_DELETE, 0, SURF_KEY_DELETE, "", 0, 0, 0},
    KeyCase{"home", SDL_SCANCODE_HOME, SDLK_HOME, 0, SURF_KEY_HOME, "", 0, 0, 0},
    KeyCase{"end", SDL_SCANCODE_END, SDLK_END, 0, SURF_KEY_END, "", 0, 0, 0},
    KeyCase{"page_up", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 0, SURF_KEY_PGUP, "", 0, 0, 0},
    KeyCase{"page_down", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, SURF_KEY_PGDN, "", 0, 0, 0},
    KeyCase{"up", SDL_SCANCODE_UP, SDLK_UP, 0, SURF_KEY_UP, "", 0, 0, 0},
    KeyCase{"down_with_both", SDL_SCANCODE_DOWN, SDLK_DOWN, KMOD_SHIFT | KMOD_CTRL, SURF_KEY_DOWN, "", 1, 1, 0},
    KeyCase{"right", SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0, SURF_KEY_RIGHT, "", 0, 0, 0},
    KeyCase{"letter_comes_as_text_input", SDL_SCANCODE_Q, SDLK_q, 0, -1, "", 0, 0, 0},
    KeyCase{"alt_letter_sends_nothing", SDL_SCANCODE_Q, SDLK_q, KMOD_LALT, -1, "", 0, 0, 0},
    KeyCase{"function_key_sends_nothing", SDL_SCANCODE_F1, SDLK_F1, 0, -1, "", 0, 0, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

// One SDL text event and the keys it is split into.
struct TextCase {
  const char* name;
  const char* typed;
  // Each key holds at most 7 bytes and whole characters. Five accents of 2 bytes split after the
  // third, since a fourth would make 8 bytes; two emoji of 4 bytes each need a key of their own.
  std::vector<std::string> keys;
};

class PumpText : public Pump, public testing::WithParamInterface<TextCase> {};

// Regression: text longer than 7 bytes was cut, and a cut could split a
// UTF-8 sequence.
TEST_P(PumpText, TypedTextBecomesWholeCharacterKeys) {
  text(GetParam().typed);
  view_pump_events();
  std::vector<std::string> got;
  // A text starting with a control character is dropped whole, "abc" included, so that case ends
  // with an empty list.
  for (const surf_key_event& k : host_keys()) {
    EXPECT_EQ(k.code, SURF_KEY_TEXT);
    EXPECT_EQ(k.shift + k.ctrl, 0);
    got.push_back(k.text);
  }
  EXPECT_EQ(got, GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(Cases, PumpText, testing::Values(
    TextCase{"e_acute_is_one_key", "\xC3\xA9", {"\xC3\xA9"}},
    TextCase{"control_character_ignored", "\x01" "abc", {}},
    TextCase{"ascii_word", "abcdefghij", {"abcdefg", "hij"}},
    TextCase{"accents", "\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB\xC3\xAE", {"\xC3\xA9\xC3\xA8\xC3\xAA", "\xC3\xAB\xC3\xAE"}},
    TextCase{"three_byte_characters", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE8\xAA\x9E"}},
    TextCase{"emoji", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81", {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81"}},
    TextCase{"space", " ", {" "}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Pump, TheHostKeyRingKeepsThirtyOne) {
  // More presses than the ring can take in a single pump.
  for (int i = 0; i < 40; i++) key(SDL_SCANCODE_UP, SDLK_UP, 0);
  view_pump_events();
  // Nothing drained the ring during the pump, so this is its full capacity.
  EXPECT_EQ(host_keys().size(), 31u);
}

TEST_F(Pump, KeysPastAFullHostRingWaitForTheNextPoll) {
  // One event per letter: A to Z, then A to N for the remaining 14. The letters show both loss and
  // reordering.
  for (int i = 0; i < 40; i++) text(std::string(1, (char)('A' + i % 26)).c_str());
  mouse(SDL_MOUSEBUTTONDOWN, 2, 2);
  // The first poll can move no more than the 31 keys the ring holds; the second brings the other 9
  // and the click behind them.
  EXPECT_TRUE(surf_host_poll());
  EXPECT_TRUE(surf_host_poll());
  std::string got;
  // Read from the compositor's queue, which the polls fill, and not from the display's ring.
  surf_key_event k;
  while (surf_key_pop(&k)) got += k.text;
  EXPECT_EQ(got, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN");
  EXPECT_EQ(touches(), (Strings{"0@2,2#0"}));   // what came after the keys is not lost either
}

TEST_F(Pump, HeldKeysInTheTablesOrder) {
  // Listed in a different order from the expected result, to show that the order comes from the
  // table and not from the presses.
  for (SDL_Scancode sc : {SDL_SCANCODE_0, SDL_SCANCODE_W, SDL_SCANCODE_SPACE, SDL_SCANCODE_DELETE, SDL_SCANCODE_LEFT,
                          SDL_SCANCODE_A, SDL_SCANCODE_1}) {
    keyboard[sc] = 1;
  }
  surf_key_event held[8];
  int32_t n = view_keys_held(held, 8);
  std::vector<std::string> got;
  // Code and text joined: "0a" is code 0 with text a, and "10" is code 10 without text.
  for (int32_t i = 0; i < n; i++) got.push_back(std::to_string(held[i].code) + held[i].text);
  EXPECT_EQ(got, (Strings{"1", "10", "0 ", "0a", "0w", "01", "00"}));
  // A held shift changes the letter as well as the flag, so the text becomes a capital A.
  keyboard[SDL_SCANCODE_RSHIFT] = 1;
  // Four of the seven held keys fit; the first four in table order are returned.
  n = view_keys_held(held, 4);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(held[3].text, "A");
  EXPECT_EQ(held[3].shift, 1);
  EXPECT_EQ(view_keys_held(held, 0), 0);
}

TEST_F(Pump, ThePollMovesKeysIntoTheCompositor) {
  key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0);
  text("hi");
  // Held state comes from the keyboard table, without any key event.
  keyboard[SDL_SCANCODE_UP] = 1;
  EXPECT_TRUE(surf_host_poll());
  surf_key_event k;
  ASSERT_TRUE(surf_key_pop(&k));
  EXPECT_EQ(k.code, SURF_KEY_ESC);
  ASSERT_TRUE(surf_key_pop(&k));
  EXPECT_STREQ(k.text, "hi");
  // The held Up key must not appear among the pressed keys; it is reported only by
  // surf_keys_held_get below.
  EXPECT_FALSE(surf_key_pop(&k));
  ASSERT_EQ(surf_keys_held_get(&k, 1), 1);
  EXPECT_EQ(k.code, SURF_KEY_UP);
}

// ---------------------------------------------------------------------------
// Mouse, wheel, fingers
// ---------------------------------------------------------------------------

TEST_F(Pump, TheLeftButtonDragsAsTouchZero) {
  mouse(SDL_MOUSEMOTION, 5, 5);  // not held: nothing
  mouse(SDL_MOUSEBUTTONDOWN, 10, 12);
  mouse(SDL_MOUSEMOTION, 11, 13);
  mouse(SDL_MOUSEMOTION, 30, 30, 0, SDL_TOUCH_MOUSEID);  // made from a touch: ignored
  // A right click starts no touch, and must not move the left button's drag to (1, 1) either.
  mouse(SDL_MOUSEBUTTONDOWN, 1, 1, SDL_BUTTON_RIGHT);
  view_pump_events();
  EXPECT_EQ(touches(), (Strings{"0@10,12#0", "1@11,13#0"}));
  surf_touch_point p[2];
  // The button is still down, so the touch is reported at its last accepted position, (11, 13).
  ASSERT_EQ(view_touches(p, 2), 1);
  EXPECT_EQ(p[0].x, 11);
  mouse(SDL_MOUSEBUTTONUP, 12, 14);
  // Motion after the release belongs to no drag and leaves no event.
  mouse(SDL_MOUSEMOTION, 13, 15);
  view_pump_events();
  EXPECT_EQ(touches(), (Strings{"2@12,14#0"}));
  EXPECT_EQ(view_touches(p, 2), 0);
}

// The window size may differ from the drawable size, as on a high-DPI screen; the view is a
// rectangle of the drawable.
struct MapCase {
  const char* name;
  int32_t win_w, win_h, draw_w, draw_h;
  SDL_Rect view;
  int32_t x, y;  // window point
  // The expected framebuffer pixel, for the 64 x 40 framebuffer the fixture opens.
  int32_t fx, fy;
};

class PumpMap : public Pump, public testing::WithParamInterface<MapCase> {};

TEST_P(PumpMap, WindowPointsToFramebufferPixels) {
  const MapCase& c = GetParam();
  // The geometry is written straight into the state, so no case depends on what a real resize
  // would give.
  VIEW.win_w = (int16_t)c.win_w;
  VIEW.win_h = (int16_t)c.win_h;
  VIEW.draw_w = c.draw_w;
  VIEW.draw_h = c.draw_h;
  VIEW.view = c.view;
  // A point goes from window to drawable, then loses the view's corner, then is scaled to the
  // framebuffer. At high DPI 10 becomes 20 in the drawable and 20 * 64 / 128 = 10 again; at twice
  // the size 21 gives 10, with the half dropped.
  surf_point p = view_map_point(c.x, c.y);
  EXPECT_EQ(surf_point_x(p), c.fx);
  // A point left of the view gives a negative pixel, 10 - 32 = -22, and is not held at the edge.
  // With the window size unknown, the point comes back unchanged.
  EXPECT_EQ(surf_point_y(p), c.fy);
}

INSTANTIATE_TEST_SUITE_P(Cases, PumpMap, testing::Values(
    MapCase{"one_to_one", 64, 40, 64, 40, {0, 0, 64, 40}, 10, 7, 10, 7},
    MapCase{"scaled_two", 128, 80, 128, 80, {0, 0, 128, 80}, 21, 9, 10, 4},
    MapCase{"high_dpi", 64, 40, 128, 80, {0, 0, 128, 80}, 10, 7, 10, 7},
    MapCase{"left_letterbox_is_negative", 128, 40, 128, 40, {32, 0, 64, 40}, 10, 5, -22, 5},
    MapCase{"inside_the_letterboxed_view", 128, 40, 128, 40, {32, 0, 64, 40}, 40, 5, 8, 5},
    MapCase{"unknown_size_unchanged", 0, 0, 128, 40, {32, 0, 64, 40}, 40, 5, 40, 5}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Pump, AClickInTheLetterboxHitsNothing) {
  bool hit = false;
  surf_node* r = surf_rect_new(0, 0, 64, 40, 0);
  // The flag travels through the handler's user pointer, since a capturing lambda could not become
  // a function pointer.
  surf_node_set_touch_handler(r, [](surf_node*, const surf_touch_event*, void* d) { *(bool*)d = true; }, &hit);
  surf_node_add(surf_root(), r);
  // A window twice as wide leaves bars of 32 pixels on either side of the 64-pixel view.
  VIEW.win_w = 128;
  VIEW.draw_w = 128;
  VIEW.view = SDL_Rect{32, 0, 64, 40};
  // Maps to x -22. Were it held at 0 instead, it would hit the rectangle that fills the screen.
  mouse(SDL_MOUSEBUTTONDOWN, 10, 10);
  view_pump_events();
  // The pump only queues the touch; the tick hands it to the nodes.
  surf_tick();
  EXPECT_FALSE(hit);
  // Maps to 50 - 32 = 18, inside the rectangle, which shows that the handler does work.
  mouse(SDL_MOUSEBUTTONDOWN, 50, 10);
  view_pump_events();
  surf_tick();
  EXPECT_TRUE(hit);
}

// SDL may rescale mouse coordinates before the program sees them: an event
// watch that halves them stands in for that here.
int SDLCALL halve_mouse(void*, SDL_Event* e) {
  // A watch gets the event before it is queued, so changes made here are what the program later
  // reads.
  if (e->type == SDL_MOUSEMOTION) {
    e->motion.x /= 2;
    e->motion.y /= 2;
  } else if (e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) {
    e->button.x /= 2;
    e->button.y /= 2;
  }
  // SDL ignores the value an event watch returns.
  return 1;
}

TEST_F(Pump, TheProbeMeasuresAndUndoesMouseScaling) {
  SDL_AddEventWatch(halve_mouse, nullptr);
  view_probe_mouse_scale();
  // Removed before the click below, whose coordinates already stand for halved ones and must not
  // be halved again.
  SDL_DelEventWatch(halve_mouse, nullptr);
  // The probe sends (1000, 1000) and records what comes back; 500 means that SDL halves.
  EXPECT_EQ(VIEW.probe_x, 500);
  EXPECT_EQ(VIEW.probe_y, 500);
  mouse(SDL_MOUSEBUTTONDOWN, 20, 13);  // SDL would have reported (40, 26) as this
  view_pump_events();
  // Undone as 20 * 1000 / 500 = 40 and 13 * 1000 / 500 = 26.
  EXPECT_EQ(touches(), (Strings{"0@40,26#0"}));
}

// Regression: the probe put the motion events it took back at the end of
// the queue, and left its marked event queued when it did not find it among
// the first 64; that event then arrived as a drag to (1000, 1000).
TEST_F(Pump, TheProbeLeavesTheQueueAsItWas) {
  key(SDL_SCANCODE_UP, SDLK_UP, 0);
  // More than 64 motions, with a key on each side, so that both a reordered queue and an event
  // left behind would show. The x values number the motions.
  for (int i = 0; i < 70; i++) mouse(SDL_MOUSEMOTION, i, 0);
  key(SDL_SCANCODE_DOWN, SDLK_DOWN, 0);
  view_probe_mouse_scale();
  // Room for more than the 72 events pushed, so an extra one would be counted; peeking leaves the
  // queue as it is.
  SDL_Event queued[100];
  int n = SDL_PeepEvents(queued, 100, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
  ASSERT_EQ(n, 72);
  EXPECT_EQ(queued[0].type, (uint32_t)SDL_KEYDOWN);
  for (int i = 0; i < 70; i++) {
    ASSERT_EQ(queued[1 + i].type, (uint32_t)SDL_MOUSEMOTION);
    EXPECT_EQ(queued[1 + i].motion.x, i);
  }
  EXPECT_EQ(queued[71].key.keysym.scancode, SDL_SCANCODE_DOWN);
  // Nothing rescales the mouse here, so the probe reads its own value back.
  EXPECT_EQ(VIEW.probe_x, 1000);
}

TEST_F(Pump, WheelNotchesScrollOrQueueAtThePointer) {
  pointer_x = 20;
  pointer_y = 10;
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = 2;  // two notches up
  e.wheel.x = -1;
  push(e);
  view_pump_events();
  surf_wheel_event w;
  // No scroll view lies under the pointer yet, so the notches are queued for the program.
  ASSERT_TRUE(surf_wheel_pop(&w));
  // R serves here as four plain numbers. One notch is 48 pixels and both signs flip: x -1 gives
  // 48, y 2 gives -96.
  EXPECT_EQ((R{w.x, w.y, w.dx, w.dy}), (R{20, 10, 48, -96}));
  surf_node* list = surf_scrollview_new(0, 0, 64, 40);
  // Content 400 high in a view 40 high leaves room to scroll.
  surf_node_add(list, surf_rect_new(0, 0, 64, 400, 0));
  surf_node_add(surf_root(), list);
  // The position is fixed point with 16 fraction bits, so this is 100 pixels.
  list->scroll.scroll_y = 100 << 16;
  push(e);
  view_pump_events();
  // The scroll view took the notches, so they must not be queued as well.
  EXPECT_FALSE(surf_wheel_pop(&w));
  // 100 - 2 * 48 = 4.
  EXPECT_EQ(list->scroll.scroll_y >> 16, 4);  // towards the top
}

TEST_F(Pump, TouchScreenFingersGetSlotsInOrder) {
  finger(SDL_FINGERDOWN, 1, 100, 0.5f, 0.25f);
  finger(SDL_FINGERDOWN, 1, 101, 0.25f, 0.5f);
  finger(SDL_FINGERMOTION, 1, 101, 0.25f, 0.75f);
  finger(SDL_FINGERDOWN, 2, 7, 0.1f, 0.1f);   // a touchpad: ignored
  finger(SDL_FINGERMOTION, 1, 555, 0.1f, 0.1f);  // never went down
  view_pump_events();
  // Finger 100 takes slot 0 and finger 101 slot 1; its move to 0.75 of 40 gives y 30. The touchpad
  // and the unknown finger leave no trace.
  EXPECT_EQ(touches(), (Strings{"0@32,10#0", "0@16,20#1", "1@16,30#1"}));
  surf_touch_point p[8];
  ASSERT_EQ(view_touches(p, 8), 2);
  EXPECT_EQ(p[1].y, 30);
  // Four more fingers while two are down, with slots 2, 3 and 4 left for them.
  for (int id = 102; id < 106; id++) finger(SDL_FINGERDOWN, 1, id, 0.0f, 0.0f);  // the sixth is ignored
  finger(SDL_FINGERUP, 1, 100, 0.5f, 0.5f);
  finger(SDL_FINGERDOWN, 1, 200, 0.75f, 0.5f);  // takes the freed slot
  view_pump_events();
  // The sixth finger has no entry. Finger 200 reuses slot 0, so a touch id is unique only among
  // the fingers down at the time.
  EXPECT_EQ(touches(), (Strings{"0@0,0#2", "0@0,0#3", "0@0,0#4", "2@32,20#0", "0@48,20#0"}));
}

// ---------------------------------------------------------------------------
// Window
// ---------------------------------------------------------------------------

TEST_F(Pump, ClosingTheWindowStopsThePump) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  push(quit);
  // Queued behind the quit, to show that the pump stops at it.
  key(SDL_SCANCODE_UP, SDLK_UP, 0);
  EXPECT_FALSE(surf_host_poll());
  // The key was not handled in the poll that met the quit.
  EXPECT_TRUE(host_keys().empty());
  // A quit is reported once; the next poll goes on with the rest of the queue.
  EXPECT_TRUE(surf_host_poll());  // the key after it is still there
  surf_key_event k;
  EXPECT_TRUE(surf_key_pop(&k));
}

struct AspectCase {
  const char* name;
  int32_t w, h;            // where the user drags the window
  int32_t want_w, want_h;  // after the gesture
};

// Opens at 1024 x 600, so that the wanted sizes can be worked out from that aspect.
class PumpAspect : public Pump, public testing::WithParamInterface<AspectCase> {
 protected:
  void SetUp() override { open(1024, 600); }
};

TEST_P(PumpAspect, TheWindowReturnsToTheFramebufferAspect) {
  const AspectCase& c = GetParam();
  // Makes sure that the window was not cut to a smaller screen, which would spoil the sizes below.
  ASSERT_EQ(window_size(), std::make_pair(1024, 600));
  // A held button means that the user is still dragging the window's edge.
  buttons_held = SDL_BUTTON_LMASK;
  SDL_SetWindowSize(VIEW.window, c.w, c.h);
  view_pump_events();
  // Each size change sets the deadline a fixed settle time ahead, so the window is left alone
  // while sizes keep coming.
  EXPECT_EQ(VIEW.resize_deadline, now + VIEW_RESIZE_SETTLE_US);
  now += VIEW_RESIZE_SETTLE_US;
  view_pump_events();  // still held: the gesture goes on
  // The held button also pushed the deadline on by a full settle time, as the next steps show.
  EXPECT_EQ(window_size(), std::make_pair(c.w, c.h));
  buttons_held = 0;
  // One microsecond short of the new deadline: nothing may change yet.
  now += VIEW_RESIZE_SETTLE_US - 1;
  view_pump_events();
  EXPECT_EQ(window_size(), std::make_pair(c.w, c.h));
  // Reaching the deadline exactly is enough.
  now += 1;
  view_pump_events();
  // The axis that was dragged leads and the other follows, rounded: 1400 * 600 / 1024 = 820, and
  // 700 * 1024 / 600 = 1195. The smallest size, 64 x 48, wins over the aspect.
  EXPECT_EQ(window_size(), std::make_pair(c.want_w, c.want_h));
  // Its own size change starts no new gesture (regression: the next one
  // nudged the window by a pixel).
  view_pump_events();
  // 0 means that no gesture is under way.
  EXPECT_EQ(VIEW.resize_deadline, 0u);
  now += 10 * VIEW_RESIZE_SETTLE_US;
  view_pump_events();
  EXPECT_EQ(window_size(), std::make_pair(c.want_w, c.want_h));
}

INSTANTIATE_TEST_SUITE_P(Cases, PumpAspect, testing::Values(
    AspectCase{"right_edge_width_leads", 1400, 600, 1400, 820},
    AspectCase{"bottom_edge_height_leads", 1024, 700, 1195, 700},
    AspectCase{"tiny_is_held_at_64_by_48", 10, 10, 64, 48},
    AspectCase{"already_in_aspect", 512, 300, 512, 300}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Pump, FreeAspectKeepsTheUsersSize) {
  VIEW.free_aspect = 1;
  // A shape far from 64 x 40, which would be corrected if the aspect were enforced.
  SDL_SetWindowSize(VIEW.window, 200, 40);
  view_pump_events();
  EXPECT_EQ(VIEW.resize_deadline, 0u);
  // The height limits the scale to 1, so the view starts at (200 - 64) / 2 = 68.
  EXPECT_EQ(VIEW.view.x, 68);  // letterboxed: 64 x 40 in the middle
  now += 10 * VIEW_RESIZE_SETTLE_US;
  view_pump_events();
  EXPECT_EQ(window_size(), std::make_pair(200, 40));
}

// SIGINT belongs to the interpreter (KeyboardInterrupt): SDL must not take
// it over and turn a terminal's Ctrl-C into a window close.
TEST_F(Pump, SigintIsLeftToTheInterpreter) {
  EXPECT_STREQ(SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS), "1");
  // The struct keyword is needed because a function of the same name hides the type.
  struct sigaction now_installed {};
  // With a null new action, sigaction only reports the current handler.
  ASSERT_EQ(sigaction(SIGINT, nullptr, &now_installed), 0);
  // Still the default after the display was opened.
  EXPECT_EQ(now_installed.sa_handler, SIG_DFL);
}

TEST_F(Pump, NoOnScreenKeyboardOnTheDesktop) {
  EXPECT_EQ(view_screen_keyboard(1), -1);
  // Both arguments give the same -1, so the request makes no difference here.
  EXPECT_EQ(view_screen_keyboard(2), -1);
  EXPECT_TRUE(surf_host_has_touch());
  // Start values other than 0 show that the call clears its outputs even when it returns false.
  int32_t a = 5, b = 6;
  EXPECT_FALSE(surf_host_touch_info(&a, &b));
  EXPECT_EQ(a + b, 0);
}

// ---------------------------------------------------------------------------
// Game controller and CPU figure
// ---------------------------------------------------------------------------

int attach_pad() {
  // Zeroed first, so optional fields such as the callbacks stay null; SDL checks the version
  // field.
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  // One bit for each axis up to the maximum, so SDL counts them all as present when it maps the
  // pad.
  d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
  d.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
  d.name = "test pad";
  // Returns the device index, or a negative value on failure. The index can change as devices come
  // and go, so the test looks up the instance id.
  return SDL_JoystickAttachVirtualEx(&d);
}

TEST_F(Pump, TheFirstGameControllerDrivesPadZero) {
  // The dummy window never has the keyboard focus, without which SDL ignores controllers.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  int index = attach_pad();
  ASSERT_GE(index, 0) << SDL_GetError();
  ASSERT_TRUE(SDL_IsGameController(index));
  // Opens the controller; SDL finds a joystick by its instance id only once it is open, which the
  // lookup below relies on.
  surf_host_poll();
  SDL_Joystick* joy = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
  ASSERT_NE(joy, nullptr);
  // Virtual buttons and axes keep their value until set again, and reach the compositor with the
  // next poll.
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_BACK, 1);
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1);
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
  SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_RIGHTY, 16384);
  // A second source for the same pad, to show that the controller's state is joined with it and
  // does not replace it.
  surf_pad_set_buttons_src(0, SURF_PAD_KEYBOARD, SURF_BTN_X);
  surf_host_poll();
  // Back arrives as Select and the right shoulder as R. The D-pad is reported apart from the
  // buttons.
  EXPECT_EQ(surf_pad_buttons(0), SURF_BTN_A | SURF_BTN_SELECT | SURF_BTN_R | SURF_BTN_X);
  EXPECT_EQ(surf_pad_dpad(0), SURF_DPAD_LEFT);
  // The arguments are pad, stick and axis. The lowest raw value, -32768, is exactly -1, and 16384
  // on the right stick's y is a half.
  EXPECT_EQ(surf_pad_axis(0, 0, 0), -SURF_ONE);
  EXPECT_EQ(surf_pad_axis(0, 1, 1), SURF_ONE / 2);
  // Unplugged: pad 0 is cleared; another controller is picked up.
  SDL_JoystickDetachVirtual(index);
  surf_host_poll();
  // Zero also covers the X that came from the keyboard source.
  EXPECT_EQ(surf_pad_buttons(0), 0);
  EXPECT_EQ(surf_pad_axis(0, 0, 0), 0);
  int again = attach_pad();
  ASSERT_GE(again, 0);
  surf_host_poll();
  // Looked up afresh, as the second controller is a new device with its own instance id.
  joy = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(again));
  ASSERT_NE(joy, nullptr);
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_START, 1);
  surf_host_poll();
  // Only the new button shows, so nothing held on the first controller came back.
  EXPECT_EQ(surf_pad_buttons(0), SURF_BTN_START);
  // Virtual devices belong to the process, so this one is detached before other tests run.
  SDL_JoystickDetachVirtual(again);
}

// In units of 100 ns: 10000000 is one second.
uint64_t fake_busy, fake_wall;
// False plays a host that cannot read its times.
bool times_ok;
bool fake_times(uint64_t* busy, uint64_t* wall) {
  *busy = fake_busy;
  *wall = fake_wall;
  return times_ok;
}

TEST(HostCpu, BusyOverWallSinceThePreviousCall) {
  // The reader is a global function pointer; it is kept here and put back at the end so that later
  // code reads real times.
  bool (*real_times)(uint64_t*, uint64_t*) = surf_host_read_times;
  surf_host_read_times = fake_times;
  times_ok = true;
  fake_busy = 20000000;                  // 2 s of CPU since start
  fake_wall = 17000000000000000;      // the wall clock since 1970: about 0
  float out[4];
  // Returns how many figures were written: one, although there is room for four.
  ASSERT_EQ(surf_host_cpu_percent(out, 4), 1);
  // The wall value is so large that 2 s of CPU time over it comes to almost nothing, far below the
  // limit.
  EXPECT_LT(out[0], 0.001f);
  fake_busy += 5000000;  // 0.5 s busy in 1 s
  fake_wall += 10000000;
  ASSERT_EQ(surf_host_cpu_percent(out, 4), 1);
  // Measured from the previous call and not from the start: 5000000 / 10000000 is 50 percent.
  EXPECT_FLOAT_EQ(out[0], 50.0f);
  fake_busy += 30000000;  // more than all of it (several threads): held at 100
  fake_wall += 10000000;
  ASSERT_EQ(surf_host_cpu_percent(out, 1), 1);
  // Three seconds of CPU time in one second would be 300 percent.
  EXPECT_FLOAT_EQ(out[0], 100.0f);
  // With no wall time between the calls there is nothing to divide by, so no figure is written.
  EXPECT_EQ(surf_host_cpu_percent(out, 1), 0);  // no wall time passed
  // No room in the output gives no figure either.
  EXPECT_EQ(surf_host_cpu_percent(out, 0), 0);
  times_ok = false;
  EXPECT_EQ(surf_host_cpu_percent(out, 1), 0);
  surf_host_read_times = real_times;
}

}  // namespace
