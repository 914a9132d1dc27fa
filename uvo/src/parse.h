// Wire messages: the number readers, the one-message parser and its links to
// the engine.
//
// A wire text is a run of commands, each an ASCII letter (some with a
// sub-command letter) followed by its argument: a number or a comma list.
// "Z" ends a message, so one text holds several. parse_message fills one
// uvo_event from one message; the text entries (message.h) hand the events
// to the engine. The parser never fails a call: bad input prints one line
// and parsing goes on with the next letter.
//
// Most letters only fill the event. A few act on the engine at once while
// the message is read (reset flags, the state dump, patches, mappings, CV
// triggers, note outputs, samples and transfers); those go through the
// uvo_wire_ops table, whose empty slots make the command a no-op, so the
// parser runs and is tested without an engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event.h"

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------

// Where the wire layer's diagnostic lines go; null (the default) is standard
// error. The engine points it at its own diagnostic channel.
void uvo_wire_set_reporter(void (*sink)(const char* line));
// printf-style; the line is cut at 1023 characters.
void wire_report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Number readers
// ---------------------------------------------------------------------------
// Every reader starts at `s` (NUL-terminated) and stores in *used, when not
// null, how many characters it read.

// Leading white space, an optional sign, decimal digits; no digits give 0.
// Accumulates modulo 2^64, so a caller that keeps the low bits of a long
// number gets the same bits every time.
int64_t parse_int(const char* s, size_t* used);
// Like parse_int, in C notation: a 0x prefix reads hexadecimal, a leading 0 octal.
int64_t parse_int_c(const char* s, size_t* used);
// Integer part, an optional fraction (the first 7 digits count) and an
// optional exponent ("1e-05"); a leading "-" negates the fraction too. The
// result saturates at the largest finite float.
float parse_float(const char* s, size_t* used);

// Lists: the leading run of list characters is split at ","; an element
// without number characters takes `def`, as do elements beyond the given
// ones. More than `max` elements print a warning and the rest is ignored.
// Each returns the length of the run; *given (when not null) gets bit i set
// for every element i that held a number.
size_t parse_list_float(const char* s, float* out, int max, float def, uint32_t* given);
size_t parse_list_uint32(const char* s, uint32_t* out, int max, uint32_t def, uint32_t* given);
size_t parse_list_uint16(const char* s, uint16_t* out, int max, uint16_t def, uint32_t* given);
size_t parse_list_int16(const char* s, int16_t* out, int max, int16_t def, uint32_t* given);
// Length of the leading run a float list reads (exponents included).
size_t parse_float_run(const char* s);

// ---------------------------------------------------------------------------
// Commands that act at once, as records for the engine
// ---------------------------------------------------------------------------

// "ic" / "io": one MIDI mapping of a synth's channel.
struct uvo_midi_map_cmd {
  uint8_t synth;         // the message's synth so far, UVO_UNSET_U8 when none
  uint8_t type;          // UVO_MAP_CONTROL or UVO_MAP_NOTE
  int32_t code;          // controller or note; -1 or 255 with no template means all
  int32_t log;           // UVO_MAP_NO_LOG when not given
  float min, max, offset;
  const char* templ;     // null: delete (code, or all); else the template, maybe empty
  size_t templ_len;      // characters of templ (it is not NUL-terminated)
};
constexpr uint8_t UVO_MAP_CONTROL = 0;
constexpr uint8_t UVO_MAP_NOTE = 1;
constexpr int32_t UVO_MAP_NO_LOG = INT32_MIN;  // the 0x80000000 marker

// "ig": a CV trigger, or the removal of every trigger of one CV input.
struct uvo_cv_trigger_cmd {
  int32_t cv;
  float threshold, reset;
  int32_t pitch_cv;      // 255: no pitch
  float scale, offset;
  const char* message;   // null: remove the triggers of `cv`; else the message text
  size_t message_len;
};

// "z<digit>": a user sample of `length` mono frames then filled by a transfer.
struct uvo_sample_load_cmd {
  int32_t preset, length, sample_rate;
  float midi_note;
  int32_t loop_start, loop_end;
};

// "zS": a stereo sample slot that captures the output (source 1) or the input (2).
struct uvo_sample_start_cmd {
  int32_t preset, source, max_frames;
  float midi_note;
  int32_t loop_start, loop_end;
};

// The engine's side of the commands that act while a message is parsed. A
// null slot makes its command do nothing beyond filling the event.
struct uvo_wire_ops {
  void (*restart)(void);                           // RESET_UVO in S
  void (*clear_events)(void);                      // RESET_EVENTS in S
  void (*dump_state)(uint8_t level);               // D
  void (*store_patch)(const uvo_event* e, const char* text);  // u: the rest of the text
  void (*midi_map)(const uvo_midi_map_cmd* cmd);   // ic, io
  void (*cv_trigger)(const uvo_cv_trigger_cmd* cmd);  // ig
  void (*note_output)(uint8_t synth, const float* params, int count);  // iG: mode first
  void (*load_sample)(const uvo_sample_load_cmd* cmd);    // z<digit>
  void (*midi_clock_mode)(int mode);               // zC: 0 none, 1 follow, 2 send
  void (*stream_file)(const char* path);           // zD: "" streams the synth set-up
  void (*disk_sample)(int32_t preset, const char* name, int32_t midi_note);  // zF
  void (*stop_sampling)(void);                     // zO
  void (*text_cmd)(const char* text, size_t len);  // zP
  void (*start_sample)(const uvo_sample_start_cmd* cmd);  // zS
  bool (*transfer_file)(const char* name, int64_t length);  // zT: false when it cannot start
  void (*sequencer_start)(void);                   // zY non-zero; zT when the transfer fails
  void (*sequencer_stop)(void);                    // zY0; zT before its transfer
  void (*sequencer_internal_clock)(void);          // zC modes 0 and 2: run on the own clock
};

// What one parse needs to know of the engine.
struct uvo_wire_env {
  uint8_t features;        // configuration feature bits: 0x01 chorus, 0x02 reverb, 0x04 echo
  uint16_t max_oscs;       // v reads modulo max_oscs + 1
  const uvo_wire_ops* ops; // may be null: no command acts
};

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------

// Fills `e` (already cleared) from the message at the start of `text` and
// returns the characters consumed: just past the ending "Z", or the text's
// length. The text must be at most UVO_MAX_MESSAGE_LEN characters.
size_t parse_message(const char* text, uvo_event* e, const uvo_wire_env* env);
// parse_message for a text whose length n is known (text[n] is NUL).
size_t parse_message_len(const char* text, size_t n, uvo_event* e, const uvo_wire_env* env);
// 0 when `pos` is at the end of the text, else pos + what parse_message
// consumes of the text from there.
size_t parse_message_at(const char* text, uvo_event* e, size_t pos, const uvo_wire_env* env);
