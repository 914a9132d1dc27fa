// MIDI mappings: a control change or a note on a synth's channel becomes
// wire messages built from a template ("ic", "io"). Notes without a mapping
// of their own use the default template, which is how MIDI notes play synths.
//
// Lists are changed and walked under the engine lock. A template may address
// a synth whose notes go through its mappings again, and two such synths can
// address each other: nested dispatch stops at a fixed depth.
#include <cstdio>
#include <new>

#include "deltas.h"
#include "dsp.h"
#include "message.h"
#include "midi_layer.h"
#include "parse.h"
#include "serialize.h"
#include "synths.h"

namespace {

// The depth is tested before the increment, so eight dispatches can be open at once and a ninth is
// dropped with a report.
constexpr int MAX_DISPATCH_DEPTH = 8;
// Size of the text buffer in midi_mappings_dispatch. substitute_midi takes no size argument and
// writes up to this many bytes, NUL included, so any other caller must provide as much.
constexpr size_t EXPANSION = 256;

// Each list is linked through next with the newest mapping first. Both arrays exist or neither
// does, which is why the other functions test only lists[0].
midi_mapping** lists[2];  // [type][synth]: control changes, notes
// The highest valid synth index, not a count of entries: each array has channels + 1 heads, and
// index 0 is usable too.
int channels = 0;
thread_local int dispatch_depth = 0;

// The default note mapping, laid out as a record with its inline text.
const midi_mapping* default_note() {
  // With channel 3, note 60 and full velocity this expands to "i3n60l1.000"; a note-off gives
  // "l0.000".
  static const char text[] = "i%in%nl%v";
  alignas(midi_mapping) static char buf[sizeof(midi_mapping) + sizeof text];
  static const midi_mapping* m = [] {
    // Code -1 matches every note, and the linear range 0..1 turns velocity into 0..1. The record
    // lives in static storage and is in no list, so free_list never reaches it.
    auto* r = new (buf) midi_mapping{nullptr, 0, UVO_MAP_NOTE, -1, 0, 0.0f, 1.0f, 0.0f};
    memcpy(r->msg, text, sizeof text);
    return r;
  }();
  return m;
}

bool in_range(int synth, int type) {
  return lists[0] && synth >= 0 && synth <= channels && (type == 0 || type == 1);
}

void free_list(midi_mapping** head) {
  for (midi_mapping* m = *head; m;) {
    midi_mapping* next = m->next;
    uvo_free(m);
    m = next;
  }
  *head = nullptr;
}

// Maps a data byte onto min..max: 0 gives min, 127 gives max, and 255, the mark for a note without
// velocity, counts as 0. The log form interpolates by ratio: min 1, max 100, offs 0 and halfway x
// = 0.5 give 1 * 100^0.5 = 10. The offset shifts both ends before the ratio is taken and is
// subtracted again afterwards.
float scale(const midi_mapping* m, uint8_t v) {
  float x = v == 255 ? 0.0f : (float)v / 127.0f;
  if (m->log == 0) return m->min + (m->max - m->min) * x;
  return (m->min + m->offs) * powf((m->max + m->offs) / (m->min + m->offs), x) - m->offs;
}

void play_expansion(const char* text, const uvo_event* base, delta_list* queue, int32_t time,
                    bool clear_velocity) {
  engine_state& g = uvo_engine;
  const uvo_wire_env* env = uvo_wire_env_in_force();
  size_t n = strlen(text);
  for (size_t pos = 0; pos < n;) {
    // Every message starts from a fresh copy of the base event, so fields set by one message of
    // the template do not leak into the next.
    uvo_event e = *base;
    pos += parse_message_len(text + pos, n - pos, &e, env);
    // Must follow the parse: the template's own velocity field would otherwise put the value back.
    if (clear_velocity) e.velocity = UVO_UNSET_F;
    // Only events bound for the engine's own queue may go to the sequencer; with a caller's queue,
    // the deltas must land in that queue.
    if (queue == &g.queue && event_has_ticks(&e)) {
      add_ticks_event(&e);
      continue;
    }
    // An explicit time is used as it stands, without latency. Otherwise latency is added to the
    // event's time, or to the present when it has none: time 1000 with latency 10 is due at 1010.
    uint32_t due = time != -1 ? (uint32_t)time
                   : e.time != UVO_UNSET_U32 ? e.time + g.latency_ms
                                             : uvo_sysclock_ms() + g.latency_ms;
    event_to_deltas(&e, 0, 0, queue, (int32_t)due);
  }
}

}  // namespace

