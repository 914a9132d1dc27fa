// The engine's records, its one global state and the lock that guards it.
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
#include <cstddef>
#include <cstdint>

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
// (the cycle's wrap), which the cubic reader's wide kernel reads; the saws
// hold the cycle twice before those two, for its pulse's second edge.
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
  int32_t eg_held[MAX_BREAKPOINT_SETS];  // S8.23: last envelope value while the note sounded
  int32_t filter[8];                     // filter state words
  int32_t hist[2];                       // noise history; FM operator feedback history
  int32_t phaser_fb;                     // phaser feedback
  int32_t dist_held;                     // distortion: crusher held value
  int32_t dist_integrator;               // distortion: crusher integrator
  uint16_t dist_counter;                 // distortion: crusher hold counter
  uint8_t ks_buffer;                     // Karplus-Strong: the buffer this string plays
  uint16_t partial_count;                // partials waves: oscillators after this one that sound
  pcm_stretch_state pcm;                 // PCM waves
};

// One oscillator. Defaults follow the oscillator record table; `render`
// holds the renderers' state. The fields the oscillator walk and the hold
// test read of every oscillator, and of each one in a chain, come first: a
// record starts a cache line, so they cost one line, not five.
struct osc_state {
  uint16_t osc;                      // own number
  uint16_t bus;                      // output bus
  uint16_t wave;                     // 0..22
  uint16_t chained;                  // NO_OSC: none
  uint16_t mod_source[NUM_MOD_SOURCES];
  uint8_t status;                    // SYNTH_OFF, SYNTH_AUDIBLE, SYNTH_INAUDIBLE
  uint8_t role;                      // SYNTH_IS_*
  uint8_t filtype;                   // FILTER_NONE .. FILTER_PHASER
  uint8_t dist_flags;                // DIST_* bits
  uint8_t auto_off;                  // the auto-off rule may stop this oscillator
  // Flags of the kept values below, here to fill the words.
  bool dot_few;
  bool amp_sum_made;
  bool inc_made;
  uint32_t render_stamp;             // sample clock of the last render
  int32_t note_on_clock;             // -1 while no note is held
  int32_t note_off_clock;            // -1 while a note is held
  uint16_t mode;                     // PCM play mode
  int16_t preset;                    // NO_PRESET: none
  uint8_t note_source_channel;       // 255: none
  bool pan_made;
  uint8_t eg_type[MAX_BREAKPOINT_SETS];
  float midi_note;                   // NaN: none
  float velocity;                    // above 0 while a note is on
  float amp_coefs[NUM_COMBO_COEFS];
  // From here to the renderers' state: what a held note's block of plain
  // waves reads (its modulation step, renderer, filter and panner), in seven
  // lines with the fields before: the records outnumber the first-level cache.
  // The amplitude product's whole sum at the block's end and the bits it was
  // made from: coefficients 0..3, 3..6 and 6..9, and the inputs of the same
  // places where their coefficient is not 0 (all zero: a true entry). A held
  // step's key (step_still) holds more: the inputs the control sums read too,
  // and the portamento in input 0's place.
  uint32_t amp_sum_key[24];
  float amp_sum;
  // The modulated values from `amp` to `feedback` as the last modulation step
  // left them; step_still: that step changed none of them, and its key above
  // covers every input, so the next step with that key and these values
  // would write them again.
  float step_mod[12];
  bool step_still;
  // The inputs the control sums read (a bit each), made where their
  // coefficients are written; the inputs the kept key holds (all where the
  // amplitude's key was kept last).
  uint16_t dot_read;
  uint16_t key_read;
  // The last sum the amplitude's exponential was taken of, and its value.
  uint32_t amp_sum_bits;
  float amp_sum_value;
  float portamento_alpha;            // log-frequency smoothing per block; 0: none
  float resonance;
  float feedback;
  uint8_t eg_count[MAX_BREAKPOINT_SETS];   // breakpoints addressable: 8, 16 or 24
  // Each envelope's shape as its breakpoints give it, made where they are
  // written (envelope_shape_written): none in use, or the time from the
  // note-on at which the sustain starts (INT64_MIN: at once, there being no
  // attack/decay segment) and its level. A held note's block reads these,
  // not the breakpoints.
  struct {
    int64_t sustain_from;
    int32_t sustain_level;
    bool unused;
  } eg_shape[MAX_BREAKPOINT_SETS];
  // The filter's coefficients last made and the type and the bits of the
  // cut-off and resonance they were made for (type 0, no filter: none made).
  struct {
    uint8_t filtype;
    uint32_t logfreq, resonance;
    int32_t words[5];
  } filter_made;
  const lut* wave_table;             // chosen at the first render of a note
  uint32_t phase_acc;                // running phase: 31-bit fraction of a cycle
  uint32_t mod_stamp;                // sample clock of the cached modulation value
  int32_t mod_value;                 // S8.23
  // The phase increments last made (per sample, per block) and the
  // log-frequency's bits they were made from.
  uint32_t inc_logfreq;
  uint32_t inc_per_sample, inc_per_block;
  // The panner's gains and steps last made and the bits of the pans and gain they were made from.
  uint32_t pan_key[3];
  int32_t pan_gains[4];
  osc_render_state render;
  // The rest such a block leaves alone: read as a note starts or a setting
  // changes, or each block only by FM, distortion, PCM, a walk over the
  // breakpoints, or a modulation step not left out (the control sums'
  // columns).
  uint32_t* eg_times[MAX_BREAKPOINT_SETS]; // samples; BP_UNSET_TIME: unused
  float* eg_values[MAX_BREAKPOINT_SETS];   // NaN: unset
  // The columns the four control sums read, copied where their coefficients
  // are written (osc_control_coefs_written): those with a coefficient other
  // than +-0, one set a lane, and the inputs they read, padded with zeros that
  // read input 0; none kept (all ten read) past four.
  uint8_t dot_inputs[4];
  float dot_columns[4][4];
  // Each envelope's value where the walk over its attack and decay last
  // ended, the time from the note-on and the type it was made for: the next
  // block starts there. Cleared where the breakpoints are written.
  struct {
    int64_t t;
    int32_t value;
    uint8_t type;
    bool made;
  } eg_walked[MAX_BREAKPOINT_SETS];
  // The amplitude product's terms before the envelopes and the bits of the
  // coefficients and inputs they were made from (all zero: a true entry).
  uint32_t amp_head_key[5];
  float amp_head;
  float lfr_coefs[NUM_COMBO_COEFS];  // log-frequency
  float flf_coefs[NUM_COMBO_COEFS];  // filter log-frequency
  float dut_coefs[NUM_COMBO_COEFS];  // duty
  float pan_coefs[NUM_COMBO_COEFS];
  float phase;                       // 0..1 applied at note-on; NaN keeps the running phase
  uint16_t sample_offset;
  float fit;
  uint16_t fit_search;
  float logratio;                    // FM operator: log2 of the frequency ratio; NaN: none
  uint8_t dist_bits;
  uint16_t dist_rate;
  float dsd_coefs[NUM_COMBO_COEFS];  // distortion drive (log2 domain)
  float dsm_coefs[NUM_COMBO_COEFS];  // distortion mix
  uint8_t algo;                      // FM algorithm 1..32
  int16_t algo_source[UVO_FM_OPERATORS];
};
static_assert(offsetof(osc_state, render) + offsetof(osc_render_state, hist) <= 7 * 64,
              "a held note's block of plain waves reads the record's first seven lines");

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
struct alignas(64) osc_record {
  osc_state state;
  // On a line of its own: a block reads all of it but the PCM loop's words
  // at its end, one line, not the two it straddled after the state.
  alignas(64) osc_mod_state mod;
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
  bool controls_finite;              // the bend and external inputs 0 and 1 are finite (osc_controls_written)

  uint32_t num_entries;              // max_oscs + max_buses
  osc_state** oscs;                  // null: the oscillator does not exist
  osc_mod_state** mods;
  osc_record* records;               // preallocated storage behind both tables, line-aligned
  void* records_block;               // the allocation they sit in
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
