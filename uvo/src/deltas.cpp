// Parameter changes: the delta pool, the time-ordered queues, events turned
// into deltas and deltas applied to oscillators, buses and global settings.
//
// An event becomes deltas that share one due time, in a fixed order (the
// velocity last), and equal times keep insertion order in the queue; that
// order is what lets a note-on see every other setting of its event. The pool
// grows in blocks of 2048 on producer threads, outside the engine lock where
// it can, and never on the audio thread: a producer keeps one spare block.
#include "deltas.h"
#include "dsp.h"
#include "message.h"
#include "osc_render.h"
#include "pcm.h"
#include "sequencer.h"
#include "synths.h"

namespace {

// These blocks own the memory. Queues and the free list only link deltas inside them, so a single
// delta is never passed to uvo_free.
delta* pool_blocks[MAX_DELTA_BLOCKS];
int pool_block_count;
delta* free_list;
int free_count;

// Puts a whole block in front of the free list: its last delta links to the old head. There is no
// check here for room in pool_blocks; pool_take and deltas_pool_prepare test the block count
// first.
void thread_block(delta* block) {
  for (int i = 0; i < DELTAS_PER_BLOCK; i++) {
    block[i].code = NO_PARAM;
    block[i].time = -2;
    block[i].next = i + 1 < DELTAS_PER_BLOCK ? &block[i + 1] : free_list;
  }
  free_list = block;
  free_count += DELTAS_PER_BLOCK;
  pool_blocks[pool_block_count++] = block;
}

// Only allocates and touches no pool state, which is what lets deltas_pool_prepare call it without
// the lock.
delta* new_pool_block() {
  delta* b = (delta*)uvo_malloc(DELTAS_PER_BLOCK * sizeof(delta), uvo_engine.config.alloc_class[2]);
  if (!b) uvo_error_once("deltas_add_pool_block: out of memory - events will be dropped\n");
  return b;
}

// A free delta, or null with the report. Caller holds the engine lock.
delta* pool_take() {
  if (!free_list) {
    // Growing here is the fallback for a producer that used up its spare block. In the render it
    // is refused, since an allocation could stall the audio.
    if (pool_block_count >= MAX_DELTA_BLOCKS || uvo_in_render()) {
      uvo_printf("**PANIC: Ran out of deltas (%d blocks of %d deltas)\n", pool_block_count,
                 DELTAS_PER_BLOCK);
      return nullptr;
    }
    delta* b = new_pool_block();
    if (!b) return nullptr;
    thread_block(b);
  }
  delta* d = free_list;
  free_list = d->next;
  free_count--;
  return d;
}

// Overwrites next, so a caller walking a list must read the link before giving the delta back.
void pool_give(delta* d) {
  d->code = NO_PARAM;
  d->time = -2;
  d->next = free_list;
  free_list = d;
  free_count++;
}

// Stays right when the millisecond clock wraps: from 0x7FFFFFFF to 0x80000000 the difference is 1,
// where a plain comparison would see a jump far back. It holds while the two times are less than
// 2^31 ms apart, about 24 days.
inline int32_t time_diff(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }

// The running phase for a start phase 0..1 (wrapping).
uint32_t phase_to_acc(float phase) {
  // Phase 1.25 becomes 0.25 and then 536870912; -0.25 becomes 0.75. For a tiny negative phase the
  // subtraction can round to exactly 1.0, and the mask brings that back to 0.
  if (!std::isfinite(phase)) return 0;
  float f = phase - floorf(phase);
  return (uint32_t)(f * 2147483648.0f) & 0x7FFFFFFF;
}

// ---------------------------------------------------------------------------
// Applying

bool osc_valid(uint32_t osc) { return osc < uvo_engine.config.max_oscs; }

// The next oscillator of a chain, or null at its end.
osc_state* chain_next(const osc_state* c) {
  return c->chained == NO_OSC ? nullptr : osc_get(c->chained);
}

// True when following chain links from `from` reaches `osc`.
bool chain_reaches(uint32_t from, uint32_t osc) {
  osc_state* c = osc_get(from);
  // The step limit ends the walk even if the links already form a ring.
  for (uint32_t steps = 0; c && steps <= uvo_engine.num_entries; steps++) {
    if (c->osc == osc) return true;
    c = chain_next(c);
  }
  return false;
}

// A depth-first walk from `from` over modulation-source and chain links,
// at most 2 x max_oscs steps; running out of steps counts as reaching.
bool links_reach(uint32_t from, uint32_t osc) {
  engine_state& g = uvo_engine;
  // The stack is one buffer shared through the engine, so two walks must not run at once; the
  // engine lock has to be held.
  uint16_t* stack = g.link_walk;
  uint32_t top = 0, limit = 2u * g.config.max_oscs;
  stack[top++] = (uint16_t)from;
  for (uint32_t steps = 0; top > 0; steps++) {
    // An oscillator that several others link to is visited once for each path, so the steps are
    // bounded separately from the number of oscillators.
    if (steps >= limit) return true;
    uint32_t n = stack[--top];
    if (n == osc) return true;
    osc_state* c = osc_get(n);
    if (!c) continue;
    const uint16_t next[3] = {c->mod_source[0], c->mod_source[1], c->chained};
    for (uint16_t x : next)
      if (x != NO_OSC && top < g.link_walk_size) stack[top++] = x;
  }
  return false;
}

void apply_chained(osc_state* o, uint32_t v) {
  // The walk starts at v itself, so chaining an oscillator to itself is refused too.
  if (osc_valid(v) && chain_reaches(v, o->osc)) {
    uvo_printf("chaining osc %d to osc %d would cause loop.\n", (int)v, o->osc);
  } else if (osc_valid(v) && ensure_osc(v)) {
    o->chained = (uint16_t)v;
    uvo_engine.oscs[v]->role = SYNTH_IS_CHAINED;
    return;
  }
  // Reached when v is out of range, would close a loop or could not be made. An out-of-range
  // number is therefore the way to undo a chain: the old follower becomes a normal oscillator that
  // takes its own notes again.
  if (osc_state* old = chain_next(o)) old->role = SYNTH_IS_NORMAL;
  o->chained = NO_OSC;
}

void apply_mod_source(osc_state* o, int k, uint32_t v) {
  // This check follows both kinds of link, because a loop can run through a chain as well as
  // through modulation sources.
  if (osc_valid(v) && links_reach(v, o->osc)) {
    uvo_printf("osc %d as mod_source for osc %d would cause loop.\n", (int)v, o->osc);
  } else if (osc_valid(v) && ensure_osc(v)) {
    o->mod_source[k] = (uint16_t)v;
    osc_state* s = uvo_engine.oscs[v];
    s->role = SYNTH_IS_MOD_SOURCE;
    // Index 2 is the velocity coefficient, as note_on reads it. At 0 the source's level does not
    // depend on a velocity.
    s->amp_coefs[2] = 0;
    s->note_off_clock = -1;
    // The source is started here, since note_on skips this role when it walks a chain. Later notes
    // of the modulated oscillator only restart its clock and phase and trigger it.
    s->note_on_clock = (int32_t)uvo_engine.sample_clock;
    osc_note_on((uint16_t)v, logfreq_to_freq(s->lfr_coefs[0]));
    return;
  }
  // An invalid number, a loop or a failed allocation leaves the slot empty rather than on its
  // earlier source.
  o->mod_source[k] = NO_OSC;
}

void apply_algo_source(osc_state* o, int k, int16_t v) {
  // The slot is written first and taken back if the oscillator cannot be made, so it does not end
  // up naming one without state.
  o->algo_source[k] = v;
  if (v == NO_ALGO_SOURCE) return;
  if (!ensure_osc((uint32_t)(int32_t)v)) {
    o->algo_source[k] = NO_ALGO_SOURCE;
    return;
  }
  osc_state* s = uvo_engine.oscs[v];
  s->role = SYNTH_IS_ALGO_SOURCE;
  s->eg_type[0] = ENVELOPE_DX7;
}

void generic_release(osc_state* c) {
  c->note_on_clock = -1;
  // Only the first release sets the clock. A second note-off would otherwise start the release
  // over.
  if (c->note_off_clock == -1) c->note_off_clock = (int32_t)uvo_engine.sample_clock;
}

void note_on(osc_state* o, float v) {
  engine_state& g = uvo_engine;
  int32_t now = (int32_t)g.sample_clock;
  // An oscillator that was given no note counts as 0 on the logarithmic scale, so its frequency
  // comes from the constant coefficient alone.
  float nl = std::isnan(o->midi_note) ? 0 : midi_note_to_logfreq(o->midi_note);
  osc_state* c = o;
  // One note-on starts the whole chain. A skipped oscillator does not end the walk, because the
  // loop header still moves on to the next link.
  for (uint32_t steps = 0; c && steps < g.num_entries; c = chain_next(c), steps++) {
    if (c->role == SYNTH_IS_MOD_SOURCE || c->role == SYNTH_IS_ALGO_SOURCE || c->wave == PARTIAL)
      continue;
    float vel_coef = c->amp_coefs[2];
    // At the end of a chain, or for an oscillator on its own, a velocity coefficient that is
    // non-zero but not above AMP_THRESH means no note. A coefficient of exactly 0 still gets one,
    // because its level does not come from velocity.
    if (c->chained == NO_OSC && vel_coef != 0 && !(vel_coef > AMP_THRESH)) continue;
    c->velocity = v;
    c->note_on_clock = now;
    // A start phase that was set restarts the wave there; NaN lets it run on from where it was.
    // PCM waves are left out, here and in the PHASE case of apply_delta.
    if (!std::isnan(c->phase) && !is_pcm_wave(c->wave)) c->phase_acc = phase_to_acc(c->phase);
    c->note_off_clock = -1;
    // Computed on the logarithmic scale: a note coefficient of 1 follows the keyboard, and 0 holds
    // the pitch at the constant.
    osc_note_on(c->osc, logfreq_to_freq(c->lfr_coefs[1] * nl + c->lfr_coefs[0]));
    // Both modulation sources restart with the note, so their envelopes and phases line up with
    // it. Their velocity is left alone.
    for (uint16_t m : c->mod_source) {
      osc_state* s = m == NO_OSC ? nullptr : osc_get(m);
      if (!s) continue;
      if (!std::isnan(s->phase)) s->phase_acc = phase_to_acc(s->phase);
      s->note_on_clock = now;
      osc_mod_trigger(m);
    }
    c->status = SYNTH_AUDIBLE;
  }
}

void note_off(osc_state* o) {
  osc_state* c = o;
  // Walks the same chain with the same role and wave tests as note_on. The wave then decides who
  // ends the note.
  for (uint32_t steps = 0; c && steps < uvo_engine.num_entries; c = chain_next(c), steps++) {
    if (c->role == SYNTH_IS_MOD_SOURCE || c->role == SYNTH_IS_ALGO_SOURCE || c->wave == PARTIAL)
      continue;
    switch (c->wave) {
      case KS:
        if (uvo_engine.config.ks_oscs) ks_note_off(c->osc);
        generic_release(c);  // the string rings on through its envelopes' release
        break;
      case ALGO:
        algo_note_off(c->osc);
        break;
      case PCM:
      case PCM_LEFT:
      case PCM_RIGHT:
        pcm_note_off(c->osc);
        // The loop-forever mode also gets the generic release, so its envelopes run out; the other
        // modes leave the ending to pcm_note_off.
        if (c->mode == PCM_LOOP_FOREVER) generic_release(c);
        break;
      case BYO_PARTIALS:
      case INTERP_PARTIALS:
        // Unlike generic_release, this sets the off clock again on every call.
        c->note_on_clock = -1;
        c->note_off_clock = (int32_t)uvo_engine.sample_clock;
        if (uvo_engine.config.features & UVO_FEATURE_PARTIALS) partials_note_off(c->osc);
        break;
      case CUSTOM:
        // The table owns the note clocks; without one the note is released here
        // so the silent oscillator stops.
        if (custom_osc_registered())
          custom_osc_note_off(c->osc);
        else
          generic_release(c);
        break;
      default:
        generic_release(c);
        break;
    }
  }
}

// v is either a set of flags, which may be combined and are handled in this order, or the number
// of a single oscillator below num_entries.
void apply_reset(uint32_t v) {
  engine_state& g = uvo_engine;
  if (v & RESET_TIMEBASE) g.clock_reset_pending = true;
  if (v & (RESET_ALL_OSCS | RESET_SYNTHS)) uvo_reset_all();
  if (v & RESET_SEQUENCER) sequencer_clear_all();
  if (v & RESET_ALL_NOTES) patches_release_all_voices();
  if (v & RESET_PATCH) patches_reset_all();
  if (v < g.num_entries) reset_osc(v);
}

void apply_breakpoint(osc_state* o, uint32_t code, const delta* d) {
  // Each envelope has 48 codes, a time and a value for each of 24 breakpoints. For k = 53, e is 1
  // and the remainder 5 gives i = 2; being odd, it is a value.
  uint32_t k = code - BP;
  int e = (int)(k / 48), i = (int)(k % 48) / 2;
  // The breakpoint arrays grow on demand: i + 1 entries are requested for this envelope, and -1
  // goes in for the other. If that fails the delta is dropped, since the write would land outside
  // the array.
  if (i >= o->eg_count[e] &&
      !ensure_osc(d->osc, e == 0 ? i + 1 : -1, e == 1 ? i + 1 : -1))
    return;
  if (k % 2 == 0)
    o->eg_times[e][i] = d->data;
  else
    o->eg_values[e][i] = delta_float(d);
  envelope_shape_written(o);
}

// Compares as signed, so a negative number sent as unsigned goes to the lower bound: within 1..24,
// 0xFFFFFFFF gives 1 and 30 gives 24.
uint32_t clamp_u(uint32_t v, uint32_t lo, uint32_t hi) {
  int32_t s = (int32_t)v;
  if (s < (int32_t)lo) return lo;
  if (s > (int32_t)hi) return hi;
  return v;
}

void apply_bus_code(uint32_t code, uint16_t bus_number, const delta* d) {
  engine_state& g = uvo_engine;
  // A bus number out of range falls back to bus 0.
  uint16_t b = bus_number < g.config.max_buses ? bus_number : 0;
  bus_state& bus = g.buses[b];
  float f = delta_float(d);
  switch (code) {
    case VOLUME: g.volume[b] = f; break;
    // The value is in decibels: 0 gives a gain of 1, and 20 gives 10.
    case EQ_L: case EQ_M: case EQ_H: bus.eq_gain[code - EQ_L] = s823(powf(10, f / 20)); break;
    case BUS_DIST_CLIP: case BUS_DIST_FOLD: case BUS_DIST_CRUSH: {
      uint8_t bit = (uint8_t)(1 << (code - BUS_DIST_CLIP));
      bus.dist_flags = d->data ? bus.dist_flags | bit : bus.dist_flags & ~bit;
      if (code == BUS_DIST_CRUSH) {
        // Switching the crusher on or off clears its held samples and counters, so nothing from
        // its last use is heard.
        memset(bus.dist_held, 0, sizeof bus.dist_held);
        memset(bus.dist_integrator, 0, sizeof bus.dist_integrator);
        memset(bus.dist_counter, 0, sizeof bus.dist_counter);
      }
      break;
    }
    // NaN would pass through the limits unnoticed, so it is replaced by 1 first.
    case BUS_DIST_DRIVE: bus.dist_drive = std::isnan(f) ? 1.0f : fminf(fmaxf(f, 0), 16); break;
    case BUS_DIST_BITS: bus.dist_bits = (uint8_t)clamp_u(d->data, 1, 24); break;
    case BUS_DIST_RATE: bus.dist_rate = (uint16_t)clamp_u(d->data, 1, 1024); break;
    case BUS_DIST_MIX: bus.dist_mix = std::isnan(f) ? 1.0f : fminf(fmaxf(f, 0), 1); break;
    default: bus_effect_delta(code, b, f); break;  // echo, chorus and reverb
  }
}

}  // namespace

