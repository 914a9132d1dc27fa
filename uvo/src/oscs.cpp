// Oscillator records: creation, growth, reset and release, the note-on
// dispatch by wave, the range checks and the frequency conversions.
//
// The records are preallocated at start (engine_state.h): a record "exists" while
// its pointer is in the table. Creating one resets it and publishes it;
// freeing one takes it out; growing an envelope only widens the addressable
// part of arrays that already have room for MAX_BREAKPOINTS.
#include <cstdio>

#include "dsp.h"
#include "osc_render.h"
#include "pcm.h"

namespace {

// Only the constant term gets a value here, so a caller that wants another term non-zero writes it
// afterwards, as the amplitude and log-frequency sets do below. The array needs room for
// NUM_COMBO_COEFS floats.
void set_coefs(float* c, float first) {
  c[0] = first;
  for (int i = 1; i < NUM_COMBO_COEFS; i++) c[i] = 0;
}

// Unset breakpoints [from, MAX_BREAKPOINTS) of envelope e.
void unset_breakpoints(osc_state* o, int e, int from) {
  for (int i = from; i < MAX_BREAKPOINTS; i++) {
    o->eg_times[e][i] = BP_UNSET_TIME;
    o->eg_values[e][i] = NAN;
  }
}

// Every osc_state field to its default, render state included; the breakpoint
// storage and counts are kept.
void osc_state_defaults(osc_state* o, uint16_t number) {
  // The memset below also wipes the breakpoint pointers and counts, so they are held in locals and
  // put back in the loop further down. The caller must have aimed the pointers already, as
  // alloc_osc and osc_fresh do.
  uint32_t* times[2] = {o->eg_times[0], o->eg_times[1]};
  float* values[2] = {o->eg_values[0], o->eg_values[1]};
  uint8_t counts[2] = {o->eg_count[0], o->eg_count[1]};
  memset(o, 0, sizeof *o);
  o->osc = number;
  o->preset = NO_PRESET;
  o->note_source_channel = 255;
  o->midi_note = NAN;
  // With the two writes that follow, the amplitude set becomes 1, 0, 1, 1 and zeros after that.
  set_coefs(o->amp_coefs, 1);
  o->amp_coefs[2] = 1;
  o->amp_coefs[3] = 1;
  set_coefs(o->lfr_coefs, 0);
  o->lfr_coefs[1] = 1;
  o->lfr_coefs[6] = 1;
  set_coefs(o->flf_coefs, 0);
  set_coefs(o->dut_coefs, 0.5f);
  set_coefs(o->pan_coefs, 0.5f);
  // Has to follow the log-frequency, filter, duty and pan writes above, since the renderer is told
  // here that those coefficients changed.
  osc_control_coefs_written(o);
  o->phase = NAN;
  o->sample_offset = 0xFFFF;
  o->fit = NAN;
  o->fit_search = 0xFFFF;
  o->logratio = NAN;
  o->resonance = 0.7f;
  o->dist_bits = 16;
  o->dist_rate = 1;
  set_coefs(o->dsd_coefs, 0);
  set_coefs(o->dsm_coefs, 1);
  o->chained = NO_OSC;
  o->mod_source[0] = o->mod_source[1] = NO_OSC;
  for (int16_t& s : o->algo_source) s = NO_ALGO_SOURCE;
  for (int e = 0; e < 2; e++) {
    o->eg_times[e] = times[e];
    o->eg_values[e] = values[e];
    o->eg_count[e] = counts[e];
    unset_breakpoints(o, e, 0);
  }
  // Envelope 0 starts with two breakpoints, both at time 0: level 1, then level 0. Envelope 1
  // keeps its slots unset.
  o->eg_times[0][0] = 0;
  o->eg_values[0][0] = 1.0f;
  o->eg_times[0][1] = 0;
  o->eg_values[0][1] = 0.0f;
  // Comes after the counts and breakpoints are back in place, because the cached shape that
  // envelope_values reads was cleared by the memset.
  envelope_shape_written(o);
  o->auto_off = 1;
  o->render_stamp = 0xFFFFFFFF;
  // -1 means no note is on. As note_off_clock is 0 and not -1, envelope_values takes its walked
  // path for an envelope in use instead of returning full level.
  o->note_on_clock = -1;
  o->note_off_clock = 0;
  o->mod_stamp = 0xFFFFFFFF;
}

// A request for n breakpoints as an allocated count: a multiple of 8, at most 24.
uint8_t rounded_count(int n) {
  // The -1 of "no request" ends here too. Past both tests the sum rounds up: 9 gives 16 / 8 * 8 =
  // 16, and 16 gives 23 / 8 * 8 = 16.
  if (n <= DEFAULT_NUM_BREAKPOINTS) return DEFAULT_NUM_BREAKPOINTS;
  if (n > MAX_BREAKPOINTS) return MAX_BREAKPOINTS;
  return (uint8_t)((n + 7) / 8 * 8);
}

// Clears the fields osc_mod_defaults leaves alone and sets last_pan. reset_osc and
// osc_stopped_reset call osc_mod_defaults directly, so those fields survive them.
void mod_state_init(osc_mod_state* m) {
  memset(m, 0, sizeof *m);
  osc_mod_defaults(m);
  m->last_pan = 0.5f;
}

}  // namespace

