// Compiled programs inside the synthesizer: four oscillator slots that render
// wave 21 (CUSTOM) and one effect slot that processes one bus in place.
//
// Plain C++: the compiler is reached through cc.h / cc_vm.h, the synthesizer
// through uvo.h (its custom-oscillator table and bus_hook). Binding and
// stopping run on one control thread (the Python main thread); the callbacks
// run on the audio thread. Publishing is lock-free: a slot's fields are
// written first and its flag set last; stopping clears the flag, then waits
// until no run is in flight before the image may be freed.
#pragma once

#include <cstdint>

#include "uvo.h"

constexpr int CC_SLOTS = 4;
constexpr int CC_PARAM_WORDS = 32;
constexpr int CC_STATE_WORDS = 8;
constexpr int CC_P_STATE = 24;
// Steps all oscillator and effect runs of one block share, so that the audio
// thread finishes every block: at the interpreter's slowest steps they take
// under half of the block's 1451 us (cc_osc_bench, osc_budget), leaving the
// rest to the built-in oscillators and effects. The run that goes past it
// fails as a runaway and stops its slot; later runs in that block are skipped.
constexpr uint64_t CC_BLOCK_BUDGET = 500000;

// One oscillator's voice, shared by every slot.
struct cc_voice {
  uint32_t phase;   // fraction of a cycle
  uint32_t time;    // samples since the note-on
  uint8_t note_on;  // 1 in the first block after a note-on
  int32_t state[CC_STATE_WORDS];
};

enum cc_bind_status {
  CC_BIND_OK = 0,
  CC_BIND_NOMEM = 1,  // "no memory for oscillator state"
  CC_BIND_TAKEN = 2,  // "UVO's custom oscillator is taken"
};

struct cc_slot_stats {
  bool active;
  uint32_t runs;
  const char* error;  // a static run error text, or null
};

// Oscillator slots. `entry` is the guest address of the function.
void cc_osc_slot_stop(int slot);
int cc_osc_slot_bind(int slot, uint8_t* image, uint32_t image_size, uint32_t entry);
cc_slot_stats cc_osc_slot_stats(int slot);

// The effect slot. bind installs the hook into the running engine, and every
// start installs it again: an effect bound while the engine is stopped, or
// before a restart, runs from the start's first block.
void cc_effect_stop();
void cc_effect_bind(uint16_t bus, uint8_t* image, uint32_t image_size, uint32_t entry);
// enabled is true only while the hook really runs in a started engine.
cc_slot_stats cc_effect_stats();

// Stops every slot and the effect that run `image`; afterwards nothing on the
// audio thread touches it.
void cc_slots_release_image(const uint8_t* image);

// The voice states (null before the first binding) and their count.
cc_voice* cc_voices(uint32_t* count);

// The parameter block an oscillator's run sees, filled from the engine's view.
// Exposed so that tests (and Program.call users) can build the same block.
void cc_fill_params(int32_t* params, uint16_t osc, int slot, const uvo_custom_view& view,
                    const cc_voice& voice);

// The table registered with the engine and the bus hook, for tests.
const uvo_custom_osc* cc_osc_table();
void cc_effect_hook(uint16_t bus, int32_t* buffer, uint16_t frames);
