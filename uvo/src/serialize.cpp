// The event serializer: wire and debug forms of a uvo_event.
//
// Both forms walk the fields in one order (write_fields); the wire form
// writes letters, the debug form labels. The writer counts the whole length
// even past the capacity, so the same walk measures a text.
#include "serialize.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "parse.h"

namespace {

// Running cursor of one walk. len is where the next piece belongs in the full text and may run
// past cap; buf is touched only while a byte besides the NUL's is left, so a null buf with cap 0
// turns the same walk into a pure count.
struct text_out {
  char* buf;
  size_t cap;
  size_t len;  // length of the whole text, written or not
  bool wire;

  void put(const char* s, size_t n) {
    // Written as len + 1 < cap because cap - 1 would wrap around at cap 0. With cap 8, len 5 and n
    // 4, room is 2: two bytes are copied and len becomes 9, so later pieces fail this test and
    // nothing lands after the cut.
    if (len + 1 < cap) {
      size_t room = cap - 1 - len;
      memcpy(buf + len, s, n < room ? n : room);
    }
    len += n;
  }
  void put(const char* s) { put(s, strlen(s)); }
  // For numbers and the debug header, which fit the scratch.
  void putf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    char tmp[160];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, which can exceed tmp; the clamp keeps put from
    // reading past the 159 characters really there.
    put(tmp, n < (int)sizeof tmp ? (size_t)n : sizeof tmp - 1);
  }
  void number(float v) {
    char tmp[64];
    int n = format_float_short(tmp, sizeof tmp, v);
    // Needs no clamp: the largest float is a whole number of 39 digits, so it prints without
    // decimals and fits even with a sign.
    put(tmp, (size_t)n);
  }
  // The wire letter or the debug label of a field.
  void key(const char* letter, const char* label) { put(wire ? letter : label); }
};

// Elements up to the last set one; unset ones in between are written empty.
template <class T, class Write>
void list(text_out& o, const T* a, int n, Write write) {
  // Position gives an element its meaning, so only the unset tail is dropped: {1, unset, 3, unset}
  // becomes "1,,3". With nothing set, last ends at -1 and nothing is written.
  int last = n - 1;
  while (last >= 0 && !uvo_is_set(a[last])) last--;
  for (int i = 0; i <= last; i++) {
    if (i) o.put(",");
    if (uvo_is_set(a[i])) write(a[i]);
  }
}

template <class T, int N>
bool any_set(const T (&a)[N]) {
  for (const T& x : a)
    if (uvo_is_set(x)) return true;
  return false;
}

// Looks for a set element before writing the key, since list would otherwise leave a bare letter
// with no values behind it.
void float_list(text_out& o, const char* letter, const char* label, const float* a, int n) {
  bool set = false;
  for (int i = 0; i < n; i++) set = set || uvo_is_set(a[i]);
  if (!set) return;
  o.key(letter, label);
  list(o, a, n, [&](float v) { o.number(v); });
}

template <class T>
void int_field(text_out& o, const char* letter, const char* label, T v) {
  if (!uvo_is_set(v)) return;
  o.key(letter, label);
  // The cast gives %d the int it expects, whatever integer type T is.
  o.putf("%d", (int)v);
}

void float_field(text_out& o, const char* letter, const char* label, float v) {
  if (!uvo_is_set(v)) return;
  o.key(letter, label);
  o.number(v);
}

void breakpoints(text_out& o, const char* letter, const char* label, const uint32_t* times,
                 const float* values) {
  // Here last counts time/value pairs, and a pair stays if either half is set. Times {0, 100} with
  // values {1, unset} give "0,1,100,": the closing comma holds the place of the missing value.
  int last = MAX_BREAKPOINTS - 1;
  while (last >= 0 && !uvo_is_set(times[last]) && !uvo_is_set(values[last])) last--;
  if (last < 0) return;
  o.key(letter, label);
  for (int i = 0; i <= last; i++) {
    if (i) o.put(",");
    if (uvo_is_set(times[i])) o.putf("%u", times[i]);
    o.put(",");
    if (uvo_is_set(values[i])) o.number(values[i]);
  }
}

