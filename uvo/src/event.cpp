// uvo_event: clearing and the predicates that classify an event.
#include "event.h"

#include <cstring>

// T is deduced from both arguments, so the unset constant must have exactly the array's element
// type: passing a 16-bit unset value for an 8-bit array doesn't compile.
template <class T, size_t N>
static void fill(T (&a)[N], T v) {
  for (T& x : a) x = v;
}

// The element type picks the uvo_is_set overload, so 0xFF counts as unset in a uint8_t array but
// as the set value 255 in a uint16_t array.
template <class T, size_t N>
static bool any_set(const T (&a)[N]) {
  for (const T& x : a)
    if (uvo_is_set(x)) return true;
  return false;
}

// Each field of uvo_event has to be assigned here. One left out would keep the zero that
// uvo_event_clear's memset gave the template, and zero reads as set.
static void clear_fields(uvo_event* e) {
  e->time = UVO_UNSET_U32;
  // Chained assignments join only fields of one type, because the value passes through each field
  // from right to left: 0xFFFF sent through a uint8_t would reach a uint16_t as 255, a set value.
  e->osc = e->wave = e->mode = UVO_UNSET_U16;
  e->preset = UVO_UNSET_I16;
  e->midi_note = UVO_UNSET_F;
  e->patch_number = UVO_UNSET_U16;
  fill(e->amp_coefs, UVO_UNSET_F);
  fill(e->freq_coefs, UVO_UNSET_F);
  fill(e->filter_freq_coefs, UVO_UNSET_F);
  fill(e->duty_coefs, UVO_UNSET_F);
  fill(e->pan_coefs, UVO_UNSET_F);
  e->feedback = e->velocity = e->phase = UVO_UNSET_F;
  e->sample_offset = UVO_UNSET_U16;
  e->fit = UVO_UNSET_F;
  e->fit_search = UVO_UNSET_U16;
  e->volume = e->pitch_bend = e->tempo = UVO_UNSET_F;
  e->latency_ms = UVO_UNSET_U16;
  e->ratio = e->resonance = UVO_UNSET_F;
  e->portamento_ms = e->chained_osc = UVO_UNSET_U16;
  fill(e->mod_source, UVO_UNSET_U16);
  e->algorithm = e->filter_type = UVO_UNSET_U8;
  e->dist_clip = e->dist_fold = e->dist_crush = e->dist_bits = UVO_UNSET_U8;
  e->dist_rate = UVO_UNSET_U16;
  fill(e->dist_drive_coefs, UVO_UNSET_F);
  fill(e->dist_mix_coefs, UVO_UNSET_F);
  fill(e->eq, UVO_UNSET_F);
  fill(e->bp_is_set, UVO_UNSET_U16);
  fill(e->algo_source, UVO_UNSET_I16);
  fill(e->eg0_times, UVO_UNSET_U32);
  fill(e->eg0_values, UVO_UNSET_F);
  fill(e->eg1_times, UVO_UNSET_U32);
  fill(e->eg1_values, UVO_UNSET_F);
  fill(e->eg_type, UVO_UNSET_U8);
  e->synth = UVO_UNSET_U8;
  e->synth_flags = UVO_UNSET_U32;
  e->synth_level = UVO_UNSET_F;
  e->synth_delay_ms = UVO_UNSET_U16;
  e->to_synth = e->grab_midi_notes = e->pedal = UVO_UNSET_U8;
  e->num_voices = UVO_UNSET_U16;
  e->oscs_per_voice = UVO_UNSET_U8;
  fill(e->ticks, UVO_UNSET_U32);
  e->note_source_channel = UVO_UNSET_U8;
  e->reset_osc = UVO_UNSET_U32;
  e->bus = UVO_UNSET_U16;
  fill(e->echo, UVO_UNSET_F);
  fill(e->chorus, UVO_UNSET_F);
  fill(e->reverb, UVO_UNSET_F);
}

