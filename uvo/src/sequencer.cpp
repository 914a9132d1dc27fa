// The sequencer: slot table, active list, clock check and tick walk.
//
// Times are kept in 1/65536 microsecond (fx) so that a period such as
// 10416.67 us at 120 BPM adds up exactly over a long run.
#include "sequencer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "event.h"
#include "message.h"
#include "uvo.h"
#include "parse.h"

namespace {

struct seq_slot {
  char* text;      // owned message, null when the slot is empty
  char* spent;     // a fired one-shot's text, freed when the slot is filled again
  uint32_t tick;
  uint32_t period;
  uint32_t tag;
  int32_t next;    // next slot of the active list, -1 at the end
};

// The flags and the clock are atomics: the clock check, a tempo change and
// MIDI clock pulses may come from different threads.
struct sequencer {
  seq_slot* slots = nullptr;    // `count` tagged slots, then the one-shot ring
  uint32_t count = 0;           // tagged slots (max_sequences)
  int32_t head = -1;            // first slot of the active list, -1 when empty
  uint32_t ring = 0;            // next one-shot slot, 0..255
  std::atomic<bool> running{false};
  std::atomic<bool> external{false};  // following MIDI clock
  std::atomic<bool> firing{false};    // a tick is firing: no nested check
  std::atomic<uint32_t> tick_count{0};
  std::atomic<uint32_t> period_us{0}; // the period rounded down, for reports
  std::atomic<uint64_t> period_fx{0};
  std::atomic<uint64_t> next_fx{0};   // next tick time
  uvo_sequencer_midi_out midi = {};
  void (*hook)(uint32_t tick) = nullptr;
};

sequencer SEQ;
// The message being fired. Static, so a restart that a fired message runs
// (it frees and makes the slot table anew) cannot free the text being parsed.
char fire_text[UVO_MAX_MESSAGE_LEN + 1];
std::atomic_flag seq_checking = ATOMIC_FLAG_INIT;  // one thread runs the clock check

constexpr uint64_t FX_PER_US = 65536;

// The slot table is guarded by the engine lock (recursive: the audio thread
// holds it across a block, a producer across an event).
void seq_lock() { uvo_lock(); }
void seq_unlock() { uvo_unlock(); }

uint32_t total_slots() { return SEQ.count + ONESHOT_SLOTS; }

void unlink_locked(int32_t idx) {
  int32_t* link = &SEQ.head;
  for (uint32_t steps = 0; *link >= 0 && steps < total_slots(); steps++) {
    if (*link == idx) {
      *link = SEQ.slots[idx].next;
      break;
    }
    link = &SEQ.slots[*link].next;
  }
  SEQ.slots[idx].next = -1;
}

// Links before the first slot with a larger tag, so equal tags keep their order.
void link_locked(int32_t idx) {
  uint32_t tag = SEQ.slots[idx].tag;
  int32_t* link = &SEQ.head;
  for (uint32_t steps = 0; *link >= 0 && steps < total_slots(); steps++) {
    if (SEQ.slots[*link].tag > tag) break;
    link = &SEQ.slots[*link].next;
  }
  SEQ.slots[idx].next = *link;
  *link = idx;
}

void empty_slot_locked(int32_t idx) {
  seq_slot& s = SEQ.slots[idx];
  if (s.text) unlink_locked(idx);
  free(s.text);
  free(s.spent);
  s.text = s.spent = nullptr;
  s.tick = s.period = 0;
}

// Under the lock: whether slot idx fires at tick `count`; if so its text is in
// fire_text, and a one-shot has given up its slot.
bool take_due_locked(int32_t idx, uint32_t count) {
  seq_slot& s = SEQ.slots[idx];
  if (!s.text) return false;
  bool due = s.period > 0 ? count % s.period == s.tick : count >= s.tick;
  if (!due) return false;
  strcpy(fire_text, s.text);
  if (s.period == 0) {
    unlink_locked(idx);
    s.spent = s.text;  // spent was null: filling a slot frees it
    s.text = nullptr;
    s.tick = 0;
  }
  return true;
}

}  // namespace