void distortion(text_out& o, const uvo_event* e) {
  int_field(o, "GC", " dist_clip: ", e->dist_clip);
  // The wire form packs three fields into one GH command. A crush of 0 gives "GH0"; any other set
  // crush is shown only by the letters, followed by bits and rate, so bits 8 and rate 4 give
  // "GH8,4" and an unset bits gives "GH,4".
  if (o.wire) {
    int_field(o, "GF", "", e->dist_fold);
    if (e->dist_crush == 0) {
      o.put("GH0");
    } else if (uvo_is_set(e->dist_crush)) {
      o.put("GH");
      if (uvo_is_set(e->dist_bits)) o.putf("%d", e->dist_bits);
      if (uvo_is_set(e->dist_rate)) o.putf(",%d", e->dist_rate);
    }
  } else {
    if (uvo_is_set(e->dist_crush)) o.putf(" dist_crush: %d", e->dist_crush);
    int_field(o, "", " dist_bits: ", e->dist_bits);
    int_field(o, "", " dist_rate: ", e->dist_rate);
  }
  float_list(o, "GD", " dist_drive_coefs: ", e->dist_drive_coefs, NUM_COMBO_COEFS);
  float_list(o, "GM", " dist_mix_coefs: ", e->dist_mix_coefs, NUM_COMBO_COEFS);
}

void synth_fields(text_out& o, const uvo_event* e) {
  int_field(o, "T", " eg_type[0]: ", e->eg_type[0]);
  int_field(o, "X", " eg_type[1]: ", e->eg_type[1]);
  int_field(o, "i", " synth: ", e->synth);
  int_field(o, "if", " synth_flags: ", e->synth_flags);
  float_field(o, "iV", " synth_level: ", e->synth_level);
  int_field(o, "id", " synth_delay_ms: ", e->synth_delay_ms);
  int_field(o, "it", " to_synth: ", e->to_synth);
  int_field(o, "im", " grab_midi_notes: ", e->grab_midi_notes);
  int_field(o, "iM", " note_source_channel: ", e->note_source_channel);
  int_field(o, "ip", " pedal: ", e->pedal);
  int_field(o, "iv", " num_voices: ", e->num_voices);
  int_field(o, "in", " oscs_per_voice: ", e->oscs_per_voice);
  int_field(o, "S", " reset_osc: ", e->reset_osc);
  int_field(o, "y", " bus: ", e->bus);
  float_field(o, "V", " volume: ", e->volume);
  float_list(o, "x", " eq_{l,m,h}: ", e->eq, 3);
  float_list(o, "M", " echo_{level,delay,max,fb,filt}: ", e->echo, 5);
  float_list(o, "k", " chorus_{level,delay,lfo,depth}: ", e->chorus, 4);
  float_list(o, "h", " reverb_{level,live,damp,xover}: ", e->reverb, 4);
}

// Everything after the ticks and the oscillator, in the one order of both forms.
void write_fields(text_out& o, const uvo_event* e) {
  int_field(o, "w", " wave: ", e->wave);
  int_field(o, "p", " preset: ", e->preset);
  float_field(o, "n", " midi_note: ", e->midi_note);
  float_field(o, "l", " velocity: ", e->velocity);
  int_field(o, "K", " patch_number: ", e->patch_number);
  float_list(o, "a", " amp_coefs: ", e->amp_coefs, NUM_COMBO_COEFS);
  float_list(o, "f", " freq_coefs: ", e->freq_coefs, NUM_COMBO_COEFS);
  float_list(o, "F", " filter_freq_coefs: ", e->filter_freq_coefs, NUM_COMBO_COEFS);
  float_list(o, "d", " duty_coefs: ", e->duty_coefs, NUM_COMBO_COEFS);
  float_list(o, "Q", " pan_coefs: ", e->pan_coefs, NUM_COMBO_COEFS);
  float_field(o, "b", " feedback: ", e->feedback);
  float_field(o, "P", " phase: ", e->phase);
  int_field(o, "po", " sample_offset: ", e->sample_offset);
  float_field(o, "pF", " fit: ", e->fit);
  int_field(o, "pS", " fit_search: ", e->fit_search);
  float_field(o, "s", " pitch_bend: ", e->pitch_bend);
  float_field(o, "j", " tempo: ", e->tempo);
  int_field(o, "N", " latency_ms: ", e->latency_ms);
  float_field(o, "I", " ratio: ", e->ratio);
  float_field(o, "R", " resonance: ", e->resonance);
  int_field(o, "m", " portamento_ms: ", e->portamento_ms);
  int_field(o, "c", " chained_osc: ", e->chained_osc);
  // Same guard as in float_list: the key goes out only if list will write at least one number.
  if (uvo_is_set(e->mod_source[0]) || uvo_is_set(e->mod_source[1])) {
    o.key("L", " mod_source: ");
    list(o, e->mod_source, 2, [&](uint16_t v) { o.putf("%d", v); });
  }
  int_field(o, "o", " algorithm: ", e->algorithm);
  int_field(o, "G", " filter_type: ", e->filter_type);
  distortion(o, e);
  // Debug form only, as this field has no wire letter.
  if (!o.wire && any_set(e->bp_is_set)) o.putf(" bp_is_set: %d,%d", e->bp_is_set[0], e->bp_is_set[1]);
  if (any_set(e->algo_source)) {
    o.key("O", " algo_source: ");
    list(o, e->algo_source, UVO_FM_OPERATORS, [&](int16_t v) { o.putf("%d", v); });
  }
  breakpoints(o, "A", " eg0: ", e->eg0_times, e->eg0_values);
  breakpoints(o, "B", " eg1: ", e->eg1_times, e->eg1_values);
  synth_fields(o, e);
}

