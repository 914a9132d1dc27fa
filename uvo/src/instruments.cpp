// Synths: the table of synth records, the choice of a synth's voice for a
// note, the sustain pedal, the pool of forgotten notes and the per-voice gains.
//
// Every record and both of its fifos are made at instruments_init and reused
// from a free stack, so creating, replacing or moving a synth never allocates
// and never frees memory another thread may still read. All changes happen
// under the engine lock (the callers hold it per event).
#include <cstdio>

#include "dsp.h"
#include "midi_layer.h"
#include "osc_render.h"
#include "synths.h"

namespace {

// One more than the voice limit because a ring is empty when head equals tail, so one cell must
// stay unused to tell full from empty. With fewer cells, queuing every slot of a synth with the
// full voice count would trip the overflow path in fifo_put.
constexpr uint8_t FIFO_CAPACITY = MAX_VOICES_PER_INSTRUMENT + 1;
constexpr int FORGOTTEN_SLOTS = 16;

// table and spare hold only pointers into records. Defining a synth takes a pointer from spare and
// releasing it puts that pointer back, so the records themselves stay where they are.
struct synths_state {
  synth_record* records;    // `count` records, owned
  synth_record** table;     // per synth number: its record or null
  synth_record** spare;     // stack of unused records
  // Also the stack top: the next record handed out is spare[spare_count - 1].
  uint32_t spare_count;
  uint32_t count;
};
synths_state S;

// ---------------------------------------------------------------------------
// Voice fifos

void fifo_init(voice_fifo* f, const char* name) {
  f->name = name;
  f->capacity = FIFO_CAPACITY;
  f->head = f->tail = 0;
}

// Adding the capacity before the modulo keeps the result non-negative once head has wrapped. With
// capacity 5, head 1 and tail 4 this gives (1 + 5 - 4) % 5 = 2.
int fifo_entries(const voice_fifo* f) { return (f->head + f->capacity - f->tail) % f->capacity; }
bool fifo_empty(const voice_fifo* f) { return f->head == f->tail; }

void fifo_put(voice_fifo* f, uint8_t slot) {
  f->items[f->head] = slot;
  f->head = (uint8_t)((f->head + 1) % f->capacity);
  // Head meeting tail after a put would read as empty, so the oldest entry is dropped and the
  // other entries survive.
  if (f->head == f->tail) {
    uvo_printf("**fifo %s: overflow\n", f->name);
    f->tail = (uint8_t)((f->tail + 1) % f->capacity);
  }
}

// The 0 returned for an empty fifo is also a valid slot number, so callers have to know that an
// entry exists before calling.
uint8_t fifo_get(voice_fifo* f) {
  if (fifo_empty(f)) {
    uvo_printf("**fifo %s: get on empty\n", f->name);
    return 0;
  }
  uint8_t v = f->items[f->tail];
  f->tail = (uint8_t)((f->tail + 1) % f->capacity);
  return v;
}

// Closes the gap by moving each later entry one cell towards the tail, which preserves age order.
// With capacity 5, tail 0, head 3 and entries a, b, c, removing b copies c into cell 1 and moves
// head to 2.
void fifo_remove(voice_fifo* f, uint8_t slot) {
  uint8_t cap = f->capacity;
  for (uint8_t i = f->tail; i != f->head; i = (uint8_t)((i + 1) % cap)) {
    if (f->items[i] != slot) continue;
    for (uint8_t j = i; (uint8_t)((j + 1) % cap) != f->head; j = (uint8_t)((j + 1) % cap))
      f->items[j] = f->items[(j + 1) % cap];
    f->head = (uint8_t)((f->head + cap - 1) % cap);
    return;
  }
  uvo_printf("**fifo %s: remove did not find %d (#entries=%d)\n", f->name, slot, fifo_entries(f));
}

// ---------------------------------------------------------------------------
// Records

bool in_range(int number, const char* name) {
  // The sign test has to come first, since the cast would turn a negative number into a large
  // unsigned one. A count of 0, as after instruments_deinit, rejects every number.
  if (number >= 0 && (uint32_t)number < S.count) return true;
  if (name)
    uvo_printf("instrument_number %d is out of range 0..%d (%s)\n", number, (int)S.count - 1,
               name);
  return false;
}

// A null name makes the lookup silent, for callers to whom an undefined synth is an ordinary
// answer.
synth_record* defined(int number, const char* name) {
  if (!in_range(number, name)) return nullptr;
  synth_record* r = S.table[number];
  if (!r && name) uvo_printf("synth %d not defined (%s)\n", number, name);
  return r;
}

// Unity gain is restored here so that a level set on this synth does not stay behind on its
// voices. The record's other contents are left as they are until instrument_init refills them.
void give_back(synth_record* r) {
  for (int i = 0; i < r->num_voices; i++) voice_set_gain(r->uvo_voice[i], 1.0f);
  S.spare[S.spare_count++] = r;
}

void forgotten_clear(synth_record* r) {
  for (int i = 0; i < FORGOTTEN_SLOTS; i++) {
    r->forgotten[i] = NOTE_FREE;
    r->forgotten_count[i] = 0;
  }
}

// Counts the note-offs that may still arrive for a key that no longer has a strike of its own to
// end. For on, on, off, off on one key, the second on stores count 1, the first off releases the
// slot, and the second off finds no slot and uses up the count.
void push_forgotten(synth_record* r, uint16_t key) {
  if (r->flags & SYNTH_FLAGS_IGNORE_NOTE_OFFS) return;
  int empty = -1;
  for (int i = 0; i < FORGOTTEN_SLOTS; i++) {
    if (r->forgotten[i] == key) {
      r->forgotten_count[i]++;
      return;
    }
    // Remembers the first hole but keeps scanning, because the key may sit further on and must not
    // get a second entry.
    if (empty < 0 && r->forgotten[i] == NOTE_FREE) empty = i;
  }
  if (empty >= 0) {
    r->forgotten[empty] = key;
    r->forgotten_count[empty] = 1;
    return;
  }
  if (!(r->flags & SYNTH_FLAGS_NO_NOTE_WARNINGS))
    uvo_printf("**_instrument_push_forgotten_note: forgotten pool overflow synth %d note %d/%d\n",
               r->id, (key >> 7) & 511, key & 127);
}

// True when the key was waiting in the pool (one outstanding note-off absorbed).
bool absorb_forgotten(synth_record* r, uint16_t key) {
  for (int i = 0; i < FORGOTTEN_SLOTS; i++) {
    if (r->forgotten[i] != key) continue;
    // A count of 2 drops to 1 and keeps the entry; a count of 1 drops to 0 and frees it for
    // another key.
    if (--r->forgotten_count[i] <= 0) {
      r->forgotten[i] = NOTE_FREE;
      r->forgotten_count[i] = 0;
    }
    return true;
  }
  return false;
}

// Idle slots hold NOTE_FREE, so a real key has to differ from that value. A restrike reuses the
// slot already holding the key, so a key occupies at most one slot.
int find_slot(const synth_record* r, uint16_t key) {
  for (int i = 0; i < r->num_voices; i++)
    if (r->note_per_voice[i] == key) return i;
  return -1;
}

// The slot must currently be in the active fifo. Moving it between the fifos in one place keeps
// each slot of a multi-voice synth in exactly one of them, which the stealing in
// instrument_voice_for_event relies on.
uint16_t release_slot(synth_record* r, int slot) {
  r->note_per_voice[slot] = NOTE_FREE;
  r->pending_release[slot] = 0;
  fifo_remove(&r->active, (uint8_t)slot);
  fifo_put(&r->released, (uint8_t)slot);
  return r->uvo_voice[slot];
}

}  // namespace

