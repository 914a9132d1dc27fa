// The engine's internal interface: its records, its one global state and the
// functions its files share. One section per source file.
//
// Invariants the whole engine keeps:
// - Samples are int32 S8.23 (0x800000 = 1.0); a product of two S8.23 values
//   is taken with operand pre-shifts that keep it inside 32 bits, which relies
//   on two's-complement wrap (the library is built with -fwrapv).
// - Every table is allocated at uvo_start. In particular all oscillator
//   records exist from the start with room for the most breakpoints an
//   envelope can have, so "allocating" an oscillator publishes its reset
//   record in the table and "freeing" one takes it out again: the audio thread
//   never meets freed memory and never allocates.
// - The engine lock is held by the audio thread across one whole block and by
//   a producer across one whole event, so no table changes under a render.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "uvo.h"

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Wave numbers
enum : uint16_t {
  SINE = 0, PULSE = 1, SAW_DOWN = 2, SAW_UP = 3, TRIANGLE = 4, NOISE = 5, KS = 6,
  PCM = 7, ALGO = 8, PARTIAL = 9, BYO_PARTIALS = 10, INTERP_PARTIALS = 11,
  AUDIO_IN0 = 12, AUDIO_IN1 = 13, AUDIO_EXT0 = 14, AUDIO_EXT1 = 15,
  PCM_LEFT = 17, PCM_RIGHT = 18, WAVETABLE = 19, SILENT = 20, CUSTOM = 21, WAVE_OFF = 22,
};
constexpr uint16_t PCM_MIX = PCM;

inline bool is_pcm_wave(uint16_t w) { return w == PCM || w == PCM_LEFT || w == PCM_RIGHT; }

// osc_state.status
enum : uint8_t { SYNTH_OFF = 0, SYNTH_AUDIBLE = 1, SYNTH_INAUDIBLE = 2 };
// osc_state.role
enum : uint8_t {
  SYNTH_IS_NORMAL = 0, SYNTH_IS_MOD_SOURCE = 1, SYNTH_IS_ALGO_SOURCE = 2, SYNTH_IS_CHAINED = 3,
};
// osc_state.eg_type
enum : uint8_t {
  ENVELOPE_NORMAL = 0, ENVELOPE_LINEAR = 1, ENVELOPE_DX7 = 2, ENVELOPE_TRUE_EXPONENTIAL = 3,
};
// dist_flags bits
enum : uint8_t { DIST_CLIP = 1, DIST_FOLD = 2, DIST_CRUSH = 4 };

constexpr int DEFAULT_NUM_BREAKPOINTS = 8;
constexpr int MAX_BREAKPOINT_SETS = 2;
constexpr int NUM_MOD_SOURCES = UVO_MOD_SOURCES;
constexpr uint32_t BP_UNSET_TIME = 0xFFFFFFFF;
constexpr float ZERO_HZ_LOG_VAL = -99.0f;
constexpr float MIN_FILTER_LOGFREQ = -2.75f;
constexpr float AMP_THRESH = 0.001f;
constexpr float AMP_THRESH_PLUS = 0.0011f;
constexpr int32_t AUTO_OFF_PEAK = 8387;       // about 0.001 in S8.23
constexpr uint16_t NO_OSC = 0xFFFF;
constexpr int16_t NO_ALGO_SOURCE = 0x7FFF;
constexpr int16_t NO_PRESET = 0x7FFF;
constexpr int32_t S823_ONE = 0x800000;

// A band-limited lookup table. A lut set is an array of them in order of
// falling harmonic count, ended by an entry of size 0. The generated saw and
// triangle sets also hold samples[-1], samples[size] and samples[size + 1]
// (the cycle's wrap), which the cubic reader's wide kernel reads.
struct lut {
  const int16_t* samples;
  int32_t table_size;        // a power of two
  int32_t log2_size;
  int32_t highest_harmonic;
  float peak;                // largest abs of the harmonic sum before scaling
};

