// Set-up of the bus effects (echo, chorus, reverb) from their parameter
// codes, and the per-bus chain that finalize runs: distortion, EQ, chorus,
// echo and reverb.
//
// The audio thread never allocates. An effect's state (delay lines, the
// chorus LFO block, the reverb record) is made the first time its level is
// positive, on the thread that queues that level: as an event's bus part is
// queued (bus_effects_queued, under the engine lock) the bus notes what it
// will need, and bus_effects_service, run by add_event once the lock is
// released, allocates it and hands it to the bus under the lock. When a
// positive level reaches the audio thread first (an event the sequencer
// fired there), the set-up stores the level and asks for the state the same
// way; the next event sent, or uvo_service, on another thread makes it. An
// effect runs only once its state exists; its set-up is finished then.
//
// Echo lines are made once, with the maximum delay in force at that time;
// the echo's delay is then limited to what the lines hold.
#include <atomic>

#include "deltas.h"
#include "dsp.h"
#include "osc_render.h"

namespace {

constexpr int32_t kChorusLfoBlock = UVO_BLOCK_FRAMES;

std::atomic<bool> wanted_pending{false};

void want(bus_state& bus, uint8_t effect) {
  if (!(uvo_engine.config.features & effect)) return;  // a feature that is off allocates nothing
  bus.effects_wanted |= effect;
  wanted_pending.store(true, std::memory_order_release);
}

// A set-up that needs the state of `effect`, which is missing: false when its
// allocation for this level failed already (the set-up then gives up), else
// it is asked for.
bool want_missing(bus_state& bus, uint8_t effect) {
  if (bus.effects_failed & effect) {
    bus.effects_failed &= (uint8_t)~effect;
    return false;
  }
  want(bus, effect);
  return true;
}

// Milliseconds as samples, truncated, limited to what a line can hold.
uint32_t samples_of_ms(float ms) {
  float s = ms / 1000.0f * 44100.0f;
  if (!(s > 0)) return 0;
  return s >= (float)ECHO_MAX_LINE_LEN ? ECHO_MAX_LINE_LEN : (uint32_t)s;
}

// The smallest power of two not below the milliseconds' whole samples
// (743.039 ms, 32768.02 samples, gives 32768), 1 at least and at most the
// longest line.
uint32_t line_length_for_ms(float ms) {
  uint32_t s = samples_of_ms(ms);
  uint32_t n = 1;
  while (n < s) n <<= 1;
  return n;
}

inline float keep(float v, float current) { return std::isnan(v) ? current : v; }

// The chorus with lines: both lines' delay, and the bus's LFO oscillator.
void chorus_configure(uint16_t b) {
  engine_state& g = uvo_engine;
  bus_state& bus = g.buses[b];
  int32_t d = bus.chorus_max_delay <= DELAY_LINE_LEN ? bus.chorus_max_delay >> 1 : 256;
  bus.chorus_lines[0]->delay = bus.chorus_lines[1]->delay = d;
  uint32_t lfo = g.config.max_oscs + b;
  if (!ensure_osc(lfo)) {
    bus.chorus_level = 0;
    return;
  }
  osc_state* o = g.oscs[lfo];
  if (o->status == SYNTH_OFF) {
    o->lfr_coefs[COEF_NOTE] = 0;
    o->amp_coefs[COEF_VEL] = 0;
    o->amp_coefs[COEF_EG0] = 0;
    o->lfr_coefs[COEF_BEND] = 0;
    o->wave = TRIANGLE;
    // Nothing ever plays a note on it: the auto-off rule would take it for a
    // released note near each zero crossing and reset its phase.
    o->auto_off = 0;
    osc_note_on((uint16_t)lfo, bus.chorus_lfo_freq);
    o->role = SYNTH_IS_MOD_SOURCE;
  }
  o->amp_coefs[COEF_CONST] = bus.chorus_depth;
  o->lfr_coefs[COEF_CONST] = freq_to_logfreq(bus.chorus_lfo_freq);
  osc_control_coefs_written(o);
}

void free_chorus(bus_state& bus) {
  delay_line_free(bus.chorus_lines[0]);
  delay_line_free(bus.chorus_lines[1]);
  uvo_free(bus.chorus_lfo);
  bus.chorus_lines[0] = bus.chorus_lines[1] = nullptr;
  bus.chorus_lfo = nullptr;
}

void free_echo(bus_state& bus) {
  delay_line_free(bus.echo_lines[0]);
  delay_line_free(bus.echo_lines[1]);
  bus.echo_lines[0] = bus.echo_lines[1] = nullptr;
}

// The state one bus asked for, made outside the lock.
struct made {
  delay_line* echo[2] = {};
  delay_line* chorus[2] = {};
  int32_t* lfo = nullptr;
  reverb_state* reverb = nullptr;
  uint8_t failed = 0;  // effects whose state could not be made
};

void make_state(uint8_t what, uint32_t echo_len, made* m) {
  if (what & UVO_FEATURE_ECHO) {
    m->echo[0] = delay_line_new((int32_t)echo_len, 0);
    m->echo[1] = m->echo[0] ? delay_line_new((int32_t)echo_len, 0) : nullptr;
    if (!m->echo[1]) {
      uvo_printf("unable to alloc echo of %d samples\n", (int)echo_len);
      delay_line_free(m->echo[0]);
      m->echo[0] = nullptr;
      m->failed |= UVO_FEATURE_ECHO;
    }
  }
  if (what & UVO_FEATURE_CHORUS) {
    m->chorus[0] = delay_line_new(DELAY_LINE_LEN, 0);
    m->chorus[1] = delay_line_new(DELAY_LINE_LEN, 0);
    m->lfo = (int32_t*)uvo_malloc(kChorusLfoBlock * sizeof(int32_t), uvo_engine.config.alloc_class[3]);
    if (!m->chorus[0] || !m->chorus[1] || !m->lfo) {
      uvo_error_once("unable to alloc chorus of %d samples\n", (int)DELAY_LINE_LEN);
      delay_line_free(m->chorus[0]);
      delay_line_free(m->chorus[1]);
      uvo_free(m->lfo);
      m->chorus[0] = m->chorus[1] = nullptr;
      m->lfo = nullptr;
      m->failed |= UVO_FEATURE_CHORUS;
    } else {
      memset(m->lfo, 0, kChorusLfoBlock * sizeof(int32_t));
    }
  }
  if (what & UVO_FEATURE_REVERB) {
    m->reverb = reverb_new();
    if (!m->reverb) {
      uvo_printf("init_stereo_reverb: allocation failed, reverb disabled\n");
    } else if (!init_stereo_reverb(m->reverb)) {
      reverb_free(m->reverb);
      m->reverb = nullptr;
    }
    if (!m->reverb) m->failed |= UVO_FEATURE_REVERB;
  }
}

// Under the engine lock: gives the bus what was made (or frees what it has
// already) and finishes each effect's set-up.
void hand_over(uint16_t b, made* m) {
  bus_state& bus = uvo_engine.buses[b];
  if (m->echo[0] && !bus.echo_lines[0]) {
    bus.echo_lines[0] = m->echo[0];
    bus.echo_lines[1] = m->echo[1];
    m->echo[0] = m->echo[1] = nullptr;
    uint32_t limit = (uint32_t)bus.echo_lines[0]->length - 1;
    if (bus.echo_delay > limit) bus.echo_delay = limit;
    bus.echo_lines[0]->delay = bus.echo_lines[1]->delay = (int32_t)bus.echo_delay;
  }
  if (m->chorus[0] && !bus.chorus_lines[0]) {
    bus.chorus_lines[0] = m->chorus[0];
    bus.chorus_lines[1] = m->chorus[1];
    bus.chorus_lfo = m->lfo;
    m->chorus[0] = m->chorus[1] = nullptr;
    m->lfo = nullptr;
    chorus_configure(b);
  }
  if (m->reverb && !bus.reverb) {
    bus.reverb = m->reverb;
    m->reverb = nullptr;
    reverb_set(bus.reverb, bus.reverb_liveness, bus.reverb_xover, bus.reverb_damping);
  }
  // Without its state an effect stays off; a level still queued gives up too.
  if ((m->failed & UVO_FEATURE_CHORUS) && !bus.chorus_lines[0]) bus.chorus_level = 0;
  if ((m->failed & UVO_FEATURE_REVERB) && !bus.reverb) bus.reverb_level = 0;
  bus.effects_failed |= m->failed;
}

void discard(made* m) {
  delay_line_free(m->echo[0]);
  delay_line_free(m->echo[1]);
  delay_line_free(m->chorus[0]);
  delay_line_free(m->chorus[1]);
  uvo_free(m->lfo);
  reverb_free(m->reverb);
}

}  // namespace

