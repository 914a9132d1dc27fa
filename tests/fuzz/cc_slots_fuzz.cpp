// Fuzzes the synthesizer's slots for compiled programs: random images bound as
// an oscillator and as the bus effect, rendered for a few blocks of a fresh
// engine while the oscillator's settings take random values (NaN and
// infinities too). The first 44 bytes are eleven floats, then a word with
// the oscillator image's size and both entries in words, the preset and the
// slot; the rest is the two images.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cc.h"
#include "cc_slots.h"
#include "engine_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t HEAD = 12 * 4;
  if (size < HEAD + 8) return 0;
  float f[11];
  memcpy(f, data, sizeof f);
  uint32_t split;
  memcpy(&split, data + 44, 4);
  const uint8_t* body = data + HEAD;
  size_t n = size - HEAD;
  size_t cut = ((split & 0xFF) + 1) * 4;  // the oscillator image's size in words
  if (cut + 4 > n) cut = n / 2 & ~(size_t)3;
  // Each image its own allocation of exactly its size, so a stray access shows.
  std::vector<uint8_t> osc_image(body, body + cut), fx_image(body + cut, body + n);
  if (osc_image.empty() || fx_image.empty()) return 0;

  uvo_config c;
  uvo_default_config(&c);
  uvo_set_diagnostic_sink([](const char*) {});
  uvo_start(&c);
  int slot = (int)(split >> 30);
  cc_osc_slot_bind(slot, osc_image.data(), (uint32_t)osc_image.size(), CC_IMAGE_BASE + ((split >> 8) & 0xFF) * 4);
  cc_effect_bind(0, fx_image.data(), (uint32_t)fx_image.size(), CC_IMAGE_BASE + ((split >> 16) & 0xFF) * 4);

  uvo_event e = uvo_event_default();
  e.osc = (uint16_t)(split & 7);
  e.wave = CUSTOM;
  e.preset = (int16_t)((split >> 24) & 7);
  e.freq_coefs[0] = f[0];
  e.velocity = f[1] == f[1] ? f[1] : 1;
  e.amp_coefs[0] = f[2];
  e.pan_coefs[0] = f[3];
  e.duty_coefs[0] = f[4];
  e.resonance = f[5];
  e.filter_freq_coefs[0] = f[6];
  e.feedback = f[7];
  e.phase = f[8];
  e.midi_note = f[9];
  add_event(&e);
  for (int b = 0; b < 3; b++) uvo_render_block();
  e = uvo_event_default();
  e.osc = (uint16_t)(split & 7);
  e.velocity = 0;
  e.bus = 0;
  e.volume = f[10];
  add_event(&e);
  for (int b = 0; b < 2; b++) uvo_render_block();

  cc_slots_release_image(osc_image.data());
  cc_slots_release_image(fx_image.data());
  uvo_stop();
  return 0;
}