// The PCM time-stretcher of one oscillator: two overlapping grains.
struct pcm_grain {
  uint8_t active;
  uint16_t window;           // 0..1023 into the Hann table
  uint32_t source_start;     // frame
  uint32_t read;             // 16.16 frames from source_start
};
struct pcm_stretch_state {
  uint8_t stretching;
  uint8_t done;
  uint16_t hop;              // samples to the next grain
  uint32_t tick_period;      // us at note-on; 0: none
  uint64_t source_pos;       // 16.16 frames
  uint64_t step;             // 16.16 frames per hop
  pcm_grain grain[2];
};

// Renderer state inside an oscillator record; a reset zeroes all of it.
struct osc_render_state {
  pcm_stretch_state pcm;                 // PCM waves
  uint16_t partial_count;                // partials waves: oscillators after this one that sound
  int32_t eg_held[MAX_BREAKPOINT_SETS];  // S8.23: last envelope value while the note sounded
  int32_t hist[2];                       // noise history; FM operator feedback history
  int32_t filter[8];                     // filter state words
  int32_t phaser_fb;                     // phaser feedback
  int32_t dist_held;                     // distortion: crusher held value
  int32_t dist_integrator;               // distortion: crusher integrator
  uint16_t dist_counter;                 // distortion: crusher hold counter
  uint8_t ks_buffer;                     // Karplus-Strong: the buffer this string plays
};

// One oscillator. Field order and defaults follow the oscillator record
// table; `render` holds the renderers' state.
struct osc_state {
  uint16_t osc;                      // own number
  uint16_t bus;                      // output bus
  uint16_t wave;                     // 0..22
  uint16_t mode;                     // PCM play mode
  int16_t preset;                    // NO_PRESET: none
  uint8_t note_source_channel;       // 255: none
  float midi_note;                   // NaN: none
  float velocity;                    // above 0 while a note is on
  float amp_coefs[NUM_COMBO_COEFS];
  float lfr_coefs[NUM_COMBO_COEFS];  // log-frequency
  float flf_coefs[NUM_COMBO_COEFS];  // filter log-frequency
  float dut_coefs[NUM_COMBO_COEFS];  // duty
  float pan_coefs[NUM_COMBO_COEFS];
  float feedback;
  float phase;                       // 0..1 applied at note-on; NaN keeps the running phase
  uint16_t sample_offset;
  float fit;
  uint16_t fit_search;
  float logratio;                    // FM operator: log2 of the frequency ratio; NaN: none
  float portamento_alpha;            // log-frequency smoothing per block; 0: none
  float resonance;
  uint8_t filtype;                   // FILTER_NONE .. FILTER_PHASER
  uint8_t dist_flags;                // DIST_* bits
  uint8_t dist_bits;
  uint16_t dist_rate;
  float dsd_coefs[NUM_COMBO_COEFS];  // distortion drive (log2 domain)
  float dsm_coefs[NUM_COMBO_COEFS];  // distortion mix
  uint16_t chained;                  // NO_OSC: none
  uint16_t mod_source[NUM_MOD_SOURCES];
  uint8_t algo;                      // FM algorithm 1..32
  int16_t algo_source[UVO_FM_OPERATORS];
  uint8_t eg_type[MAX_BREAKPOINT_SETS];
  uint8_t eg_count[MAX_BREAKPOINT_SETS];   // breakpoints addressable: 8, 16 or 24
  uint32_t* eg_times[MAX_BREAKPOINT_SETS]; // samples; BP_UNSET_TIME: unused
  float* eg_values[MAX_BREAKPOINT_SETS];   // NaN: unset
  uint8_t auto_off;                  // the auto-off rule may stop this oscillator
  const lut* wave_table;             // chosen at the first render of a note
  uint8_t status;                    // SYNTH_OFF, SYNTH_AUDIBLE, SYNTH_INAUDIBLE
  uint8_t role;                      // SYNTH_IS_*
  uint32_t phase_acc;                // running phase: 31-bit fraction of a cycle
  uint32_t render_stamp;             // sample clock of the last render
  int32_t note_on_clock;             // -1 while no note is held
  int32_t note_off_clock;            // -1 while a note is held
  uint32_t mod_stamp;                // sample clock of the cached modulation value
  int32_t mod_value;                 // S8.23
  osc_render_state render;
};