void osc_release_note(uint32_t osc) {
  if (osc_state* o = osc_get(osc)) note_off(o);
}

// Takes no lock itself; apply_due_deltas holds it around the call.
void apply_delta(const delta* d) {
  engine_state& g = uvo_engine;
  uint32_t code = d->code;
  // Freeing and resetting come before ensure_osc, which would otherwise create an oscillator just
  // to handle them. Both name their target in data, not in osc.
  if (code == FREE_OSC) {
    if (d->data < g.num_entries) free_osc(d->data);
    return;
  }
  if (code == RESET_OSC) {
    apply_reset(d->data);
    return;
  }
  if (!ensure_osc(d->osc)) return;
  osc_state* o = g.oscs[d->osc];
  float f = delta_float(d);
  uint32_t u = d->data;

  // Each coefficient set takes ten consecutive codes, so AMP + 2 writes amp_coefs[2].
  if (code >= AMP && code < AMP + 10) {
    o->amp_coefs[code - AMP] = f;
  } else if (code >= DUTY && code < DUTY + 10) {
    o->dut_coefs[code - DUTY] = f;
    // Duty, frequency, pan and filter changes are announced to the control code; the amplitude and
    // distortion sets are only stored.
    osc_control_coefs_written(o);
  } else if (code >= FREQ && code < FREQ + 10) {
    o->lfr_coefs[code - FREQ] = f;
    osc_control_coefs_written(o);
  } else if (code >= PAN && code < PAN + 10) {
    o->pan_coefs[code - PAN] = f;
    osc_control_coefs_written(o);
  } else if (code >= FILTER_FREQ && code < FILTER_FREQ + 10) {
    o->flf_coefs[code - FILTER_FREQ] = f;
    osc_control_coefs_written(o);
  } else if (code >= DIST_DRIVE && code < DIST_DRIVE + 10) {
    o->dsd_coefs[code - DIST_DRIVE] = f;
  } else if (code >= DIST_MIX && code < DIST_MIX + 10) {
    o->dsm_coefs[code - DIST_MIX] = f;
  } else if (code == MOD_SOURCE || code == MOD_SOURCE + 1) {
    apply_mod_source(o, (int)(code - MOD_SOURCE), u);
  } else if (code >= ALGO_SOURCE && code < ALGO_SOURCE + 6) {
    apply_algo_source(o, (int)(code - ALGO_SOURCE), (int16_t)u);
  } else if (code >= BP && code < BP + 96) {
    apply_breakpoint(o, code, d);
  } else if (code == EG_TYPE || code == EG_TYPE + 1) {
    o->eg_type[code - EG_TYPE] = (uint8_t)u;
  } else if (code == VOLUME || (code >= EQ_L && code <= EQ_H) ||
             (code >= ECHO_LEVEL && code <= BUS_DIST_MIX)) {
    // For these codes the osc field carries a bus number.
    apply_bus_code(code, d->osc, d);
  } else {
    switch (code) {
      case WAVE:
        o->wave = (uint16_t)u;
        if (u == SINE) o->wave_table = nullptr;
        break;
      case PRESET:
        // The new preset is checked together with the current mode, and a new mode below with the
        // current preset. A refused change leaves the old value in place.
        if (pcm_change_ok(o->osc, o->mode, (int16_t)u, false)) o->preset = (int16_t)u;
        break;
      case MODE:
        if (pcm_change_ok(o->osc, (uint16_t)u, o->preset, true)) o->mode = (uint16_t)u;
        break;
      case MIDI_NOTE:
        // The head of a chain passes its note to every oscillator after it. One sent directly to a
        // chained oscillator or a source is ignored.
        if (o->role == SYNTH_IS_NORMAL && o->wave != PARTIAL) {
          osc_state* c = o;
          for (uint32_t s = 0; c && s < g.num_entries; c = chain_next(c), s++) c->midi_note = f;
        }
        break;
      case FEEDBACK: o->feedback = f; break;
      case VELOCITY:
        // Zero is a note-off only if the oscillator has had a velocity before. Negative values and
        // NaN do nothing. note_off leaves the stored velocity, so a second zero arrives there
        // again.
        if (f > 0)
          note_on(o, f);
        else if (f == 0 && o->velocity > 0)
          note_off(o);
        break;
      case PHASE:
        o->phase = f;
        if (!is_pcm_wave(o->wave)) o->phase_acc = phase_to_acc(f);
        break;
      case PITCH_BEND:
        g.pitch_bend = f;
        osc_controls_written();
        break;
      case RATIO: o->logratio = f; break;
      case RESONANCE: o->resonance = f; break;
      // With u = 100 the integer division gives 4410000 / 64000 = 68 and alpha is 1 - 1/69, about
      // 0.986. With u = 0 it is 0, meaning no glide. The 64-bit product cannot overflow.
      case PORTAMENTO: o->portamento_alpha = 1.0f - 1.0f / (float)((uint64_t)u * 44100 / 64000 + 1); break;
      case CHAINED_OSC: apply_chained(o, u); break;
      case FILTER_TYPE:
        // The filter's state is cleared only on a real change of type; repeating the same type
        // leaves the sound undisturbed.
        if (o->filtype != (uint8_t)u) filter_reset(o->osc);
        o->filtype = (uint8_t)u;
        break;
      case ALGORITHM:
        o->algo = fm_algorithm_checked(u);
        // These are defaults: osc_part queues EG_TYPE after ALGORITHM, so types given in the same
        // event replace them.
        o->eg_type[0] = ENVELOPE_DX7;
        o->eg_type[1] = ENVELOPE_TRUE_EXPONENTIAL;
        break;
      case LATENCY: g.latency_ms = (uint16_t)u; break;
      case TEMPO:
        // Also turns NaN away, because the comparison is false for it.
        if (f > 0) {
          g.tempo = f;
          sequencer_recompute_tick_at(f, engine_clock_us());
        } else {
          uvo_printf("bad tempo %f ignored\n", f);
        }
        break;
      case DIST_CLIP_CODE: case DIST_FOLD_CODE: case DIST_CRUSH_CODE: {
        uint8_t bit = (uint8_t)(1 << (code - DIST_CLIP_CODE));
        o->dist_flags = u ? o->dist_flags | bit : o->dist_flags & ~bit;
        if (code == DIST_CRUSH_CODE) {
          o->render.dist_held = o->render.dist_integrator = 0;
          o->render.dist_counter = 0;
        }
        break;
      }
      case DIST_BITS: o->dist_bits = (uint8_t)clamp_u(u, 1, 24); break;
      case DIST_RATE: o->dist_rate = (uint16_t)clamp_u(u, 1, 1024); break;
      case NOTE_SOURCE_CHANNEL: o->note_source_channel = (uint8_t)u; break;
      case BUS:
        o->bus = bus_index_checked(u);
        // This mark only goes up here, as it does in bus_part and osc_part.
        if (o->bus > g.max_bus_in_use) g.max_bus_in_use = o->bus;
        break;
      case SAMPLE_OFFSET: o->sample_offset = (uint16_t)u; break;
      // NaN means no fit, but an event cannot send NaN because that marks a field as unset. A
      // negative number does the job instead.
      case FIT: o->fit = f < 0 ? NAN : f; break;
      case FIT_SEARCH: o->fit_search = (uint16_t)u; break;
      default: break;
    }
  }
  // An oscillator that fell silent while its note was still held can be heard again after a new
  // level or breakpoint, so it goes back to audible without another note-on.
  if (((code >= AMP && code < AMP + 10) || (code >= BP && code < BP + 96)) &&
      o->status == SYNTH_INAUDIBLE && o->note_off_clock == -1)
    o->status = SYNTH_AUDIBLE;
}

