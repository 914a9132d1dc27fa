// The set-up export: a synth, its first voice's oscillators and its bus
// written back as wire messages that rebuild them on any synth, and the map
// from queued deltas back to event fields.
//
// Each step reads the tables under the engine lock. Texts are measured
// before they are written, so none is ever cut.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "deltas.h"
#include "dsp.h"
#include "midi_layer.h"
#include "osc_render.h"
#include "parse.h"
#include "serialize.h"
#include "synths.h"

namespace {

// NaN marks an unset value and never compares equal to itself, so a plain != would report two
// unset values as different. Here they match, and NaN against a number differs.
bool differs(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) != std::isnan(b);
  return a != b;
}

// The baseline of the oscillator export: the record is filled by osc_fresh on the first call,
// through the comma expression, and the same object is returned from then on.
const osc_state& fresh_osc() {
  static osc_record r;
  static const bool made = (osc_fresh(&r), true);
  (void)made;
  return r.state;
}

// The frequency to write for a log-frequency: a number in the wire's three
// decimals that reads back as exactly this log-frequency (the table log is
// coarser than the text), so an export sent again exports the same text.
// The log grows with the frequency: a binary search over the candidates
// around 440 x 2^x finds the first that reaches x.
float hz_as_read(double thousandths) {
  // Formatting and parsing again gives the number a receiver would get, which is what the search
  // in hz_to_write has to compare.
  char text[64];
  format_float_short(text, sizeof text, (float)(thousandths / 1000.0));
  return parse_float(text, nullptr);
}

float hz_to_write(float x) {
  // This log value stands for 0 Hz, which no power of two reaches, so it is handled before the
  // search.
  if (x == ZERO_HZ_LOG_VAL) return 0;
  double hz = 440.0 * exp2((double)x);
  double start = round(hz * 1000.0);
  int lo = -4096, hi = 4096;  // thousandths around the estimate
  while (lo < hi) {
    // Halving the distance keeps mid below hi even for negative bounds. With lo = -1 and hi = 0,
    // (lo + hi) / 2 would give 0, hi would not move and the loop would never end.
    int mid = lo + (hi - lo) / 2;
    if (freq_to_logfreq(hz_as_read(start + mid)) < x)
      lo = mid + 1;
    else
      hi = mid;
  }
  float f = hz_as_read(start + lo);
  // The search yields the first candidate that reaches x, perhaps one past it. If none matches
  // exactly, the direct estimate is returned.
  return freq_to_logfreq(f) == x ? f : (float)hz;
}

// The drive is held as a base-2 log; the clamp to -4..4 limits the result to 1/16..16.
float drive_of_log(float x) { return exp2f(fminf(fmaxf(x, -4), 4)); }

// Only element 0 goes through the converter, and only if one is given; the other elements are
// copied as they are. Equal elements aren't touched, so out must already be unset.
void coefs_to_event(const float* now, const float* fresh, float* out, float (*first)(float)) {
  for (int i = 0; i < NUM_COMBO_COEFS; i++)
    if (differs(now[i], fresh[i])) out[i] = i == 0 && first ? first(now[0]) : now[i];
}

// At 44.1 samples per millisecond, 4410 samples become 100 ms. The unset marker is translated, not
// divided.
uint32_t ms_of_samples(uint32_t samples) {
  return samples == BP_UNSET_TIME ? UVO_UNSET_U32 : (uint32_t)lroundf((float)samples / 44.1f);
}

// A whole envelope when any breakpoint differs from a fresh oscillator's.
void envelope_to_event(const osc_state* o, const osc_state& f, int e, uint32_t* times,
                       float* values) {
  bool any = false;
  int last = -1;
  for (int i = 0; i < o->eg_count[e]; i++) {
    // Breakpoints past the fresh oscillator's count are compared with unset ones, so a longer list
    // counts as different only if the extra entries hold something.
    bool in_fresh = i < f.eg_count[e];
    uint32_t ft = in_fresh ? f.eg_times[e][i] : BP_UNSET_TIME;
    float fv = in_fresh ? f.eg_values[e][i] : NAN;
    any |= o->eg_times[e][i] != ft || differs(o->eg_values[e][i], fv);
    // Tracks the last breakpoint with a time or a value, so trailing unset ones are dropped while
    // gaps before it are kept.
    if (o->eg_times[e][i] != BP_UNSET_TIME || !std::isnan(o->eg_values[e][i])) last = i;
  }
  if (!any) return;
  for (int i = 0; i <= last; i++) {
    times[i] = ms_of_samples(o->eg_times[e][i]);
    values[i] = o->eg_values[e][i];
  }
}

