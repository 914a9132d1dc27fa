// The plucked string (wave 6, Karplus-Strong): a note-on fills a buffer
// with a burst of noise one period long (its mean removed); each sample then
// reads the buffer around the period and replaces every value by the
// average of it and its neighbour times the feedback, so the burst decays
// into a tone whose period is the loop length.
//
// The engine keeps ks_oscs buffers and a ring position; each note-on fills
// the buffer at the ring position, remembers it in the oscillator and moves
// the ring on, so with several buffers the strings sounding at once each
// keep their own (with one, a new note refills the string of the last).
//
// Periods are limited to the buffer: 2 .. 802 samples, so frequencies above
// 22050 Hz play at the shortest loop and below 55 Hz nothing sounds.
#include "dsp.h"
#include "osc_render.h"

namespace {

int32_t** buffers;  // ks_oscs buffers of KS_BUFFER_LEN
uint32_t buffer_count;
uint32_t ring;      // the buffer the next note-on fills

constexpr float kLowestHz = 55.0f;

// 44100 / F truncated, limited to what a buffer holds.
int32_t period_of(float freq_hz) {
  float n = 44100.0f / freq_hz;
  if (!(n >= 2)) return 2;
  return n >= KS_BUFFER_LEN ? KS_BUFFER_LEN : (int32_t)n;
}

}  // namespace

bool ks_init() {
  buffer_count = uvo_engine.config.ks_oscs;
  ring = 0;
  if (!buffer_count) return true;
  buffers = (int32_t**)uvo_malloc(buffer_count * sizeof(int32_t*), uvo_engine.config.alloc_class[2]);
  if (!buffers) return false;
  memset(buffers, 0, buffer_count * sizeof(int32_t*));
  for (uint32_t i = 0; i < buffer_count; i++) {
    buffers[i] = (int32_t*)uvo_malloc(KS_BUFFER_LEN * sizeof(int32_t), uvo_engine.config.alloc_class[3]);
    if (!buffers[i]) {
      ks_free();
      return false;
    }
    memset(buffers[i], 0, KS_BUFFER_LEN * sizeof(int32_t));
  }
  return true;
}

void ks_free() {
  if (buffers)
    for (uint32_t i = 0; i < buffer_count; i++) uvo_free(buffers[i]);
  uvo_free(buffers);
  buffers = nullptr;
  buffer_count = 0;
}

void ks_note_on(uint16_t osc, float freq_hz) {
  if (!buffers) return;
  osc_state* o = uvo_engine.oscs[osc];
  int32_t* b = buffers[ring];
  // A note below the lowest renders nothing; its burst still fills the whole buffer.
  int32_t n = freq_hz > 0 ? period_of(freq_hz) : KS_BUFFER_LEN;
  int64_t sum = 0;
  for (int32_t i = 0; i < n; i++) {
    b[i] = uvo_random();
    sum += b[i];
  }
  int32_t mean = (int32_t)(sum / n);
  for (int32_t i = 0; i < n; i++) b[i] -= mean;
  o->render.ks_buffer = (uint8_t)ring;
  ring = (ring + 1) % buffer_count;
}

void ks_note_off(uint16_t osc) { uvo_engine.mods[osc]->amp = 0; }

int32_t render_ks(int32_t* block, uint16_t osc) {
  if (!buffers) return 0;
  osc_state* o = uvo_engine.oscs[osc];
  const osc_mod_state* m = uvo_engine.mods[osc];
  float freq = logfreq_to_freq(m->logfreq);
  if (!(freq >= kLowestHz)) return 0;
  const int32_t g = period_of(freq);
  int32_t* b = buffers[o->render.ks_buffer < buffer_count ? o->render.ks_buffer : 0];
  const int64_t a = (s823(o->feedback) & ~0x7F) / 2;
  const int64_t amp = render_amp(m->amp);
  int32_t j = (int32_t)(o->phase_acc % (uint32_t)g);
  uint32_t peak = 0;
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++) {
    int32_t y = b[j];
    int32_t next = j + 1 == g ? 0 : j + 1;
    b[j] = sat32((((int64_t)y + b[next]) * a) >> 23);
    j = next;
    int32_t out = sat32((amp * y) >> 23);
    block[k] = sat32((int64_t)block[k] + out);
    uint32_t u = out < 0 ? 0u - (uint32_t)out : (uint32_t)out;
    peak = u > peak ? u : peak;
  }
  o->phase_acc = (uint32_t)j;
  return peak > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)peak;
}