// ---------------------------------------------------------------------------

void bus_echo_setup(uint16_t b, float level, float delay_ms, float max_delay_ms, float feedback,
                    float filter) {
  bus_state& bus = uvo_engine.buses[b];
  level = keep(level, s823_to_float(bus.echo_level));
  delay_ms = keep(delay_ms, ((float)bus.echo_delay + 0.5f) / 44.1f);
  feedback = keep(feedback, s823_to_float(bus.echo_feedback));
  filter = keep(filter, s823_to_float(bus.echo_filter));
  // NOTE: a kept maximum stays in samples. Through milliseconds its half
  // sample of rounding would lift it to the next power of two on every set-up.
  if (!std::isnan(max_delay_ms)) bus.echo_max_delay = line_length_for_ms(max_delay_ms);
  bus.echo_alloc_len = bus.echo_max_delay;
  uint32_t delay = samples_of_ms(delay_ms);
  if (level > 0) {
    if (delay > bus.echo_max_delay - 1) delay = bus.echo_max_delay - 1;
    if (bus.echo_lines[0]) {
      // Lines made earlier keep their size; the delay stays inside them.
      uint32_t limit = (uint32_t)bus.echo_lines[0]->length - 1;
      if (delay > limit) delay = limit;
      bus.echo_lines[0]->delay = bus.echo_lines[1]->delay = (int32_t)delay;
    } else if (!want_missing(bus, UVO_FEATURE_ECHO)) {
      return;
    }
  }
  bus.echo_delay = delay;
  bus.echo_level = s823(level);
  if (filter > 0.99f) filter = 0.99f;
  bus.echo_filter = s823(filter);
  if (filter < 0) feedback = feedback / (1 - filter);
  bus.echo_feedback = s823(feedback);
}