// An oscillator reference relative to the voice.
uint16_t relative(uint16_t osc, uint32_t base) { return (uint16_t)(osc - base); }

}  // namespace

// Writes only what differs from a fresh oscillator, so e must come in cleared. base is the voice's
// first oscillator and j the offset from it; if the oscillator doesn't exist, e is left as it was.
void osc_to_event(uint32_t base, uint32_t j, uvo_event* e) {
  engine_lock_guard hold;
  const osc_state* o = osc_get(base + j);
  if (!o) return;
  const osc_state& f = fresh_osc();
  if (o->wave != f.wave) e->wave = o->wave;
  if (o->preset != f.preset) e->preset = o->preset;
  coefs_to_event(o->amp_coefs, f.amp_coefs, e->amp_coefs, nullptr);
  coefs_to_event(o->lfr_coefs, f.lfr_coefs, e->freq_coefs, hz_to_write);
  coefs_to_event(o->flf_coefs, f.flf_coefs, e->filter_freq_coefs, hz_to_write);
  coefs_to_event(o->dut_coefs, f.dut_coefs, e->duty_coefs, nullptr);
  coefs_to_event(o->pan_coefs, f.pan_coefs, e->pan_coefs, nullptr);
  if (differs(o->feedback, f.feedback)) e->feedback = o->feedback;
  if (differs(o->phase, f.phase)) e->phase = o->phase;
  if (o->sample_offset != f.sample_offset) e->sample_offset = o->sample_offset;
  if (differs(o->fit, f.fit)) e->fit = o->fit;
  if (o->fit_search != f.fit_search) e->fit_search = o->fit_search;
  if (differs(o->logratio, f.logratio)) e->ratio = log_to_ratio(o->logratio);
  if (differs(o->resonance, f.resonance)) e->resonance = o->resonance;
  if (differs(o->portamento_alpha, f.portamento_alpha))
    e->portamento_ms = (uint16_t)portamento_alpha_to_ms(o->portamento_alpha);
  // References are stored as engine-wide numbers but written relative to the voice: with base 40,
  // a link to oscillator 42 is written as 2, which holds for any voice the text is replayed on.
  if (o->chained != NO_OSC) e->chained_osc = relative(o->chained, base);
  for (int k = 0; k < NUM_MOD_SOURCES; k++)
    if (o->mod_source[k] != NO_OSC) e->mod_source[k] = relative(o->mod_source[k], base);
  if (o->algo != f.algo) e->algorithm = o->algo;
  for (int k = 0; k < UVO_FM_OPERATORS; k++)
    if (o->algo_source[k] != NO_ALGO_SOURCE)
      e->algo_source[k] = (int16_t)(o->algo_source[k] - (int32_t)base);
  if (o->filtype != f.filtype) e->filter_type = o->filtype;
  // Only flags that are on are written; one that is off leaves its field unset.
  if (o->dist_flags & DIST_CLIP) e->dist_clip = 1;
  if (o->dist_flags & DIST_FOLD) e->dist_fold = 1;
  if (o->dist_flags & DIST_CRUSH) e->dist_crush = 1;
  if (o->dist_bits != f.dist_bits) e->dist_bits = o->dist_bits;
  if (o->dist_rate != f.dist_rate) e->dist_rate = o->dist_rate;
  coefs_to_event(o->dsd_coefs, f.dsd_coefs, e->dist_drive_coefs, drive_of_log);
  coefs_to_event(o->dsm_coefs, f.dsm_coefs, e->dist_mix_coefs, nullptr);
  envelope_to_event(o, f, 0, e->eg0_times, e->eg0_values);
  envelope_to_event(o, f, 1, e->eg1_times, e->eg1_values);
  for (int k = 0; k < 2; k++)
    if (o->eg_type[k] != f.eg_type[k]) e->eg_type[k] = o->eg_type[k];
}

