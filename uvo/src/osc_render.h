// Oscillators and their rendering: the records' life cycle, the note-on
// dispatch, frequency conversions, the block renderer, the buses' mix,
// envelopes, the plain waves and custom oscillators. One section per source
// file.
#pragma once

#include <cstdint>

#include "engine_state.h"
#include "fxpt.h"

// ---------------------------------------------------------------------------
// oscs.cpp
// ---------------------------------------------------------------------------

// Makes sure the record exists and can hold the requested breakpoints per
// envelope (-1: no request).
bool ensure_osc(uint32_t osc, int bp0 = -1, int bp1 = -1);
// Publishes the reset record of an oscillator in the table.
void alloc_osc(uint32_t osc, int bp0 = -1, int bp1 = -1);
// Fills a record outside the table with the defaults of a new oscillator.
void osc_fresh(osc_record* r);
// Resets an existing record to its defaults.
void reset_osc(uint32_t osc);
// Takes the record out of the table.
void free_osc(uint32_t osc);
// Resets the renderer state and the modulated values after an oscillator stopped.
void osc_stopped_reset(uint32_t osc);
// The note-on dispatch by wave.
void osc_note_on(uint16_t osc, float freq_hz);
// The modulation-trigger step of a source oscillator whose target got a note.
void osc_mod_trigger(uint16_t osc);
bool osc_in_voice_range(uint32_t osc, uint32_t count, const char* what);
uint16_t bus_index_checked(uint32_t bus);
void osc_dump(uint32_t osc, bool with_envelopes);
void osc_mod_defaults(osc_mod_state* m);

inline osc_state* osc_get(uint32_t osc) {
  return osc < uvo_engine.num_entries ? uvo_engine.oscs[osc] : nullptr;
}

float logfreq_to_freq(float x);
float freq_to_logfreq(float f);
float midi_note_to_logfreq(float n);
float logfreq_to_midi_note(float x);
float midi_note_to_freq(float n);
float ratio_to_log(float r);
float log_to_ratio(float x);
inline float linear_to_log(float v) {
  if (!(v > 0.000001f)) return -10;
  if (v == 1.0f) return 1.0f;  // what the table gives for 1.0, taken often (velocity, idle envelopes)
  return s823_to_float(log2_fxpt(s823(v))) * (1.0f / 3.321928f) / 3.0f + 1.0f;
}
float log_to_linear(float x);
float portamento_alpha_to_ms(float a);


// ---------------------------------------------------------------------------
// render.cpp
// ---------------------------------------------------------------------------

void osc_compute_mod(uint32_t osc);
// After any write to the log-frequency, filter, duty or pan coefficients.
void osc_control_coefs_written(osc_state* o);
// After any write to the pitch bend or the external inputs.
void osc_controls_written();
int32_t osc_render(uint32_t osc, int32_t* block);
void pan_mix(int32_t* stereo, const int32_t* block, float p0, float p1, float gain);
// pan_mix's gains: the left gain and its step a frame, then the right's.
void pan_gains_of(float p0, float p1, float gain, int32_t* L_dL_R_dR);
// pan_mix's sums once its gains are made (left from L stepping by dL a frame,
// right likewise) of block + chain (chain may be null), each frame's sum made
// with wrapping; `wide` lets it take the AVX2 or AVX-512 kernel where the
// processor has one.
void pan_mix_sums(int32_t* stereo, const int32_t* block, const int32_t* chain, int32_t L, int32_t dL, int32_t R,
                  int32_t dR, bool wide);
// The soft-clip mix of one summed sample into int16.
int16_t mix_clip(int32_t sum);
// The clock reset of finalize (RESET_TIMEBASE).
void clock_reset();

// ---------------------------------------------------------------------------
// buses.cpp
// ---------------------------------------------------------------------------

void bus_reset(uint16_t bus);
void buses_reset();
// Runs a bus's effect chain and the bus hook on its mix buffer.
void bus_process(uint16_t bus);
// The mixer gain of a bus volume: volume x 0.1 in S8.23.
int32_t bus_gain_of(float volume);

// ---------------------------------------------------------------------------
// envelope.cpp
// ---------------------------------------------------------------------------