void bus_chorus_setup(uint16_t b, float level, int32_t max_delay, float lfo_hz, float depth) {
  bus_state& bus = uvo_engine.buses[b];
  level = keep(level, s823_to_float(bus.chorus_level));
  if (!(level > 0)) level = 0;
  if (max_delay >= 0) bus.chorus_max_delay = (uint16_t)(max_delay < DELAY_LINE_LEN ? max_delay : DELAY_LINE_LEN);
  bus.chorus_lfo_freq = keep(lfo_hz, bus.chorus_lfo_freq);
  bus.chorus_depth = keep(depth, bus.chorus_depth);
  if (bus.chorus_lines[0]) {
    bus.chorus_level = s823(level);
    chorus_configure(b);
  } else {
    bus.chorus_level = level > 0 && want_missing(bus, UVO_FEATURE_CHORUS) ? s823(level) : 0;
  }
}

void bus_reverb_setup(uint16_t b, float level, float liveness, float damping, float xover_hz) {
  bus_state& bus = uvo_engine.buses[b];
  level = keep(level, s823_to_float(bus.reverb_level));
  bus.reverb_liveness = keep(liveness, bus.reverb_liveness);
  bus.reverb_damping = keep(damping, bus.reverb_damping);
  bus.reverb_xover = keep(xover_hz, bus.reverb_xover);
  if (bus.reverb) {
    bus.reverb_level = s823(level);
    reverb_set(bus.reverb, bus.reverb_liveness, bus.reverb_xover, bus.reverb_damping);
  } else {
    bus.reverb_level = level > 0 && want_missing(bus, UVO_FEATURE_REVERB) ? s823(level) : 0;
  }
}

void bus_effect_delta(uint32_t code, uint16_t b, float v) {
  switch (code) {
    case ECHO_LEVEL: bus_echo_setup(b, v, NAN, NAN, NAN, NAN); break;
    case ECHO_DELAY: bus_echo_setup(b, NAN, v, NAN, NAN, NAN); break;
    case ECHO_MAX_DELAY: bus_echo_setup(b, NAN, NAN, v, NAN, NAN); break;
    case ECHO_FEEDBACK: bus_echo_setup(b, NAN, NAN, NAN, v, NAN); break;
    case ECHO_FILTER: bus_echo_setup(b, NAN, NAN, NAN, NAN, v); break;
    case CHORUS_LEVEL: bus_chorus_setup(b, v, -1, NAN, NAN); break;
    case CHORUS_DELAY:
      // A delay that is not a number of samples keeps the current one.
      bus_chorus_setup(b, NAN, v >= 0 ? (v < 65536 ? (int32_t)v : 65535) : -1, NAN, NAN);
      break;
    case CHORUS_LFO: bus_chorus_setup(b, NAN, -1, v, NAN); break;
    case CHORUS_DEPTH: bus_chorus_setup(b, NAN, -1, NAN, v); break;
    case REVERB_LEVEL: bus_reverb_setup(b, v, NAN, NAN, NAN); break;
    case REVERB_LIVENESS: bus_reverb_setup(b, NAN, v, NAN, NAN); break;
    case REVERB_DAMPING: bus_reverb_setup(b, NAN, NAN, v, NAN); break;
    case REVERB_XOVER: bus_reverb_setup(b, NAN, NAN, NAN, v); break;
    default: break;
  }
}

