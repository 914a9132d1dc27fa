// The text entries: add_message, play_message and the ticks messages.
#include "message.h"

#include <cstdlib>
#include <cstring>

#include "sequencer.h"
#include "serialize.h"

// Zero-initialised, so every callback is null until a link is installed; callers test each one
// before use.
static uvo_wire_link LINK;

void uvo_wire_link_install(const uvo_wire_link* link) { LINK = link ? *link : uvo_wire_link{}; }

// Points into LINK itself, so a later install changes what a kept pointer reads.
const uvo_wire_env* uvo_wire_env_in_force() { return &LINK.env; }

static void out_of_memory(const char* what) {
  if (LINK.out_of_memory)
    LINK.out_of_memory(what);
  else
    wire_report("%s: out of memory\n", what);
}

// Stores the length of `text` in *n; false, with a report, beyond the message limit.
static bool within_limit(const char* text, size_t* n) {
  *n = strnlen(text, UVO_MAX_MESSAGE_LEN + 1);
  // The scan above stops one character past the limit, enough to tell a text that fits from one
  // that does not.
  if (*n <= UVO_MAX_MESSAGE_LEN) return true;
  wire_report("wire text longer than %zu characters ignored\n", UVO_MAX_MESSAGE_LEN);
  return false;
}

void add_message(const char* text, bool from_sysex) {
  if (!text) return;
  // Comes before the 'H' test so that payload beginning with 'H' reaches the transfer, not the
  // sequencer.
  if (from_sysex && LINK.transfer_payload && LINK.transfer_payload(text)) return;
  if (text[0] == 'H')
    add_ticks_message(text);
  else
    play_message(text);
}

void uvo_add_message(const char* text) { add_message(text, false); }
void uvo_add_message_from_sysex(const char* text) { add_message(text, true); }

void play_message(const char* text) {
  size_t n;
  if (!within_limit(text, &n)) return;
  for (size_t pos = 0; pos < n;) {
    uvo_event e;
    // Cleared for each message, so nothing carries over from the one before.
    uvo_event_clear(&e);
    pos += parse_message_len(text + pos, n - pos, &e, &LINK.env);
    if (LINK.add_event) LINK.add_event(&e);
  }
}

static bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Expects the leading 'H' and skips it unchecked. "H0,48,3i1n60" yields the numbers 0, 48 and 3
// and the stored text "i1n60".
void add_ticks_message(const char* text) {
  size_t n;
  if (!within_limit(text, &n)) return;
  uint32_t v[3], given;
  size_t run = parse_list_uint32(text + 1, v, 3, 0, &given);
  const char* m = text + 1 + run;
  while (*m && !is_letter(*m)) m++;
  size_t len = strlen(m);
  char* copy = (char*)malloc(len + 1);
  if (!copy) {
    out_of_memory("ticks_message");
    return;
  }
  memcpy(copy, m, len + 1);
  // Bit 2 of given tells a tag that was written from one left out. The copy is handed over and not
  // freed here.
  sequencer_add(v[0], v[1], v[2], (given & 4) != 0, copy);
}

bool add_ticks_event(const uvo_event* e) {
  // Measured first, so the buffer is exact and an oversized event is refused before allocation.
  size_t len = uvo_event_text_length(e, 1);
  if (len > UVO_MAX_MESSAGE_LEN) {
    wire_report("add_event ticks: message of %zu characters refused\n", len);
    return false;
  }
  char* text = (char*)malloc(len + 1);
  if (!text) {
    out_of_memory("add_event ticks");
    return false;
  }
  uvo_event_to_wire(e, text, len + 1, 1);
  // Passed as not from sysex, so a running transfer cannot take it. The ticks path makes its own
  // copy, which lets this buffer be freed.
  add_message(text, false);
  free(text);
  return true;
}
