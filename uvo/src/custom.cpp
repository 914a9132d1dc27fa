// The custom-oscillator table of wave 21: one registered table of seven
// callbacks, reached only through thin calls that do nothing (and give 0)
// while no table is registered.
#include "engine_state.h"
#include "osc_render.h"

namespace {

// Only the pointer is kept, so the caller's table has to outlive its use here. Nothing in this
// file sets it back to null, so the first registration holds.
const uvo_custom_osc* custom_osc = nullptr;

}  // namespace

bool uvo_register_custom_osc(const uvo_custom_osc* table) {
  engine_lock_guard hold;
  if (custom_osc) {
    // A second table would swap callbacks under oscillators the first one owns.
    uvo_printf("custom_osc == NULL: a custom oscillator table is registered already\n");
    return false;
  }
  custom_osc = table;
  return true;
}

bool custom_osc_registered() { return custom_osc != nullptr; }

// The table and the callback are tested separately, here and in the calls below, so a table may
// leave out a callback it has no use for.
void custom_osc_init() {
  if (custom_osc && custom_osc->init) custom_osc->init();
}

void custom_osc_deinit() {
  if (custom_osc && custom_osc->deinit) custom_osc->deinit();
}

void custom_osc_note_on(uint16_t osc, float freq_hz) {
  if (custom_osc && custom_osc->note_on) custom_osc->note_on(osc, freq_hz);
}

void custom_osc_note_off(uint16_t osc) {
  if (custom_osc && custom_osc->note_off) custom_osc->note_off(osc);
}

void custom_osc_mod_trigger(uint16_t osc) {
  if (custom_osc && custom_osc->mod_trigger) custom_osc->mod_trigger(osc);
}

int32_t custom_osc_render(int32_t* block, uint16_t osc) {
  return custom_osc && custom_osc->render ? custom_osc->render(block, osc) : 0;
}

int32_t custom_osc_compute_mod(uint16_t osc) {
  return custom_osc && custom_osc->compute_mod
             ? custom_osc->compute_mod(osc, uvo_engine.oscs[osc])
             : 0;
}

namespace {

// Gives null for a number past max_oscs, for a slot without an oscillator and while the oscillator
// array does not exist.
osc_state* custom_target(uint16_t osc) {
  engine_state& g = uvo_engine;
  return g.oscs && osc < g.config.max_oscs ? g.oscs[osc] : nullptr;
}

}  // namespace

bool uvo_custom_osc_view(uint16_t osc, uvo_custom_view* v) {
  osc_state* o = custom_target(osc);
  if (!o) return false;
  // Read without a test of its own: a mods entry is taken to exist wherever the oscillator does.
  const osc_mod_state* m = uvo_engine.mods[osc];
  v->preset = o->preset;
  v->bus = o->bus;
  v->midi_note = o->midi_note;
  v->velocity = o->velocity;
  v->phase = o->phase;
  v->feedback = m->feedback;
  v->amp = m->amp;
  v->last_amp = m->last_amp;
  v->duty = m->duty;
  v->pan = m->pan;
  // The modulation state holds both frequencies as logarithms; the view carries them in Hz.
  v->freq_hz = logfreq_to_freq(m->logfreq);
  v->filter_freq_hz = logfreq_to_freq(m->filter_logfreq);
  v->resonance = m->resonance;
  v->note_on_clock = o->note_on_clock;
  v->note_off_clock = o->note_off_clock;
  v->sample_clock = uvo_engine.sample_clock;
  return true;
}

void uvo_custom_osc_release(uint16_t osc) {
  osc_state* o = custom_target(osc);
  if (!o) return;
  // A clock of -1 means not set. The first note_off_clock is kept, so a repeated call does not
  // restart the release.
  o->note_on_clock = -1;
  if (o->note_off_clock == -1) o->note_off_clock = (int32_t)uvo_engine.sample_clock;
}

void uvo_custom_osc_amp_done(uint16_t osc) {
  if (custom_target(osc)) uvo_engine.mods[osc]->last_amp = uvo_engine.mods[osc]->amp;
}
