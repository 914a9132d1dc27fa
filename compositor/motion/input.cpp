// Key ring, held keys, wheel ring and pads (see input.h).
#include "motion/input.h"

#include <algorithm>
#include <cstring>

#include "node.h"
#include "motion/scroll.h"
#include "motion/touch.h"

// Holds input state in fixed arrays: a ring for keys, a ring for wheel turns, the keys held now,
// and the pads. Producers push or inject and consumers pop; a wheel turn reaches its ring only
// when no scroll view under the point can take it. The held keys also feed the pads:
// surf_pad_set_from_held_keys turns the stored list into bits and writes them as one pad's
// keyboard source, so the list must be set first. Direction and button bits stay apart by source
// until the getters merge them.
struct pad_state {
  uint8_t dpad[2];      // per source
  uint16_t buttons[2];  // per source
  int32_t axes[2][2];   // [stick][axis], 16.16
};

static surf_key_event key_ring[SURF_KEY_RING];
// The next slot to read and the next to write; equal indices mean an empty ring.
static int32_t key_read, key_write;
static surf_key_event keys_held[SURF_KEYS_HELD_MAX];
static int32_t keys_held_count;
static surf_wheel_event wheel_ring[SURF_WHEEL_RING];
static int32_t wheel_read, wheel_write;
static pad_state pads[SURF_PADS];

// Bytes that a UTF-8 sequence starting with b announces (1 for a stray byte).
static size_t utf8_announced(uint8_t b) {
  if (b >= 0xC0 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF7) return 4;
  return 1;
}

// The character at text[n]: its lead byte and the continuation bytes that
// follow, as many as announced (a broken sequence ends early).
static size_t utf8_char(const char* text, size_t n, size_t len) {
  // k starts at 1, so even a stray byte moves the caller's loop forward.
  size_t want = utf8_announced((uint8_t)text[n]), k = 1;
  while (k < want && n + k < len && ((uint8_t)text[n + k] & 0xC0) == 0x80) k++;
  return k;
}

// Adds whole characters until the next would pass max: three 3-byte characters with max 7 give 6,
// not 7.
size_t surf_utf8_prefix(const char* text, size_t len, size_t max) {
  size_t n = 0;
  while (n < len) {
    size_t k = utf8_char(text, n, len);
    if (n + k > max) break;
    n += k;
  }
  return n;
}

surf_key_event surf_key_make(int32_t code, bool shift, bool ctrl, const char* text) {
  surf_key_event e{};
  e.code = (uint8_t)code;
  e.shift = shift;
  e.ctrl = ctrl;
  if (text) {
    // Looks a few bytes past the limit so that a character straddling it is seen whole and left
    // out. If the scan stopped at 7 bytes, a 3-byte character starting at byte 6 would look like a
    // complete 1-byte one and be cut. The event starts zeroed, so the text stays terminated.
    size_t n = surf_utf8_prefix(text, strnlen(text, SURF_KEY_TEXT_MAX + 4), SURF_KEY_TEXT_MAX);
    std::memcpy(e.text, text, n);
  }
  return e;
}

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

void surf_key_push(const surf_key_event* e) {
  int32_t next = (key_write + 1) % SURF_KEY_RING;
  // One slot always stays free, since a completely filled ring would have equal indices and look
  // empty.
  if (!e || next == key_read) return;
  key_ring[key_write] = *e;
  // The caller's event may have no terminator, so the stored copy gets one.
  key_ring[key_write].text[7] = 0;
  key_write = next;
}

bool surf_key_pop(surf_key_event* out) {
  if (key_read == key_write) return false;
  *out = key_ring[key_read];
  key_read = (key_read + 1) % SURF_KEY_RING;
  return true;
}

void surf_keys_held_set(const surf_key_event* entries, int32_t n) {
  n = std::clamp(n, 0, SURF_KEYS_HELD_MAX);
  // A null list clears the held keys whatever n says.
  if (!entries) n = 0;
  for (int32_t i = 0; i < n; i++) keys_held[i] = entries[i];
  keys_held_count = n;
}

int32_t surf_keys_held_get(surf_key_event* out, int32_t n) {
  if (n <= 0 || !out) return 0;
  n = std::min(n, keys_held_count);
  for (int32_t i = 0; i < n; i++) out[i] = keys_held[i];
  return n;
}

void surf_key_reset() {
  key_read = key_write = 0;
  keys_held_count = 0;
}

// ---------------------------------------------------------------------------
// Wheel
// ---------------------------------------------------------------------------

static surf_node* scrollable_at(int32_t x, int32_t y) {
  // Starts at the node hit and climbs through its parents, passing over scroll views that cannot
  // move on either axis, so an outer one can take the turn. Null when there is none.
  surf_node* n = surf_hit_test(x, y);
  while (n && !(n->kind == SURF_SCROLLVIEW && (surf_scroll_can_x(n) || surf_scroll_can_y(n)))) n = n->parent;
  return n;
}

void surf_wheel_inject(int32_t x, int32_t y, int32_t dx, int32_t dy) {
  if (surf_node* v = scrollable_at(x, y)) {
    surf_point o = surf_scroll_offset(v);
    int32_t ox = surf_point_x(o), oy = surf_point_y(o);
    if (surf_scroll_can_y(v)) {
      oy += dy;
      if (surf_scroll_can_x(v)) ox += dx;
    } else {
      ox += dx;
    }
    surf_scroll_to(v, ox, oy);
    return;
  }
  int32_t next = (wheel_write + 1) % SURF_WHEEL_RING;
  if (next == wheel_read) return;
  // The point and deltas are narrowed to 16 bits here; a scroll view gets the full values.
  wheel_ring[wheel_write] = surf_wheel_event{(int16_t)x, (int16_t)y, (int16_t)dx, (int16_t)dy};
  wheel_write = next;
}

