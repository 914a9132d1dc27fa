// The synthesizer's signal processing beyond the plain waves: the
// Karplus-Strong, audio-input, wavetable and FM waves, the oscillator
// filters, distortion, the bus EQ, delay lines, chorus, echo and reverb, and
// the set-up of the bus effects. One section per source file.
//
// Everything here runs on 64-sample int32 blocks in S8.23 on the audio
// thread, except the allocation of bus-effect state, which happens on the
// thread that queues a positive effect level (bus_effects.cpp).
//
// The fixed-point arithmetic is the engine's: products of two S8.23 values
// with >> 23 or with operand pre-shifts. Where a product could leave 32 bits
// for extreme control values (huge gains, drives or levels) it is formed in
// 64 bits and the result saturated, so nothing wraps into noise of the wrong
// sign; within the ordinary range the numbers are the same.
#pragma once

#include "engine_state.h"
#include "fxpt.h"

// A renderer's amplitude in S8.23, limited where the readers' products
// ((w >> 9) x (amp >> 11)) stay inside 32 bits (as for the plain waves).
inline int32_t render_amp(float a) { return s823_limited(a, 16.0f); }

// int64 -> int32, saturating.
inline int32_t sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}
// Product of two S8.23 values, in 64 bits.
inline int64_t mul23(int64_t a, int64_t b) { return (a * b) >> 23; }

// ---------------------------------------------------------------------------
// karplus.cpp: the plucked string (wave 6)
// ---------------------------------------------------------------------------

constexpr int KS_BUFFER_LEN = 802;   // samples; the lowest note is 55 Hz

// The ks_oscs buffers, made at engine start; false when memory ran out.
bool ks_init();
void ks_free();
// Fills the buffer at the ring position with a noise burst for the note.
void ks_note_on(uint16_t osc, float freq_hz);
// Releases the string like any other wave (its envelopes take over).
void ks_note_off(uint16_t osc);
int32_t render_ks(int32_t* block, uint16_t osc);

// ---------------------------------------------------------------------------
// waves_audio.cpp: audio input, external audio and the wavetable (waves 12-15, 19)
// ---------------------------------------------------------------------------

// Sets the block (not adds) to one channel of 64 interleaved int16 frames
// at this block's amplitude; the peak is always 1.0 so auto-off never stops it.
int32_t render_audio_in(int32_t* block, uint16_t osc, const int16_t* frames, int channel);
// The wavetable of `length` samples read as frames of 256, swept by the duty.
int32_t render_wavetable_frames(int32_t* block, uint16_t osc, const int16_t* samples,
                                uint32_t length);
// Wave 19 on its PCM preset; silent while the preset has no data.
int32_t render_wavetable(int32_t* block, uint16_t osc);

// ---------------------------------------------------------------------------
// fm.cpp: the FM algorithm oscillator (wave 8) and its operators
// ---------------------------------------------------------------------------

constexpr int FM_ALGORITHMS = 33;  // rows 0..32; row 0 repeats row 1
extern const uint8_t fm_algorithms[FM_ALGORITHMS][UVO_FM_OPERATORS];

// The algorithm's scratch block (two scratch buses and a temporary), made at start.
bool fm_init();
void fm_free();
// An algorithm number as the table can take it: out-of-range numbers are
// reported and give algorithm 1.
uint8_t fm_algorithm_checked(uint32_t algorithm);
// Linear table readers with a phase-modulation block (S8.23, 1.0 = a whole
// cycle) and/or operator feedback; hist carries the last two interpolated values.
uint32_t lut_read_linear_mod(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1,
                             const lut* t, const int32_t* mod, int32_t* peak);
uint32_t lut_read_linear_fb(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1,
                            const lut* t, int32_t fb, int32_t* hist, int32_t* peak);
uint32_t lut_read_linear_mod_fb(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0,
                                int32_t a1, const lut* t, const int32_t* mod, int32_t fb,
                                int32_t* hist, int32_t* peak);