// The values of the current block, written by the modulation step.
struct osc_mod_state {
  float amp;                 // at the end of the block
  float last_amp;            // at the start of the block
  float pan;                 // 0 left .. 1 right
  float last_pan;            // not reset
  float duty;
  float last_duty;
  float logfreq;             // log2(frequency / 440)
  float last_logfreq;        // not reset
  float filter_logfreq;
  float last_filter_logfreq; // NaN: none yet
  float resonance;
  float feedback;
  float dist_drive;          // linear
  float dist_mix;            // 0..1
  uint16_t state;            // renderer state word (PCM play mode)
  uint16_t saved_mode;       // not reset
  uint32_t loop_start;       // not reset
  uint32_t loop_end;         // not reset
  uint16_t start_offset;     // PCM start offset within the block
};

// One preallocated oscillator record: state, modulated values and room for
// the largest breakpoint arrays, so growth never allocates.
struct osc_record {
  osc_state state;
  osc_mod_state mod;
  uint32_t eg_times[MAX_BREAKPOINT_SETS][MAX_BREAKPOINTS];
  float eg_values[MAX_BREAKPOINT_SETS][MAX_BREAKPOINTS];
};

// One queued parameter change.
struct delta {
  uint32_t data;             // the value: float or integer bits, as the code says
  uint32_t code;             // parameter code
  int32_t time;              // due time in engine ms
  uint16_t osc;              // oscillator, or the bus for bus-level codes
  delta* next;
};

// A time-ordered list of deltas. The tail makes an append at the latest time O(1).
struct delta_list {
  delta* head;
  delta* tail;
};

struct delay_line;     // delay effects (dsp.h)
struct reverb_state;
struct biquad_coefs;

// Per-bus record: EQ, effect parameters and state, distortion.
// NOTE: effect state (delay lines, LFO block, reverb) is made off the audio
// thread: where a positive level is queued (the bus part of event_to_deltas,
// on the producing thread), or, for a level the audio thread met first, at
// the next uvo_service; never while a level is applied; freed at stop.
struct bus_state {
  int32_t eq_gain[3];              // S8.23: low, mid, high
  const biquad_coefs* eq_coefs;    // low, mid and high coefficient sets (shared by all buses)
  int32_t eq_state[2][3][4];       // per channel, per band: x1, x2, y1, y2
  int32_t reverb_level;            // S8.23
  float reverb_liveness;
  float reverb_damping;
  float reverb_xover;              // Hz
  reverb_state* reverb;            // made when the level first becomes positive
  int32_t chorus_level;            // S8.23
  uint16_t chorus_max_delay;       // samples, at most 512
  float chorus_lfo_freq;           // Hz
  float chorus_depth;
  delay_line* chorus_lines[2];
  int32_t* chorus_lfo;             // 64 samples: the chorus oscillator's output
  int32_t echo_level;              // S8.23
  uint32_t echo_delay;             // samples
  uint32_t echo_max_delay;         // samples, a power of two
  int32_t echo_feedback;           // S8.23
  int32_t echo_filter;             // S8.23
  delay_line* echo_lines[2];
  uint8_t dist_flags;              // DIST_* bits
  float dist_drive;                // 0..16
  uint8_t dist_bits;
  uint16_t dist_rate;
  float dist_mix;                  // 0..1
  int32_t dist_held[2];            // crusher state per channel
  int32_t dist_integrator[2];
  uint16_t dist_counter[2];
  uint8_t effects_wanted;          // UVO_FEATURE_* bits of effect state to allocate off the audio thread
  uint8_t effects_failed;          // UVO_FEATURE_* bits whose last allocation failed
  uint32_t echo_alloc_len;         // samples: the echo lines' length when they are made
};