bool midi_mappings_init() {
  engine_lock_guard hold;
  // Frees with the old channel count before a new one is set. This takes the engine lock a second
  // time, so the lock has to be re-entrant.
  midi_mappings_free_all();
  int n = (int)uvo_engine.config.max_synths;
  // At least 16, so that each MIDI channel has a list even when fewer synths are configured.
  if (n < 16) n = 16;
  for (auto& l : lists) {
    l = (midi_mapping**)uvo_malloc((uint32_t)(n + 1) * sizeof(midi_mapping*),
                                   uvo_engine.config.alloc_class[2]);
    if (l) memset(l, 0, (size_t)(n + 1) * sizeof(midi_mapping*));
  }
  if (!lists[0] || !lists[1]) {
    uvo_printf("unable to alloc midi mappings for %d channels\n", n);
    for (auto& l : lists) {
      uvo_free(l);
      l = nullptr;
    }
    return false;
  }
  // Set only once both arrays exist; on failure it keeps the 0 left by midi_mappings_free_all.
  channels = n;
  return true;
}

void midi_mappings_free_all() {
  engine_lock_guard hold;
  for (auto& l : lists) {
    if (!l) continue;
    for (int s = 0; s <= channels; s++) free_list(&l[s]);
    uvo_free(l);
    l = nullptr;
  }
  channels = 0;
}

// Returns the link that points at the mapping, not the mapping itself, or null when nothing
// matches. Type -1 tries control changes first, then notes. The link is valid only while the list
// is unchanged, so hold the engine lock while using it.
midi_mapping** midi_mapping_find(int synth, int type, int code) {
  if (type == -1) {
    midi_mapping** m = midi_mapping_find(synth, 0, code);
    return m ? m : midi_mapping_find(synth, 1, code);
  }
  if (!in_range(synth, type)) return nullptr;
  // The first match wins, and newer mappings come first: a mapping with code -1 set after one for
  // code 60 also answers for 60. Asking for code -1 takes the head of the list.
  for (midi_mapping** link = &lists[type][synth]; *link; link = &(*link)->next)
    if (code == -1 || (*link)->code == code || (*link)->code == -1) return link;
  return nullptr;
}

bool midi_mapping_has_any(int synth) {
  return in_range(synth, 0) && (lists[0][synth] || lists[1][synth]);
}

// Replaces the mapping with exactly this code; one with code -1 stays beside those for single
// codes. Trailing 'Z' characters are stripped first, so an empty template or a bare "Z" only
// removes the old mapping.
void midi_mapping_set(int synth, int type, int code, int log, float min, float max, float offs,
                      const char* templ, size_t len) {
  engine_lock_guard hold;
  if (!in_range(synth, type)) return;
  while (len && templ[len - 1] == 'Z') len--;
  for (midi_mapping** link = &lists[type][synth]; *link; link = &(*link)->next) {
    if ((*link)->code != code) continue;
    midi_mapping* gone = *link;
    *link = gone->next;
    uvo_free(gone);
    break;
  }
  if (len) {
    auto* m = (midi_mapping*)uvo_malloc((uint32_t)(sizeof(midi_mapping) + len + 1),
                                        uvo_engine.config.alloc_class[0]);
    if (!m) {
      uvo_error_once("midi_mapping_set: out of memory\n");
    } else {
      *m = {lists[type][synth], synth, type, code, log, min, max, offs};
      memcpy(m->msg, templ, len);
      m->msg[len] = 0;
      lists[type][synth] = m;
    }
  }
  // Has to come after the list change, since it derives the channel's active flag from whether a
  // mapping or an instrument exists. uvo_midi_message acts on active channels only.
  midi_channel_update(synth);
}