bool surf_wheel_pop(surf_wheel_event* out) {
  if (wheel_read == wheel_write) return false;
  *out = wheel_ring[wheel_read];
  wheel_read = (wheel_read + 1) % SURF_WHEEL_RING;
  return true;
}

void surf_wheel_reset() { wheel_read = wheel_write = 0; }

// ---------------------------------------------------------------------------
// Pads
// ---------------------------------------------------------------------------

static pad_state* pad_at(int32_t pad) { return pad >= 0 && pad < SURF_PADS ? &pads[pad] : nullptr; }

int32_t surf_pad_dpad(int32_t pad) {
  const pad_state* p = pad_at(pad);
  // Merging on reading means that releasing a key cannot clear a direction the controller still
  // holds.
  return p ? p->dpad[0] | p->dpad[1] : 0;
}

int32_t surf_pad_buttons(int32_t pad) {
  const pad_state* p = pad_at(pad);
  return p ? p->buttons[0] | p->buttons[1] : 0;
}

static bool stick_axis_ok(int32_t stick, int32_t axis) {
  return stick >= 0 && stick <= 1 && axis >= 0 && axis <= 1;
}

int32_t surf_pad_axis(int32_t pad, int32_t stick, int32_t axis) {
  const pad_state* p = pad_at(pad);
  return p && stick_axis_ok(stick, axis) ? p->axes[stick][axis] : 0;
}

void surf_pad_set_dpad_src(int32_t pad, int32_t source, int32_t bits) {
  if (pad_state* p = pad_at(pad); p && (source == 0 || source == 1)) p->dpad[source] = (uint8_t)(bits & 15);
}

void surf_pad_set_buttons_src(int32_t pad, int32_t source, int32_t bits) {
  if (pad_state* p = pad_at(pad); p && (source == 0 || source == 1)) p->buttons[source] = (uint16_t)bits;
}

void surf_pad_set_dpad(int32_t pad, int32_t bits) { surf_pad_set_dpad_src(pad, SURF_PAD_CONTROLLER, bits); }

void surf_pad_set_buttons(int32_t pad, int32_t bits) {
  surf_pad_set_buttons_src(pad, SURF_PAD_CONTROLLER, bits);
}

void surf_pad_set_axis(int32_t pad, int32_t stick, int32_t axis, int32_t value) {
  pad_state* p = pad_at(pad);
  if (p && stick_axis_ok(stick, axis)) p->axes[stick][axis] = std::clamp(value, -SURF_ONE, SURF_ONE);
}

void surf_pad_reset(int32_t pad) {
  if (pad_state* p = pad_at(pad)) *p = pad_state{};
}

void surf_pads_reset_all() {
  for (int32_t i = 0; i < SURF_PADS; i++) surf_pad_reset(i);
}

// What one held key adds to the keyboard pad.
static void key_to_pad(const surf_key_event& k, int32_t* dpad, int32_t* buttons) {
  switch (k.code) {
    case SURF_KEY_LEFT: *dpad |= SURF_DPAD_LEFT; return;
    case SURF_KEY_RIGHT: *dpad |= SURF_DPAD_RIGHT; return;
    case SURF_KEY_UP: *dpad |= SURF_DPAD_UP; return;
    case SURF_KEY_DOWN: *dpad |= SURF_DPAD_DOWN; return;
    // Typed text goes on to the letter mapping below; the remaining codes add nothing to a pad.
    case SURF_KEY_TEXT: break;
    default: return;
  }
  // Only the first byte counts, so an event carrying several characters maps by its first.
  char c = k.text[0];
  // Folds case so that holding shift does not stop a letter from working as a pad key.
  if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  switch (c) {
    case 'w': *dpad |= SURF_DPAD_UP; break;
    case 'a': *dpad |= SURF_DPAD_LEFT; break;
    case 's': *dpad |= SURF_DPAD_DOWN; break;
    case 'd': *dpad |= SURF_DPAD_RIGHT; break;
    case ' ':
    case 'z': *buttons |= SURF_BTN_A; break;
    case 'x': *buttons |= SURF_BTN_B; break;
    case 'c': *buttons |= SURF_BTN_X; break;
    case 'v': *buttons |= SURF_BTN_Y; break;
    case 'q': *buttons |= SURF_BTN_L; break;
    case 'e': *buttons |= SURF_BTN_R; break;
    default: break;
  }
}

void surf_keys_to_pad_bits(const surf_key_event* held, int32_t n, int32_t* dpad, int32_t* buttons) {
  *dpad = *buttons = 0;
  // Bits accumulate over the keys: the left arrow, w and z together give directions 4 | 1 = 5 and
  // buttons 1.
  for (int32_t i = 0; i < n; i++) key_to_pad(held[i], dpad, buttons);
}

// Replaces the keyboard source as a whole, so keys released since the last call drop out. It is a
// snapshot: later changes to the held list reach the pad only through another call.
void surf_pad_set_from_held_keys(int32_t pad) {
  if (!pad_at(pad)) return;
  int32_t dpad, buttons;
  surf_keys_to_pad_bits(keys_held, keys_held_count, &dpad, &buttons);
  surf_pad_set_dpad_src(pad, SURF_PAD_KEYBOARD, dpad);
  surf_pad_set_buttons_src(pad, SURF_PAD_KEYBOARD, buttons);
}