// The engine's one global state: the configuration in force, then the
// run-time fields, then the tables beside it.
struct engine_state {
  uvo_config config;
  bool running;
  std::atomic<bool> audio_running;   // keep-alive thread of the audio glue
  float* volume;                     // per bus; 1.0 at start
  float pitch_bend;                  // modulation input 6
  uint16_t queue_len;                // main-queue inserts minus applications
  delta_list queue;                  // the main parameter-change queue
  uint16_t latency_ms;               // added to events given without ticks
  float tempo;                       // beats per minute
  std::atomic<uint32_t> blocks;      // block counter
  uint32_t sample_clock;             // blocks x 64
  float seconds;                     // sample clock / 44100
  uint8_t debug_level;               // non-zero: the next block prints its render line
  uint16_t max_bus_in_use;           // only grows
  uint8_t transfer_mode;             // 3: capturing the output into a sample
  bool clock_reset_pending;
  bus_state* buses;
  int32_t* bus_gain;                 // S8.23 per bus, made each block
  int32_t render_smoothed_us;        // overload monitor
  uint32_t render_threshold_us;
  uint32_t overload_hold_blocks;
  uint32_t overload_count;
  float ext_inputs[3];               // external modulation inputs of this block

  uint32_t num_entries;              // max_oscs + max_buses
  osc_state** oscs;                  // null: the oscillator does not exist
  osc_mod_state** mods;
  osc_record* records;               // preallocated storage behind both tables
  int16_t* out_blocks[2];            // output blocks, used alternately
  int last_out;                      // index of the last finished one
  int16_t* in_block;                 // audio input, 64 stereo frames
  int16_t* ext_block;                // external audio, 64 stereo frames
  int32_t* scratch;                  // per bus: a mono block of 64
  int32_t* mix;                      // per bus: 64 left then 64 right
  uint16_t* link_walk;               // stack of the modulation-link loop check
  uint32_t link_walk_size;

  // Voice maps; null until the synth layer makes them (then voice gains apply).
  uint16_t* osc_to_voice;            // per oscillator: its voice, NO_OSC when free
  float* voice_gains;                // per voice
  uint32_t num_voice_gains;
};

extern engine_state uvo_engine;

// ---------------------------------------------------------------------------
// Fixed-point helpers (fxpt.cpp, tables generated at build time)
// ---------------------------------------------------------------------------

// Hot per-sample loops get an AVX2 copy beside the baseline one, chosen at
// load time; both give the same numbers. NOTE: not in sanitizer builds, whose
// runtimes are not up yet when the choosing resolvers run.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define UVO_HOT_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define UVO_HOT_LOOP
#endif

// float -> S8.23, saturating; NaN gives 0.
inline int32_t s823(float x) {
  if (!(x == x)) return 0;
  float y = x * 8388608.0f;
  if (y >= 2147483648.0f) return INT32_MAX;
  if (y <= -2147483648.0f) return INT32_MIN;
  return (int32_t)y;
}
// float -> S8.23 limited to +-limit (a level the arithmetic downstream can carry).
inline int32_t s823_limited(float x, float limit) {
  if (!(x == x)) return 0;
  if (x > limit) x = limit;
  if (x < -limit) x = -limit;
  return (int32_t)(x * 8388608.0f);
}
inline float s823_to_float(int32_t x) { return (float)x * (1.0f / 8388608.0f); }

int32_t sin_fxpt(int32_t cycles); // S8.23 fraction of a cycle -> S8.23
int32_t cos_fxpt(int32_t cycles);

extern const int16_t fxpt_log_table[258];
extern const int16_t fxpt_exp_table[258];
extern const int16_t fxpt_qsin_table[258];
extern const int16_t sine_table[257];
extern const lut sine_lutset[];
extern const lut saw_lutset[];
extern const lut triangle_lutset[];

// The helpers the modulation step and the panner call for every oscillator
// and block, inline so their callers keep them in registers.
//
// Each table has 257 entries over the argument range 0 .. 1.0 in steps of
// 2^15 (S8.23) plus a trailing 0, and is read with one linear interpolation:
// the value at a in 0 .. 0x800000, in S8.23 (entries are 1/32768 units).
inline int32_t fxpt_interp(const int16_t* t, int32_t a) {
  int32_t i = a >> 15;
  int32_t f = (2 * a) & 0xFFFE;
  return t[i] * 256 + (((t[i + 1] - t[i]) * f) >> 8);
}