void apply_due_deltas() {
  engine_lock_guard hold;
  engine_state& g = uvo_engine;
  // Read once, so a long run of deltas does not keep extending itself as the clock moves.
  int32_t now = (int32_t)uvo_sysclock_ms();
  while (g.queue.head && time_diff(g.queue.head->time, now) <= 0) {
    delta* d = g.queue.head;
    // The delta leaves the queue before it is applied, because a reset may clear the queue from
    // inside apply_delta. It goes back to the pool only afterwards, as its fields are still being
    // read.
    g.queue.head = d->next;
    if (!g.queue.head) g.queue.tail = nullptr;
    apply_delta(d);
    pool_give(d);
    g.queue_len--;
  }
}

// Copies the delta into one from the pool, so the caller's may live on the stack. The lock must
// allow nesting: event_to_deltas already holds it when it gets here.
void delta_queue_insert(const delta* d, delta_list* queue) {
  engine_lock_guard hold;
  engine_state& g = uvo_engine;
  bool main_queue = queue == &g.queue;
  // Only the main queue keeps a count. It is taken back below if the pool has nothing to give.
  if (main_queue) g.queue_len++;
  delta* n = pool_take();
  if (!n) {
    if (main_queue) g.queue_len--;
    return;
  }
  n->data = d->data;
  n->code = d->code;
  n->time = d->time;
  n->osc = d->osc;
  n->next = nullptr;
  if (!queue->head) {
    queue->head = queue->tail = n;
  } else if (time_diff(n->time, queue->tail->time) >= 0) {
    // The walk below would pass every queued delta: append.
    queue->tail->next = n;
    queue->tail = n;
  } else {
    delta* prev = nullptr;
    delta* cur = queue->head;
    // Passing equal times puts the new delta behind them: inserting 20 into 10, 20, 20, 30 places
    // it after the second 20.
    while (cur && time_diff(n->time, cur->time) >= 0) {
      prev = cur;
      cur = cur->next;
    }
    n->next = cur;
    (prev ? prev->next : queue->head) = n;
    if (!cur) queue->tail = n;
  }
}

