// The parameter-change queue: parameter codes, the pool of deltas and the
// turning of events into deltas (deltas.cpp).
#pragma once

#include <cstdint>
#include <cstring>

#include "engine_state.h"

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
