// Bus records: their reset values, the per-bus chain that runs at the end of
// a block, and the mixer gain.
//
// The chain runs in place on the bus's mix buffer (64 left then 64 right,
// S8.23): distortion, EQ, chorus, echo and reverb, then bus_hook. The bus
// effects keep their parameters and state in the bus record.
#include "dsp.h"
#include "osc_render.h"

void bus_reset(uint16_t b) {
  engine_state& g = uvo_engine;
  bus_state& bus = g.buses[b];
  for (int i = 0; i < 3; i++) bus.eq_gain[i] = S823_ONE;
  eq_init(b);
  bus.dist_flags = 0;
  bus.dist_drive = 1.0f;
  bus.dist_bits = 16;
  bus.dist_rate = 1;
  bus.dist_mix = 1.0f;
  memset(bus.dist_held, 0, sizeof bus.dist_held);
  memset(bus.dist_integrator, 0, sizeof bus.dist_integrator);
  memset(bus.dist_counter, 0, sizeof bus.dist_counter);
  uint8_t f = g.config.features;
  if (f & UVO_FEATURE_CHORUS)
    bus_chorus_setup(b, 0, CHORUS_DEFAULT_MAX_DELAY, CHORUS_DEFAULT_LFO_FREQ, CHORUS_DEFAULT_MOD_DEPTH);
  if (f & UVO_FEATURE_REVERB)
    bus_reverb_setup(b, 0, REVERB_DEFAULT_LIVENESS, REVERB_DEFAULT_DAMPING, REVERB_DEFAULT_XOVER_HZ);
  if (f & UVO_FEATURE_ECHO) bus_echo_setup(b, 0, 500, ECHO_DEFAULT_MAX_DELAY_MS, 0, 0);
}

void buses_reset() {
  for (uint32_t b = 0; b < uvo_engine.config.max_buses; b++) bus_reset((uint16_t)b);
}

void bus_process(uint16_t b) {
  engine_state& g = uvo_engine;
  int32_t* buffer = g.mix + b * 2 * UVO_BLOCK_FRAMES;
  bus_effects_process(b, buffer);
  if (g.config.bus_hook) g.config.bus_hook(b, buffer, UVO_BLOCK_FRAMES);
}

// ((int(volume x 2^23) >> 9) x 819) >> 4, that is volume x 0.1 with reduced
// precision; limited to 16.0 so the mixer's products keep inside 32 bits.
int32_t bus_gain_of(float volume) {
  int64_t g = ((int64_t)(s823(volume) >> 9) * 819) >> 4;
  const int64_t limit = 16 * (int64_t)S823_ONE;
  return (int32_t)(g > limit ? limit : g < -limit ? -limit : g);
}