// One operator into `out` (added), modulated by `mod` (or null), with
// feedback fb and the caller's gain (S8.23); an operator with a ratio runs at
// that ratio to base_logfreq, the algorithm oscillator's. Returns the peak
// of out (0 unless peak_wanted, where out is not the oscillator's block).
int32_t render_fm_operator(int32_t* out, uint16_t op, const int32_t* mod, int32_t fb, int32_t gain,
                           float base_logfreq, bool peak_wanted);
void algo_note_on(uint16_t osc, float freq_hz);
void algo_note_off(uint16_t osc);
int32_t render_algo(int32_t* block, uint16_t osc);

// Algorithm oscillators whose feedback operator is unmodulated (every row),
// up to FM_LANES at a time: each one's modulation step and its feedback
// operator's are made in its turn, the feedback operators' readers then run
// together (one oscillator a lane, each lane's frames in their order, as the
// single reader gives them) and each block is made in its turn, the lane
// standing in for that operator. Oscillators join only if no two of them read
// or change the same oscillator, and the feedback operator is read by no
// other, so every one sees the engine as it would one by one.
constexpr int FM_LANES = 16;
struct fm_lane {
  uint32_t osc;
  bool sounds;  // its algorithm renders this block
  uint32_t phase, inc;
  int32_t a0, a1, fb;
  int32_t* hist;
  const lut* t;
};
constexpr int FM_TOUCH_WORDS = 8;  // oscillators by number modulo 512
struct fm_lanes {
  alignas(32) int32_t frames[UVO_BLOCK_FRAMES][FM_LANES];
  fm_lane lane[FM_LANES];
  uint64_t touched[FM_TOUCH_WORDS] = {};
  int n = 0;
};
// Whether the oscillator can join lanes (the render hook and debugging left
// to the caller), and the oscillators its block reads or changes.
bool fm_lane_fits(uint32_t osc, uint64_t* touches);
bool fm_lanes_clear_of(const fm_lanes& b, const uint64_t* touches);
// osc_render's start for the oscillator: its modulation step, then its
// feedback operator's, whose reader is left to the lanes.
void fm_lanes_join(fm_lanes& b, uint32_t osc, const uint64_t* touches);
// The feedback operators of the lanes, by the AVX2 kernel where the CPU has
// it and `wide` allows (both give the same numbers).
void fm_lanes_run(fm_lanes& b, bool wide = true);
// Lane k's algorithm into block, its feedback operator's samples from the
// lane; returns its peak.
int32_t fm_lane_finish(fm_lanes& b, int k, int32_t* block);

// ---------------------------------------------------------------------------
// filter.cpp: the oscillator filters
// ---------------------------------------------------------------------------

enum : uint8_t {
  FILTER_NONE = 0, FILTER_LPF = 1, FILTER_BPF = 2, FILTER_HPF = 3, FILTER_LPF24 = 4,
  FILTER_NOTCH = 5, FILTER_PHASER = 6,
};

// The lowest low-pass cut-off as a fraction of the sample rate (about 70 Hz),
// the highest cut-off of every type, and the resonance ceiling that keeps the
// poles inside the unit circle at S8.23 precision.
constexpr float FILTER_LPF_MIN_FC = 0.0015915494f;
constexpr float FILTER_MAX_FC = 0.45f;
constexpr float FILTER_MIN_FC = 0.0001f;
constexpr float FILTER_MAX_Q = 100.0f;

// a0 normalised to 1, S8.23.
struct biquad_coefs {
  int32_t b0, b1, b2, a1, a2;
};

// Coefficient makers: fc a fraction of the sample rate, q the resonance.
void lpf_coefs(biquad_coefs* c, float fc, float q);
void bpf_coefs(biquad_coefs* c, float fc, float q);
void hpf_coefs(biquad_coefs* c, float fc, float q);
void notch_coefs(biquad_coefs* c, float fc, float q);
// One biquad over n samples in place; state is x1, x2, y1, y2.
void biquad_process(int32_t* block, int n, const biquad_coefs* c, int32_t* state);
// Two identical low-pass sections in cascade; state is s1, s2, z1, z2, u1, u2.
// Returns the output's peak.
int32_t lpf24_process(int32_t* block, int n, const biquad_coefs* c, int32_t* state);
// Kernels with an AVX-512 copy beside the baseline one use it when the CPU has
// AVX-512F (decided at start); both give the same numbers.
#if defined(__x86_64__)
#define UVO_AVX512_KERNELS 1
extern const bool uvo_has_avx512;
#endif