void delta_list_free(delta_list* list) {
  engine_lock_guard hold;
  delta* d = list->head;
  while (d) {
    delta* next = d->next;
    pool_give(d);
    d = next;
  }
  list->head = list->tail = nullptr;
}

int delta_list_length(const delta_list* list) {
  int n = 0;
  for (const delta* d = list->head; d; d = d->next) n++;
  return n;
}

void delta_queue_clear() {
  engine_lock_guard hold;
  delta_list_free(&uvo_engine.queue);
  uvo_engine.queue_len = 0;
}

// ---------------------------------------------------------------------------
// Pool

bool deltas_pool_init() {
  // Forgets any earlier blocks without freeing them, so deltas_pool_free has to come first when a
  // pool already exists.
  free_list = nullptr;
  free_count = 0;
  pool_block_count = 0;
  for (int i = 0; i < DELTA_BLOCKS_AT_START; i++) {
    delta* b = new_pool_block();
    // One block is enough to run with; only a failure on the first is reported as an error.
    if (!b) return i > 0;
    thread_block(b);
  }
  return true;
}

// Frees the memory under every queue as well. No list may be walked or given back after this.
void deltas_pool_free() {
  for (int i = 0; i < pool_block_count; i++) uvo_free(pool_blocks[i]);
  pool_block_count = 0;
  free_list = nullptr;
  free_count = 0;
}

