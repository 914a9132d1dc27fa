// Control voltages: triggers that send a wire message when a CV input
// crosses a level, the note output that mirrors a synth's notes as CV pitch,
// gate and velocity or as MIDI notes, and oscillators standing in for CV
// inputs. The inputs come from uvo_external_coef_hook, the outputs go to
// cv_out_hook; a host without them reads 0 and writes nowhere.
//
// Triggers and note outputs are changed and evaluated under the engine lock
// (the audio thread holds it across a block).
#include <cstdio>

#include "dsp.h"
#include "message.h"
#include "midi_layer.h"
#include "osc_render.h"

namespace {

constexpr int CV_OUT_CHANNELS = 10;
constexpr uint8_t NO_CV = 255;
constexpr int HELD_NOTES = 8;

// One allocation holds the record and its text: msg is a flexible array that runs on past the
// struct.
struct cv_trigger {
  cv_trigger* next;
  uint8_t cv;
  float thresh, reset;
  uint8_t pitch;
  float scale, offs;
  // 0 is armed, 1 has been at the level for one check, 2 has fired and 3 is resting. A new trigger
  // starts at 2, so an input that already stands past the level must first cross back over reset
  // before it can fire.
  uint8_t state;
  char msg[];
};

struct note_output_record {
  uint8_t mode;
  uint8_t pitch_cv, gate_cv, vel_cv;
  float scale, offset, level;
  uint8_t midi_channel;
  uint8_t thru;
  // The notes now down, oldest first, without duplicates; the last entry is the one that sounds.
  // Only CV mode fills it.
  uint8_t held[HELD_NOTES];
  uint8_t held_count;
};

cv_trigger* triggers = nullptr;
note_output_record** outputs = nullptr;  // one pointer per synth, made on first use
uint32_t output_count = 0;

int32_t cv_source[3] = {-1, -1, -1};
bool cv_source_busy = false;
uvo_external_coef_fn kept_coef_hook = nullptr;

// One unit of input is an octave around note 69: with scale 1 and offs 0, an input of 1 gives 12 *
// 1 + 69 = 81. Without a pitch input the value is 0.
void expand(const cv_trigger* t, const float* in, char* text) {
  float value = t->pitch == NO_CV ? 0.0f : 12.0f * (in[t->pitch] * t->scale + t->offs) + 69.0f;
  substitute_midi(text, t->msg, 0, 0, value);
}

void held_remove(note_output_record* r, uint8_t k) {
  for (int i = 0; i < r->held_count; i++) {
    if (r->held[i] != k) continue;
    memmove(r->held + i, r->held + i + 1, (size_t)(r->held_count - i - 1));
    r->held_count--;
    return;
  }
}

// With the default scale 12 and offset 24, note 60 gives (60 - 24) / 12 = 3. A scale of 0 would
// divide by zero, so it gives 0.
void pitch_to(const note_output_record* r, uint8_t k) {
  cv_out(r->pitch_cv, r->scale == 0 ? 0.0f : ((float)k - r->offset) / r->scale);
}

note_output_record* record_of(int synth) {
  if (!outputs || synth < 0 || (uint32_t)synth >= output_count) return nullptr;
  return outputs[synth];
}

float cv_from_osc_callback(uint32_t channel) {
  // The busy flag ends recursion: if reading the source leads back to a CV input, the inner call
  // gets 0. The lower channel bound needs no test because channel is unsigned.
  if (channel > 2 || cv_source[channel] < 0 || cv_source_busy) return 0;
  cv_source_busy = true;
  // Read as any oscillator reads its modulation source: stepped once per block.
  static osc_state reader;
  reader.osc = NO_OSC;
  reader.mod_source[0] = (uint16_t)cv_source[channel];
  float v = s823_to_float(mod_source_input(&reader, 0));
  cv_source_busy = false;
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Triggers

void cv_trigger_set(int cv, float thresh, float reset, int pitch, float scale, float offs,
                    const char* msg, size_t len) {
  engine_lock_guard hold;
  auto* t = (cv_trigger*)uvo_malloc((uint32_t)(sizeof(cv_trigger) + len + 1),
                                    uvo_engine.config.alloc_class[0]);
  if (!t) {
    uvo_error_once("cv_trigger_set: out of memory\n");
    return;
  }
  // A negative pitch input, or one of 255 and up, means none; others are clamped, so 7 becomes 2.
  uint8_t p = pitch < 0 || pitch >= 255 ? NO_CV : pitch > 2 ? 2 : (uint8_t)pitch;
  *t = {triggers, (uint8_t)(cv < 0 ? 0 : cv > 2 ? 2 : cv), thresh, reset, p, scale, offs, 2};
  // The text is copied after the struct assignment because msg can begin inside the struct's tail
  // padding, which that assignment may overwrite.
  memcpy(t->msg, msg, len);
  t->msg[len] = 0;
  triggers = t;
}

void cv_triggers_remove(int cv) {
  engine_lock_guard hold;
  // Clamped as in cv_trigger_set, so the number that made a trigger also finds it.
  uint8_t c = (uint8_t)(cv < 0 ? 0 : cv > 2 ? 2 : cv);
  // Walks the address of each link rather than the nodes, so removing the first trigger needs no
  // special case. After a removal link stays put, since it already points at the next trigger.
  for (cv_trigger** link = &triggers; *link;) {
    if ((*link)->cv != c) {
      link = &(*link)->next;
      continue;
    }
    cv_trigger* gone = *link;
    *link = gone->next;
    uvo_free(gone);
  }
}

void cv_triggers_clear() { cv_triggers_free_all(); }

void cv_triggers_free_all() {
  engine_lock_guard hold;
  while (triggers) {
    cv_trigger* next = triggers->next;
    uvo_free(triggers);
    triggers = next;
  }
}

void cv_trigger_debug() {
  engine_lock_guard hold;
  uvo_printf("cv_trigger_debug:\n");
  for (const cv_trigger* t = triggers; t; t = t->next)
    uvo_printf("cv_trigger: cv %d thresh %.2f reset %.2f pitch %d scale %.2f offs %.2f state %d msg %s\n",
               t->cv, t->thresh, t->reset, t->pitch, t->scale, t->offs, t->state, t->msg);
}

void cv_triggers_check() {
  engine_lock_guard hold;
  const float* in = uvo_engine.ext_inputs;
  // The texts are sent after the walk: a fired message may add or remove triggers.
  constexpr int MAX_FIRED = 8;
  static char fired[MAX_FIRED][256];
  int count = 0;
  for (cv_trigger* t = triggers; t; t = t->next) {
    // Multiplying by dir lets one pair of comparisons serve both directions. With thresh 1 and
    // reset 2, dir is -1: the trigger counts inputs of 1 or less and arms again above 2. Between
    // the two levels the state stays as it is, which keeps a noisy input from firing repeatedly.
    float dir = t->thresh > t->reset ? 1.0f : -1.0f;
    float d = dir * in[t->cv];
    if (d >= dir * t->thresh) {
      // Stops the count at 3. Counting on would wrap the byte to 0 and fire again while the input
      // had never left the level.
      if (t->state > 2) continue;
      if (t->state == 1 && count == MAX_FIRED) continue;  // fires at the next block
      // Fires on the second check at the level, not the first, so a spike seen by a single check
      // that then falls back past reset sends nothing.
      if (++t->state == 2) expand(t, in, fired[count++]);
    } else if (d < dir * t->reset && t->state != 0) {
      t->state = 0;
    }
  }
  for (int i = 0; i < count; i++) add_message(fired[i], false);
}

// ---------------------------------------------------------------------------
// CV out and oscillators as CV inputs

void cv_out(uint8_t channel, float value) {
  // NO_CV is an output switched off, not an error, so it passes without a message.
  if (channel == NO_CV) return;
  if (channel >= CV_OUT_CHANNELS) {
    uvo_printf("note_output: cv channel %d out of range 0..%d\n", channel, CV_OUT_CHANNELS - 1);
    return;
  }
  if (uvo_engine.config.cv_out_hook) uvo_engine.config.cv_out_hook(channel, value);
}

void set_cv_from_osc(int channel, int osc) {
  engine_lock_guard hold;
  engine_state& g = uvo_engine;
  if (channel < 0 || channel > 2) {
    uvo_printf("set_cv_from_osc: cv channel %d out of range 0..2\n", channel);
    return;
  }
  if (osc < 0) {
    // A negative oscillator number detaches the channel. The hook stays installed and gives 0 for
    // it.
    cv_source[channel] = -1;
    return;
  }
  if ((uint32_t)osc >= g.config.max_oscs || !ensure_osc((uint32_t)osc)) {
    cv_source[channel] = -1;
    return;
  }
  cv_source[channel] = osc;
  osc_state* o = osc_get((uint32_t)osc);
  o->role = SYNTH_IS_MOD_SOURCE;
  o->phase_acc = 0;
  o->render_stamp = o->mod_stamp = 0xFFFFFFFF;
  // Starts the source as a sounding note, because note_on in deltas.cpp passes over oscillators
  // with the modulation-source role.
  o->note_on_clock = (int32_t)g.sample_clock;
  o->note_off_clock = -1;
  if (!(o->velocity > 0)) o->velocity = 1;  // a note-on, so the source has its level
  osc_note_on((uint16_t)osc, logfreq_to_freq(o->lfr_coefs[COEF_CONST]));
  uvo_external_coef_fn& slot = g.config.uvo_external_coef_hook;
  // The test keeps a second call from saving the callback as its own predecessor.
  if (slot != cv_from_osc_callback) {
    if (slot) uvo_printf("set_cv_from_osc: WARNING: overwriting existing uvo_external_coef_hook\n");
    kept_coef_hook = slot;
    slot = cv_from_osc_callback;
  }
}

void cv_from_osc_reset() {
  engine_lock_guard hold;
  for (int32_t& s : cv_source) s = -1;
}

// ---------------------------------------------------------------------------
// Note output

void note_output(int synth, int mode, const float* p, int n) {
  engine_lock_guard hold;
  if (mode == NOTE_OUTPUT_OFF) {
    if (note_output_record* r = record_of(synth)) {
      // Before the mode changes: note_output_all_off lowers the gate only while the record still
      // says CV mode.
      note_output_all_off(synth);
      r->mode = NOTE_OUTPUT_OFF;
    }
    return;
  }
  if (mode != NOTE_OUTPUT_CV_GATE && mode != NOTE_OUTPUT_MIDI_OUT) {
    uvo_printf("note_output: unknown mode %d\n", mode);
    return;
  }
  uint32_t count = uvo_engine.config.max_synths;
  // The table is sized once from max_synths, and output_count keeps that size for the range
  // checks.
  if (!outputs) {
    outputs = (note_output_record**)uvo_malloc(count * sizeof(note_output_record*),
                                               uvo_engine.config.alloc_class[2]);
    if (!outputs) {
      uvo_printf("note_output: out of memory for the synth table\n");
      return;
    }
    memset(outputs, 0, count * sizeof(note_output_record*));
    output_count = count;
  }
  if (synth < 0 || (uint32_t)synth >= output_count) {
    uvo_printf("note_output: synth %d out of range 0..%d\n", synth, (int)output_count - 1);
    return;
  }
  note_output_record* r = outputs[synth];
  if (!r) {
    r = (note_output_record*)uvo_malloc(sizeof *r, uvo_engine.config.alloc_class[2]);
    if (!r) {
      uvo_printf("note_output: out of memory\n");
      return;
    }
    outputs[synth] = r;
  } else {
    // The old gate is lowered through the old settings, since the new ones may name another
    // channel and leave it standing high.
    note_output_all_off(synth);
  }
  auto given = [&](int i) { return n > i && uvo_is_set(p[i]); };
  // The defaults: pitch on CV 0, gate on 1, no velocity, 12 semitones a unit from note 24, level 5.
  *r = {(uint8_t)mode, 0, 1, NO_CV, 12, 24, 5, 1, 0, {}, 0};
  if (mode == NOTE_OUTPUT_CV_GATE) {
    // Channel 255 equals NO_CV, so giving it turns that output off.
    if (given(0)) r->pitch_cv = (uint8_t)midi_trunc(p[0]);
    if (given(1)) r->gate_cv = (uint8_t)midi_trunc(p[1]);
    if (given(2)) r->vel_cv = (uint8_t)midi_trunc(p[2]);
    if (given(3)) r->scale = p[3];
    if (given(4)) r->offset = p[4];
    if (given(5)) r->level = p[5];
  } else {
    int ch = given(0) ? midi_trunc(p[0]) : 1;
    if (ch < 1 || ch > 16) {
      uvo_printf("note_output: midi channel %d out of range 1..16\n", ch);
      ch = 1;
    }
    r->midi_channel = (uint8_t)ch;
    if (given(1)) r->thru = p[1] != 0;
  }
}

// Returns true when an active output has dealt with a note, even if nothing was sent. An event
// without a note gives false; with velocity 0 it also silences the output.
bool note_output_event(const uvo_event* e) {
  if (!uvo_is_set(e->synth)) return false;
  note_output_record* r = record_of(e->synth);
  if (!r || r->mode == NOTE_OUTPUT_OFF) return false;
  if (!uvo_is_set(e->midi_note)) {
    if (e->velocity == 0.0f) note_output_all_off(e->synth);
    return false;
  }
  bool midi = r->mode == NOTE_OUTPUT_MIDI_OUT;
  // A note that came in from a MIDI channel is not sent out again unless thru is set, which
  // prevents a loop between devices.
  if (midi && uvo_is_set(e->note_source_channel) && !r->thru) return true;
  float v = uvo_is_set(e->velocity) ? e->velocity : 1.0f;
  uint8_t k = (uint8_t)(midi_trunc(roundf(e->midi_note)) & 0x7F);
  // Channels count from 1 here and from 0 in the status byte: channel 3 gives 0x92. Note-offs use
  // the same status with velocity 0.
  uint8_t status = (uint8_t)(0x90 | (r->midi_channel - 1));
  if (v > 0) {
    if (midi) {
      // The extra 0.1 keeps truncation from losing a step: velocity 100/127 gives about 100.08 and
      // so 100. At 1.0 the result is capped at 127.
      float b = v * 127.1f;
      uint8_t m[3] = {status, k, (uint8_t)(b >= 127.0f ? 127 : (int)b)};
      midi_out_bytes(m, 3);
      return true;
    }
    // A note struck again moves to the end of the list. If it was the only one held, the list is
    // empty here, so the gate is written again.
    held_remove(r, k);
    // A ninth note pushes out the oldest. Its later note-off finds no entry and changes nothing.
    if (r->held_count == HELD_NOTES) {
      memmove(r->held, r->held + 1, HELD_NOTES - 1);
      r->held_count--;
    }
    bool legato = r->held_count > 0;
    r->held[r->held_count++] = k;
    // Pitch and velocity go out before the gate, so a new note opens at its own pitch. A legato
    // note changes the pitch and leaves the gate up.
    pitch_to(r, k);
    if (r->vel_cv != NO_CV) cv_out(r->vel_cv, v * r->level);
    if (!legato) cv_out(r->gate_cv, r->level);
    return true;
  }
  if (midi) {
    uint8_t m[3] = {status, k, 0};
    midi_out_bytes(m, 3);
    return true;
  }
  int before = r->held_count;
  held_remove(r, k);
  if (r->held_count == before) return true;
  // Releasing a note falls back to the newest one still held: with 60 and then 64 down, releasing
  // 64 returns the pitch to 60. The gate drops with the last note.
  if (r->held_count > 0)
    pitch_to(r, r->held[r->held_count - 1]);
  else
    cv_out(r->gate_cv, 0);
  return true;
}

void note_output_all_off(int synth) {
  note_output_record* r = record_of(synth);
  if (!r) return;
  r->held_count = 0;
  if (r->mode == NOTE_OUTPUT_CV_GATE) cv_out(r->gate_cv, 0);
}

int note_output_mode(int synth) {
  const note_output_record* r = record_of(synth);
  return r ? r->mode : 0;
}

void note_output_all_synths_off() {
  for (uint32_t s = 0; s < output_count; s++) note_output_all_off((int)s);
}

void note_output_free_all() {
  engine_lock_guard hold;
  if (!outputs) return;
  for (uint32_t s = 0; s < output_count; s++) {
    // Lowers the gate while the record that names its channel still exists.
    note_output_all_off((int)s);
    uvo_free(outputs[s]);
  }
  uvo_free(outputs);
  outputs = nullptr;
  output_count = 0;
}

// Writes the settings as a wire message. Returns false and leaves text alone when the synth has no
// record, its output is off or capacity is 0.
bool note_output_export(int synth, char* text, size_t capacity) {
  engine_lock_guard hold;
  const note_output_record* r = record_of(synth);
  if (!r || capacity == 0) return false;
  if (r->mode == NOTE_OUTPUT_MIDI_OUT) {
    snprintf(text, capacity, "i%diG%d,%d,%d", synth, 2, r->midi_channel, r->thru);
  } else if (r->mode == NOTE_OUTPUT_CV_GATE) {
    // No velocity CV is an empty element: 0 would read back as CV channel 0.
    char vel[8] = "";
    if (r->vel_cv != NO_CV) snprintf(vel, sizeof vel, "%d", r->vel_cv);
    snprintf(text, capacity, "i%diG%d,%d,%d,%s,%g,%g,%g", synth, 1, r->pitch_cv, r->gate_cv, vel,
             r->scale, r->offset, r->level);
  } else {
    return false;
  }
  return true;
}
