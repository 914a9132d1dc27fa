// The synth layer: synth records and their voices, patches, the routing of
// synth-addressed events and the export of a synth as messages. One section
// per source file.
#pragma once

#include <cstdint>

#include "engine_state.h"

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