// S8.23 -> S8.23; x raised to at least 8.
inline int32_t log2_fxpt(int32_t x) {
  if (x < 8) x = 8;
  // Doubled or halved into 1.0 .. 2.0, counting the exponent e.
  int32_t e = 31 - __builtin_clz((uint32_t)x) - 23;
  x = e >= 0 ? x >> e : x << -e;
  return e * S823_ONE - fxpt_interp(fxpt_log_table, x - S823_ONE);
}

// S8.23 -> S8.23, saturating at INT32_MAX.
inline int32_t exp2_fxpt(int32_t x) {
  int32_t m = S823_ONE - fxpt_interp(fxpt_exp_table, x & 0x7FFFFF);
  int32_t shift = x >> 23;
  // m lies in 1.0 .. 2.0, so a shift left of 8 or more leaves 32 bits.
  if (shift >= 8) return INT32_MAX;
  if (shift >= 0) return m << shift;
  if (shift <= -31) return 0;
  return m >> -shift;
}

// On the float's bits.
inline float fast_sqrt(float x) {
  int32_t bits;
  memcpy(&bits, &x, 4);
  bits = (bits >> 1) + 0x1FBB4000;
  float r;
  memcpy(&r, &bits, 4);
  return r;
}

// ---------------------------------------------------------------------------
// config.cpp
// ---------------------------------------------------------------------------

// Holds the engine lock for a scope.
struct engine_lock_guard {
  engine_lock_guard() { uvo_lock(); }
  ~engine_lock_guard() { uvo_unlock(); }
  engine_lock_guard(const engine_lock_guard&) = delete;
  engine_lock_guard& operator=(const engine_lock_guard&) = delete;
};

// Does what the audio thread left for another thread (a restart); no-op there.
void run_deferred_work();

// True on the thread that is inside uvo_render_block (the audio thread).
bool uvo_in_render();
void uvo_render_enter();
void uvo_render_leave();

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
// deltas.cpp
// ---------------------------------------------------------------------------

// Parameter codes
enum : uint32_t {
  WAVE = 0, PRESET = 1, MIDI_NOTE = 2, AMP = 3, DUTY = 13, FEEDBACK = 23, FREQ = 24,
  VELOCITY = 34, PHASE = 35, PITCH_BEND = 37, PAN = 38, FILTER_FREQ = 48, RATIO = 58,
  RESONANCE = 59, PORTAMENTO = 60, CHAINED_OSC = 61, MOD_SOURCE = 62, FILTER_TYPE = 64,
  EQ_L = 65, EQ_M = 66, EQ_H = 67, ALGORITHM = 68, LATENCY = 69, TEMPO = 70, VOLUME = 71,
  DIST_CLIP_CODE = 72, DIST_FOLD_CODE = 73, DIST_CRUSH_CODE = 74, DIST_BITS = 75,
  DIST_RATE = 76, DIST_DRIVE = 77, DIST_MIX = 87, MODE = 99, ALGO_SOURCE = 100, BP = 107,
  EG_TYPE = 204, RESET_OSC = 207, FREE_OSC = 208, NOTE_SOURCE_CHANNEL = 209,
  ECHO_LEVEL = 210, ECHO_DELAY = 211, ECHO_MAX_DELAY = 212, ECHO_FEEDBACK = 213,
  ECHO_FILTER = 214, CHORUS_LEVEL = 215, CHORUS_DELAY = 216, CHORUS_LFO = 217,
  CHORUS_DEPTH = 218, REVERB_LEVEL = 219, REVERB_LIVENESS = 220, REVERB_DAMPING = 221,
  REVERB_XOVER = 222, BUS_DIST_CLIP = 223, BUS_DIST_FOLD = 224, BUS_DIST_CRUSH = 225,
  BUS_DIST_DRIVE = 226, BUS_DIST_BITS = 227, BUS_DIST_RATE = 228, BUS_DIST_MIX = 229,
  BUS = 230, SAMPLE_OFFSET = 231, FIT = 232, FIT_SEARCH = 233, NO_PARAM = 234,
};

constexpr int DELTAS_PER_BLOCK = 2048;
constexpr int MAX_DELTA_BLOCKS = 16;
constexpr int DELTA_BLOCKS_AT_START = 2;

inline float delta_float(const delta* d) { float f; memcpy(&f, &d->data, 4); return f; }
inline uint32_t float_bits(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }

// Turns one event into deltas on a queue (base oscillator and count of a voice).
void event_to_deltas(const uvo_event* e, uint32_t base, uint32_t count, delta_list* queue,
                     int32_t time);
// Inserts one change in time order (equal times keep insertion order).
void delta_queue_insert(const delta* d, delta_list* queue);
// Applies every change of the main queue that is due.
void apply_due_deltas();
void apply_delta(const delta* d);
// A note-off for one oscillator and its chain, as a velocity of 0 gives.
void osc_release_note(uint32_t osc);
// Returns every delta of the main queue to the pool.
void delta_queue_clear();
void delta_list_free(delta_list* list);
int delta_list_length(const delta_list* list);
// Pool: start and stop, the free count and the blocks in use.
bool deltas_pool_init();
void deltas_pool_free();
int deltas_free_count();
int deltas_pool_blocks();
// Tops the pool up to one spare block, off the audio thread.
void deltas_pool_prepare();
// The main-queue part of the state dump.
void deltas_dump(int max_lines);

// ---------------------------------------------------------------------------
// render.cpp
// ---------------------------------------------------------------------------

void osc_compute_mod(uint32_t osc);
int32_t osc_render(uint32_t osc, int32_t* block);
void pan_mix(int32_t* stereo, const int32_t* block, float p0, float p1, float gain);
// pan_mix's sums once its gains are made (left from L stepping by dL a frame,
// right likewise); `wide` lets it take the AVX-512 kernel where there is one.
void pan_mix_sums(int32_t* stereo, const int32_t* block, int32_t L, int32_t dL, int32_t R, int32_t dR,
                  bool wide);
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
// envelope_value at the block's start, then at its end.
void envelope_values(osc_state* o, int e, int32_t* now, int32_t* next);
// An oscillator's value as a modulation source this block (cached).
int32_t osc_mod_value(uint32_t osc);
// The value of modulation source `slot` of an oscillator (0 when none).
int32_t mod_source_input(osc_state* o, int slot);

// ---------------------------------------------------------------------------
// waves.cpp
// ---------------------------------------------------------------------------

const lut* lut_choose(float period, const lut* set);
uint32_t lut_read_linear(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1,
                         const lut* t, int32_t* peak);
uint32_t lut_read_cubic(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1,
                        const lut* t, int32_t* peak);
uint32_t lut_read_sine(int32_t* block, uint32_t phase, uint32_t inc, int32_t a0, int32_t a1,
                       const lut* t, int32_t* peak);
// Plain wave renderers: add 64 samples, return the block's peak.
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

// ---------------------------------------------------------------------------
// instruments.cpp
// ---------------------------------------------------------------------------

constexpr uint16_t NOTE_FREE = 0xFFFF;  // a free slot or pool entry (no note key is this)

// A ring of voice slots, oldest first; holds up to 32.
struct voice_fifo {
  const char* name;
  uint8_t capacity;                     // always 33
  uint8_t items[MAX_VOICES_PER_INSTRUMENT + 1];
  uint8_t head;                         // next write
  uint8_t tail;                         // next read
};

// One synth: its voices and the bookkeeping of which note each one plays.
// Every slot 0..num_voices-1 is in exactly one fifo; it is in "active"
// exactly when its note is not NOTE_FREE.
struct synth_record {
  voice_fifo released;                  // free slots, oldest release first
  voice_fifo active;                    // sounding slots, oldest note-on first
  uint8_t num_voices;                   // 1..32
  uint8_t oscs;                         // oscillators per voice
  uint8_t id;                           // the number it was made with
  uint16_t bus;
  uint16_t patch;                       // 65535: none recorded
  int16_t bank;                         // MIDI bank, -1 at creation
  uint32_t flags;                       // SYNTH_FLAGS_*
  float level;
  uint16_t uvo_voice[MAX_VOICES_PER_INSTRUMENT];       // engine voice of each slot
  uint16_t note_per_voice[MAX_VOICES_PER_INSTRUMENT];  // note key per slot
  uint16_t forgotten[16];               // note keys whose extra note-offs are outstanding
  int16_t forgotten_count[16];
  uint16_t noteon_delay_ms;
  uint8_t in_sustain;
  uint8_t pending_release[MAX_VOICES_PER_INSTRUMENT];  // note-off arrived under the pedal
  uint8_t grab_midi;
};

