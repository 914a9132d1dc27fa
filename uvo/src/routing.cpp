// Synth event routing: an event that names a synth addresses the synth's
// voices. Its synth-level settings act first; then a note picks (or steals)
// one voice, a note-off finds the voice that plays the note, the pedal
// releases held notes and anything else concerns every voice; the event is
// converted once per voice with the voice's base oscillator.
#include "deltas.h"
#include "dsp.h"
#include "midi_layer.h"
#include "synths.h"

namespace {

bool is_set8(uint8_t v) { return v != UVO_UNSET_U8; }
bool is_set16(uint16_t v) { return v != UVO_UNSET_U16; }
bool is_set32(uint32_t v) { return v != UVO_UNSET_U32; }
bool is_setf(float v) { return !std::isnan(v); }

void synth_level_apply(uvo_event* e) {
  if (!is_set8(e->synth)) return;
  if (is_set8(e->to_synth)) {
    instrument_change_number(e->synth, e->to_synth);
    // A refused renumbering leaves the message addressed to the synth it named.
    if (instrument_record(e->to_synth) && !instrument_record(e->synth)) e->synth = e->to_synth;
    e->to_synth = UVO_UNSET_U8;
  }
  int s = e->synth;
  if (is_set16(e->bus)) instrument_set_bus(s, e->bus);
  if (is_set16(e->synth_delay_ms)) instrument_set_noteon_delay(s, e->synth_delay_ms);
  if (is_set32(e->synth_flags)) instrument_set_flags(s, e->synth_flags);
  if (is_setf(e->synth_level)) instrument_set_level(s, e->synth_level);
  if (is_set8(e->grab_midi_notes)) instrument_set_grab(s, e->grab_midi_notes != 0);
}

// The voices a note event concerns; returns their count.
int note_to_voice(const uvo_event* e, uint16_t* out, uint8_t* stolen) {
  int s = e->synth;
  const synth_record* r = instrument_record(s);
  bool one_voice = r && r->num_voices == 1;
  bool off = e->velocity == 0;
  if (!is_setf(e->midi_note) && e->preset == UVO_UNSET_I16 && !one_voice) {
    if (!off) {
      uvo_printf("note-on with no note for synth %d - ignored.\n", s);
      return 0;
    }
    return instrument_all_off(s, out);  // "all notes off"
  }
  uint16_t note = 0;
  if (is_setf(e->midi_note)) {
    // Wire text can carry any float: the low byte of what fits an int, the
    // ends of the byte beyond that.
    float rn = roundf(e->midi_note);
    note = rn >= 2147483648.0f ? 0xFF : !(rn >= -2147483648.0f) ? 0 : (uint16_t)((int)rn & 0xFF);
  }
  uint16_t key = note;
  if (e->preset != UVO_UNSET_I16) key = (uint16_t)(e->preset * 128 + note);
  // A key-0 note-off (what all-notes-off sends) ends every note it frees.
  if (off && key == 0 && !one_voice) return instrument_all_off(s, out);
  int v = instrument_voice_for_event(s, key, off, stolen);
  if (v < 0) return 0;
  out[0] = (uint16_t)v;
  return 1;
}

int synth_voices_for_event(uvo_event* e, uint16_t* out, int32_t* time) {
  int s = e->synth;
  const synth_record* r = instrument_record(s);
  int n = 0;
  if (!is_set8(e->pedal)) {
    if (!is_setf(e->velocity)) {
      n = instrument_get_num_voices(s, out);
    } else {
      uint8_t stolen = 0;
      n = note_to_voice(e, out, &stolen);
      if (n == 1 && stolen) {
        uint16_t base = voice_base(out[0]);
        if (base != NO_OSC) {
          delta d{float_bits(0.0f), VELOCITY, *time, base, nullptr};
          delta_queue_insert(&d, &uvo_engine.queue);
        }
      }
      if (n > 0 && e->velocity > 0 && r && r->noteon_delay_ms)
        *time = (int32_t)((uint32_t)*time + r->noteon_delay_ms);
    }
  } else {
    bool down = e->pedal != 0;
    if (r && (r->flags & SYNTH_FLAGS_NEGATE_PEDAL)) down = !down;
    n = instrument_sustain(s, down, out);
    if (n > 0) e->velocity = 0;
  }
  if (e->velocity == 0 && r && (r->flags & SYNTH_FLAGS_IGNORE_NOTE_OFFS)) n = 0;
  return n;
}

// The routed copy leaves the bus-level fields out: the outer call queued them once.
void drop_bus_fields(uvo_event* e) {
  e->volume = NAN;
  for (float& x : e->eq) x = NAN;
  for (float& x : e->echo) x = NAN;
  for (float& x : e->chorus) x = NAN;
  for (float& x : e->reverb) x = NAN;
}

}  // namespace

void has_voices(uvo_event* e, delta_list* queue, int32_t time) {
  synth_level_apply(e);
  if (!event_has_osc_params(e) && !is_set8(e->pedal)) return;
  const synth_record* r = instrument_record(e->synth);
  if (note_output_event(e) && !r) return;  // a synth that only sends its notes out
  if (r && (r->flags & SYNTH_FLAGS_NOTES_VIA_MIDI) && is_setf(e->midi_note) &&
      e->note_source_channel != e->synth) {
    // The note goes to the synth's MIDI note mapping (or the default template).
    float v = e->velocity * 127.1f;
    uint8_t data[2] = {(uint8_t)(midi_trunc(e->midi_note) & 0x7F),
                       (uint8_t)(!is_setf(e->velocity) ? 255 : v >= 127.0f ? 127 : v > 0 ? (int)v : 0)};
    uvo_event rest = *e;
    rest.midi_note = UVO_UNSET_F;
    rest.velocity = UVO_UNSET_F;
    // (The load and the renumbering were done: each message of the template must not redo them.)
    rest.patch_number = UVO_UNSET_U16;
    rest.num_voices = UVO_UNSET_U16;
    rest.oscs_per_voice = UVO_UNSET_U8;
    rest.to_synth = UVO_UNSET_U8;
    midi_mappings_dispatch(0x90, e->synth, data, 2, time, &rest, queue);
    return;
  }
  uint16_t voices[MAX_VOICES_PER_INSTRUMENT];
  int n = synth_voices_for_event(e, voices, &time);
  if (n == 0) return;
  uint8_t synth = e->synth;
  uvo_event v = *e;
  v.patch_number = UVO_UNSET_U16;
  v.synth = UVO_UNSET_U8;
  v.pedal = UVO_UNSET_U8;
  drop_bus_fields(&v);
  bool once = is_set16(v.osc) || !event_has_osc_params(&v);
  for (int i = 0; i < n; i++) {
    uint16_t base = voice_base(voices[i]);
    if (base == NO_OSC) continue;
    uint32_t count = voice_osc_count(voices[i]);
    if (once) {
      event_to_deltas(&v, base, count, queue, time);
      continue;
    }
    for (uint32_t j = 0; j < count; j++) {
      v.osc = (uint16_t)j;
      event_to_deltas(&v, base, count, queue, time);
    }
    v.osc = UVO_UNSET_U16;
  }
  e->synth = synth;
}