int deltas_free_count() { return free_count; }
int deltas_pool_blocks() { return pool_block_count; }

void deltas_pool_prepare() {
  if (uvo_in_render()) return;
  bool want;
  {
    engine_lock_guard hold;
    // Falling below one full block of free deltas, 2047 or fewer, asks for another.
    want = uvo_engine.running && free_count < DELTAS_PER_BLOCK &&
           pool_block_count < MAX_DELTA_BLOCKS;
  }
  if (!want) return;
  delta* b = new_pool_block();  // outside the lock: the audio thread does not wait for it
  if (!b) return;
  engine_lock_guard hold;
  // Checked again because the lock was released in between: the engine may have stopped or other
  // producers may have filled the table. The block is then freed, not leaked.
  if (uvo_engine.running && pool_block_count < MAX_DELTA_BLOCKS)
    thread_block(b);
  else
    uvo_free(b);
}

void deltas_dump(int max_lines) {
  engine_state& g = uvo_engine;
  int i = 0;
  for (const delta* d = g.queue.head; d && i < max_lines; d = d->next, i++)
    uvo_printf("%u time %u osc %u param %d - %f %u\n", (unsigned)i, (unsigned)d->time, d->osc,
               (int)d->code, delta_float(d), d->data);
  uvo_printf("deltas_queue len %i, free len %i\n", (int)g.queue_len, free_count);
}

