// Input queues: the key ring with the list of keys held now, the wheel ring,
// and four game pads. The display backend fills them once per frame before
// the tick, and the program drains them; everything is a fixed array and runs
// on the main thread.
//
// A ring of N slots holds at most N - 1 events (full when write + 1 equals
// read modulo N); a full ring drops the new event. Init clears the rings, the
// held keys and the pads; deinit leaves them as they are.
#pragma once

#include <cstddef>
#include <cstdint>

// Key codes.
enum {
  SURF_KEY_TEXT = 0,  // the text holds the character or characters typed
  SURF_KEY_LEFT = 1,
  SURF_KEY_RIGHT = 2,
  SURF_KEY_UP = 3,
  SURF_KEY_DOWN = 4,
  SURF_KEY_PGUP = 5,
  SURF_KEY_PGDN = 6,
  SURF_KEY_HOME = 7,
  SURF_KEY_END = 8,
  SURF_KEY_BACKSPACE = 9,
  SURF_KEY_DELETE = 10,
  SURF_KEY_ENTER = 11,
  SURF_KEY_ESC = 12,
};

// Pad direction and button bits.
enum { SURF_DPAD_UP = 1, SURF_DPAD_DOWN = 2, SURF_DPAD_LEFT = 4, SURF_DPAD_RIGHT = 8 };
enum {
  SURF_BTN_A = 1,
  SURF_BTN_B = 2,
  SURF_BTN_X = 4,
  SURF_BTN_Y = 8,
  SURF_BTN_L = 16,
  SURF_BTN_R = 32,
  SURF_BTN_START = 64,
  SURF_BTN_SELECT = 128,
};

// Pad sources: the host's game controller and the keyboard mapping.
enum { SURF_PAD_CONTROLLER = 0, SURF_PAD_KEYBOARD = 1 };

constexpr int32_t SURF_KEY_RING = 64;
constexpr int32_t SURF_KEYS_HELD_MAX = 8;
constexpr int32_t SURF_WHEEL_RING = 32;
constexpr int32_t SURF_PADS = 4;
constexpr int32_t SURF_KEY_TEXT_MAX = 7;  // bytes of UTF-8 in one key event

// One key event; the fields follow each other without padding.
struct surf_key_event {
  uint8_t code;   // SURF_KEY_...
  uint8_t shift;  // 0 or 1
  uint8_t ctrl;   // 0 or 1
  char text[8];   // UTF-8, at most 7 bytes, NUL-terminated; empty unless code is SURF_KEY_TEXT
};
static_assert(sizeof(surf_key_event) == 11);

// One queued wheel turn: the framebuffer point and the pixel deltas.
struct surf_wheel_event {
  int16_t x, y;
  int16_t dx, dy;
};

// A key event with text copied up to 7 bytes, never cutting a UTF-8 sequence.
surf_key_event surf_key_make(int32_t code, bool shift, bool ctrl, const char* text);
// The length of the longest prefix of text[0..len) of at most max bytes that
// ends on a character boundary (a stray byte counts as one character).
size_t surf_utf8_prefix(const char* text, size_t len, size_t max);

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

// Appends to the key ring; dropped when full.
void surf_key_push(const surf_key_event* e);
// Takes the oldest key event; false when the ring is empty.
bool surf_key_pop(surf_key_event* out);
// The held-key list becomes the first min(max(n, 0), 8) entries.
void surf_keys_held_set(const surf_key_event* entries, int32_t n);
// Copies min(n, held count) entries and returns that count (0 for n <= 0).
int32_t surf_keys_held_get(surf_key_event* out, int32_t n);
// Empties the key ring and the held-key list.
void surf_key_reset();

// ---------------------------------------------------------------------------
// Wheel
// ---------------------------------------------------------------------------

// A wheel turn at a framebuffer point: the scroll view under it that can
// scroll takes it (dy when it scrolls vertically, dx as well when it also
// scrolls horizontally, dx alone when only horizontally); otherwise it is
// queued.
void surf_wheel_inject(int32_t x, int32_t y, int32_t dx, int32_t dy);
bool surf_wheel_pop(surf_wheel_event* out);
void surf_wheel_reset();

// ---------------------------------------------------------------------------
// Pads (indices above 3 are ignored by setters and read as 0)
// ---------------------------------------------------------------------------

// The OR of both sources' direction bits / button bits.
int32_t surf_pad_dpad(int32_t pad);
int32_t surf_pad_buttons(int32_t pad);
// A stick axis (stick 0 left, 1 right; axis 0 x, 1 y) in 16.16, -1.0..1.0.
int32_t surf_pad_axis(int32_t pad, int32_t stick, int32_t axis);
// Source 0 or 1: direction bits (low 4 bits kept), button bits (16 bits kept).
void surf_pad_set_dpad_src(int32_t pad, int32_t source, int32_t bits);
void surf_pad_set_buttons_src(int32_t pad, int32_t source, int32_t bits);
// Source 0 (the controller, or a program standing in for it).
void surf_pad_set_dpad(int32_t pad, int32_t bits);
void surf_pad_set_buttons(int32_t pad, int32_t bits);
// Clamped to -65536..65536.
void surf_pad_set_axis(int32_t pad, int32_t stick, int32_t axis, int32_t value);
// Both sources and all axes 0.
void surf_pad_reset(int32_t pad);
void surf_pads_reset_all();
// The keyboard mapping: directions from the arrow keys and w a s d, buttons
// from space or z (A), x (B), c (X), v (Y), q (L), e (R), judged by the held
// keys; letters of either case.
void surf_keys_to_pad_bits(const surf_key_event* held, int32_t n, int32_t* dpad, int32_t* buttons);
// Stores the mapping of the keys held now as the keyboard source of the pad.
void surf_pad_set_from_held_keys(int32_t pad);