// Every parsed message starts from a cleared event: copying a cleared
// template is quicker than setting the fields one by one.
void uvo_event_clear(uvo_event* e) {
  // The template is built once, on the first call, and only read after that; the language makes
  // this initialisation safe when threads race for it.
  static const uvo_event cleared = [] {
    uvo_event t;
    memset(&t, 0, sizeof t);
    clear_fields(&t);
    return t;
  }();
  memcpy(e, &cleared, sizeof *e);
}

uvo_event uvo_event_default() {
  uvo_event e;
  uvo_event_clear(&e);
  return e;
}

size_t uvo_event_size() { return sizeof(uvo_event); }

// The distortion fields serve both oscillators and buses. Callers combine this test with e->osc to
// tell which one is meant.
static bool has_dist_params(const uvo_event* e) {
  return uvo_is_set(e->dist_clip) || uvo_is_set(e->dist_fold) || uvo_is_set(e->dist_crush) ||
         uvo_is_set(e->dist_bits) || uvo_is_set(e->dist_rate) || any_set(e->dist_drive_coefs) ||
         any_set(e->dist_mix_coefs);
}

// The bus number itself isn't tested here; event_has_osc_params counts it instead.
bool event_has_bus_params(const uvo_event* e) {
  if (uvo_is_set(e->volume) || any_set(e->eq) || any_set(e->echo) || any_set(e->chorus) ||
      any_set(e->reverb))
    return true;
  // With dist_clip = 1 and osc unset the event addresses the bus; with osc = 3 the same field
  // belongs to oscillator 3 and this returns false.
  return !uvo_is_set(e->osc) && has_dist_params(e);
}

// e->synth isn't tested, so an event that merely names a synth doesn't count as changing it.
bool event_has_synth_params(const uvo_event* e) {
  return uvo_is_set(e->synth_flags) || uvo_is_set(e->synth_level) ||
         uvo_is_set(e->synth_delay_ms) || uvo_is_set(e->to_synth) ||
         uvo_is_set(e->grab_midi_notes) || uvo_is_set(e->pedal) || uvo_is_set(e->num_voices) ||
         uvo_is_set(e->oscs_per_voice) || uvo_is_set(e->note_source_channel);
}

bool event_has_ticks(const uvo_event* e) { return any_set(e->ticks); }

// The classes overlap: an event with volume and wave set is in both the bus and the oscillator
// class. A bare oscillator number does not count.
bool event_has_osc_params(const uvo_event* e) {
  if (uvo_is_set(e->wave) || uvo_is_set(e->preset) || uvo_is_set(e->midi_note) ||
      uvo_is_set(e->velocity) || uvo_is_set(e->patch_number))
    return true;
  if (any_set(e->amp_coefs) || any_set(e->freq_coefs) || any_set(e->filter_freq_coefs) ||
      any_set(e->duty_coefs) || any_set(e->pan_coefs))
    return true;
  if (uvo_is_set(e->feedback) || uvo_is_set(e->phase) || uvo_is_set(e->sample_offset) ||
      uvo_is_set(e->fit) || uvo_is_set(e->fit_search) || uvo_is_set(e->pitch_bend) ||
      uvo_is_set(e->tempo) || uvo_is_set(e->latency_ms) || uvo_is_set(e->ratio) ||
      uvo_is_set(e->resonance) || uvo_is_set(e->portamento_ms) || uvo_is_set(e->chained_osc))
    return true;
  if (any_set(e->mod_source) || uvo_is_set(e->algorithm) || uvo_is_set(e->filter_type))
    return true;
  if (uvo_is_set(e->osc) && has_dist_params(e)) return true;
  if (any_set(e->bp_is_set) || any_set(e->algo_source)) return true;
  if (any_set(e->eg0_times) || any_set(e->eg0_values) || any_set(e->eg1_times) ||
      any_set(e->eg1_values))
    return true;
  // Ticks count here as well as in event_has_ticks, so a caller that must tell them apart has to
  // ask both.
  return any_set(e->eg_type) || any_set(e->ticks) || uvo_is_set(e->reset_osc) ||
         uvo_is_set(e->bus);
}