// ---------------------------------------------------------------------------

bool instruments_init(uint32_t count) {
  engine_state& g = uvo_engine;
  S = {};
  S.records = (synth_record*)uvo_malloc(count * sizeof(synth_record), g.config.alloc_class[2]);
  S.table = (synth_record**)uvo_malloc(count * sizeof(synth_record*), g.config.alloc_class[2]);
  S.spare = (synth_record**)uvo_malloc(count * sizeof(synth_record*), g.config.alloc_class[2]);
  uint32_t voices = g.config.max_voices;
  g.voice_gains = (float*)uvo_malloc(voices * sizeof(float), g.config.alloc_class[2]);
  if (!S.records || !S.table || !S.spare || !g.voice_gains) {
    instruments_deinit();
    return false;
  }
  // Set only after all allocations have succeeded, so until then the range checks reject every
  // synth number.
  S.count = count;
  for (uint32_t i = 0; i < count; i++) {
    S.table[i] = nullptr;
    // Filled backwards so that records are handed out from the front: with count 4, spare[3]
    // points at records[0] and is popped first.
    S.spare[i] = &S.records[count - 1 - i];
  }
  S.spare_count = count;
  g.num_voice_gains = voices;
  for (uint32_t v = 0; v < voices; v++) g.voice_gains[v] = 1.0f;
  return true;
}

