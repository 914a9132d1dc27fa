// uvo_event: the record one wire message fills, and its unset values.
//
// Every field has an unset value (NaN for floats, all ones for unsigned
// fields, 0x7FFF for the signed preset and operator fields); only set fields
// act. The parser fills events, add_event turns them into parameter changes,
// the serializer writes them back as text. Fields are in their fixed order.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

// ---------------------------------------------------------------------------
// Limits and flag values
// ---------------------------------------------------------------------------

constexpr int NUM_COMBO_COEFS = 10;            // coefficients per control set
constexpr int MAX_BREAKPOINTS = 24;            // breakpoints per envelope
constexpr int MAX_PARAM_LEN = 256;             // breakpoint list work buffer, bytes
constexpr int MAX_VOICES_PER_INSTRUMENT = 32;  // voices per synth
constexpr int UVO_MOD_SOURCES = 2;             // modulation sources per oscillator
constexpr int UVO_FM_OPERATORS = 6;            // FM operators per algorithm oscillator
constexpr size_t UVO_MAX_MESSAGE_LEN = 65535;  // positions inside one text are 16-bit

// Control coefficient order inside every ten-coefficient set.
enum uvo_coef {
  COEF_CONST, COEF_NOTE, COEF_VEL, COEF_EG0, COEF_EG1,
  COEF_MOD, COEF_BEND, COEF_EXT0, COEF_EXT1, COEF_MOD1,
};

// reset_osc values from here up are flags, below them an oscillator number.
constexpr uint32_t RESET_SEQUENCER = 4096;
constexpr uint32_t RESET_ALL_OSCS = 8192;
constexpr uint32_t RESET_TIMEBASE = 16384;
constexpr uint32_t RESET_UVO = 32768;
constexpr uint32_t RESET_EVENTS = 65536;
constexpr uint32_t RESET_ALL_NOTES = 131072;
constexpr uint32_t RESET_SYNTHS = 262144;
constexpr uint32_t RESET_PATCH = 524288;
constexpr uint32_t RESET_QUEUE = 1048576;

// synth_flags bits.
constexpr uint32_t SYNTH_FLAGS_NOTES_VIA_MIDI = 1;
constexpr uint32_t SYNTH_FLAGS_IGNORE_NOTE_OFFS = 2;
constexpr uint32_t SYNTH_FLAGS_NEGATE_PEDAL = 4;
constexpr uint32_t SYNTH_FLAGS_NO_NOTE_WARNINGS = 8;

// Note output modes (the iG sub-command).
constexpr int NOTE_OUTPUT_OFF = 0;
constexpr int NOTE_OUTPUT_CV_GATE = 1;
constexpr int NOTE_OUTPUT_MIDI_OUT = 2;

// ---------------------------------------------------------------------------
// Unset values
// ---------------------------------------------------------------------------

constexpr uint8_t UVO_UNSET_U8 = 0xFF;
constexpr uint16_t UVO_UNSET_U16 = 0xFFFF;
constexpr uint32_t UVO_UNSET_U32 = 0xFFFFFFFFu;
constexpr int16_t UVO_UNSET_I16 = 0x7FFF;
constexpr float UVO_UNSET_F = std::numeric_limits<float>::quiet_NaN();

inline bool uvo_is_set(float v) { return !std::isnan(v); }
inline bool uvo_is_set(uint8_t v) { return v != UVO_UNSET_U8; }
inline bool uvo_is_set(uint16_t v) { return v != UVO_UNSET_U16; }
inline bool uvo_is_set(int16_t v) { return v != UVO_UNSET_I16; }
inline bool uvo_is_set(uint32_t v) { return v != UVO_UNSET_U32; }

// ---------------------------------------------------------------------------
// The record
// ---------------------------------------------------------------------------