// Unlike the oscillator export there is no baseline here: levels and effect settings are written
// whatever their value, except the maximum echo delay and the distortion, which have conditions of
// their own.
void bus_to_event(uvo_event* e, uint16_t bus) {
  engine_lock_guard hold;
  engine_state& g = uvo_engine;
  if (bus >= g.config.max_buses) return;
  const bus_state& b = g.buses[bus];
  e->bus = bus;
  e->volume = g.volume[bus];
  // Linear gain to decibels: 1.0 gives 0 dB, 2.0 about 6.02 dB.
  for (int i = 0; i < 3; i++) e->eq[i] = 20.0f * log10f(s823_to_float(b.eq_gain[i]));
  e->reverb[0] = s823_to_float(b.reverb_level);
  e->reverb[1] = b.reverb_liveness;
  e->reverb[2] = b.reverb_damping;
  e->reverb[3] = b.reverb_xover;
  e->chorus[0] = s823_to_float(b.chorus_level);
  e->chorus[1] = b.chorus_max_delay;
  e->chorus[2] = b.chorus_lfo_freq;
  e->chorus[3] = b.chorus_depth;
  e->echo[0] = s823_to_float(b.echo_level);
  // Samples to milliseconds: 22050 samples give 500 ms.
  e->echo[1] = (float)b.echo_delay * 1000.0f / 44100.0f;
  if (b.echo_max_delay != 32768) e->echo[2] = (float)b.echo_max_delay * 1000.0f / 44100.0f;
  e->echo[3] = s823_to_float(b.echo_feedback);
  e->echo[4] = s823_to_float(b.echo_filter);
  // Once any flag is on, all three are written as 1 or 0, so the message also turns off the ones
  // that are not in use.
  if (b.dist_flags) {
    e->dist_clip = (b.dist_flags & DIST_CLIP) ? 1 : 0;
    e->dist_fold = (b.dist_flags & DIST_FOLD) ? 1 : 0;
    e->dist_crush = (b.dist_flags & DIST_CRUSH) ? 1 : 0;
    e->dist_bits = b.dist_bits;
    e->dist_rate = b.dist_rate;
    e->dist_drive_coefs[0] = b.dist_drive;
    e->dist_mix_coefs[0] = b.dist_mix;
  }
}

// Fills one event per call and returns the next index, or 0 after the last. With two oscillators
// per voice and include_fx, index 0 is the synth, 1 and 2 the oscillators and 3 the bus, so the
// results run 1, 2, 3, 0.
int yield_synth_events(int synth, uvo_event* e, bool include_fx, int index) {
  engine_lock_guard hold;
  uint16_t voices[MAX_VOICES_PER_INSTRUMENT];
  const synth_record* r = instrument_record(synth);
  if (!r || instrument_get_num_voices(synth, voices) == 0) {
    uvo_printf("yield_synth_events: synth %d has no voices.\n", synth);
    return 0;
  }
  // The first voice stands for all of them; num_voices in the first event tells how many to build.
  int n = (int)voice_osc_count(voices[0]);
  if (index == 0) {
    e->num_voices = r->num_voices;
    e->oscs_per_voice = r->oscs;
    if (r->flags) e->synth_flags = r->flags;
    if (r->level != 1.0f) e->synth_level = r->level;
    // Bus 0 is not written. With include_fx the bus number comes in the last event instead.
    if (r->bus && !include_fx) e->bus = r->bus;
  } else if (index <= n) {
    e->osc = (uint16_t)(index - 1);
    osc_to_event(voice_base(voices[0]), (uint32_t)(index - 1), e);
  } else if (index == n + 1 && include_fx) {
    bus_to_event(e, r->bus);
  }
  int last = include_fx ? n + 1 : n;
  return index >= last ? 0 : index + 1;
}

// A cursor over the whole export: start at index 0 and pass each result back until it is 0.
// Indices below 1023 are events, 1023 is the note output and 1024 to 1279 are the mappings. A step
// may leave text empty without being the last.
int uvo_get_synth_commands(int synth, std::string& text, bool include_fx, int index) {
  // yield_synth_events and osc_to_event take this lock again while it is held here, so one thread
  // must be able to take it repeatedly.
  engine_lock_guard hold;
  text.clear();
  if (!uvo_engine.running) return 0;
  if (index < 1023) {
    // An unused synth has nothing to rebuild: no commands, and nothing to say.
    if (instrument_get_num_voices(synth, nullptr) <= 0 || !instrument_record(synth)) return 0;
    // The changes of messages already sent wait for the next block; applied now (as that block
    // would, at the same clock), the copy holds them.
    if (index == 0) apply_due_deltas();
    uvo_event e;
    uvo_event_clear(&e);
    int next = yield_synth_events(synth, &e, include_fx, index);
    text.resize(uvo_event_text_length(&e, 1));
    // The extra byte is the string's own terminator slot, where the writer's closing zero goes.
    uvo_event_to_wire(&e, text.data(), text.size() + 1, 1);
    // The 0 that ends the events must not end the export, so it is turned into the index of the
    // note output.
    return next ? next : 1023;
  }
  char buf[512];
  if (index == 1023) {
    if (note_output_export(synth, buf, sizeof buf)) text = buf;
    return 1024;
  }
  // The mappings: control-change codes 0..127, then note codes 0..127.
  text.resize(UVO_MAX_MESSAGE_LEN + 128);  // a template can be as long as a message
  // Unmapped codes are skipped within one call. Index 1154 gives m = 130, note code 2; after a hit
  // at m = 255 the result is 1280, with which the next call finds nothing and returns 0.
  for (int m = index - 1024; m >= 0 && m < 256; m++) {
    if (!midi_mapping_export(synth, m < 128 ? 0 : 1, m & 127, text.data(), text.size())) continue;
    // Cuts the work-sized buffer down to the text actually written.
    text.resize(strlen(text.c_str()));
    return 1024 + m + 1;
  }
  text.clear();
  return 0;
}