// ---------------------------------------------------------------------------
// Events

namespace {

// Carries the target queue and due time, so every delta of an event gets the same time.
struct delta_sink {
  delta_list* queue;
  int32_t time;
  void put(uint32_t code, uint32_t osc, uint32_t data) const {
    delta d{data, code, time, (uint16_t)osc, nullptr};
    delta_queue_insert(&d, queue);
  }
  // Floats travel as their bit pattern in data, and apply_delta turns them back with delta_float.
  void put_float(uint32_t code, uint32_t osc, float f) const { put(code, osc, float_bits(f)); }
};

// All ones, or NaN for floats, marks a field that was not given. Zero is therefore a real value
// and has to be passed on.
inline bool set_u8(uint8_t v) { return v != 0xFF; }
inline bool set_u16(uint16_t v) { return v != 0xFFFF; }
inline bool set_u32(uint32_t v) { return v != 0xFFFFFFFF; }
inline bool set_f(float v) { return !std::isnan(v); }

template <size_t N>
bool any_set(const float (&a)[N]) {
  for (float x : a)
    if (set_f(x)) return true;
  return false;
}

// Only the first drive and mix coefficients count, because a bus has one value for each and
// nothing to modulate it.
bool has_bus_dist(const uvo_event& e) {
  return set_u8(e.dist_clip) || set_u8(e.dist_fold) || set_u8(e.dist_crush) ||
         set_u8(e.dist_bits) || set_u16(e.dist_rate) || set_f(e.dist_drive_coefs[0]) ||
         set_f(e.dist_mix_coefs[0]);
}

// Step 1: the bus-level fields, addressed to one bus.
void bus_part(uvo_event& e, const delta_sink& out) {
  // Without an oscillator number the distortion fields mean the bus; with one, osc_part sends them
  // to the oscillator.
  bool osc_unset = !set_u16(e.osc);
  bool bus_dist = osc_unset && has_bus_dist(e);
  if (!set_f(e.volume) && !any_set(e.eq) && !any_set(e.echo) && !any_set(e.chorus) &&
      !any_set(e.reverb) && !bus_dist)
    return;
  const synth_record* r = set_u8(e.synth) ? instrument_record(e.synth) : nullptr;
  // A bus named in the event wins, then the bus of its synth, then bus 0.
  uint16_t b = bus_index_checked(set_u16(e.bus) ? e.bus : r ? r->bus : 0);
  engine_state& g = uvo_engine;
  if (b > g.max_bus_in_use) g.max_bus_in_use = b;
  bus_effects_queued(b, &e);
  if (set_f(e.volume)) out.put_float(VOLUME, b, e.volume);
  for (int i = 0; i < 3; i++)
    if (set_f(e.eq[i])) out.put_float(EQ_L + i, b, e.eq[i]);
  const int echo_order[] = {2, 0, 1, 3, 4};   // the maximum delay first
  for (int i : echo_order)
    if (set_f(e.echo[i])) out.put_float(ECHO_LEVEL + i, b, e.echo[i]);
  const int chorus_order[] = {1, 0, 2, 3};    // the delay first
  for (int i : chorus_order)
    if (set_f(e.chorus[i]))
      out.put_float(CHORUS_LEVEL + i, b, i == 1 ? roundf(e.chorus[i]) : e.chorus[i]);
  for (int i = 0; i < 4; i++)
    if (set_f(e.reverb[i])) out.put_float(REVERB_LEVEL + i, b, e.reverb[i]);
  if (!bus_dist) return;
  if (set_u8(e.dist_clip)) out.put(BUS_DIST_CLIP, b, e.dist_clip);
  if (set_u8(e.dist_fold)) out.put(BUS_DIST_FOLD, b, e.dist_fold);
  if (set_u8(e.dist_crush)) out.put(BUS_DIST_CRUSH, b, e.dist_crush);
  if (set_f(e.dist_drive_coefs[0])) out.put_float(BUS_DIST_DRIVE, b, e.dist_drive_coefs[0]);
  if (set_u8(e.dist_bits)) out.put(BUS_DIST_BITS, b, e.dist_bits);
  if (set_u16(e.dist_rate)) out.put(BUS_DIST_RATE, b, e.dist_rate);
  if (set_f(e.dist_mix_coefs[0])) out.put_float(BUS_DIST_MIX, b, e.dist_mix_coefs[0]);
  // Fields used for the bus are cleared, so has_voices does not receive them again. The event here
  // is event_to_deltas' own copy, and the caller's stays as it was.
  e.dist_clip = e.dist_fold = e.dist_crush = e.dist_bits = 0xFF;
  e.dist_rate = 0xFFFF;
  for (float& x : e.dist_drive_coefs) x = NAN;
  for (float& x : e.dist_mix_coefs) x = NAN;
}

// A linked oscillator (chain or modulation source) for a voice; false when outside it.
bool linked_osc(uint16_t link, uint32_t base, uint32_t count, const char* what, bool main_queue,
                uint32_t* out) {
  // Links are numbered within the voice: with base 12, link 2 is oscillator 14.
  if (!osc_in_voice_range(link, count, what)) return false;
  *out = base + link;
  // The main queue speaks of live oscillators, so the linked one is made now. A patch queue only
  // stores settings.
  if (main_queue && *out < uvo_engine.num_entries) ensure_osc(*out);
  return true;
}

void coef_deltas(const delta_sink& out, uint32_t code, uint32_t osc, const float* c,
                 float (*first)(float)) {
  // first converts only the constant, from Hz to the logarithmic scale for example. The other
  // coefficients are plain multipliers.
  for (int i = 0; i < NUM_COMBO_COEFS; i++)
    if (set_f(c[i])) out.put_float(code + i, osc, i == 0 && first ? first(c[0]) : c[i]);
}

uint32_t bp_samples(uint32_t ms) {
  // 250 ms gives 11025 samples. The limit is the largest float below 2^32, as converting anything
  // greater would be undefined. The capped result avoids 0xFFFFFFFF, which marks an unset time.
  float s = (float)ms / 1000.0f * 44100.0f;
  return s >= 4294967040.0f ? 0xFFFFFFFE : (uint32_t)s;
}

void breakpoint_deltas(const delta_sink& out, uint32_t osc, int e, const uint32_t* times,
                       const float* values, uint16_t bp_is_set) {
  if (!set_u32(times[0]) && !set_f(values[0]) && !set_u16(bp_is_set)) return;
  // n ends one past the last breakpoint given. Gaps before it send nothing and keep their stored
  // values.
  int n = 0;
  for (int i = 0; i < MAX_BREAKPOINTS; i++)
    if (set_u32(times[i]) || set_f(values[i])) n = i + 1;
  for (int i = 0; i < n; i++) {
    if (set_u32(times[i])) out.put(BP + 48 * e + 2 * i, osc, bp_samples(times[i]));
    if (set_f(values[i])) out.put_float(BP + 48 * e + 2 * i + 1, osc, values[i]);
  }
}

// Step 5: the oscillator fields, in the order that makes the queue work.
void osc_part(const uvo_event& e, uint32_t base, uint32_t count, const delta_sink& out) {
  engine_state& g = uvo_engine;
  bool main_queue = out.queue == &g.queue;
  uint32_t osc = base + (set_u16(e.osc) ? e.osc : 0);
  if (set_u16(e.bus) && set_u16(e.osc)) {
    uint16_t b = bus_index_checked(e.bus);
    if (b > g.max_bus_in_use) g.max_bus_in_use = b;
    out.put(BUS, osc, b);
  }
  // The wave goes first because the note and phase cases of apply_delta look at it.
  if (set_u16(e.wave)) out.put(WAVE, osc, e.wave);
  if (e.preset != NO_PRESET) out.put(PRESET, osc, (uint32_t)(int32_t)e.preset);
  if (set_u16(e.mode)) out.put(MODE, osc, e.mode);
  if (set_f(e.midi_note)) out.put_float(MIDI_NOTE, osc, e.midi_note);
  coef_deltas(out, AMP, osc, e.amp_coefs, nullptr);
  coef_deltas(out, FREQ, osc, e.freq_coefs, freq_to_logfreq);
  coef_deltas(out, FILTER_FREQ, osc, e.filter_freq_coefs, freq_to_logfreq);
  coef_deltas(out, DUTY, osc, e.duty_coefs, nullptr);
  coef_deltas(out, PAN, osc, e.pan_coefs, nullptr);
  if (set_f(e.feedback)) out.put_float(FEEDBACK, osc, e.feedback);
  if (set_f(e.phase)) out.put_float(PHASE, osc, e.phase);
  if (set_u16(e.sample_offset)) out.put(SAMPLE_OFFSET, osc, e.sample_offset);
  if (set_f(e.fit)) out.put_float(FIT, osc, e.fit);
  if (set_u16(e.fit_search)) out.put(FIT_SEARCH, osc, e.fit_search);
  if (set_f(e.pitch_bend)) out.put_float(PITCH_BEND, osc, e.pitch_bend);
  if (set_u16(e.latency_ms)) out.put(LATENCY, osc, e.latency_ms);
  if (set_f(e.tempo)) out.put_float(TEMPO, osc, e.tempo);
  if (set_f(e.ratio)) out.put_float(RATIO, osc, ratio_to_log(e.ratio));
  if (set_f(e.resonance)) out.put_float(RESONANCE, osc, e.resonance);
  if (set_u16(e.portamento_ms)) out.put(PORTAMENTO, osc, e.portamento_ms);
  uint32_t link;
  if (set_u16(e.chained_osc) &&
      linked_osc(e.chained_osc, base, count, "chained_osc", main_queue, &link))
    out.put(CHAINED_OSC, osc, link);
  if (set_u32(e.reset_osc)) {
    // Numbers from num_entries up are flags and pass unchanged; smaller ones name an oscillator in
    // the voice and have the base added.
    if (e.reset_osc >= g.num_entries)
      out.put(RESET_OSC, osc, e.reset_osc);
    else if (osc_in_voice_range(e.reset_osc, count, "reset"))
      out.put(RESET_OSC, osc, base + e.reset_osc);
  }
  for (int k = 0; k < 2; k++)
    if (set_u16(e.mod_source[k]) &&
        linked_osc(e.mod_source[k], base, count, "mod_source", main_queue, &link))
      out.put(MOD_SOURCE + k, osc, link);
  if (set_u8(e.note_source_channel)) out.put(NOTE_SOURCE_CHANNEL, osc, e.note_source_channel);
  if (set_u8(e.filter_type)) out.put(FILTER_TYPE, osc, e.filter_type);
  if (set_u16(e.osc)) {
    if (set_u8(e.dist_clip)) out.put(DIST_CLIP_CODE, osc, e.dist_clip);
    if (set_u8(e.dist_fold)) out.put(DIST_FOLD_CODE, osc, e.dist_fold);
    if (set_u8(e.dist_crush)) out.put(DIST_CRUSH_CODE, osc, e.dist_crush);
    if (set_u8(e.dist_bits)) out.put(DIST_BITS, osc, e.dist_bits);
    if (set_u16(e.dist_rate)) out.put(DIST_RATE, osc, e.dist_rate);
    coef_deltas(out, DIST_DRIVE, osc, e.dist_drive_coefs, ratio_to_log);
    coef_deltas(out, DIST_MIX, osc, e.dist_mix_coefs, nullptr);
  }
  if (set_u8(e.algorithm)) out.put(ALGORITHM, osc, e.algorithm);
  for (int k = 0; k < 2; k++)
    if (set_u8(e.eg_type[k])) out.put(EG_TYPE + k, osc, e.eg_type[k]);
  bool any_algo = false;
  // Giving one source rewrites the whole set: operators left out are cleared, not kept.
  for (int16_t s : e.algo_source) any_algo |= s != NO_ALGO_SOURCE;
  if (any_algo) {
    for (int k = 0; k < UVO_FM_OPERATORS; k++) {
      int16_t s = e.algo_source[k];
      if (s == NO_ALGO_SOURCE)
        out.put(ALGO_SOURCE + k, osc, (uint32_t)(int32_t)NO_ALGO_SOURCE);
      else if (osc_in_voice_range((uint32_t)(int32_t)s, count, "algo_source"))
        out.put(ALGO_SOURCE + k, osc, (uint32_t)(int32_t)(int16_t)(base + s));
    }
  }
  breakpoint_deltas(out, osc, 0, e.eg0_times, e.eg0_values, e.bp_is_set[0]);
  breakpoint_deltas(out, osc, 1, e.eg1_times, e.eg1_values, e.bp_is_set[1]);
  // Last, because note_on reads the note, coefficients, phase and links that the deltas above have
  // set.
  if (set_f(e.velocity)) out.put_float(VELOCITY, osc, e.velocity);
}

}  // namespace

