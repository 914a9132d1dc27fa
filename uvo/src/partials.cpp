// Partials oscillators: a sum of sine partials, each a PARTIAL oscillator
// placed right after the partials oscillator. BYO_PARTIALS leaves them to
// the user; INTERP_PARTIALS builds them at each note-on from the constant
// table of analysed notes (generated at build time), interpolated
// bilinearly in pitch and velocity.
#include "dsp.h"
#include "osc_render.h"
#include "pcm.h"

// Row i of partials_freqs and row i of partials_levels describe the same partial;
// partials_counts[pitch][velocity] tells how many consecutive rows an analysed note takes.
extern const uint8_t partials_counts[21][3];
extern const uint16_t partials_freqs[1760];
extern const uint8_t partials_levels[1760][20];

namespace {

const uint16_t kBreakpointMs[20] = {4, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096};
const uint8_t kVelocities[3] = {40, 80, 120};
constexpr int kPitchCount = 21;
inline int pitch_of(int d) { return 24 + 4 * d; }

// Partial numbers that sound: 0..16, 18, 22, 24, 28, 30, 34, 36.
constexpr bool used(int k) {
  return k <= 16 || k == 18 || k == 22 || k == 24 || k == 28 || k == 30 || k == 34 || k == 36;
}
constexpr int used_count() {
  int n = 0;
  for (int k = 0; k < 40; k++) n += used(k);
  return n;
}
constexpr int kInterpPartials = used_count();  // 24

// Finds a note's first row by summing the counts of the notes before it, velocity running fastest:
// (1, 2) sums the first 5 counts.
uint32_t offset_of(int d, int v) {
  uint32_t sum = 0;
  for (int i = 0; i < d * 3 + v; i++) sum += partials_counts[i / 3][i % 3];
  return sum;
}

// Takes the 21 interpolated values of one partial: vec[0] is a pitch in cents (6900 is note 69 and
// gives 0 octaves), the rest are levels in dB raised by 100. It writes breakpoints 0 to 21, so the
// oscillator must already have room for 22.
void setup_partial(uint32_t k, const float* vec) {
  osc_state* p = uvo_engine.oscs[k];
  p->lfr_coefs[0] = (vec[0] - 6900.0f) / 1200.0f;
  // The interpolated pitch is already absolute, so the note written at render time must not add to
  // it.
  p->lfr_coefs[1] = 0;
  osc_control_coefs_written(p);
  p->wave = PARTIAL;
  p->preset = 1;
  p->eg_times[0][0] = 0;
  p->eg_values[0][0] = 0;
  int prev = 0;
  for (int i = 0; i < 20; i++) {
    // Times are steps from the previous breakpoint, in samples: 8 ms after 4 ms gives 4 * 44100 /
    // 1000 = 176.
    p->eg_times[0][i + 1] = (uint32_t)((kBreakpointMs[i] - prev) * 44100 / 1000);
    prev = kBreakpointMs[i];
    float db = fminf(vec[1 + i] - 100.0f, 20.0f);
    // The subtraction brings -60 dB down to silence: level 40 gives about 0.001 - 0.001, level 100
    // gives 0.999. Quieter levels would go negative without fmaxf.
    p->eg_values[0][i + 1] = fmaxf(0.0f, powf(10.0f, db / 20.0f) - 0.001f);
  }
  // The last segment falls to zero over 200 ms at 44100 samples per second.
  p->eg_times[0][21] = 8820;
  p->eg_values[0][21] = 0;
  for (int i = 22; i < p->eg_count[0]; i++) p->eg_times[0][i] = BP_UNSET_TIME;
  envelope_shape_written(p);
  p->amp_coefs[2] = 1.0f;
  p->role = SYNTH_IS_ALGO_SOURCE;
  p->note_off_clock = -1;
  p->note_on_clock = (int32_t)uvo_engine.sample_clock;
  p->wave_table = nullptr;
}

// The partial modulation step.
void partial_mod(uint32_t k) {
  osc_state* p = uvo_engine.oscs[k];
  osc_mod_state* m = uvo_engine.mods[k];
  float n = std::isnan(p->midi_note) ? 0 : (p->midi_note - 69.0f) / 12.0f;
  float e = s823_to_float(envelope_value(p, 0, 0));
  float lf = p->lfr_coefs[0] + p->lfr_coefs[1] * n + p->lfr_coefs[2] * p->velocity + p->lfr_coefs[3] * e;
  // Keeps the alpha share of the previous pitch: going from 1.0 to 0 with alpha 0.75 gives 0.75
  // this time.
  if (p->portamento_alpha != 0) lf += (m->last_logfreq - lf) * p->portamento_alpha;
  m->logfreq = m->last_logfreq = lf;
  m->filter_logfreq = m->last_filter_logfreq = 0;
  float a = p->velocity * p->amp_coefs[0] * e;
  // The negated comparison also turns a NaN amplitude into 0.
  if (!(a > AMP_THRESH_PLUS)) a = 0;
  m->last_amp = m->amp;
  m->amp = a;
}

}  // namespace

