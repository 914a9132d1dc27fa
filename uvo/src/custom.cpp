// The custom-oscillator table of wave 21: one registered table of seven
// callbacks, reached only through thin calls that do nothing (and give 0)
// while no table is registered.
#include "engine.h"

namespace {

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
