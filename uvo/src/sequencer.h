// The sequencer: stored wire messages played at musical times.
//
// Ticks run at 48 per quarter note from the tempo (or twice per incoming MIDI
// clock pulse). Tagged slots hold periodic or one-shot messages by tag; 256
// further slots are a ring of untagged one-shots. The active list links the
// non-empty slots in ascending tag order. At the start of every block the
// audio thread checks the clock and fires what is due through play_message.
//
// The slot table and list are guarded by the engine lock. The tick walk
// takes it per entry and fires from a copy made under it, so a slot that is
// cleared or refilled meanwhile is never fired from freed text; a fired
// one-shot's text is freed later by the thread that refills the slot, so
// firing allocates and frees nothing.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t UVO_SEQUENCER_PPQ = 48;  // ticks per quarter note
constexpr uint32_t ONESHOT_SLOTS = 256;

// What the MIDI layer plugs in while it sends clock.
struct uvo_sequencer_midi_out {
  void (*clock)(uint32_t tick);  // every tick; the layer sends 0xF8 on every other one
  void (*start)(void);
  void (*stop)(void);
};

// Allocates `count` tagged slots and the one-shot ring; running, own clock.
// False when memory runs out (the sequencer then stays without slots).
bool sequencer_init(uint32_t count);
// Frees every slot and text.
void sequencer_deinit(void);

// Stores a message; the sequencer owns `text` from then on (malloc'd).
// True when stored or played at once.
bool sequencer_add(uint32_t tick, uint32_t period, uint32_t tag, bool tagged, char* text);
// Removes every tagged slot with that tag.
void sequencer_clear_tag(uint32_t tag);
// Empties every slot and the active list.
void sequencer_clear_all(void);

// Tick period from `tempo` (beats per minute, above 0); the next tick one
// period after `now_us`. The period keeps its fraction of a microsecond, so
// ticks do not drift from the tempo.
void sequencer_recompute_tick_at(float tempo, uint64_t now_us);
// The per-block step at time `now_us` (microseconds of the engine clock).
void sequencer_check_tick_at(uint64_t now_us);
// Advances one tick and fires what is due.
void sequencer_tick(void);

void sequencer_start_at(uint64_t now_us);
void sequencer_stop(void);
// One incoming MIDI clock pulse (24 per quarter note).
void sequencer_external_tick(void);
// Back to the own clock, running, from `now_us`.
void sequencer_internal_clock_at(uint64_t now_us);
// Installs (or with null removes) the MIDI clock output.
void sequencer_set_midi_out(const uvo_sequencer_midi_out* out);
// Called with the tick count after every tick; null removes it.
void sequencer_set_hook(void (*hook)(uint32_t tick));

// The slot dump on the diagnostic channel.
void sequencer_dump(void);
uint32_t sequencer_tick_count(void);
// Zeroes the tick count (the clock reset).
void sequencer_reset_tick_count(void);
uint32_t sequencer_period_us(void);
bool sequencer_is_running(void);
// Non-empty slots in the active list.
uint32_t sequencer_active_count(void);