bool sequencer_init(uint32_t count) {
  sequencer_deinit();
  seq_slot* slots = (seq_slot*)calloc(count + ONESHOT_SLOTS, sizeof(seq_slot));
  if (!slots) return false;
  for (uint32_t i = 0; i < count + ONESHOT_SLOTS; i++) slots[i].next = -1;
  seq_lock();
  SEQ.slots = slots;
  SEQ.count = count;
  SEQ.head = -1;
  SEQ.ring = 0;
  SEQ.running = true;
  SEQ.external = false;
  SEQ.firing = false;
  SEQ.tick_count = 0;
  seq_unlock();
  return true;
}

void sequencer_deinit(void) {
  seq_lock();
  if (SEQ.slots) {
    for (uint32_t i = 0; i < total_slots(); i++) {
      free(SEQ.slots[i].text);
      free(SEQ.slots[i].spent);
    }
  }
  free(SEQ.slots);
  SEQ.slots = nullptr;
  SEQ.count = 0;
  SEQ.head = -1;
  seq_unlock();
}

bool sequencer_add(uint32_t tick, uint32_t period, uint32_t tag, bool tagged, char* text) {
  if (!SEQ.slots || strlen(text) > UVO_MAX_MESSAGE_LEN) {
    free(text);
    return false;
  }
  if (tagged && tag >= SEQ.count) {
    wire_report("sequencer tag %u (with tick %u, period %u) is greater than or eq max_sequences %i\n",
                tag, tick, period, (int)SEQ.count);
    free(text);
    return false;
  }
  if (tick == 0 && period == 0) {
    if (tagged) sequencer_clear_tag(tag);
    free(text);
    return false;
  }
  if (period == 0 && SEQ.tick_count >= tick) {
    play_message(text);
    free(text);
    return true;
  }
  seq_lock();
  int32_t idx = -1;
  if (tagged) {
    for (uint32_t i = 0; i < SEQ.count && idx < 0; i++)
      if (!SEQ.slots[i].text) idx = (int32_t)i;
    if (idx < 0) {
      seq_unlock();
      wire_report("sequencer full (%i events), dropping tag %u\n", (int)SEQ.count, tag);
      free(text);
      return false;
    }
  } else {
    idx = (int32_t)(SEQ.count + SEQ.ring);
    SEQ.ring = (SEQ.ring + 1) % ONESHOT_SLOTS;
    tag = (uint32_t)idx;
  }
  empty_slot_locked(idx);
  seq_slot& s = SEQ.slots[idx];
  s.text = text;
  s.tick = tick;
  s.period = period;
  s.tag = tag;
  link_locked(idx);
  seq_unlock();
  return true;
}

void sequencer_clear_tag(uint32_t tag) {
  if (!SEQ.slots) return;
  if (tag >= SEQ.count) {
    wire_report("sequencer clear tag %u is greater than or eq max_sequences %i\n", tag,
                (int)SEQ.count);
    return;
  }
  seq_lock();
  for (uint32_t i = 0; i < SEQ.count; i++)
    if (SEQ.slots[i].text && SEQ.slots[i].tag == tag) empty_slot_locked((int32_t)i);
  seq_unlock();
}

void sequencer_clear_all(void) {
  if (!SEQ.slots) return;
  seq_lock();
  for (uint32_t i = 0; i < total_slots(); i++) {
    empty_slot_locked((int32_t)i);
    SEQ.slots[i].next = -1;
  }
  SEQ.head = -1;
  seq_unlock();
}

void sequencer_recompute_tick_at(float tempo, uint64_t now_us) {
  // The tempo change refuses 0 and below; should one get here the period stays.
  if (tempo > 0) {
    double us = 60000000.0 / ((double)UVO_SEQUENCER_PPQ * tempo);
    if (us < 50) us = 50;
    if (us > 4.0e9) us = 4.0e9;
    SEQ.period_us = (uint32_t)us;
    SEQ.period_fx = (uint64_t)(us * FX_PER_US + 0.5);
  }
  SEQ.next_fx = now_us * FX_PER_US + SEQ.period_fx;
}