// Allocates every record and the voice gains (all 1.0). False when memory runs out.
bool instruments_init(uint32_t count);
void instruments_deinit();
uint32_t instruments_count();
// A name makes a failing check print its line; null keeps it quiet.
bool instrument_in_range(int number, const char* name);
bool instrument_is_defined(int number, const char* name);
// The record of a defined synth, else null (quiet).
const synth_record* instrument_record(int number);
synth_record* instrument_init(int number, int num_voices, const uint16_t* voices, uint16_t patch,
                              uint8_t oscs, uint16_t bus, uint32_t flags);
void instrument_add_new(int number, int num_voices, const uint16_t* voices, uint16_t patch,
                        uint8_t oscs, uint16_t bus, uint32_t flags);
void instrument_release(int number);
void instruments_release_all();
void instrument_change_number(int number, int to);
int instrument_get_num_voices(int number, uint16_t* out);
// The engine voice for one note event, or -1 (nothing to do).
int instrument_voice_for_event(int number, uint16_t key, bool is_note_off, uint8_t* stolen);
int instrument_all_off(int number, uint16_t* out);
int instrument_sustain(int number, bool down, uint16_t* out);
int instrument_get_bus(int number);
void instrument_set_bus(int number, uint16_t bus);
float instrument_get_level(int number);
void instrument_set_level(int number, float level);
int instrument_get_patch(int number);
int instrument_get_oscs_per_voice(int number);
int64_t instrument_get_flags(int number);
void instrument_set_flags(int number, uint32_t flags);
int instrument_get_noteon_delay(int number);
void instrument_set_noteon_delay(int number, uint16_t ms);
int instrument_grab_midi(int number);
void instrument_set_grab(int number, bool grab);
int instrument_get_bank_number(int number);
void instrument_set_bank_number(int number, int16_t bank);
void voice_set_gain(uint32_t voice, float gain);
float voice_gain(uint32_t voice);

// ---------------------------------------------------------------------------
// patches.cpp
// ---------------------------------------------------------------------------

constexpr int FIRST_MEMORY_PATCH = 1024;
constexpr int NUM_BUILTIN_PATCHES = 391;
constexpr uint16_t NO_PATCH = 65535;

// The built-in patch texts and their oscillators per voice (generated at build time).
extern const char* const builtin_patch_texts[NUM_BUILTIN_PATCHES];
extern const uint16_t builtin_patch_oscs[NUM_BUILTIN_PATCHES];

bool patches_init(uint32_t count);
void patches_forget();
// Every voice and oscillator free (sounding voices released first), every memory patch empty.
void patches_reset_all();
void patches_reset_patch(int number);
// The delta list of a memory patch, or null (with the line) out of range.
delta_list* patch_queue(int number);
void patch_update_num_oscs(int number);
// The "u" command: stores the text as a memory patch. Sets e->patch_number
// to the slot it chose, or clears it when the number is refused.
void store_patch(uvo_event* e, const char* text);
// Loads or reloads the patch of the event's synth; may clear e->synth.
void load_patch(uvo_event* e, int32_t time);
void patch_text_to_deltas(const char* text, uint32_t base, uint32_t count, delta_list* queue,
                          uint8_t synth, int32_t time, bool force);
// Every note output off and every sounding oscillator of a voice released.
void patches_release_all_voices();
void patches_debug();
// The first oscillator of a voice, NO_OSC when it has none.
uint16_t voice_base(uint32_t voice);
// Consecutive oscillators from the voice's base that belong to it.
uint32_t voice_osc_count(uint32_t voice);
int memory_patch_count();
uint16_t memory_patch_oscs(int number);

// ---------------------------------------------------------------------------
// routing.cpp
// ---------------------------------------------------------------------------

// Routes one synth-addressed event to the synth's voices.
void has_voices(uvo_event* e, delta_list* queue, int32_t time);