void midi_mapping_delete(int synth, int type, int code) {
  engine_lock_guard hold;
  if (!in_range(synth, type)) return;
  // Both values clear the whole list of this type. The type itself must be 0 or 1 here;
  // midi_mappings_delete_all is the one that accepts -1 for both.
  if (code == -1 || code == 255) {
    free_list(&lists[type][synth]);
  } else {
    for (midi_mapping** link = &lists[type][synth]; *link; link = &(*link)->next) {
      if ((*link)->code != code) continue;
      midi_mapping* gone = *link;
      *link = gone->next;
      uvo_free(gone);
      break;
    }
  }
  midi_channel_update(synth);
}

void midi_mappings_delete_all(int synth, int type) {
  engine_lock_guard hold;
  // Checks the synth with type 0 because the type argument may be -1, which in_range would reject.
  if (!in_range(synth, 0)) return;
  for (int t = 0; t < 2; t++)
    if (type == -1 || type == t) free_list(&lists[t][synth]);
  midi_channel_update(synth);
}

bool midi_mapping_export(int synth, int type, int code, char* text, size_t capacity) {
  engine_lock_guard hold;
  midi_mapping** link = midi_mapping_find(synth, type, code);
  if (!link || capacity == 0) return false;
  const midi_mapping* m = *link;
  char f[3][32];
  format_float_short(f[0], sizeof f[0], m->min);
  format_float_short(f[1], sizeof f[1], m->max);
  format_float_short(f[2], sizeof f[2], m->offs);
  snprintf(text, capacity, "i%c%d,%d,%s,%s,%s,%sZ", m->type == 0 ? 'c' : 'o', code, m->log, f[0],
           f[1], f[2], m->msg);
  return true;
}

// Expands %v (value, three decimals), %V (value as an integer), %i (channel) and %n (code), and
// returns the length without the NUL. "i%in%nl%v" with channel 1, code 60 and 0.5 becomes
// "i1n60l0.500".
size_t substitute_midi(char* out, const char* templ, int channel, int code, float value) {
  size_t budget = EXPANSION - 1, used = 0;
  const char* t = templ;
  for (;;) {
    size_t rest = strlen(t);
    // The whole remaining template must fit, placeholders included, or the expansion ends here.
    // This bounds both copies below: used never exceeds 255, which leaves room for the NUL. A
    // template of 255 characters therefore expands to nothing.
    if (rest >= budget - used) break;
    const char* pct = strchr(t, '%');
    if (!pct) {
      memcpy(out + used, t, rest);
      used += rest;
      break;
    }
    size_t lead = (size_t)(pct - t);
    memcpy(out + used, t, lead);
    used += lead;
    char piece[48];
    int n = 0;
    switch (pct[1]) {
      case 'v': n = snprintf(piece, sizeof piece, "%.3f", value); break;
      case 'V': n = snprintf(piece, sizeof piece, "%d", midi_trunc(value)); break;
      case 'i': n = snprintf(piece, sizeof piece, "%d", channel); break;
      case 'n': n = snprintf(piece, sizeof piece, "%d", code); break;
      default:
        uvo_printf("substitute_midi: unrecognized '%%%c' in %s\n", pct[1] ? pct[1] : ' ', templ);
    }
    // A value too large for its piece, or for what is left, ends the expansion.
    if (n < 0 || (size_t)n >= sizeof piece || (size_t)n > budget - used) break;
    memcpy(out + used, piece, (size_t)n);
    used += (size_t)n;
    // An unknown placeholder is dropped with its letter. A '%' at the very end advances by one
    // only, so that t stops on the terminator instead of passing it.
    t = pct[1] ? pct + 2 : pct + 1;
  }
  out[used] = 0;
  return used;
}