struct uvo_event {
  uint32_t time;             // due time, engine milliseconds; unset is "now"
  uint16_t osc;              // v: oscillator, relative to a voice when routed through a synth
  uint16_t wave;             // w: wave type
  uint16_t mode;             // ww: PCM play mode
  int16_t preset;            // p: PCM, partials or wavetable preset
  float midi_note;           // n: MIDI note, fractional allowed
  uint16_t patch_number;     // K: patch to load
  float amp_coefs[NUM_COMBO_COEFS];          // a
  float freq_coefs[NUM_COMBO_COEFS];         // f: element 0 in Hz
  float filter_freq_coefs[NUM_COMBO_COEFS];  // F: element 0 in Hz
  float duty_coefs[NUM_COMBO_COEFS];         // d
  float pan_coefs[NUM_COMBO_COEFS];          // Q
  float feedback;            // b
  float velocity;            // l: 0 note-off, above 0 note-on
  float phase;               // P: start phase 0..1
  uint16_t sample_offset;    // po
  float fit;                 // pF
  uint16_t fit_search;       // pS
  float volume;              // V: bus volume
  float pitch_bend;          // s: octaves
  float tempo;               // j: beats per minute
  uint16_t latency_ms;       // N
  float ratio;               // I: frequency ratio
  float resonance;           // R
  uint16_t portamento_ms;    // m
  uint16_t chained_osc;      // c
  uint16_t mod_source[UVO_MOD_SOURCES];  // L
  uint8_t algorithm;         // o
  uint8_t filter_type;       // G<digit>
  uint8_t dist_clip;         // GC: 1 on, 0 off
  uint8_t dist_fold;         // GF
  uint8_t dist_crush;        // GH
  uint8_t dist_bits;         // GH: crusher bit depth, at most 24
  uint16_t dist_rate;        // GH: crusher rate divider
  float dist_drive_coefs[NUM_COMBO_COEFS];  // GD
  float dist_mix_coefs[NUM_COMBO_COEFS];    // GM
  float eq[3];               // x: low, mid, high gains in dB
  uint16_t bp_is_set[2];     // 1 when A (element 0) or B (element 1) was given
  int16_t algo_source[UVO_FM_OPERATORS];   // O
  uint32_t eg0_times[MAX_BREAKPOINTS];  // A: milliseconds
  float eg0_values[MAX_BREAKPOINTS];
  uint32_t eg1_times[MAX_BREAKPOINTS];  // B: milliseconds
  float eg1_values[MAX_BREAKPOINTS];
  uint8_t eg_type[2];        // T, X
  uint8_t synth;             // i<n>
  uint32_t synth_flags;      // if
  float synth_level;         // iV
  uint16_t synth_delay_ms;   // id
  uint8_t to_synth;          // it
  uint8_t grab_midi_notes;   // im
  uint8_t pedal;             // ip
  uint16_t num_voices;       // iv: at most 32
  uint8_t oscs_per_voice;    // in
  uint32_t ticks[3];         // sequencer tick, period, tag (never set by the parser)
  uint8_t note_source_channel;  // iM
  uint32_t reset_osc;        // S: oscillator to reset, or RESET_ flags
  uint16_t bus;              // y, iy
  float echo[5];             // M: level, delay ms, max delay ms, feedback, filter
  float chorus[4];           // k: level, max delay, LFO Hz, depth
  float reverb[4];           // h: level, liveness, damping, crossover Hz
};

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

// Sets every field to its unset value.
void uvo_event_clear(uvo_event* e);
// A cleared event by value.
uvo_event uvo_event_default();
// sizeof(uvo_event), for foreign callers.
size_t uvo_event_size();

// The three classes an event can address (debug form, patch loading, routing).
bool event_has_bus_params(const uvo_event* e);
bool event_has_synth_params(const uvo_event* e);
bool event_has_osc_params(const uvo_event* e);
// True when any of the three ticks values is set (the event goes to the sequencer).
bool event_has_ticks(const uvo_event* e);