// ---------------------------------------------------------------------------
// export.cpp
// ---------------------------------------------------------------------------

// The settings of one oscillator of a voice that differ from a fresh one.
void osc_to_event(uint32_t base, uint32_t osc, uvo_event* e);
// The effect settings of one bus.
void bus_to_event(uvo_event* e, uint16_t bus);
// One step of a synth's export as an event; returns the next index, 0 when done.
int yield_synth_events(int synth, uvo_event* e, bool include_fx, int index);
// Maps the deltas from `first` that share its oscillator and time back to
// event fields; returns the first delta that does not.
const delta* deltas_to_event(const delta* first, uvo_event* e);
// Dump level 7: every defined synth 0..31 and the texts that rebuild it.
void synths_dump();

// The engine clock in microseconds, as the sequencer reads it: from the block
// counter, not the millisecond clock, so a tick fires at the first block that
// starts at or after it rather than up to a millisecond later.
inline uint64_t engine_clock_us() {
  return (uint64_t)uvo_blocks() * UVO_BLOCK_FRAMES * 1000000 / UVO_SAMPLE_RATE;
}

// ---------------------------------------------------------------------------
// midi.cpp, mappings.cpp, cv.cpp: the MIDI layer
// ---------------------------------------------------------------------------
// Mapping lists, triggers and note outputs change and are read under the
// engine lock; the byte stream's state has a lock of its own, taken before
// the engine lock.

constexpr uint16_t MIDI_SYSEX_MAX = 16383;  // bytes of a frame between F0 and F7

void midi_channels_reset();
void midi_channel_set_active(int channel, bool active);
bool midi_channel_active(int channel);
void midi_stream_reset();
void midi_set_clock_mode(int mode);
int midi_clock_mode();
bool midi_clock_is_sending();
void midi_clock_tick_out(uint32_t tick);
void midi_send_start();
void midi_send_stop();
void midi_out_bytes(const uint8_t* bytes, uint16_t len);
void midi_debug();
// Active when the synth exists or has mappings, else not.
void midi_channel_update(int synth);

struct midi_mapping {
  midi_mapping* next;
  int32_t chan, type, code, log;
  float min, max, offs;
  char msg[];  // NUL-terminated template
};

bool midi_mappings_init();
void midi_mappings_free_all();
void midi_mapping_set(int synth, int type, int code, int log, float min, float max, float offs,
                      const char* templ, size_t len);
void midi_mapping_delete(int synth, int type, int code);
void midi_mappings_delete_all(int synth, int type);
midi_mapping** midi_mapping_find(int synth, int type, int code);
bool midi_mapping_has_any(int synth);
bool midi_mapping_export(int synth, int type, int code, char* text, size_t capacity);
void midi_mappings_dispatch(uint8_t status, int channel, const uint8_t* data, int n, int32_t time,
                            const uvo_event* e, delta_list* queue);
void midi_mappings_dispatch_bytes(const uint8_t* bytes, int n, int32_t time);
// Expands a template into `out` (256 bytes); returns the length written.
size_t substitute_midi(char* out, const char* templ, int channel, int code, float value);
void midi_mapping_debug();
void uvo_default_cc_hook(uint8_t* bytes, uint16_t len, uint8_t is_sysex);
// A float truncated to int, 0 for NaN and values outside int's range.
inline int midi_trunc(float x) { return x > -2147483520.0f && x < 2147483520.0f ? (int)x : 0; }

void cv_trigger_set(int cv, float thresh, float reset, int pitch, float scale, float offs,
                    const char* msg, size_t len);
void cv_triggers_remove(int cv);
void cv_triggers_clear();
void cv_triggers_free_all();
void cv_trigger_debug();
// Once per block on the audio thread, on the inputs read for this block.
void cv_triggers_check();
void note_output(int synth, int mode, const float* p, int n);
bool note_output_event(const uvo_event* e);
void note_output_all_off(int synth);
int note_output_mode(int synth);
void note_output_all_synths_off();
void note_output_free_all();
bool note_output_export(int synth, char* text, size_t capacity);
void cv_out(uint8_t channel, float value);
void set_cv_from_osc(int channel, int osc);
void cv_from_osc_reset();