// Up to FILTER_LANES oscillators' filters over a block each, at once; each
// lane gives what lpf24_process (two sections) or biquad_process (one) gives it.
constexpr int FILTER_LANES = 8;
struct filter_lane {
  int32_t* block;
  biquad_coefs c;
  int32_t* state;        // an oscillator's eight filter words: the lanes read them all
  int32_t peak;          // two sections: out; one: left as it is
  uint8_t sections = 2;  // 2: the 24 dB low-pass; 1: a biquad
};
void filter_process_lanes(filter_lane* lanes, int n);
// Six first-order all-pass stages with feedback; state is 6 words, fb the feedback.
void phaser_process(int32_t* block, int n, float fc, float q, int32_t* state, int32_t* fb);
// The oscillator's filter on its block; returns the peak auto-off sees.
int32_t filter_process(int32_t* block, uint16_t osc, int32_t input_peak);
// For an oscillator whose filter can run in a lane (the 24 dB low-pass and the
// biquads): false when its filter is idle this block (filter_process would
// return 0 untouched), else its lane's coefficients, sections and peak.
bool filter_lane_due(uint16_t osc, int32_t input_peak, filter_lane* l);
// Clears the oscillator's filter state.
void filter_reset(uint16_t osc);

// ---------------------------------------------------------------------------
// distortion.cpp: clip, fold and crush, for oscillators and buses
// ---------------------------------------------------------------------------

struct dist_params {
  uint8_t flags;     // DIST_CLIP | DIST_FOLD | DIST_CRUSH
  float drive;       // linear
  uint8_t bits;      // crusher depth, 1..24
  uint16_t hold;     // samples per held value, 1..1024
  float mix;         // 0 dry .. 1 wet
};

struct dist_state {
  int32_t* held;       // crusher: the held value
  uint16_t* counter;   // crusher: samples left to hold
  int32_t* integrator; // crusher: the leaky integrator
};

// In place over n samples; the stages run clip, fold, crush. Returns the
// peak of the last stage run (0 when no stage is set).
int32_t distortion(int32_t* block, int n, const dist_params* p, const dist_state* s);
// The oscillator's distortion on its block; returns the peak.
int32_t osc_distortion(int32_t* block, uint16_t osc);
// The bus's distortion on its stereo block (64 left then 64 right).
void bus_distortion(uint16_t bus, int32_t* stereo);

// ---------------------------------------------------------------------------
// eq.cpp: the bus's three-band EQ
// ---------------------------------------------------------------------------

// Points the bus at the EQ's coefficient sets and clears its state.
void eq_init(uint16_t bus);
void eq_reset(uint16_t bus);
// True when any band's gain differs from 1.0 (a flat EQ is not run).
bool eq_is_active(const bus_state* bus);
void eq_process(uint16_t bus, int32_t* stereo);

// ---------------------------------------------------------------------------
// delay.cpp: delay lines
// ---------------------------------------------------------------------------

// One allocation: this header, then `length` samples.
struct delay_line {
  int32_t* samples;
  int32_t length;       // a power of two
  int32_t log2_length;
  int32_t delay;        // the fixed delay D, samples
  int32_t write;        // next index written
};

// A zeroed line; null (with a message) when memory ran out. A length that
// is not a power of two is a programming error and stops the process.
delay_line* delay_line_new(int32_t length, int32_t delay);
void delay_line_free(delay_line* line);

// The sample written D + extra pushes ago.
inline int32_t delay_read(const delay_line* d, int32_t extra) {
  return d->samples[(d->write - extra - d->delay) & (d->length - 1)];
}
inline void delay_push(delay_line* d, int32_t v) {
  d->samples[d->write] = v;
  d->write = (d->write + 1) & (d->length - 1);
}