void osc_mod_defaults(osc_mod_state* m) {
  m->amp = 0;
  m->last_amp = 0;
  m->pan = 0.5f;
  m->duty = 0.5f;
  m->last_duty = 0.5f;
  m->logfreq = 0;
  m->filter_logfreq = 0;
  // NAN compares unequal to every number, so it cannot pass for an earlier filter frequency.
  m->last_filter_logfreq = NAN;
  m->resonance = 0.7f;
  m->feedback = 0;
  m->dist_drive = 1.0f;
  m->dist_mix = 1.0f;
  m->state = 0;
  m->start_offset = 0;
}

// Does no range check; ensure_osc compares the number with num_entries before calling. Whatever
// the record held before is overwritten.
void alloc_osc(uint32_t osc, int bp0, int bp1) {
  engine_state& g = uvo_engine;
  osc_record* r = &g.records[osc];
  osc_state* o = &r->state;
  for (int e = 0; e < 2; e++) {
    o->eg_times[e] = r->eg_times[e];
    o->eg_values[e] = r->eg_values[e];
  }
  // The counts must be set before osc_state_defaults, which saves and restores them.
  o->eg_count[0] = rounded_count(bp0);
  o->eg_count[1] = rounded_count(bp1);
  osc_state_defaults(o, (uint16_t)osc);
  mod_state_init(&r->mod);
  // Published last: the record is whole before anyone can see it.
  g.mods[osc] = &r->mod;
  // A non-null entry here promises one in mods as well: reset_osc and osc_dump test only this
  // table and then read mods directly.
  g.oscs[osc] = o;
}

// The breakpoint pointers aim into this same record, so a plain copy of it would still point at
// the arrays of the source.
void osc_fresh(osc_record* r) {
  osc_state* o = &r->state;
  for (int e = 0; e < 2; e++) {
    o->eg_times[e] = r->eg_times[e];
    o->eg_values[e] = r->eg_values[e];
    o->eg_count[e] = DEFAULT_NUM_BREAKPOINTS;
  }
  osc_state_defaults(o, 0);
  mod_state_init(&r->mod);
}

// Creates the record if it is absent, otherwise widens it where needed; an existing envelope is
// never narrowed here.
bool ensure_osc(uint32_t osc, int bp0, int bp1) {
  engine_state& g = uvo_engine;
  if (osc >= g.num_entries) {
    uvo_printf("osc %d out of range 0..%d, dropped\n", (int)osc, (int)g.num_entries - 1);
    return false;
  }
  osc_state* o = g.oscs[osc];
  if (!o) {
    alloc_osc(osc, bp0, bp1);
    o = g.oscs[osc];
  } else if (bp0 > o->eg_count[0] || bp1 > o->eg_count[1]) {
    // Growth keeps every osc_state field and the existing breakpoints; the
    // new ones are unset and the modulated values start from their defaults.
    int req[2] = {bp0, bp1};
    // Each envelope grows on its own. With counts of 8 and 8 and requests of 12 and -1, the first
    // goes to 16 and the second is skipped.
    for (int e = 0; e < 2; e++) {
      if (req[e] <= o->eg_count[e]) continue;
      uint8_t grown = rounded_count(req[e]);
      for (int i = o->eg_count[e]; i < grown; i++) {
        o->eg_times[e][i] = BP_UNSET_TIME;
        o->eg_values[e][i] = NAN;
      }
      o->eg_count[e] = grown;
    }
    envelope_shape_written(o);
    mod_state_init(g.mods[osc]);
  }
  // False when a request was above MAX_BREAKPOINTS, even though the record exists and has grown as
  // far as it can. A request of -1 is always met.
  return bp0 <= o->eg_count[0] && bp1 <= o->eg_count[1];
}