// Fixes the outer order: debug header, ticks, oscillator, fields, terminator. Both the writing and
// the measuring entry point come through here, which is what keeps their lengths in step.
void write_event(text_out& o, const uvo_event* e) {
  if (!o.wire)
    o.putf("uvo_event(time=%u, osc=%u, addr_osc=%d adr_syn=%d adr_bus=%d): ", e->time, e->osc,
           event_has_osc_params(e), event_has_synth_params(e), event_has_bus_params(e));
  if (event_has_ticks(e)) {
    o.key("H", " ticks: ");
    list(o, e->ticks, 3, [&](uint32_t v) { o.putf("%u", v); });
  }
  // The debug header already shows the oscillator, so only the wire form writes it here.
  if (o.wire) int_field(o, "v", "", e->osc);
  write_fields(o, e);
  // Tests len, which also grows when nothing is stored, so a measuring walk counts the Z too. An
  // event with only oscillator 3 set gives "v3Z"; one with nothing set stays empty.
  if (o.wire && o.len > 0) o.put("Z");
}

}  // namespace

int format_float_short(char* buf, size_t capacity, float v) {
  int digits = 3;
  for (int n = 0; n < 3; n++) {
    // The product is rounded to float before the test, so 0.1f times 10 is exactly 1 and prints as
    // "0.1". 0.25 fails at 1 and 10 and passes at 100, giving two digits; 0.333 fails all three
    // and keeps the default of 3.
    float scaled = v * (n == 0 ? 1.0f : n == 1 ? 10.0f : 100.0f);
    if (scaled == std::nearbyint(scaled)) {
      digits = n;
      break;
    }
  }
  return snprintf(buf, capacity, "%.*f", digits, (double)v);
}

size_t uvo_event_to_wire(const uvo_event* e, char* text, size_t capacity, int wire) {
  text_out o = {text, capacity, 0, wire != 0};
  write_event(o, e);
  // After a cut this is the stored length, not the needed one: capacity 8 and a 9-character text
  // give 7, with the NUL at index 7. A result of capacity - 1 can thus mean an exact fit or a cut.
  size_t written = capacity ? (o.len < capacity ? o.len : capacity - 1) : 0;
  if (capacity) text[written] = '\0';
  return written;
}

size_t uvo_event_text_length(const uvo_event* e, int wire) {
  // With capacity 0 put never reaches its memcpy, so the null buffer is not used. A caller
  // allocates the result plus one for the NUL.
  text_out o = {nullptr, 0, 0, wire != 0};
  write_event(o, e);
  return o.len;
}

void uvo_event_print(const uvo_event* e) {
  if (!e) return;
  char text[1024];
  // A debug text longer than 1023 characters is printed cut.
  uvo_event_to_wire(e, text, sizeof text, 0);
  wire_report("%s\n", text);
}