void bus_effects_queued(uint16_t b, const uvo_event* e) {
  bus_state& bus = uvo_engine.buses[b];
  if (!std::isnan(e->echo[2])) bus.echo_alloc_len = line_length_for_ms(e->echo[2]);
  if (e->echo[0] > 0 && !bus.echo_lines[0]) want(bus, UVO_FEATURE_ECHO);
  if (e->chorus[0] > 0 && !bus.chorus_lines[0]) want(bus, UVO_FEATURE_CHORUS);
  if (e->reverb[0] > 0 && !bus.reverb) want(bus, UVO_FEATURE_REVERB);
}

void bus_effects_service() {
  if (uvo_in_render() || !wanted_pending.exchange(false, std::memory_order_acquire)) return;
  engine_state& g = uvo_engine;
  for (uint32_t b = 0;; b++) {
    uint8_t what;
    uint32_t echo_len;
    {
      engine_lock_guard hold;
      if (!g.running || b >= g.config.max_buses) return;
      bus_state& bus = g.buses[b];
      what = bus.effects_wanted;
      bus.effects_wanted = 0;
      echo_len = bus.echo_alloc_len;
      if (bus.echo_lines[0]) what &= (uint8_t)~UVO_FEATURE_ECHO;
      if (bus.chorus_lines[0]) what &= (uint8_t)~UVO_FEATURE_CHORUS;
      if (bus.reverb) what &= (uint8_t)~UVO_FEATURE_REVERB;
    }
    if (!what) continue;
    made m;
    make_state(what, echo_len, &m);  // outside the lock: the audio thread does not wait for it
    {
      engine_lock_guard hold;
      if (g.running && b < g.config.max_buses) hand_over((uint16_t)b, &m);
    }
    discard(&m);
  }
}

void buses_free() {
  engine_state& g = uvo_engine;
  if (!g.buses) return;
  for (uint32_t b = 0; b < g.config.max_buses; b++) {
    bus_state& bus = g.buses[b];
    free_echo(bus);
    free_chorus(bus);
    reverb_free(bus.reverb);
    bus.reverb = nullptr;
    bus.effects_wanted = bus.effects_failed = 0;
  }
}

void bus_effects_process(uint16_t b, int32_t* stereo) {
  engine_state& g = uvo_engine;
  bus_state& bus = g.buses[b];
  const uint8_t f = g.config.features;
  int32_t* left = stereo;
  int32_t* right = stereo + UVO_BLOCK_FRAMES;
  if (bus.dist_flags) bus_distortion(b, stereo);
  if (eq_is_active(&bus)) eq_process(b, stereo);
  if ((f & UVO_FEATURE_CHORUS) && bus.chorus_level > 0 && bus.chorus_lines[0] && bus.chorus_lfo) {
    chorus_process(left, bus.chorus_lines[0], bus.chorus_lfo, S823_ONE, bus.chorus_level, 0);
    chorus_process(right, bus.chorus_lines[1], bus.chorus_lfo, -S823_ONE, bus.chorus_level, 0);
  }
  if ((f & UVO_FEATURE_ECHO) && bus.echo_level > 0 && bus.echo_lines[0]) {
    echo_process(left, bus.echo_lines[0], bus.echo_level, bus.echo_feedback, bus.echo_filter);
    echo_process(right, bus.echo_lines[1], bus.echo_level, bus.echo_feedback, bus.echo_filter);
  }
  if ((f & UVO_FEATURE_REVERB) && bus.reverb_level > 0 && bus.reverb)
    stereo_reverb_process(bus.reverb, left, right, left, right, UVO_BLOCK_FRAMES, bus.reverb_level);
}