// The record stays in the table with its breakpoint counts, so earlier growth is kept while the
// breakpoints themselves go back to the defaults.
void reset_osc(uint32_t osc) {
  osc_state* o = osc_get(osc);
  if (!o) return;
  osc_state_defaults(o, (uint16_t)osc);
  osc_mod_defaults(uvo_engine.mods[osc]);
}

// Only the table entries are cleared. The storage stays in place, and alloc_osc resets it when the
// number is used again.
void free_osc(uint32_t osc) {
  engine_state& g = uvo_engine;
  if (osc >= g.num_entries || !g.oscs[osc]) return;
  g.oscs[osc] = nullptr;
  g.mods[osc] = nullptr;
}

// The oscillator must exist, as there is no null test. Parameters, breakpoints and note clocks are
// left as they are.
void osc_stopped_reset(uint32_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  memset(&o->render, 0, sizeof o->render);
  o->status = SYNTH_OFF;
  o->role = SYNTH_IS_NORMAL;
  osc_mod_defaults(uvo_engine.mods[osc]);
}

// The oscillator must exist. A wave whose feature is switched off in the configuration gets no
// note-on work, and no message is printed.
void osc_note_on(uint16_t osc, float freq_hz) {
  osc_state* o = uvo_engine.oscs[osc];
  switch (o->wave) {
    case SINE:
    case PULSE:
    case SAW_DOWN:
    case SAW_UP:
    case TRIANGLE:
      o->wave_table = nullptr;  // chosen again at the next render
      break;
    case NOISE:
      o->render.hist[0] = o->render.hist[1] = 0;
      break;
    case KS:
      if (uvo_engine.config.ks_oscs) ks_note_on(osc, freq_hz);
      break;
    case ALGO:
      algo_note_on(osc, freq_hz);
      break;
    case PCM:
    case PCM_LEFT:
    case PCM_RIGHT:
      pcm_note_on(osc);
      break;
    case BYO_PARTIALS:
      if (uvo_engine.config.features & UVO_FEATURE_PARTIALS) byo_partials_note_on(osc);
      break;
    case INTERP_PARTIALS:
      if (uvo_engine.config.features & UVO_FEATURE_PARTIALS) interp_partials_note_on(osc);
      break;
    case CUSTOM:
      if (uvo_engine.config.features & UVO_FEATURE_CUSTOM) custom_osc_note_on(osc, freq_hz);
      break;
    default:
      break;
  }
}

// Covers fewer waves than osc_note_on: noise, KS, ALGO and the partials waves need nothing here
// and fall to the default.
void osc_mod_trigger(uint16_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  switch (o->wave) {
    case SINE:
    case PULSE:
    case SAW_DOWN:
    case SAW_UP:
    case TRIANGLE:
      o->wave_table = nullptr;
      break;
    case CUSTOM:
      custom_osc_mod_trigger(osc);
      break;
    case PCM:
    case PCM_LEFT:
    case PCM_RIGHT:
      pcm_note_on(osc);
      break;
    default:
      break;
  }
}

bool osc_in_voice_range(uint32_t osc, uint32_t count, const char* what) {
  // A count of 0 means no limit. With a count of 4, oscillators 0 to 3 pass and 4 is reported.
  if (count == 0 || osc < count) return true;
  uvo_printf("%s osc %d is outside this voice's %u osc%s, ignored\n", what, (int)osc, count,
             count == 1 ? "" : "s");
  return false;
}

// An out-of-range bus falls back to 0, so the result can be used as an index as long as there is
// at least one bus.
uint16_t bus_index_checked(uint32_t bus) {
  uint32_t n = uvo_engine.config.max_buses;
  if (bus < n) return (uint16_t)bus;
  uvo_printf("bus %d out of range 0..%d, using bus %d\n", (int)bus, (int)n - 1, 0);
  return 0;
}

// ---------------------------------------------------------------------------
// Conversions. log2 and exp2 are the fixed-point table functions, so the
// results match the float formulas to S8.23 precision.

float logfreq_to_freq(float x) {
  // The marker for zero hertz is matched exactly before the table is used. Otherwise 0 gives 1760
  // x 2^-2 = 440 Hz and 1 gives 880 Hz.
  if (x == ZERO_HZ_LOG_VAL) return 0;
  // 440 x 2^x = 1760 x 2^(x - 2) keeps the fixed-point result in range longer.
  return 1760.0f * s823_to_float(exp2_fxpt(s823(x - 2.0f)));
}

float freq_to_logfreq(float f) {
  // Zero, negative and NaN input all return 0, which is the log-frequency of 440 Hz.
  if (!(f > 0)) return 0;
  // The reverse of logfreq_to_freq: 880 / 1760 = 0.5, its log2 is -1, and adding 2 gives 1.
  return s823_to_float(log2_fxpt(s823(f / 1760.0f))) + 2.0f;
}

