// Patches: the voice maps, memory patches stored with "u", and loading a
// patch into a synth (choosing its voices and their oscillators, resetting
// them and queueing the patch's settings for each voice).
//
// A voice owns a run of consecutive oscillators from its base. Everything
// here runs under the engine lock; memory-patch lists take their deltas from
// the shared pool, so a sequenced load on the audio thread allocates nothing.
#include <cstdio>

#include "deltas.h"
#include "dsp.h"
#include "message.h"
#include "midi_layer.h"
#include "osc_render.h"
#include "synths.h"

namespace {

struct memory_patch {
  delta_list list;
  uint16_t num_oscs;      // one more than the highest oscillator its deltas address
  uint8_t allotted;       // stored without a number: emptied by its first load
};

struct patches_state {
  uint16_t* voice_base_osc;   // per voice: first oscillator, NO_OSC when free
  uint8_t* voice_listed;      // scratch of allocate_voices
  uint32_t num_voices;
  memory_patch* mem;
  uint32_t mem_count;
  uint32_t highest;           // highest slot in use plus one
};
patches_state P;

bool is_set8(uint8_t v) { return v != UVO_UNSET_U8; }
bool is_set16(uint16_t v) { return v != UVO_UNSET_U16; }
bool is_set32(uint32_t v) { return v != UVO_UNSET_U32; }

// Codes that address a bus, not an oscillator of the voice.
bool bus_level_code(uint32_t code) {
  return code == VOLUME || (code >= EQ_L && code <= EQ_H) ||
         (code >= ECHO_LEVEL && code <= BUS_DIST_MIX);
}

bool osc_reference_code(uint32_t code) {
  return (code >= CHAINED_OSC && code <= MOD_SOURCE + 1) ||
         (code >= ALGO_SOURCE && code < ALGO_SOURCE + UVO_FM_OPERATORS);
}

void queue_osc_change(uint32_t code, int32_t time, uint32_t osc) {
  delta d{osc, code, time, (uint16_t)osc, nullptr};
  delta_queue_insert(&d, &uvo_engine.queue);
}

// Every oscillator of the voice leaves the map and is freed at `time`.
void voice_release_oscs(uint32_t voice, int32_t time) {
  uint16_t* map = uvo_engine.osc_to_voice;
  uint32_t base = P.voice_base_osc[voice];
  if (base == NO_OSC) return;
  for (uint32_t o = base; o < uvo_engine.config.max_oscs && map[o] == voice; o++) {
    map[o] = NO_OSC;
    queue_osc_change(FREE_OSC, time, o);
  }
  P.voice_base_osc[voice] = NO_OSC;
}

// The first run of `c` free oscillators from `start`, wrapping; -1 when none.
int find_free_run(uint32_t start, uint32_t c) {
  const uint16_t* map = uvo_engine.osc_to_voice;
  uint32_t n = uvo_engine.config.max_oscs;
  if (c == 0 || c > n) return -1;
  for (uint32_t k = 0; k < n; k++) {
    uint32_t s = (start + k) % n;
    if (s + c > n) continue;
    uint32_t i = 0;
    while (i < c && map[s + i] == NO_OSC) i++;
    if (i == c) return (int)s;
    k += i;  // no run can start before the taken oscillator just met
  }
  return -1;
}

// Step 2 of allocate_voices: releases the synth's current voices.
void release_voices(const uint16_t* voices, int n, int32_t time) {
  for (int i = 0; i < n; i++) voice_release_oscs(voices[i], time);
}

// The voices the event's synth gets; 0 when none (the synth may be gone).
int allocate_voices(uvo_event* e, uint16_t* out, int32_t time) {
  if (is_set16(e->num_voices) && e->num_voices > MAX_VOICES_PER_INSTRUMENT) {
    uvo_printf("synth %d: num_voices %u clamped to %d\n", e->synth, e->num_voices,
               MAX_VOICES_PER_INSTRUMENT);
    e->num_voices = MAX_VOICES_PER_INSTRUMENT;
  }
  uint16_t current[MAX_VOICES_PER_INSTRUMENT];
  int have = instrument_get_num_voices(e->synth, current);
  int want = is_set16(e->num_voices) ? e->num_voices : have > 0 ? have : 1;
  if (have > 0 && want == have) {
    for (int i = 0; i < have; i++) out[i] = current[i];
    return have;
  }
  release_voices(current, have, time);
  if (want == 0) {
    midi_mappings_delete_all(e->synth, -1);
    instrument_release(e->synth);
    e->synth = UVO_UNSET_U8;
    return 0;
  }
  // A voice another synth lists stays its own, even when it got no oscillators.
  uint8_t* listed = P.voice_listed;
  memset(listed, 0, P.num_voices);
  for (uint32_t s = 0; s < instruments_count(); s++) {
    const synth_record* r = instrument_record((int)s);
    if (!r || s == e->synth) continue;
    for (int i = 0; i < r->num_voices; i++)
      if (r->uvo_voice[i] < P.num_voices) listed[r->uvo_voice[i]] = 1;
  }
  int n = 0;
  for (uint32_t v = 0; v < P.num_voices && n < want; v++)
    if (P.voice_base_osc[v] == NO_OSC && !listed[v]) out[n++] = (uint16_t)v;
  if (n < want) {
    uvo_printf("ran out of voices allocating %d voices to synth %d, ignoring.", want, e->synth);
    patches_debug();
    return 0;
  }
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------

bool patches_init(uint32_t count) {
  engine_state& g = uvo_engine;
  P = {};
  P.num_voices = g.config.max_voices;
  P.voice_base_osc = (uint16_t*)uvo_malloc(P.num_voices * sizeof(uint16_t), g.config.alloc_class[2]);
  g.osc_to_voice = (uint16_t*)uvo_malloc(g.num_entries * sizeof(uint16_t), g.config.alloc_class[2]);
  P.mem = (memory_patch*)uvo_malloc(count * sizeof(memory_patch), g.config.alloc_class[2]);
  P.voice_listed = (uint8_t*)uvo_malloc(P.num_voices, g.config.alloc_class[2]);
  if (!P.voice_base_osc || !g.osc_to_voice || !P.mem || !P.voice_listed) {
    patches_forget();
    return false;
  }
  P.mem_count = count;
  for (uint32_t i = 0; i < count; i++) P.mem[i] = {};
  // The reset releases the voices the map names: it must name none yet.
  for (uint32_t o = 0; o < g.num_entries; o++) g.osc_to_voice[o] = NO_OSC;
  patches_reset_all();
  return true;
}

// The memory patches' deltas belong to the pool, which stop frees as a whole.
void patches_forget() {
  engine_state& g = uvo_engine;
  uvo_free(P.voice_base_osc);
  uvo_free(P.mem);
  uvo_free(P.voice_listed);
  P = {};
  uvo_free(g.osc_to_voice);
  g.osc_to_voice = nullptr;
}

void patches_reset_all() {
  engine_lock_guard hold;
  engine_state& g = uvo_engine;
  if (!g.osc_to_voice) return;
  patches_release_all_voices();  // no note-off could reach them once the maps are clear
  for (uint32_t v = 0; v < P.num_voices; v++) P.voice_base_osc[v] = NO_OSC;
  for (uint32_t o = 0; o < g.num_entries; o++) g.osc_to_voice[o] = NO_OSC;
  for (uint32_t i = 0; i < P.mem_count; i++) {
    if (P.mem[i].list.head) delta_list_free(&P.mem[i].list);
    P.mem[i] = {};
  }
  P.highest = 0;
}

void patches_reset_patch(int number) {
  engine_lock_guard hold;
  int slot = number - FIRST_MEMORY_PATCH;
  if (slot < 0 || (uint32_t)slot >= P.mem_count) {
    uvo_printf("reset patch number %d is out of range (%d .. %d)\n", number, FIRST_MEMORY_PATCH,
               FIRST_MEMORY_PATCH + (int)P.mem_count);
    return;
  }
  memory_patch& m = P.mem[slot];
  if (m.list.head) delta_list_free(&m.list);
  m = {};
}

delta_list* patch_queue(int number) {
  int slot = number - FIRST_MEMORY_PATCH;
  if (slot < 0 || (uint32_t)slot >= P.mem_count) {
    uvo_printf("queue for patch number %d is out of range (%d .. %d)\n", number,
               FIRST_MEMORY_PATCH, FIRST_MEMORY_PATCH + (int)P.mem_count);
    return nullptr;
  }
  return &P.mem[slot].list;
}

void patch_update_num_oscs(int number) {
  delta_list* list = patch_queue(number);
  if (!list) return;
  uint32_t n = 0;
  for (const delta* d = list->head; d; d = d->next)
    if (!bus_level_code(d->code) && d->osc + 1u > n) n = d->osc + 1u;
  P.mem[number - FIRST_MEMORY_PATCH].num_oscs = (uint16_t)n;
}

int memory_patch_count() { return (int)P.mem_count; }

uint16_t memory_patch_oscs(int number) {
  int slot = number - FIRST_MEMORY_PATCH;
  return slot >= 0 && (uint32_t)slot < P.mem_count ? P.mem[slot].num_oscs : 0;
}

uint16_t voice_base(uint32_t voice) {
  return P.voice_base_osc && voice < P.num_voices ? P.voice_base_osc[voice] : NO_OSC;
}

uint32_t voice_osc_count(uint32_t voice) {
  uint32_t base = voice_base(voice);
  if (base == NO_OSC) return 0;
  const uint16_t* map = uvo_engine.osc_to_voice;
  uint32_t o = base;
  while (o < uvo_engine.config.max_oscs && map[o] == voice) o++;
  return o - base;
}

void patch_text_to_deltas(const char* text, uint32_t base, uint32_t count, delta_list* queue,
                          uint8_t synth, int32_t time, bool force) {
  size_t n = strlen(text);
  // A reset of the engine or of the events inside a patch must not act: it
  // would free the list being filled. Its mappings and the rest still do.
  uvo_wire_env env = {};
  uvo_wire_ops ops = {};
  if (const uvo_wire_env* in_force = uvo_wire_env_in_force()) env = *in_force;
  if (env.ops) ops = *env.ops;
  ops.restart = nullptr;
  ops.clear_events = nullptr;
  env.ops = &ops;
  for (size_t pos = 0; pos < n;) {
    uvo_event e;
    uvo_event_clear(&e);
    e.time = (uint32_t)time;
    if (text[pos] == 'i') e.synth = synth;  // synth-level messages carry no synth number
    pos += parse_message_len(text + pos, n - pos, &e, &env);
    if (is_set8(e.oscs_per_voice)) count = e.oscs_per_voice;
    if (event_has_bus_params(&e)) e.synth = synth;
    if (event_has_osc_params(&e) || force) event_to_deltas(&e, base, count, queue, time);
  }
}

void store_patch(uvo_event* e, const char* text) {
  engine_lock_guard hold;
  if (!uvo_engine.running || !P.mem) return;
  bool allotted = !is_set16(e->patch_number);
  if (allotted) {
    uint32_t slot = 0;
    while (slot < P.mem_count && (P.mem[slot].list.head || P.mem[slot].num_oscs)) slot++;
    e->patch_number = (uint16_t)(FIRST_MEMORY_PATCH + slot);
  }
  int slot = (int)e->patch_number - FIRST_MEMORY_PATCH;
  if (slot < 0 || (uint32_t)slot >= P.mem_count) {
    uvo_printf("patch number %d is out of range (%d .. %d)\n", (int)e->patch_number,
               FIRST_MEMORY_PATCH, FIRST_MEMORY_PATCH + (int)P.mem_count);
    e->patch_number = UVO_UNSET_U16;
    return;
  }
  if ((uint32_t)slot + 1 > P.highest) P.highest = slot + 1;
  memory_patch& m = P.mem[slot];
  if (m.list.head || m.num_oscs) patches_reset_patch(e->patch_number);
  m.allotted = allotted;
  int32_t time = is_set32(e->time) ? (int32_t)e->time : 0;
  patch_text_to_deltas(text, 0, 0, &m.list, e->synth, time, true);
  patch_update_num_oscs(e->patch_number);
}

namespace {

// A memory patch's (or captured) deltas onto the main queue for one voice.
void load_patch_deltas(const delta_list* list, uint32_t base, uint32_t c, int32_t time) {
  engine_state& g = uvo_engine;
  for (const delta* d = list->head; d; d = d->next) {
    delta n = *d;
    n.time = time;
    n.next = nullptr;
    if (!bus_level_code(d->code)) {
      if (!osc_in_voice_range(d->osc, c, "stored")) continue;
      n.osc = (uint16_t)(d->osc + base);
      uint32_t low = d->data & 0xFFFF;
      bool reference = low != 0x7FFF && low != 0xFFFF;
      if (osc_reference_code(d->code) && reference) {
        if (!osc_in_voice_range(low, c, "stored reference")) continue;
        n.data = d->code >= ALGO_SOURCE ? (uint32_t)(int32_t)(int16_t)(low + base) : low + base;
      } else if (d->code == RESET_OSC && reference && d->data < g.num_entries) {
        n.data = d->data + base;  // a single oscillator; flag values stay as they are
      }
    }
    delta_queue_insert(&n, &g.queue);
  }
}

// Step 2 of load_patch: the first voice's settings as deltas relative to the voice.
uint32_t capture_first_voice(const synth_record* r, delta_list* out, int32_t time) {
  uint32_t base = voice_base(r->uvo_voice[0]);
  uint32_t n = voice_osc_count(r->uvo_voice[0]);
  if (base == NO_OSC || n == 0) return 0;
  for (uint32_t j = 0; j < n; j++) {
    uvo_event e;
    uvo_event_clear(&e);
    osc_to_event(base, j, &e);
    e.osc = (uint16_t)j;
    event_to_deltas(&e, 0, n, out, time);
  }
  return n;
}

}  // namespace

void load_patch(uvo_event* e, int32_t time) {
  engine_lock_guard hold;
  engine_state& g = uvo_engine;
  if (!P.voice_base_osc) return;
  uint8_t synth = e->synth;
  // A synth number the table cannot hold gets no voices at all.
  if (is_set8(synth) && !instrument_in_range(synth, "add_new")) {
    e->synth = UVO_UNSET_U8;
    return;
  }
  const synth_record* cur = instrument_record(synth);
  uint16_t cur_patch = cur ? cur->patch : NO_PATCH;
  if (!is_set16(e->bus) && cur && cur->bus > 0) e->bus = cur->bus;

  delta_list captured{};
  uint32_t captured_oscs = 0;
  int allotted = -1;
  bool numbered = is_set16(e->patch_number);
  if (!numbered) {
    if (!is_set8(e->oscs_per_voice) && e->num_voices != 0 && cur)
      captured_oscs = capture_first_voice(cur, &captured, time);
  } else {
    int slot = (int)e->patch_number - FIRST_MEMORY_PATCH;
    if (slot >= 0 && (uint32_t)slot < P.mem_count && P.mem[slot].allotted) allotted = slot;
  }

  // The source of the settings and the oscillators per voice.
  const char* text = nullptr;
  const delta_list* source = nullptr;
  uint32_t c = 0;
  uint16_t recorded = cur_patch;
  uint32_t number = numbered ? e->patch_number : cur_patch;
  bool fail = false;
  bool removing = is_set16(e->num_voices) && e->num_voices == 0;  // needs no patch
  if (removing) {
  } else if (is_set8(e->oscs_per_voice)) {
    c = e->oscs_per_voice;
    if (numbered)
      uvo_printf("WARN: synth %d: oscs_per_voice %u made me ignore patch number %u\n", synth,
                 e->oscs_per_voice, e->patch_number);
  } else if (captured_oscs > 0) {
    c = captured_oscs;
    source = &captured;
  } else if (number >= (uint32_t)FIRST_MEMORY_PATCH) {
    uint32_t slot = number - FIRST_MEMORY_PATCH;
    if (slot >= P.mem_count) {
      uvo_printf("load patch_number %u is out of range (%d .. %d) (synth %d), ignored\n", number,
                 FIRST_MEMORY_PATCH, FIRST_MEMORY_PATCH + (int)P.mem_count - 1, synth);
      fail = true;
    } else if (P.mem[slot].num_oscs == 0) {
      uvo_printf("patch_number %u has %u num_deltas %i (synth %d num_voices %d), ignored\n",
                 number, 0u, delta_list_length(&P.mem[slot].list), synth, (int)e->num_voices);
      fail = true;
    } else {
      c = P.mem[slot].num_oscs;
      source = &P.mem[slot].list;
      recorded = allotted >= 0 ? NO_PATCH : (uint16_t)number;
    }
  } else if (number >= NUM_BUILTIN_PATCHES || !builtin_patch_texts[number]) {
    uvo_printf("patch_number %u is not a defined built-in patch (synth %d), ignored\n", number,
               synth);
    fail = true;
  } else {
    c = builtin_patch_oscs[number];
    text = builtin_patch_texts[number];
    recorded = (uint16_t)number;
  }
  // A refused load changes nothing: it is checked before any voice is touched.
  if (fail) {
    if (captured.head) delta_list_free(&captured);
    return;
  }

  uint16_t voices[MAX_VOICES_PER_INSTRUMENT];
  int nv = allocate_voices(e, voices, time);
  if (nv == 0) {
    if (!is_set16(e->num_voices))
      uvo_printf("synth %d: no voices selected, ignored (e->num_voices %d...)\n", synth, 65535);
    if (captured.head) delta_list_free(&captured);
    return;
  }
  for (int i = 0; i < nv; i++) {
    uint32_t base = P.voice_base_osc[voices[i]];
    for (uint32_t o = base; base != NO_OSC && o < g.config.max_oscs && g.osc_to_voice[o] == voices[i]; o++)
      queue_osc_change(RESET_OSC, time, o);
  }

  release_voices(voices, nv, time);
  for (int i = 0; i < nv; i++) {
    uint32_t v = voices[i];
    int base = find_free_run(v % 2 ? 0 : g.config.max_oscs / 2, c);
    if (base < 0) {
      uvo_printf("cannot find %u oscs for patch %u for voice %u. not setting this voice\n", c,
                 recorded, v);
      continue;
    }
    P.voice_base_osc[v] = (uint16_t)base;
    for (uint32_t o = base; o < base + c; o++) {
      g.osc_to_voice[o] = (uint16_t)v;
      queue_osc_change(RESET_OSC, time, o);
    }
  }
  if (is_set8(e->synth))
    instrument_add_new(synth, nv, voices, recorded, (uint8_t)c, is_set16(e->bus) ? e->bus : 0,
                       is_set32(e->synth_flags) ? e->synth_flags : 0);

  bool first = true;
  for (int i = 0; i < nv; i++) {
    uint32_t base = P.voice_base_osc[voices[i]];  // read again: a synth-level message of the text may move voices
    if (base == NO_OSC) continue;
    if (source)
      load_patch_deltas(source, base, c, time);
    else if (text)
      patch_text_to_deltas(text, base, c, &g.queue, synth, time, first);
    first = false;
  }
  if (captured.head) delta_list_free(&captured);
  if (allotted >= 0) patches_reset_patch(FIRST_MEMORY_PATCH + allotted);
}

void patches_release_all_voices() {
  engine_state& g = uvo_engine;
  if (!g.osc_to_voice) return;
  note_output_all_synths_off();
  for (uint32_t o = 0; o < g.config.max_oscs; o++) {
    if (g.osc_to_voice[o] == NO_OSC) continue;
    const osc_state* s = osc_get(o);
    if (s && s->note_on_clock != -1) osc_release_note(o);
  }
}

void patches_debug() {
  engine_lock_guard hold;
  engine_state& g = uvo_engine;
  if (!P.voice_base_osc) return;
  for (uint32_t v = 0; v < P.num_voices; v++)
    if (P.voice_base_osc[v] != NO_OSC) uvo_printf("voice %u base osc %u\n", v, P.voice_base_osc[v]);
  uvo_printf("osc_to_voice:\n");
  for (uint32_t row = 0; row < g.config.max_oscs; row += 16) {
    char line[16 * 7 + 16];
    int len = snprintf(line, sizeof line, "%u: ", row);
    for (uint32_t o = row; o < row + 16 && o < g.config.max_oscs; o++)
      len += snprintf(line + len, sizeof line - len, "%u ", g.osc_to_voice[o]);
    uvo_printf("%s\n", line);
  }
  for (uint32_t i = 0; i < P.mem_count; i++)
    if (P.mem[i].num_oscs)
      uvo_printf("memory_patch %u oscs %u #deltas %i\n", FIRST_MEMORY_PATCH + i, P.mem[i].num_oscs,
                 delta_list_length(&P.mem[i].list));
  for (int s = 0; s < 32; s++) {
    const synth_record* r = instrument_record(s);
    if (!r) continue;
    char line[64 + 7 * MAX_VOICES_PER_INSTRUMENT];
    int len = snprintf(line, sizeof line, "synth %u num_voices %d patch_num %d flags %u voice #s",
                       (unsigned)s, r->num_voices, r->patch, r->flags);
    for (int i = 0; i < r->num_voices; i++)
      len += snprintf(line + len, sizeof line - len, " %u", r->uvo_voice[i]);
    uvo_printf("%s\n", line);
  }
}
