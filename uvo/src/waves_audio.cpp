// Waves that play audio from outside the oscillator: the audio input and the
// external audio (waves 12 to 15), one channel each, and the wavetable (wave
// 19), which sweeps through frames of 256 samples of a PCM preset with the
// duty as its position.
#include "dsp.h"
#include "osc_render.h"

int32_t render_audio_in(int32_t* block, uint16_t osc, const int16_t* frames, int channel) {
  const int64_t a = render_amp(uvo_engine.mods[osc]->amp);
  for (int k = 0; k < UVO_BLOCK_FRAMES; k++)
    block[k] = (int32_t)((a * (frames[2 * k + channel] << 8)) >> 23);
  return S823_ONE;  // live input: never stopped by the auto-off rule
}

int32_t render_wavetable_frames(int32_t* block, uint16_t osc, const int16_t* samples,
                                uint32_t length) {
  if (!samples || length < 512) return 0;
  osc_state* o = uvo_engine.oscs[osc];
  osc_mod_state* m = uvo_engine.mods[osc];
  const int32_t frames = (int32_t)(length >> 8);
  float q = m->duty * (float)(frames - 1);
  q = q >= 0 ? (q <= frames - 1 ? q : (float)(frames - 1)) : 0;  // NaN reads frame 0
  int32_t first = (int32_t)q;
  if (first > frames - 2) first = frames - 2;
  const float w = q - (float)first;
  const lut a{samples + 256 * first, 256, 8, 0, 0};
  const lut b{samples + 256 * (first + 1), 256, 8, 0, 0};
  const uint32_t inc = phase_inc_per_sample(logfreq_to_freq(m->logfreq));
  int32_t peak = 0;
  lut_read_linear(block, o->phase_acc, inc, render_amp((1 - w) * m->last_amp),
                  render_amp((1 - w) * m->amp), &a, &peak);
  o->phase_acc = lut_read_linear(block, o->phase_acc, inc, render_amp(w * m->last_amp),
                                 render_amp(w * m->amp), &b, &peak);
  m->last_amp = m->amp;
  return peak;
}