// Returns the next bus number, or 0 when bus is out of range or not in use, so a caller can walk
// the buses from 0 in the same way.
int uvo_get_bus_commands(std::string& text, uint16_t bus) {
  engine_lock_guard hold;
  text.clear();
  engine_state& g = uvo_engine;
  if (!g.running || bus > g.max_bus_in_use || bus >= g.config.max_buses) return 0;
  uvo_event e;
  uvo_event_clear(&e);
  bus_to_event(&e, bus);
  text.resize(uvo_event_text_length(&e, 1));
  uvo_event_to_wire(&e, text.data(), text.size() + 1, 1);
  return bus + 1;
}

void synths_dump() {
  // Held across all steps, so the lines printed describe one state of the engine.
  engine_lock_guard hold;
  std::string text;
  for (int s = 0; s < 32; s++) {
    if (!instrument_record(s)) continue;
    uvo_printf("synth %d:\n", s);
    // i is both argument and result: the walk starts at 0 and stops when 0 comes back, and steps
    // without text print nothing.
    for (int i = 0; (i = uvo_get_synth_commands(s, text, true, i)) != 0;)
      if (!text.empty()) uvo_printf("%s\n", text.c_str());
  }
}

// ---------------------------------------------------------------------------

namespace {

// 44100 samples give 1000 ms. Anything longer than 32766 ms is held there: 1500000 samples, about
// 34014 ms, become 32766.
uint32_t ms_of_delta_samples(uint32_t samples) {
  float ms = roundf((float)samples * 1000.0f / 44100.0f);
  return (uint32_t)fminf(fmaxf(ms, 0), 32766);
}

// The delta's data is fetched both as an integer and as a float, and the code decides which
// reading counts. Blocks of consecutive codes are matched first, single codes in the switch.
void delta_to_field(const delta* d, uvo_event* e, bool* bp_used) {
  uint32_t c = d->code;
  uint32_t u = d->data;
  float f = delta_float(d);
  auto in = [c](uint32_t lo, uint32_t n) { return c >= lo && c < lo + n; };
  if (in(AMP, 10)) e->amp_coefs[c - AMP] = f;
  else if (in(DUTY, 10)) e->duty_coefs[c - DUTY] = f;
  else if (in(FREQ, 10)) e->freq_coefs[c - FREQ] = c == FREQ ? hz_to_write(f) : f;
  else if (in(PAN, 10)) e->pan_coefs[c - PAN] = f;
  else if (in(FILTER_FREQ, 10))
    e->filter_freq_coefs[c - FILTER_FREQ] = c == FILTER_FREQ ? hz_to_write(f) : f;
  else if (in(DIST_DRIVE, 10)) e->dist_drive_coefs[c - DIST_DRIVE] = c == DIST_DRIVE ? drive_of_log(f) : f;
  else if (in(DIST_MIX, 10)) e->dist_mix_coefs[c - DIST_MIX] = f;
  else if (in(ALGO_SOURCE, 6)) e->algo_source[c - ALGO_SOURCE] = (int16_t)u;
  else if (in(BP, 96)) {
    // The 96 codes are 2 envelopes of 24 breakpoints, each a time followed by a value. k = 53
    // gives set 1, breakpoint 2 and, being odd, eg1_values[2]. Times stay in samples until
    // deltas_to_event converts them.
    uint32_t k = c - BP;
    int set = (int)(k / 48), i = (int)(k % 48) / 2;
    bp_used[set] = true;
    uint32_t* times = set ? e->eg1_times : e->eg0_times;
    float* values = set ? e->eg1_values : e->eg0_values;
    if (k % 2 == 0)
      times[i] = u;
    else
      values[i] = f;
  } else if (in(ECHO_LEVEL, 5)) e->echo[c - ECHO_LEVEL] = f;
  else if (in(CHORUS_LEVEL, 4)) e->chorus[c - CHORUS_LEVEL] = f;
  else if (in(REVERB_LEVEL, 4)) e->reverb[c - REVERB_LEVEL] = f;
  else if (in(EQ_L, 3)) e->eq[c - EQ_L] = f;
  else {
    switch (c) {
      case WAVE: e->wave = (uint16_t)u; break;
      case PRESET: e->preset = (int16_t)u; break;
      case MIDI_NOTE: e->midi_note = f; break;
      case FEEDBACK: e->feedback = f; break;
      case VELOCITY: e->velocity = f; break;
      case PHASE: e->phase = f; break;
      case PITCH_BEND: e->pitch_bend = f; break;
      case RATIO: e->ratio = exp2f(f); break;
      case RESONANCE: e->resonance = f; break;
      case PORTAMENTO: e->portamento_ms = (uint16_t)u; break;
      // Oscillator numbers are copied as the delta holds them, with no voice base subtracted as in
      // osc_to_event.
      case CHAINED_OSC: e->chained_osc = (uint16_t)u; break;
      case MOD_SOURCE: case MOD_SOURCE + 1: e->mod_source[c - MOD_SOURCE] = (uint16_t)u; break;
      case FILTER_TYPE: e->filter_type = (uint8_t)u; break;
      case ALGORITHM: e->algorithm = (uint8_t)u; break;
      case LATENCY: e->latency_ms = (uint16_t)u; break;
      case TEMPO: e->tempo = f; break;
      // A volume delta carries its bus number in the osc field.
      case VOLUME: e->volume = f; e->bus = d->osc; break;
      case DIST_CLIP_CODE: case BUS_DIST_CLIP: e->dist_clip = (uint8_t)u; break;
      case DIST_FOLD_CODE: case BUS_DIST_FOLD: e->dist_fold = (uint8_t)u; break;
      case DIST_CRUSH_CODE: case BUS_DIST_CRUSH: e->dist_crush = (uint8_t)u; break;
      case DIST_BITS: case BUS_DIST_BITS: e->dist_bits = (uint8_t)u; break;
      case DIST_RATE: case BUS_DIST_RATE: e->dist_rate = (uint16_t)u; break;
      case EG_TYPE: case EG_TYPE + 1: e->eg_type[c - EG_TYPE] = (uint8_t)u; break;
      case RESET_OSC: e->reset_osc = u; break;
      case NOTE_SOURCE_CHANNEL: e->note_source_channel = (uint8_t)u; break;
      case BUS_DIST_DRIVE: e->dist_drive_coefs[0] = f; break;
      case BUS_DIST_MIX: e->dist_mix_coefs[0] = f; break;
      case BUS: e->bus = (uint16_t)u; break;
      case SAMPLE_OFFSET: e->sample_offset = (uint16_t)u; break;
      case FIT: e->fit = f; break;
      case FIT_SEARCH: e->fit_search = (uint16_t)u; break;
      default: break;
    }
  }
}

}  // namespace

// Gathers the run of neighbouring deltas that share the first one's oscillator and time, and
// returns the delta after it, or null at the end, so a caller can loop over the list. For a code
// that occurs twice the later delta wins. e must come in cleared.
const delta* deltas_to_event(const delta* first, uvo_event* e) {
  if (!first) return nullptr;
  e->osc = first->osc;
  e->time = (uint32_t)first->time;
  bool bp_used[2] = {false, false};
  const delta* d = first;
  for (; d && d->osc == first->osc && d->time == first->time; d = d->next)
    delta_to_field(d, e, bp_used);
  // Only envelopes touched by this run are marked and converted; the unset test keeps missing
  // times from being turned into a number.
  for (int s = 0; s < 2; s++) {
    if (!bp_used[s]) continue;
    e->bp_is_set[s] = 1;
    uint32_t* times = s ? e->eg1_times : e->eg0_times;
    for (int i = 0; i < MAX_BREAKPOINTS; i++)
      if (times[i] != UVO_UNSET_U32) times[i] = ms_of_delta_samples(times[i]);
  }
  return d;
}