void midi_mappings_dispatch(uint8_t status, int channel, const uint8_t* data, int n, int32_t time,
                            const uvo_event* event, delta_list* queue) {
  // Both data bytes are read below, so messages with one data byte, such as program changes, end
  // here.
  if (n < 2) return;
  engine_lock_guard hold;
  if (!lists[0]) return;
  const midi_mapping* m = nullptr;
  if (status == 0xB0) {
    midi_mapping** link = midi_mapping_find(channel, 0, data[0]);
    // A control change without a mapping does nothing; only notes fall back to the default
    // template.
    if (!link) return;
    m = *link;
  } else {
    // An instrument that does not grab MIDI ignores notes, yet its control change mappings above
    // still work.
    if (instrument_record(channel) && !instrument_grab_midi(channel)) return;
    if (status != 0x90 && status != 0x80) return;
    midi_mapping** link = midi_mapping_find(channel, 1, data[0]);
    m = link ? *link : default_note();
  }
  if (dispatch_depth >= MAX_DISPATCH_DEPTH) {
    uvo_printf("midi_mappings_dispatch: mappings nested deeper than %d, message dropped\n",
               MAX_DISPATCH_DEPTH);
    return;
  }
  // A note-off always yields 0, whatever its release velocity or the mapping's minimum.
  float value = status == 0x80 ? 0.0f : scale(m, data[1]);
  char text[EXPANSION];
  // Expanded into a local buffer before anything is played, so the mapping is not needed once
  // events start to flow.
  substitute_midi(text, m->msg, channel, data[0], value);
  uvo_event base;
  if (event)
    base = *event;
  else
    uvo_event_clear(&base);
  base.note_source_channel = (uint8_t)channel;
  if (time != -1) base.time = (uint32_t)time;
  // Playing the events can lead back into this function, so the count must enclose exactly this
  // call.
  dispatch_depth++;
  play_expansion(text, &base, queue ? queue : &uvo_engine.queue, time,
                 status == 0x90 && data[1] == 255);
  dispatch_depth--;
}

void midi_mappings_dispatch_bytes(const uint8_t* bytes, int n, int32_t time) {
  if (n < 1) return;
  // Status 0x91 becomes kind 0x90 on channel 2; channels count from 1.
  midi_mappings_dispatch(bytes[0] & 0xF0, (bytes[0] & 0x0F) + 1, bytes + 1, n - 1, time, nullptr,
                         nullptr);
}

void midi_mapping_debug() {
  engine_lock_guard hold;
  uvo_printf("midi_mapping_debug:\n");
  if (!lists[0]) return;
  for (int s = 0; s <= channels; s++)
    for (int t = 0; t < 2; t++)
      for (const midi_mapping* m = lists[t][s]; m; m = m->next)
        uvo_printf("mapping 0x%lx chan %d type %d code 0x%x log %d min %.1f max %.1f offs %.1f msg %s\n",
                   (unsigned long)((uintptr_t)m & 0xFFFFFFFFu), m->chan, m->type, m->code, m->log,
                   m->min, m->max, m->offs, m->msg);
}

void uvo_default_cc_hook(uint8_t* bytes, uint16_t len, uint8_t is_sysex) {
  // The exact comparison with 0xB0 admits control changes on the first MIDI channel alone,
  // matching the fixed synth 1.
  if (is_sysex || len < 3 || bytes[0] != 0xB0) return;
  uvo_event e = uvo_event_default();
  e.synth = 1;
  if (bytes[1] == 70)
    e.filter_freq_coefs[COEF_CONST] = exp2f((float)bytes[2] * 0.0938f);
  else if (bytes[1] == 71)
    e.resonance = 0.7f * exp2f((float)bytes[2] * 0.03125f);
  else
    return;
  // Both curves are exponential in the data byte: controller 70 gives 1 at value 0 and about 64 at
  // 64, controller 71 gives 0.7 at 0 and 0.7 * 2^2 = 2.8 at 64.
  add_event(&e);
}