// ---------------------------------------------------------------------------
// chorus.cpp, echo.cpp, reverb.cpp: the time-based bus effects
// ---------------------------------------------------------------------------

constexpr int32_t DELAY_LINE_LEN = 512;            // chorus lines
constexpr int32_t CHORUS_DEFAULT_MAX_DELAY = 512;
constexpr float CHORUS_DEFAULT_LFO_FREQ = 0.5f;
constexpr float CHORUS_DEFAULT_MOD_DEPTH = 0.5f;
constexpr float ECHO_DEFAULT_MAX_DELAY_MS = 743.039f;
constexpr int32_t ECHO_MAX_LINE_LEN = 1 << 20;     // the longest echo line (23.8 s)
constexpr float REVERB_DEFAULT_XOVER_HZ = 3000;
constexpr float REVERB_DEFAULT_DAMPING = 0.5f;
constexpr float REVERB_DEFAULT_LIVENESS = 0.85f;

// One channel: adds the line read at D (1 + depth_sign x mod[k]) at `level`
// and feeds the line the input plus the fixed tap at `feedback`.
void chorus_process(int32_t* block, delay_line* line, const int32_t* mod, int32_t depth_sign,
                    int32_t level, int32_t feedback);
// One channel: adds the line's tap at `level`; the line gets the input plus
// the tap at `feedback`, low-passed (filter > 0) or comb-filtered (filter < 0).
void echo_process(int32_t* block, delay_line* line, int32_t level, int32_t feedback,
                  int32_t filter);

constexpr int REVERB_LINES = 10;

struct reverb_state {
  int32_t filter[4];                 // the feedback taps' low-pass states
  delay_line* lines[REVERB_LINES];   // F0..F3, A, B, C, D1, D2, D3
  int32_t xover;                     // crossover coefficient, S8.23, 0..1.0
  int32_t damping;                   // 1 - damping, S8.23
  int32_t liveness;                  // S8.23
};

// A zeroed record (no lines yet); null when memory ran out.
reverb_state* reverb_new();
// Makes the ten lines and sets the defaults; does nothing when they exist.
// False (lines freed, message printed) when memory ran out.
bool init_stereo_reverb(reverb_state* r);
void reverb_set(reverb_state* r, float liveness, float xover_hz, float damping);
// Left and right in and out (right null: mono, left only); in and out may be
// the same buffers.
void stereo_reverb_process(reverb_state* r, const int32_t* in_l, const int32_t* in_r,
                           int32_t* out_l, int32_t* out_r, int n, int32_t level);
void reverb_free(reverb_state* r);

// ---------------------------------------------------------------------------
// bus_effects.cpp: set-up of the bus effects and the per-bus chain
// ---------------------------------------------------------------------------

// Set-up with one or more arguments; NaN (or -1 for the chorus delay) keeps
// the bus's current value. Audio thread (where deltas apply).
void bus_echo_setup(uint16_t bus, float level, float delay_ms, float max_delay_ms,
                    float feedback, float filter);
void bus_chorus_setup(uint16_t bus, float level, int32_t max_delay, float lfo_hz, float depth);
void bus_reverb_setup(uint16_t bus, float level, float liveness, float damping, float xover_hz);
// Applies one of the echo, chorus and reverb parameter codes.
void bus_effect_delta(uint32_t code, uint16_t bus, float value);
// On the producing thread, under the engine lock, as an event's bus part is
// queued: notes the echo size it asks for and the effect state its positive
// levels will need, for bus_effects_service to allocate.
void bus_effects_queued(uint16_t bus, const uvo_event* e);
// On any thread but the audio thread: allocates the effect state that queued
// events or the audio thread asked for, outside the engine lock, then hands it
// to the bus under the lock and finishes its set-up.
void bus_effects_service();
// Frees every bus's effect state (engine stop).
void buses_free();
// Distortion, EQ, chorus, echo and reverb of one bus, in place.
void bus_effects_process(uint16_t bus, int32_t* stereo);