void byo_partials_note_on(uint16_t osc) {
  engine_state& g = uvo_engine;
  osc_state* o = g.oscs[osc];
  int n = o->preset == NO_PRESET || o->preset < 0 ? 0 : o->preset;
  const osc_mod_state* om = g.mods[osc];
  for (int j = 1; j <= n; j++) {
    uint32_t k = (uint32_t)osc + j;
    // A partial without a slot is skipped, but partial_count below still holds the full n.
    if (k >= g.config.max_oscs || !ensure_osc(k)) continue;
    osc_state* p = g.oscs[k];
    p->role = SYNTH_IS_ALGO_SOURCE;
    p->preset = (int16_t)n;
    p->lfr_coefs[6] = 0;
    osc_control_coefs_written(p);
    p->note_on_clock = (int32_t)g.sample_clock;
    p->note_off_clock = -1;
    // The partial starts at the parent's pitch plus its own constant in octaves, so a constant of
    // 1 starts an octave higher.
    g.mods[k]->logfreq = om->logfreq + p->lfr_coefs[0];
    p->wave_table = nullptr;
  }
  o->render.partial_count = (uint16_t)n;
}

void interp_partials_note_on(uint16_t osc) {
  engine_state& g = uvo_engine;
  osc_state* o = g.oscs[osc];
  float b = std::isnan(o->midi_note) ? 60.0f : o->midi_note;
  float c = roundf(127.0f * o->velocity);
  c = c < 40 ? 40 : c > 120 ? 120 : c;
  int d = 0;
  // Counts grid pitches strictly below the note, so a note on the grid becomes the upper corner:
  // note 60 gives d = 8 (pitch 56) and x = 1.
  for (int i = 1; i < kPitchCount; i++)
    if (pitch_of(i) < b) d++;
  // Row d + 1 must exist. Note 106 therefore uses pitches 100 and 104 with x = 1.5, which
  // extrapolates.
  if (d > 19) d = 19;
  int v = c > 80 ? 1 : 0;
  const int N = kInterpPartials;
  for (int j = 1; j <= N; j++) {
    uint32_t k = (uint32_t)osc + j;
    // All the slots are secured before any partial is set up; 22 matches the breakpoints
    // setup_partial writes.
    if (k >= g.config.max_oscs || !ensure_osc(k, 22, 8)) return;
  }
  uint32_t off[4] = {offset_of(d, v), offset_of(d, v + 1), offset_of(d + 1, v), offset_of(d + 1, v + 1)};
  int cnt[4] = {partials_counts[d][v], partials_counts[d][v + 1], partials_counts[d + 1][v], partials_counts[d + 1][v + 1]};
  int L = 40;
  // A partial blends all four corners, so k stops at the shortest note to keep idx within each
  // one's rows.
  for (int x : cnt) L = x < L ? x : L;
  float x = (b - pitch_of(d)) / (float)(pitch_of(d + 1) - pitch_of(d));
  float y = (c - kVelocities[v]) / (float)(kVelocities[v + 1] - kVelocities[v]);
  float w[4] = {(1 - x) * (1 - y), (1 - x) * y, x * (1 - y), x * y};
  int made = 0;
  for (int k = 0; k < L; k++) {
    // Skipped numbers still occupy table rows, hence idx uses k, while made keeps the oscillators
    // consecutive.
    if (!used(k)) continue;
    float vec[21] = {};
    for (int corner = 0; corner < 4; corner++) {
      uint32_t idx = off[corner] + k;
      vec[0] += w[corner] * partials_freqs[idx];
      for (int i = 0; i < 20; i++) vec[1 + i] += w[corner] * partials_levels[idx][i];
    }
    setup_partial((uint32_t)osc + 1 + made, vec);
    made++;
  }
  o->render.partial_count = (uint16_t)made;
  // A note with fewer partials switches off the remaining slots, which an earlier note may have
  // left sounding.
  for (int j = made + 1; j <= N; j++) {
    osc_state* p = g.oscs[osc + j];
    p->status = SYNTH_OFF;
    p->role = SYNTH_IS_ALGO_SOURCE;
  }
}

void partials_note_off(uint16_t osc) {
  engine_state& g = uvo_engine;
  osc_state* o = g.oscs[osc];
  // For interpolated partials this covers every reserved slot, not just the partial_count that
  // sounded.
  int n = o->wave == BYO_PARTIALS ? (o->preset == NO_PRESET || o->preset < 0 ? 0 : o->preset) : kInterpPartials;
  for (int j = 1; j <= n; j++) {
    osc_state* p = osc_get(((uint32_t)osc + j) % g.config.max_oscs);
    if (!p) continue;
    p->note_on_clock = -1;
    p->note_off_clock = (int32_t)g.sample_clock;
  }
}

int32_t interp_partials_render(int32_t* block, uint16_t osc) {
  engine_state& g = uvo_engine;
  osc_state* o = g.oscs[osc];
  const osc_mod_state* om = g.mods[osc];
  uint32_t a = o->render.partial_count;
  // Partials that would run past the table are not played.
  if ((uint32_t)osc + a + 1 > g.config.max_oscs) return 0;
  int32_t peak = 0;
  for (uint32_t k = (uint32_t)osc + 1; k <= (uint32_t)osc + a; k++) {
    osc_state* p = g.oscs[k];
    if (!p || p->role != SYNTH_IS_ALGO_SOURCE) continue;
    // The parent's current pitch and amplitude become the partial's note and velocity before
    // partial_mod reads them, so the parent's level scales the partial's own envelope.
    p->midi_note = logfreq_to_midi_note(om->logfreq);
    p->velocity = om->amp;
    partial_mod(k);
    int32_t pk = render_sine(block, (uint16_t)k);
    if (pk > peak) peak = pk;
  }
  return peak;
}
