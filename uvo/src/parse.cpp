// The wire-message scanner and its letter handlers.
//
// The scan visits each ASCII letter of a message and runs its handler on the
// text after it; everything up to the next letter is that letter's argument,
// so arguments need no quoting. A handler returns an extra advance for the
// characters it used beyond the letter: a sub-command letter, a float with an
// exponent (whose "e" is not a command), or text it consumes whole (u, zD,
// zP, ic, io, ig). Letters without a handler are skipped with their argument.
#include <cstring>

#include "parse.h"

namespace {

// Passed by reference through the handlers of one message. env may be null, and each callback in
// ops may be null too, so handlers test a callback before calling it.
struct parser {
  uvo_event* e;
  const uvo_wire_env* env;
  const uvo_wire_ops* ops;  // never null
};

// Used when there is no environment or it has no ops. Its callbacks are all null, so letters still
// fill the event while actions do nothing.
const uvo_wire_ops no_ops = {};

// Configuration feature bits that switch letters off.
constexpr uint8_t CHORUS_ON = 0x01, REVERB_ON = 0x02, ECHO_ON = 0x04;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Decides whether the text after a comma is another number or the start of a template or message.
// A "+" is not accepted, so it starts text.
bool starts_number(char c) { return is_digit(c) || c == '.' || c == '-'; }

// The length read is dropped on purpose: the scan skips everything up to the next letter, so
// callers need not count the digits.
int64_t int_arg(const char* arg) { return parse_int(arg, nullptr); }

size_t float_arg(const char* arg, float* out) {
  size_t used;
  *out = parse_float(arg, &used);
  // The length matters here, unlike in int_arg, because an exponent contains a letter the scan
  // would otherwise stop at.
  return used;
}

size_t float_list(const char* arg, float* out, int max) {
  return parse_list_float(arg, out, max, UVO_UNSET_F, nullptr);
}

// Copies at most cap - 1 characters of s[0..len) into buf, trimmed of white space.
void copy_trimmed(char* buf, size_t cap, const char* s, size_t len) {
  while (len && is_space(*s)) s++, len--;
  while (len && is_space(s[len - 1])) len--;
  // The cut comes after trimming, so leading spaces take no room from the name. The capacity must
  // be at least 1 for the terminator.
  if (len > cap - 1) len = cap - 1;
  memcpy(buf, s, len);
  buf[len] = '\0';
}

// Length of `s` without one trailing "Z".
size_t without_final_z(const char* s) {
  // Takes off one "Z" only, so "abZZ" keeps "abZ".
  size_t n = strlen(s);
  return n && s[n - 1] == 'Z' ? n - 1 : n;
}

// One comma field read both as an integer and as a float.
struct field {
  // The caller picks the reading it needs: the sample commands take the MIDI note from f, which
  // keeps a fraction, and the other fields from i.
  int64_t i;
  float f;
};

// Reads up to `count` comma-separated numbers; missing ones stay 0.
void read_fields(const char* s, int count, field* out) {
  // Clearing every field first lets the loop return at the first missing comma.
  for (int k = 0; k < count; k++) out[k] = {0, 0};
  size_t i = 0;
  for (int k = 0; k < count; k++) {
    size_t n, m;
    // The same text is read twice and the longer read wins, so an integer read that ends early, at
    // a decimal point for instance, does not leave the rest of the number behind.
    out[k].i = parse_int(s + i, &n);
    out[k].f = parse_float(s + i, &m);
    i += n > m ? n : m;
    // Steps over leftover number characters to reach the comma. Anything else, such as the next
    // command letter, ends the list.
    while (s[i] && s[i] != ',' && (is_digit(s[i]) || s[i] == '.' || s[i] == '-' || s[i] == ' '))
      i++;
    if (s[i] != ',') return;
    i++;
  }
}

// ---------------------------------------------------------------------------
// Breakpoints (A, B)
// ---------------------------------------------------------------------------

uint32_t bp_time(float t) {
  // The order of the tests matters: converting a NaN, negative or too large float to an unsigned
  // integer is undefined, so these are dealt with before the cast.
  if (!std::isfinite(t)) return UVO_UNSET_U32;
  if (t < 0) return 0;
  // A huge time stops one below the unset marker, so it still counts as given.
  if (t >= 4294967295.0f) return UVO_UNSET_U32 - 1;
  return (uint32_t)t;
}

// Levels in steps of 1 dB, 100 is full scale.
float bp_level(uint32_t x) {
  if (x == UVO_UNSET_U32) return UVO_UNSET_F;
  // Level 100 gives 1 - 0.001 = 0.999 and level 80 gives 0.1 - 0.001 = 0.099. Levels under 40 come
  // out negative and are held at 0.
  double v = pow(10.0, ((double)x - 100.0) / 20.0) - 0.001;
  if (v < 0) return 0;
  // Very high levels are capped so that the value stays a finite float.
  return v > 3.4e38 ? 3.4e38f : (float)v;
}

// breakpoints = (time "," value ",")* | ".." (time "," level ",")*
size_t breakpoints(parser& P, const char* arg, int set) {
  uint32_t* times = set ? P.e->eg1_times : P.e->eg0_times;
  float* values = set ? P.e->eg1_values : P.e->eg0_values;
  // Marked before any parsing, so a bare letter with no list still counts as setting the envelope,
  // with every breakpoint unset.
  P.e->bp_is_set[set] = 1;
  // The full run is what gets returned at the end, so the scan also skips text that was too long
  // to use.
  size_t run = parse_float_run(arg);
  size_t len = run;
  if (len > MAX_PARAM_LEN - 1) {
    // Keep whole elements only: a number cut mid-digit would read as another value.
    len = MAX_PARAM_LEN - 1;
    while (len && arg[len] != ',') len--;
    // By now len sits on the last comma that fits, or at 0 if there is none, in which case the
    // whole list is dropped.
    wire_report("breakpoints: more than %d characters, ignored from \"%.*s\"\n",
                MAX_PARAM_LEN - 1, (int)(run - len), arg + len);
  }
  char buf[MAX_PARAM_LEN];
  // The list parsers take no length, so the cut only holds because they work on a terminated copy.
  memcpy(buf, arg, len);
  buf[len] = '\0';
  for (int k = 0; k < MAX_BREAKPOINTS; k++) {
    times[k] = UVO_UNSET_U32;
    values[k] = UVO_UNSET_F;
  }
  const char* s = buf;
  while (*s == ' ') s++;
  // Two dots choose levels in place of values. A single dot starts an ordinary number such as .5.
  if (s[0] == '.' && s[1] == '.') {
    uint32_t v[2 * MAX_BREAKPOINTS];
    parse_list_uint32(s + 2, v, 2 * MAX_BREAKPOINTS, UVO_UNSET_U32, nullptr);
    // Times and levels alternate in v: element 0 is the first time, element 1 its level, and
    // element 2 the second time.
    for (int k = 0; k < MAX_BREAKPOINTS; k++) {
      times[k] = v[2 * k];
      values[k] = bp_level(v[2 * k + 1]);
    }
  } else {
    float v[2 * MAX_BREAKPOINTS];
    parse_list_float(s, v, 2 * MAX_BREAKPOINTS, UVO_UNSET_F, nullptr);
    for (int k = 0; k < MAX_BREAKPOINTS; k++) {
      times[k] = bp_time(v[2 * k]);
      values[k] = v[2 * k + 1];
    }
  }
  return run;
}

// ---------------------------------------------------------------------------
// Distortion and filter (G)
// ---------------------------------------------------------------------------

size_t dist_command(parser& P, const char* arg) {
  uvo_event* e = P.e;
  const char* a = arg + 1;
  float v;
  size_t n;
  // Digits straight after the letter set the filter type. Returning 0 is enough because the scan
  // skips digits.
  if (is_digit(arg[0])) {
    e->filter_type = (uint8_t)int_arg(arg);
    return 0;
  }
  switch (arg[0]) {
    case 'C':
      n = float_arg(a, &v);
      e->dist_clip = v != 0;
      return 1 + n;
    case 'F':
      n = float_arg(a, &v);
      e->dist_fold = v != 0;
      return 1 + n;
    case 'H': {
      uint16_t h[2];
      n = parse_list_uint16(a, h, 2, UVO_UNSET_U16, nullptr);
      // "H0" turns the crusher off and leaves bits and rate alone. "H8,2" turns it on with 8 bits
      // and rate 2, and a missing number leaves its event field untouched. Bits are capped at 24.
      if (h[0] == 0) {
        e->dist_crush = 0;
      } else {
        e->dist_crush = 1;
        if (h[0] != UVO_UNSET_U16) e->dist_bits = h[0] < 24 ? h[0] : 24;
        if (h[1] != UVO_UNSET_U16) e->dist_rate = h[1];
      }
      return 1 + n;
    }
    case 'D':
      return 1 + float_list(a, e->dist_drive_coefs, NUM_COMBO_COEFS);
    case 'M':
      return 1 + float_list(a, e->dist_mix_coefs, NUM_COMBO_COEFS);
    default:
      wire_report("Unrecognized distortion command '%s'\n", arg);
      return 1;  // at the end of the text this runs past it: the scan reports the overrun
  }
}

// ---------------------------------------------------------------------------
// Synth sub-commands (i)
// ---------------------------------------------------------------------------

// One mapping piece: code [, log [, min [, max [, offset]]]] ["," template]
void map_piece(parser& P, uint8_t type, const char* body, size_t len, const char* sub) {
  // Starts with no logarithm setting, zero ranges and no template, so a bare code reaches the
  // callback with templ null.
  uvo_midi_map_cmd cmd = {P.e->synth, type, 0, UVO_MAP_NO_LOG, 0, 0, 0, nullptr, 0};
  size_t i, n;
  cmd.code = (int32_t)parse_int(body, &i);
  // Checks that the last character read was a digit, since the length alone would also accept a
  // sign or spaces with no number after them.
  bool has_code = i > 0 && is_digit(body[i - 1]);
  float* floats[] = {&cmd.min, &cmd.max, &cmd.offset};
  int fields = 0;
  // The bounds test against len is needed because body is not terminated at the end of the piece;
  // the next piece may follow. "7,1,0,127,0,msg" gives code 7, log 1, min 0, max 127, offset 0 and
  // the template "msg". A fifth number after the code would belong to the template.
  for (; fields < 4 && i + 1 < len && body[i] == ',' && starts_number(body[i + 1]); fields++) {
    if (fields == 0)
      cmd.log = (int32_t)parse_int(body + i + 1, &n);
    else
      *floats[fields - 1] = parse_float(body + i + 1, &n);
    i += 1 + n;
  }
  if (has_code && i < len && body[i] == ',') {
    // The template points into the message and has no terminator of its own, so only templ_len
    // marks its end.
    cmd.templ = body + i + 1;
    cmd.templ_len = len - i - 1;
  } else if (!has_code || fields > 0 || i < len) {
    // Reached with no code, with numbers but no template, or with leftover text. The callback is
    // then not called, but synth_layer goes on to the next piece.
    wire_report("synth_layer: midi mapping payload didn't parse for %s.\n", sub);
    return;
  }
  if (P.ops->midi_map) P.ops->midi_map(&cmd);
}

// pieces = piece ("ZZi" letter piece)* ; the scan resumes on the second Z.
size_t synth_layer(parser& P, const char* arg) {
  const char* sub = arg;
  for (;;) {
    uint8_t type = *sub == 'c' ? UVO_MAP_CONTROL : UVO_MAP_NOTE;
    const char* body = sub + 1;
    // "ZZ" separates pieces: "c7,aZZic8,b" gives the control pieces "7,a" and "8,b". Without one,
    // the piece runs to the end of the text.
    const char* zz = strstr(body, "ZZ");
    size_t len = zz ? (size_t)(zz - body) : strlen(body);
    // Strips trailing "Z" characters from the piece only. The unstripped len still decides how far
    // the scan moves.
    size_t piece = len;
    while (piece && body[piece - 1] == 'Z') piece--;
    map_piece(P, type, body, piece, sub);
    if (!zz) return (size_t)(body + len - arg);
    // No further piece follows, so the scan is sent to the second "Z", which ends the message
    // there.
    if (zz[2] != 'i' || zz[3] == '\0') return (size_t)(zz + 1 - arg);
    // Moves past "ZZi" to the letter that gives the next piece its type.
    sub = zz + 3;
  }
}

// cv "," threshold "," reset ["," pitch_cv ["," scale ["," offset]]] "," message
size_t cv_trigger(parser& P, const char* arg) {
  const char* body = arg + 1;
  uvo_cv_trigger_cmd cmd = {0, 0, 0, 255, 0, 0, nullptr, 0};
  size_t i, n;
  cmd.cv = (int32_t)parse_int(body, &i);
  bool has_cv = i > 0 && is_digit(body[i - 1]);
  int fields = 0;
  // Reading stops at five numbers or at the first text that does not start one. "1,0.5,0.2,n60"
  // gives cv 1, threshold 0.5, reset 0.2 and the message "n60".
  for (; fields < 5 && body[i] == ',' && starts_number(body[i + 1]); fields++) {
    if (fields == 2) {
      cmd.pitch_cv = (int32_t)parse_int(body + i + 1, &n);
    } else {
      // The null entry keeps the positions in step with the field numbers; field 2 is the integer
      // pitch_cv handled above.
      float* f[] = {&cmd.threshold, &cmd.reset, nullptr, &cmd.scale, &cmd.offset};
      *f[fields] = parse_float(body + i + 1, &n);
    }
    i += 1 + n;
  }
  // The message is itself made of command letters, so it is taken whole. Otherwise the scan would
  // run those letters now, on the current event.
  if (has_cv && body[i] == ',' && body[i + 1]) {
    cmd.message = body + i + 1;
    cmd.message_len = without_final_z(cmd.message);
    if (P.ops->cv_trigger) P.ops->cv_trigger(&cmd);
    // A final "Z" is left to end the message.
    return (size_t)(cmd.message + cmd.message_len - arg);
  }
  // A cv number on its own is passed on with a null message. Numbers without a message are
  // reported and not passed on.
  if (has_cv && fields == 0 && body[i] != ',') {
    if (P.ops->cv_trigger) P.ops->cv_trigger(&cmd);
  } else {
    wire_report("cv_trigger: payload didn't parse for %s.\n", arg);
  }
  return 1;
}

// mode ["," parameter]*  (at most 8 values)
size_t note_output(parser& P, const char* arg) {
  const char* body = arg + 1;
  // The synth has to be set earlier in the same event: in "i2iG1" the first "i" sets synth 2 and
  // the second reaches this handler.
  if (!uvo_is_set(P.e->synth)) {
    wire_report("note_output: iG needs a synth, as i<n>iG...\n");
    return 1;
  }
  const char* s = body;
  while (*s == ' ') s++;
  // Checked before the list is read, so an empty or negative mode is reported and no callback is
  // made.
  if (!is_digit(*s)) {
    wire_report("note_output: mode must be a number (%d=OFF, %d=CV_GATE, %d=MIDI_OUT), got \"%s\"\n",
                NOTE_OUTPUT_OFF, NOTE_OUTPUT_CV_GATE, NOTE_OUTPUT_MIDI_OUT, body);
    return 1;
  }
  float v[8];
  uint32_t given;
  size_t run = parse_list_float(body, v, 8, UVO_UNSET_F, &given);
  if (!uvo_is_set(v[0])) {
    wire_report("note_output: no mode in \"%s\"\n", body);
    return 1 + run;
  }
  // Counts up to the last value given, gaps included. For "2,,5" bits 0 and 2 are set, so count
  // stops at 3 and the gap is passed as unset.
  int count = 0;
  while (count < 8 && (given >> count)) count++;
  if (P.ops->note_output) P.ops->note_output(P.e->synth, v, count);
  return 1 + run;
}

size_t synth_command(parser& P, const char* arg) {
  uvo_event* e = P.e;
  const char* a = arg + 1;
  // As with the filter type, digits are the synth number and the scan skips them.
  if (is_digit(arg[0])) {
    e->synth = (uint8_t)int_arg(arg);
    return 0;
  }
  switch (arg[0]) {
    // Integer sub-commands return 1, just for the sub-letter. Float ones add the length read,
    // because of exponents.
    case 'f': e->synth_flags = (uint32_t)int_arg(a); return 1;
    case 'V': return 1 + float_arg(a, &e->synth_level);
    case 'd': e->synth_delay_ms = (uint16_t)int_arg(a); return 1;
    case 't': e->to_synth = (uint8_t)int_arg(a); return 1;
    case 'm': e->grab_midi_notes = (uint8_t)int_arg(a); return 1;
    case 'p': e->pedal = (uint8_t)int_arg(a); return 1;
    case 'v': e->num_voices = (uint16_t)int_arg(a); return 1;
    case 'n': e->oscs_per_voice = (uint8_t)int_arg(a); return 1;
    case 'M': e->note_source_channel = (uint8_t)int_arg(a); return 1;
    case 'y': e->bus = (uint16_t)int_arg(a); return 1;
    case 'c':
    // The sub-letter is passed along too, since synth_layer derives the mapping type from it.
    case 'o': return synth_layer(P, arg);
    case 'g': return cv_trigger(P, arg);
    case 'G': return note_output(P, arg);
    default:
      wire_report("Unrecognized synth-level command '%s'\n", arg);
      return 1;  // at the end of the text this runs past it: the scan reports the overrun
  }
}

// ---------------------------------------------------------------------------
// Transfers and samples (z)
// ---------------------------------------------------------------------------

// name "," number: the name up to the comma, trimmed and cut at 126
// characters; returns the characters read.
size_t name_and_number(const char* s, char* name, int64_t* number) {
  // With no comma, the rest of the text is the name and the number stays 0.
  const char* comma = strchr(s, ',');
  size_t len = comma ? (size_t)(comma - s) : without_final_z(s);
  copy_trimmed(name, 127, s, len);
  *number = 0;
  if (!comma) return len;
  size_t n;
  *number = parse_int_c(comma + 1, &n);
  // Counts the untrimmed name, the comma and the number, so the scan moves past letters in the
  // name even when the stored copy was cut.
  return len + 1 + n;
}

// preset, length, sample_rate, midi_note, loop_start, loop_end
void load_sample(parser& P, const char* arg) {
  field f[6];
  // Fields left out are 0 when they reach the callback, not unset, so it cannot tell the two
  // apart.
  read_fields(arg, 6, f);
  uvo_sample_load_cmd cmd = {(int32_t)f[0].i, (int32_t)f[1].i, (int32_t)f[2].i,
                             f[3].f,          (int32_t)f[4].i, (int32_t)f[5].i};
  if (P.ops->load_sample) P.ops->load_sample(&cmd);
}

// preset, source, max_frames, midi_note, loop_start, loop_end
void start_sample(parser& P, const char* arg) {
  field f[6];
  read_fields(arg, 6, f);
  uvo_sample_start_cmd cmd = {(int32_t)f[0].i, (int32_t)f[1].i, (int32_t)f[2].i,
                              f[3].f,          (int32_t)f[4].i, (int32_t)f[5].i};
  if (P.ops->start_sample) P.ops->start_sample(&cmd);
}

// preset "," name "," midi_note, numbers in C notation
size_t disk_sample(parser& P, const char* a) {
  size_t n;
  int64_t preset = parse_int_c(a, &n);
  size_t used = n;
  // A preset with no name after it does nothing.
  if (a[used] != ',') return used;
  char name[127];
  int64_t note;
  used += 1 + name_and_number(a + used + 1, name, &note);
  // The name is in a local buffer, so it is gone once the callback returns.
  if (name[0] && P.ops->disk_sample) P.ops->disk_sample((int32_t)preset, name, (int32_t)note);
  return used;
}

// name "," length
size_t transfer_file(parser& P, const char* a) {
  char name[127];
  int64_t length;
  size_t used = name_and_number(a, name, &length);
  // The used length is returned in every case, so the name is not read as commands when the
  // transfer does not take place.
  if (!name[0] || !P.ops->transfer_file) return used;
  // The sequencer stops before the transfer starts. It is started again here only if the transfer
  // returns false; after a success it stays stopped.
  if (P.ops->sequencer_stop) P.ops->sequencer_stop();
  if (!P.ops->transfer_file(name, length) && P.ops->sequencer_start) P.ops->sequencer_start();
  return used;
}

size_t transfer_command(parser& P, const char* arg) {
  const uvo_wire_ops* ops = P.ops;
  const char* a = arg + 1;
  if (is_digit(arg[0])) {
    load_sample(P, arg);
    return 0;
  }
  switch (arg[0]) {
    case 'C': {
      int64_t mode = int_arg(a);
      // Out-of-range modes go to the nearest end: -3 becomes 0 and 7 becomes 2.
      mode = mode < 0 ? 0 : mode > 2 ? 2 : mode;
      if (ops->midi_clock_mode) ops->midi_clock_mode((int)mode);
      // Every mode but 1 also asks for the internal clock, after the mode itself has been set.
      if (mode != 1 && ops->sequencer_internal_clock) ops->sequencer_internal_clock();
      return 1;
    }
    case 'D': {
      char path[127];
      // The path takes the rest of the message except one final "Z". Spaces are kept, unlike in
      // the names above.
      size_t len = without_final_z(a);
      if (len > sizeof path - 1) len = sizeof path - 1;
      memcpy(path, a, len);
      path[len] = '\0';
      if (ops->stream_file) ops->stream_file(path);
      // Consumes all the remaining text, also when the path was cut to fit, so none of it runs as
      // commands.
      return strlen(arg);
    }
    case 'F': return 1 + disk_sample(P, a);
    case 'O':
      if (ops->stop_sampling) ops->stop_sampling();
      return 1;
    case 'P': {
      char text[256];
      size_t len = without_final_z(a);
      if (len > sizeof text - 1) len = sizeof text - 1;
      memcpy(text, a, len);
      text[len] = '\0';
      // Passes at most 255 characters, in a local buffer that lasts only for the call.
      if (ops->text_cmd) ops->text_cmd(text, len);
      return strlen(arg);
    }
    case 'S':
      start_sample(P, a);
      return 1;
    case 'T': return 1 + transfer_file(P, a);
    case 'Y':
      if (int_arg(a) != 0) {
        if (ops->sequencer_start) ops->sequencer_start();
      } else if (ops->sequencer_stop) {
        ops->sequencer_stop();
      }
      return 1;
    default:
      // Advance 0: the scan reads the unknown letter as an ordinary command.
      wire_report("Unrecognized transfer-level command '%s'\n", arg);
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Single letters
// ---------------------------------------------------------------------------

// Reset flags RESET_UVO and RESET_EVENTS act here and leave the value.
void reset_command(parser& P, const char* arg) {
  uint32_t v = (uint32_t)int_arg(arg);
  // Restart comes before clearing the events when both flags are given.
  if ((v & RESET_UVO) && P.ops->restart) P.ops->restart();
  if ((v & RESET_EVENTS) && P.ops->clear_events) P.ops->clear_events();
  if (v & (RESET_UVO | RESET_EVENTS)) {
    v &= ~(RESET_UVO | RESET_EVENTS);
    // A value made up of just these flags becomes unset, whereas a plain "S0" keeps its 0 in the
    // event.
    if (v == 0) v = UVO_UNSET_U32;
  }
  P.e->reset_osc = v;
}

size_t letter(parser& P, char c, const char* arg) {
  uvo_event* e = P.e;
  // Without an environment no feature bit is set, so the echo, reverb and chorus letters leave the
  // event alone and their arguments are skipped.
  uint8_t features = P.env ? P.env->features : 0;
  switch (c) {
    case 'A': return breakpoints(P, arg, 0);
    case 'B': return breakpoints(P, arg, 1);
    case 'D':
      if (P.ops->dump_state) P.ops->dump_state((uint8_t)int_arg(arg));
      return 0;
    case 'F': return float_list(arg, e->filter_freq_coefs, NUM_COMBO_COEFS);
    case 'G': return dist_command(P, arg);
    case 'I': return float_arg(arg, &e->ratio);
    case 'K': e->patch_number = (uint16_t)int_arg(arg); return 0;
    case 'L': return parse_list_uint16(arg, e->mod_source, UVO_MOD_SOURCES, UVO_UNSET_U16, nullptr);
    case 'M': return features & ECHO_ON ? float_list(arg, e->echo, 5) : 0;
    case 'N': e->latency_ms = (uint16_t)int_arg(arg); return 0;
    case 'O':
      return parse_list_int16(arg, e->algo_source, UVO_FM_OPERATORS, UVO_UNSET_I16, nullptr);
    case 'P': return float_arg(arg, &e->phase);
    case 'Q': return float_list(arg, e->pan_coefs, NUM_COMBO_COEFS);
    case 'R': return float_arg(arg, &e->resonance);
    case 'S': reset_command(P, arg); return 0;
    case 'T': e->eg_type[0] = (uint8_t)int_arg(arg); return 0;
    case 'V': return float_arg(arg, &e->volume);
    case 'X': e->eg_type[1] = (uint8_t)int_arg(arg); return 0;
    case 'a': return float_list(arg, e->amp_coefs, NUM_COMBO_COEFS);
    case 'b': return float_arg(arg, &e->feedback);
    case 'c': e->chained_osc = (uint16_t)int_arg(arg); return 0;
    case 'd': return float_list(arg, e->duty_coefs, NUM_COMBO_COEFS);
    case 'f': return float_list(arg, e->freq_coefs, NUM_COMBO_COEFS);
    case 'h': return features & REVERB_ON ? float_list(arg, e->reverb, 4) : 0;
    case 'i': return synth_command(P, arg);
    case 'j': return float_arg(arg, &e->tempo);
    case 'k': return features & CHORUS_ON ? float_list(arg, e->chorus, 4) : 0;
    case 'l': return float_arg(arg, &e->velocity);
    case 'm': e->portamento_ms = (uint16_t)int_arg(arg); return 0;
    case 'n': return float_arg(arg, &e->midi_note);
    case 'o': e->algorithm = (uint8_t)int_arg(arg); return 0;
    case 'p':
      // Sub-letters must be counted in the advance: without the 1, the "o" in "po5" would run next
      // as the algorithm command.
      if (arg[0] == 'o') { e->sample_offset = (uint16_t)int_arg(arg + 1); return 1; }
      if (arg[0] == 'F') return 1 + float_arg(arg + 1, &e->fit);
      if (arg[0] == 'S') { e->fit_search = (uint16_t)int_arg(arg + 1); return 1; }
      e->preset = (int16_t)int_arg(arg);
      return 0;
    case 's': return float_arg(arg, &e->pitch_bend);
    case 'u':
      // The callback gets the raw rest of the text, a final "Z" included, and the event as filled
      // by the letters before this one.
      if (P.ops->store_patch) P.ops->store_patch(e, arg);
      return strlen(arg);
    case 'v': {
      int64_t count = (P.env ? P.env->max_oscs : 0) + 1;
      // Wraps large numbers into range: with max_oscs at 64 the divisor is 65 and 70 becomes 5.
      // The added 1 keeps the divisor from being zero without an environment, where the result is
      // 0.
      e->osc = (uint16_t)(int_arg(arg) % count);
      return 0;
    }
    case 'w':
      if (arg[0] == 'w') { e->mode = (uint16_t)int_arg(arg + 1); return 1; }
      e->wave = (uint16_t)int_arg(arg);
      return 0;
    case 'x': return float_list(arg, e->eq, 3);
    case 'y': e->bus = (uint16_t)int_arg(arg); return 0;
    case 'z': return transfer_command(P, arg);
    default: return 0;
  }
}

}  // namespace

// n limits the scan only. The handlers search and measure up to the terminator, so text must be
// NUL-terminated. The event is not cleared first, and letters that do not occur leave their fields
// as they were.
size_t parse_message_len(const char* text, size_t n, uvo_event* e, const uvo_wire_env* env) {
  parser P = {e, env, env && env->ops ? env->ops : &no_ops};
  size_t p = 0;
  while (p < n) {
    char c = text[p];
    if (is_letter(c)) {
      // Returns the position just after the "Z", where a following message begins.
      if (c == 'Z') return p + 1;
      // The argument starts one past the letter, and the step below adds that one. In "v3f440" the
      // "v" returns 0 and the scan skips to "f" at 2, which returns 3 and brings p to 6, the end.
      p += letter(P, c, text + p + 1);
    }
    p += 1;
    // Happens when a sub-letter is missing at the end: for "G" alone the handler returns 1, p
    // becomes 2 with n at 1, and it is set back to 1.
    if (p > n) {
      wire_report("parse string overrun %d %d %s\n", (int)p, (int)n, text);
      p = n;
    }
    while (p < n && !is_letter(text[p])) p++;
  }
  return p;
}

size_t parse_message(const char* text, uvo_event* e, const uvo_wire_env* env) {
  return parse_message_len(text, strlen(text), e, env);
}

size_t parse_message_at(const char* text, uvo_event* e, size_t pos, const uvo_wire_env* env) {
  // 0 tells the caller there is nothing left. Otherwise the result is the next pos: "v0Zv1" gives
  // 3, then 5, then 0. The event is not reset between calls, so fields from one message stay
  // unless the caller clears them.
  if (text[pos] == '\0') return 0;
  return pos + parse_message(text + pos, e, env);
}