void instruments_deinit() {
  engine_state& g = uvo_engine;
  uvo_free(S.records);
  uvo_free(S.table);
  uvo_free(S.spare);
  // Clearing the whole state also sets the count to 0, so later lookups fail the range check
  // instead of reading the freed table.
  S = {};
  uvo_free(g.voice_gains);
  g.voice_gains = nullptr;
  g.num_voice_gains = 0;
}

uint32_t instruments_count() { return S.count; }

bool instrument_in_range(int number, const char* name) { return in_range(number, name); }

bool instrument_is_defined(int number, const char* name) { return defined(number, name); }

// The pointer is to the live record, not a copy. Once the synth is released, the same record can
// be refilled for a different synth.
const synth_record* instrument_record(int number) { return defined(number, nullptr); }

void voice_set_gain(uint32_t voice, float gain) {
  engine_state& g = uvo_engine;
  if (g.voice_gains && voice < g.num_voice_gains) g.voice_gains[voice] = gain;
}

// Falls back to unity for an unknown voice or when no gain array exists, so callers can multiply
// by the result without checking.
float voice_gain(uint32_t voice) {
  const engine_state& g = uvo_engine;
  return g.voice_gains && voice < g.num_voice_gains ? g.voice_gains[voice] : 1.0f;
}

// Takes a spare record and resets it but does not enter it in the table; that is left to the
// caller. The voices array must hold num_voices entries, and a null result means that no record
// was taken.
synth_record* instrument_init(int number, int num_voices, const uint16_t* voices, uint16_t patch,
                              uint8_t oscs, uint16_t bus, uint32_t flags) {
  if (num_voices < 1 || num_voices > MAX_VOICES_PER_INSTRUMENT) {
    uvo_printf("num_voices %d not within 1 .. MAX_VOICES_PER_INSTRUMENT %d\n", num_voices,
               MAX_VOICES_PER_INSTRUMENT);
    return nullptr;
  }
  if (S.spare_count == 0) {
    uvo_error_once("instrument_init: out of memory for synth %d\n", number);
    return nullptr;
  }
  synth_record* r = S.spare[--S.spare_count];
  // Resetting head and tail is enough to discard whatever the record's previous use left in the
  // fifos.
  fifo_init(&r->released, "released");
  fifo_init(&r->active, "active");
  r->num_voices = (uint8_t)num_voices;
  r->oscs = oscs;
  r->id = (uint8_t)number;
  r->bus = bus_index_checked(bus);
  r->patch = patch;
  r->bank = -1;
  r->flags = flags;
  r->level = 1.0f;
  r->noteon_delay_ms = 0;
  r->in_sustain = 0;
  r->grab_midi = 1;
  for (int i = 0; i < num_voices; i++) {
    r->uvo_voice[i] = voices[i];
    // All slots start out released, in order, so the first notes take slots 0, 1, 2 and so on.
    fifo_put(&r->released, (uint8_t)i);
    r->note_per_voice[i] = NOTE_FREE;
    r->pending_release[i] = 0;
    voice_set_gain(voices[i], 1.0f);
  }
  forgotten_clear(r);
  return r;
}