// Note 69 maps to 0 and each octave adds 1, so note 81 gives 1.
float midi_note_to_logfreq(float n) { return (n - 69.0f) / 12.0f; }
float logfreq_to_midi_note(float x) { return 12.0f * x + 69.0f; }
float midi_note_to_freq(float n) { return logfreq_to_freq(midi_note_to_logfreq(n)); }

float ratio_to_log(float r) {
  // Zero, negative and NaN ratios land on the lower limit. The clamp to -4..4 covers ratios from
  // 1/16 to 16.
  if (!(r > 0)) return -4;
  return fminf(fmaxf(log2f(r), -4), 4);
}

float log_to_ratio(float x) {
  // NaN becomes 0 and so a ratio of 1.
  if (!(x == x)) x = 0;
  return exp2f(fminf(fmaxf(x, -4), 4));
}

float log_to_linear(float x) {
  // Undoes linear_to_log, which returns -10 for silence; NaN also ends here as 0. An input of 1
  // gives 2^0 = 1, and 0 gives about 0.001.
  if (!(x > -10)) return 0;
  return s823_to_float(exp2_fxpt(s823(3.0f * (x - 1.0f) * 3.321928f)));
}

// The argument must stay below 1, where the divisor reaches zero. 0 gives round(1.45) - 1 = 0, and
// 0.9 gives round(14.51) - 1 = 14.
float portamento_alpha_to_ms(float a) { return roundf(1.4512472f / (1.0f - a)) - 1.0f; }

// ---------------------------------------------------------------------------

void osc_dump(uint32_t osc, bool with_envelopes) {
  osc_state* o = osc_get(osc);
  if (!o) {
    uvo_printf("osc %u not defined\n", osc);
    return;
  }
  uvo_printf(
      "osc %u: status %u role %u wave %u mode %u mod_source %u,%u velocity %f logratio %f "
      "feedback %f filtype %u resonance %f portamento_alpha %f chained %u algo %u "
      "algo_source %u,%u,%u,%u,%u,%u  \n",
      osc, o->status, o->role, o->wave, o->mode, o->mod_source[0], o->mod_source[1], o->velocity,
      o->logratio, o->feedback, o->filtype, o->resonance, o->portamento_alpha, o->chained,
      o->algo, (unsigned)o->algo_source[0], (unsigned)o->algo_source[1],
      (unsigned)o->algo_source[2], (unsigned)o->algo_source[3], (unsigned)o->algo_source[4],
      (unsigned)o->algo_source[5]);
  const struct { const char* name; const float* c; } sets[] = {
      {"amp_coefs", o->amp_coefs}, {"lfr_coefs", o->lfr_coefs}, {"flf_coefs", o->flf_coefs},
      {"dut_coefs", o->dut_coefs}, {"pan_coefs", o->pan_coefs}, {"dsd_coefs", o->dsd_coefs},
      {"dsm_coefs", o->dsm_coefs}};
  for (auto& s : sets) {
    char line[256];
    int n = snprintf(line, sizeof line, "  %s:", s.name);
    // snprintf returns the length it wanted, not the length it wrote, so n can pass the buffer
    // size. The test stops the loop before the remaining size would wrap around.
    for (int i = 0; i < NUM_COMBO_COEFS && n < (int)sizeof line; i++)
      n += snprintf(line + n, sizeof line - n, " %.3f", s.c[i]);
    uvo_printf("%s\n", line);
  }
  if (with_envelopes) {
    for (int e = 0; e < 2; e++) {
      char line[1024];
      int n = snprintf(line, sizeof line, "  eg%u (type %u): ", e, o->eg_type[e]);
      // Only the slots within the allocated count are printed, unset ones included, under the same
      // length guard as above.
      for (int i = 0; i < o->eg_count[e] && n < (int)sizeof line; i++)
        n += snprintf(line + n, sizeof line - n, "%i: %f ", (int)o->eg_times[e][i],
                      o->eg_values[e][i]);
      uvo_printf("%s\n", line);
    }
  }
  const osc_mod_state* m = uvo_engine.mods[osc];
  uvo_printf(
      "mod osc %u: amp: %f, logfreq %f duty %f filter_logfreq %f resonance %f fb/bw %f pan %f "
      "state %u\n",
      osc, m->amp, m->logfreq, m->duty, m->filter_logfreq, m->resonance, m->feedback, m->pan,
      m->state);
}