int32_t envelope_value(osc_state* o, int e, int offset);
// After any write to an oscillator's breakpoints or their count.
void envelope_shape_written(osc_state* o);
// envelope_value at the block's start, then at its end (returned in registers).
struct envelope_pair {
  int32_t now, next;
};
// envelope_values of an envelope with breakpoints in use, a note on or
// released, and the block's start before its sustain or its times wrapping.
envelope_pair envelope_values_walked(osc_state* o, int e, int64_t t0, int64_t t1);
// Inline where the envelope has no breakpoints in use, no note (full level,
// the first also held) or a note in its sustain: every oscillator meets one
// such envelope or more each block.
inline envelope_pair envelope_values(osc_state* o, int e) {
  const auto& shape = o->eg_shape[e];
  if (shape.unused) {
    o->render.eg_held[e] = S823_ONE;
    return {S823_ONE, S823_ONE};
  }
  if (o->note_on_clock == -1) {
    if (o->note_off_clock == -1) return {S823_ONE, S823_ONE};
    return envelope_values_walked(o, e, 0, 0);
  }
  const uint32_t from = uvo_engine.sample_clock + 1 - (uint32_t)o->note_on_clock;
  const int64_t t0 = (int32_t)from, t1 = (int32_t)(from + UVO_BLOCK_FRAMES);
  if (t0 > t1 || t0 < shape.sustain_from) return envelope_values_walked(o, e, t0, t1);
  // Both values are the level before the release.
  o->render.eg_held[e] = shape.sustain_level;
  return {shape.sustain_level, shape.sustain_level};
}
// An oscillator's value as a modulation source this block (cached).
int32_t osc_mod_value(uint32_t osc);
// The value of oscillator `s` as a modulation source, stepped once a block.
int32_t mod_source_value(uint16_t s);
// The value of modulation source `slot` of an oscillator (0 when none).
// Inline: most slots are empty, and a call costs its caller's registers.
inline int32_t mod_source_input(osc_state* o, int slot) {
  uint16_t s = o->mod_source[slot];
  return s == NO_OSC || s == o->osc ? 0 : mod_source_value(s);
}

// ---------------------------------------------------------------------------
// waves.cpp
// ---------------------------------------------------------------------------

const lut* lut_choose(float period, const lut* set);
uint32_t lut_read_linear(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1,
                         const lut* t, int32_t* peak);
// The cubic and sine readers leave out the peak where `peak` is null.
uint32_t lut_read_cubic(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1,
                        const lut* t, int32_t* peak);
// One edge of the cubic reader: its phase and amplitude, and their steps a frame.
struct cubic_edge {
  uint32_t phase, inc;
  int32_t amp, step;
};
// lut_read_cubic's read of one edge, or of two added in one pass (a pulse),
// into the block; returns the block's peak (0 unless `peak`). `wide` lets it
// take the widest kernel the CPU has, which gives the same sums.
int32_t lut_read_cubic_edges(int32_t* block, const lut* t, const cubic_edge& first, const cubic_edge* second,
                             bool peak = true, bool wide = true);
// `wide` lets it take the widest kernel the CPU has, which gives the same sums.
uint32_t lut_read_sine(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1,
                       const lut* t, int32_t* peak, bool wide = true);
// Plain wave renderers: add 64 samples, return the block's peak; the sine,
// saw and pulse renderers return 0 while their peaks are not wanted (a held
// note's chain of plain waves, whose peaks nothing reads).
void wave_peaks_wanted(bool wanted);
int32_t render_sine(int32_t* block, uint16_t osc);
int32_t render_pulse(int32_t* block, uint16_t osc);
int32_t render_saw(int32_t* block, uint16_t osc, int sign);
int32_t render_triangle(int32_t* block, uint16_t osc);
int32_t render_noise(int32_t* block, uint16_t osc);
int32_t render_silent(int32_t* block, uint16_t osc);
// Block-rate values of the plain waves as modulation sources.
int32_t compute_mod_sine(uint16_t osc);
int32_t compute_mod_pulse(uint16_t osc);
int32_t compute_mod_saw(uint16_t osc, int sign);
int32_t compute_mod_triangle(uint16_t osc);
int32_t compute_mod_noise(uint16_t osc);
// Phase increments for a log-frequency.
uint32_t phase_inc_per_sample(float freq_hz);
uint32_t phase_inc_per_block(float freq_hz);

int32_t uvo_random();
void uvo_random_seed(uint32_t seed);

// ---------------------------------------------------------------------------
// custom.cpp
// ---------------------------------------------------------------------------

void custom_osc_init();
void custom_osc_deinit();
void custom_osc_note_on(uint16_t osc, float freq_hz);
void custom_osc_note_off(uint16_t osc);
void custom_osc_mod_trigger(uint16_t osc);
int32_t custom_osc_render(int32_t* block, uint16_t osc);
int32_t custom_osc_compute_mod(uint16_t osc);
bool custom_osc_registered();