void instrument_add_new(int number, int num_voices, const uint16_t* voices, uint16_t patch,
                        uint8_t oscs, uint16_t bus, uint32_t flags) {
  if (!in_range(number, "add_new")) return;
  if (S.table[number]) {
    // Giving the old record back before asking for a new one lets a replacement succeed even when
    // every record is in use.
    give_back(S.table[number]);
    S.table[number] = nullptr;
  }
  S.table[number] = instrument_init(number, num_voices, voices, patch, oscs, bus, flags);
  midi_channel_set_active(number, true);
}

void instrument_release(int number) {
  if (!in_range(number, nullptr) || !S.table[number]) return;
  give_back(S.table[number]);
  S.table[number] = nullptr;
  midi_channel_update(number);
}

void instruments_release_all() {
  for (uint32_t i = 0; i < S.count; i++) instrument_release((int)i);
}

void instrument_change_number(int number, int to) {
  // Moving a synth onto its own number has to stop here, as the release of the target below would
  // otherwise discard the synth being moved.
  if (!defined(number, nullptr) || !in_range(to, "change:new") || number == to) return;
  instrument_release(to);
  // Only the pointer moves, so sounding notes, fifos, pedal state and gains carry over untouched.
  S.table[to] = S.table[number];
  S.table[number] = nullptr;
  // Both updates wait until the table is in its final state for the two numbers.
  midi_channel_update(number);
  midi_channel_update(to);
}

// Pass null for out to get just the count; otherwise it needs room for MAX_VOICES_PER_INSTRUMENT
// entries.
int instrument_get_num_voices(int number, uint16_t* out) {
  if (!in_range(number, "get_num_voices")) return 0;
  const synth_record* r = S.table[number];
  if (!r) return 0;
  if (out)
    for (int i = 0; i < r->num_voices; i++) out[i] = r->uvo_voice[i];
  return r->num_voices;
}

// Returns the engine voice that should receive the event, or -1 when none should. The low 7 bits
// of key are the note and the bits above them a further number, so 316 is reported as 2/60. stolen
// is only ever set to 1, so the caller clears it beforehand.
int instrument_voice_for_event(int number, uint16_t key, bool is_note_off, uint8_t* stolen) {
  synth_record* r = defined(number, "voice_for_event");
  if (!r) return -1;
  // A single voice serves every event directly, bypassing the fifos, the pedal and the pool.
  if (r->num_voices == 1) return r->uvo_voice[0];
  bool quiet = r->flags & SYNTH_FLAGS_NO_NOTE_WARNINGS;
  if (is_note_off) {
    if (key == 0) {
      instrument_all_off(number, nullptr);
      return -1;
    }
    int slot = find_slot(r, key);
    if (slot < 0) {
      if (!(r->flags & SYNTH_FLAGS_IGNORE_NOTE_OFFS) && !absorb_forgotten(r, key) && !quiet)
        uvo_printf("note off for %d/%d does not match note on\n", (key >> 7) & 511, key & 127);
      return -1;
    }
    if (r->in_sustain) {
      // The slot keeps its key and its place in the active fifo until the pedal comes up, so it
      // can still be restruck or stolen meanwhile.
      r->pending_release[slot] = 1;
      return -1;
    }
    return release_slot(r, slot);
  }
  if ((key & 127) == 0) {
    if (!quiet) uvo_printf("note-on for note 0: ignored.\n");
    return -1;
  }
  int slot = find_slot(r, key);
  if (slot >= 0) {
    // The slot is not queued again, so its age for stealing still counts from the first strike.
    push_forgotten(r, key);  // the same note struck again: one more note-off is outstanding
  } else {
    if (!fifo_empty(&r->released)) {
      // Takes the slot that has been released longest, leaving the most recently released ones
      // undisturbed for as long as possible.
      slot = fifo_get(&r->released);
    } else {
      if (stolen) *stolen = 1;
      // With no slot released, all of them are active, so this get cannot meet an empty fifo. It
      // yields the slot that was assigned longest ago.
      slot = fifo_get(&r->active);
      // Must run before the slot's key is overwritten below. The pool entry lets a later note-off
      // for the displaced note pass without a mismatch message.
      push_forgotten(r, r->note_per_voice[slot]);
    }
    fifo_put(&r->active, (uint8_t)slot);
  }
  r->note_per_voice[slot] = key;
  // Cancels a release deferred by the pedal, which would otherwise cut off the new note when the
  // pedal is lifted.
  r->pending_release[slot] = 0;
  return r->uvo_voice[slot];
}