void event_to_deltas(const uvo_event* event, uint32_t base, uint32_t count, delta_list* queue,
                     int32_t time) {
  engine_lock_guard hold;
  engine_state& g = uvo_engine;
  uvo_event e = *event;
  delta_sink out{queue, time};
  bus_part(e, out);
  uint32_t osc = set_u16(e.osc) ? e.osc : 0;
  // Comes after bus_part, so bus settings still take effect when the oscillator number is refused.
  if (!osc_in_voice_range(osc, count, "addressed")) return;
  if (set_u8(e.synth)) {
    if (set_u16(e.patch_number) || set_u16(e.num_voices) || set_u8(e.oscs_per_voice)) {
      // Changes already due reach the voices before load_patch alters them.
      apply_due_deltas();
      load_patch(&e, time);
      if (!set_u8(e.synth)) return;  // the synth was released
    }
    has_voices(&e, queue, time);
    return;
  }
  if (set_u16(e.patch_number)) {
    delta_list* patch = patch_queue(e.patch_number);
    if (!patch) {
      uvo_printf("event ignored\n");
      return;
    }
    // A patch number without a synth edits the stored patch. queue is redirected too, so the test
    // below does not create live oscillators for it.
    out.queue = queue = patch;
  }
  if (queue == &g.queue && !ensure_osc(base + osc)) return;
  osc_part(e, base, count, out);
  if (set_u16(e.patch_number)) patch_update_num_oscs(e.patch_number);
}

void add_event(const uvo_event* e) {
  run_deferred_work();
  // An early exit without the lock; the state is tested again below once it is held.
  if (!uvo_is_running()) return;
  if (event_has_ticks(e)) {  // the sequencer stores it as a ticks message
    add_ticks_event(e);
    return;
  }
  // Any allocation for the pool should happen here, before the lock is taken.
  deltas_pool_prepare();
  {
    engine_lock_guard hold;
    engine_state& g = uvo_engine;
    if (!g.running) return;
    if (e->reset_osc != 0xFFFFFFFF && (e->reset_osc & RESET_PATCH) && e->patch_number != 0xFFFF) {
      patches_reset_patch(e->patch_number);  // that memory patch only
      return;
    }
    uint32_t due = (e->time == 0xFFFFFFFF ? uvo_sysclock_ms() : e->time) + g.latency_ms;
    // The sum may land on the value that marks an unset time, so it moves one millisecond on,
    // which wraps to 0.
    if (due == 0xFFFFFFFF) due = 0;
    event_to_deltas(e, 0, 0, &g.queue, (int32_t)due);
  }
  bus_effects_service();  // the effect state a positive level needs, outside the lock
}