void sequencer_check_tick_at(uint64_t now_us) {
  if (!SEQ.slots || SEQ.external || SEQ.firing) return;
  if (!SEQ.running && !SEQ.midi.clock) return;
  if (seq_checking.test_and_set(std::memory_order_acquire)) return;
  uint64_t now = now_us * FX_PER_US;
  // After a stall of more than a second: resume from now, no burst of missed ticks.
  if (now > SEQ.next_fx + 1000000 * FX_PER_US) SEQ.next_fx = now;
  while (now >= SEQ.next_fx) {
    if (SEQ.running)
      sequencer_tick();
    else if (SEQ.midi.clock)
      SEQ.midi.clock(SEQ.tick_count);
    SEQ.next_fx += SEQ.period_fx;
  }
  seq_checking.clear(std::memory_order_release);
}

void sequencer_tick(void) {
  uint32_t count = ++SEQ.tick_count;
  if (SEQ.midi.clock) SEQ.midi.clock(count);
  bool was_firing = SEQ.firing;
  SEQ.firing = true;
  seq_lock();
  int32_t idx = SEQ.slots ? SEQ.head : -1;
  seq_unlock();
  for (uint32_t steps = 0; idx >= 0 && steps < total_slots(); steps++) {
    seq_lock();
    if (!SEQ.slots) {
      seq_unlock();
      break;
    }
    int32_t next = SEQ.slots[idx].next;
    bool fire = take_due_locked(idx, count);
    seq_unlock();
    if (fire) play_message(fire_text);
    idx = next;
  }
  SEQ.firing = was_firing;
  if (SEQ.hook) SEQ.hook(count);
}

void sequencer_start_at(uint64_t now_us) {
  if (SEQ.external) SEQ.tick_count = 0;
  SEQ.running = true;
  SEQ.next_fx = now_us * FX_PER_US;
  if (SEQ.midi.start) SEQ.midi.start();
}

void sequencer_stop(void) {
  SEQ.running = false;
  if (SEQ.midi.stop) SEQ.midi.stop();
}

void sequencer_external_tick(void) {
  SEQ.external = true;
  if (SEQ.running) {
    sequencer_tick();
    sequencer_tick();
  }
}

void sequencer_internal_clock_at(uint64_t now_us) {
  SEQ.external = false;
  SEQ.running = true;
  SEQ.next_fx = now_us * FX_PER_US;
}

void sequencer_set_midi_out(const uvo_sequencer_midi_out* out) {
  SEQ.midi = out ? *out : uvo_sequencer_midi_out{};
}

void sequencer_set_hook(void (*hook)(uint32_t tick)) { SEQ.hook = hook; }

uint32_t sequencer_active_count(void) {
  uint32_t n = 0;
  seq_lock();
  for (int32_t i = SEQ.slots ? SEQ.head : -1; i >= 0 && n < total_slots(); i = SEQ.slots[i].next)
    n++;
  seq_unlock();
  return n;
}

void sequencer_dump(void) {
  seq_lock();
  wire_report("sequencer: max_sequences %i active %i\n", (int)SEQ.count,
              (int)sequencer_active_count());
  uint32_t steps = 0;
  for (int32_t i = SEQ.slots ? SEQ.head : -1; i >= 0 && steps < total_slots();
       i = SEQ.slots[i].next, steps++) {
    const seq_slot& s = SEQ.slots[i];
    if (!s.text) continue;
    wire_report("sequence slot %i tag %u%s tick %u period %u wire \"%s\"\n", (int)i, s.tag,
                (uint32_t)i >= SEQ.count ? " (anon)" : "", s.tick, s.period, s.text);
  }
  seq_unlock();
}

uint32_t sequencer_tick_count(void) { return SEQ.tick_count; }
void sequencer_reset_tick_count(void) { SEQ.tick_count = 0; }
uint32_t sequencer_period_us(void) { return SEQ.period_us; }
bool sequencer_is_running(void) { return SEQ.running; }