// Includes notes held only by the pedal, but leaves the pedal state itself alone. out may be null;
// otherwise it needs room for one entry per voice.
int instrument_all_off(int number, uint16_t* out) {
  synth_record* r = defined(number, "all_off");
  if (!r) return 0;
  int n = 0;
  for (int i = 0; i < r->num_voices; i++) {
    if (r->note_per_voice[i] == NOTE_FREE) continue;
    uint16_t v = release_slot(r, i);
    if (out) out[n] = v;
    n++;
  }
  forgotten_clear(r);
  return n;
}

// Pedal down only records the state. Pedal up releases the slots whose note-off arrived in the
// meantime and lists their voices in out; notes whose keys are still held keep sounding.
int instrument_sustain(int number, bool down, uint16_t* out) {
  synth_record* r = defined(number, "sustain");
  if (!r) return 0;
  r->in_sustain = down;
  if (down) return 0;
  int n = 0;
  for (int i = 0; i < r->num_voices; i++) {
    if (!r->pending_release[i]) continue;
    uint16_t v = release_slot(r, i);
    if (out) out[n] = v;
    n++;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Getters and setters

int instrument_get_bus(int number) {
  const synth_record* r = defined(number, "get_bus");
  return r ? r->bus : -1;
}

void instrument_set_bus(int number, uint16_t bus) {
  if (synth_record* r = defined(number, "set_bus")) r->bus = bus_index_checked(bus);
}

float instrument_get_level(int number) {
  const synth_record* r = defined(number, nullptr);
  return r ? r->level : 1.0f;
}

void instrument_set_level(int number, float level) {
  synth_record* r = defined(number, "set_level");
  if (!r) return;
  // Written as a negated comparison so that NaN, which fails every comparison, becomes 0 along
  // with negative levels.
  if (!(level >= 0)) level = 0;
  r->level = level;
  for (int i = 0; i < r->num_voices; i++) voice_set_gain(r->uvo_voice[i], level);
}

int instrument_get_patch(int number) {
  const synth_record* r = defined(number, "get_patch");
  return r ? r->patch : -1;
}

int instrument_get_oscs_per_voice(int number) {
  const synth_record* r = defined(number, "get_patch");
  return r ? r->oscs : -1;
}

// The 64-bit result keeps -1 distinct from every 32-bit flag set: all bits set comes back as
// 4294967295.
int64_t instrument_get_flags(int number) {
  const synth_record* r = defined(number, "get_flags");
  return r ? (int64_t)r->flags : -1;
}

void instrument_set_flags(int number, uint32_t flags) {
  synth_record* r = defined(number, "set_flags");
  if (!r) return;
  // While note-offs are ignored the pool is neither filled nor drained. Counts left in it would go
  // stale and swallow unrelated note-offs once the flag is cleared again.
  if ((flags & SYNTH_FLAGS_IGNORE_NOTE_OFFS) && !(r->flags & SYNTH_FLAGS_IGNORE_NOTE_OFFS))
    forgotten_clear(r);
  r->flags = flags;
}

int instrument_get_noteon_delay(int number) {
  const synth_record* r = defined(number, "noteon_delay");
  return r ? r->noteon_delay_ms : 0;
}

void instrument_set_noteon_delay(int number, uint16_t ms) {
  if (synth_record* r = defined(number, "set_noteon_delay")) r->noteon_delay_ms = ms;
}

int instrument_grab_midi(int number) {
  const synth_record* r = defined(number, "grab_midi");
  return r ? r->grab_midi : 0;
}

void instrument_set_grab(int number, bool grab) {
  if (synth_record* r = defined(number, "set_grab")) r->grab_midi = grab;
}

// A result of -1 means either an undefined synth or one whose bank has not been set since
// instrument_init.
int instrument_get_bank_number(int number) {
  const synth_record* r = defined(number, "bank_number");
  return r ? r->bank : -1;
}

void instrument_set_bank_number(int number, int16_t bank) {
  if (synth_record* r = defined(number, "set_bank_number")) r->bank = bank;
}
