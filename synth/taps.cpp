// The analysis taps (see taps.h).
//
// One record, TAPS, holds the history, the peaks, the tracker and the copy
// of the last input block. Everything in it that the audio thread writes is
// written by the taps hook, which the engine calls with its lock held; the
// readers take the same lock for their copy and then work on the copy, so
// the lock is held only for a few hundred bytes. The scope memory and the
// window belong to the reading thread alone.
#include "taps.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#include "uvo.h"

namespace {

constexpr int BLOCK_SAMPLES = 2 * UVO_BLOCK_FRAMES;

struct taps_state {
  int source;
  int16_t history[2 * TAP_FRAMES];   // oldest first
  uint32_t stamp_ms;                 // engine clock of the last update
  uint32_t updates;
  uint16_t peak[2];                  // since the last levels()
  bool hook_ran;
  int16_t last_input[BLOCK_SAMPLES]; // the input block the hook saw last
  beat_tracker beat;
  uvo_render_fn kept_hook;
};

taps_state TAPS;

// Reading-thread state.
uint16_t scope_rows[2][TAP_SCOPE_COLUMNS][2];  // per channel and column: top, bottom drawn
double hann[TAP_FRAMES];
bool hann_ready;

struct engine_locked {
  engine_locked() { uvo_lock(); }
  ~engine_locked() { uvo_unlock(); }
};

// Shifts one block into the history. Engine lock held.
void history_push(const int16_t* block) {
  memmove(TAPS.history, TAPS.history + BLOCK_SAMPLES, sizeof TAPS.history - BLOCK_SAMPLES * 2);
  memcpy(TAPS.history + 2 * TAP_FRAMES - BLOCK_SAMPLES, block, BLOCK_SAMPLES * 2);
  uint16_t peak[2] = {0, 0};
  for (int i = 0; i < BLOCK_SAMPLES; i++) {
    uint16_t a = (uint16_t)std::abs((int)block[i]);
    peak[i & 1] = std::max(peak[i & 1], a);
  }
  TAPS.peak[0] = std::max(TAPS.peak[0], peak[0]);
  TAPS.peak[1] = std::max(TAPS.peak[1], peak[1]);
  TAPS.stamp_ms = uvo_sysclock_ms();
  TAPS.updates++;
}

// The block of the current source; null while the engine is stopped.
const int16_t* source_block() {
  if (TAPS.source == TAP_SOURCE_INPUT) return uvo_is_running() ? TAPS.last_input : nullptr;
  return uvo_last_output_block();
}

void history_update() {
  const int16_t* block = source_block();
  if (block) history_push(block);
}

// Readers bring the history up to date themselves until the hook runs.
void refresh_if_stale() {
  if (!TAPS.hook_ran && TAPS.stamp_ms != uvo_sysclock_ms()) history_update();
}

// ---------------------------------------------------------------------------
// Beat tracker

// The lag 28..172 entries whose autocorrelation, weighted by a one-octave
// bell around 120 beats per minute, is largest; its correlation in *c.
int best_lag(const beat_tracker* t, float* c) {
  double mean = 0;
  for (float x : t->history) mean += x;
  mean /= BEAT_HISTORY;
  double var = 0;
  for (float x : t->history) var += (x - mean) * (x - mean);
  if (var < 1e-9) return 0;
  int best = 0;
  double best_score = -INFINITY, best_c = 0;
  for (int lag = 28; lag <= 172; lag++) {
    double sum = 0;
    for (int k = 0; k + lag < BEAT_HISTORY; k++)
      sum += (t->history[k] - mean) * (t->history[k + lag] - mean);
    double corr = sum / var;
    double u = std::log2((60000.0 / (lag * (double)BEAT_ENTRY_MS)) / 120.0);
    double score = std::exp(-0.5 * u * u) * corr;
    if (score > best_score) {
      best_score = score;
      best = lag;
      best_c = corr;
    }
  }
  *c = (float)best_c;
  return best;
}

void beat_tempo_step(beat_tracker* t) {
  float c;
  int lag = best_lag(t, &c);
  if (lag == 0 || c < 0.05f) return;
  float u = lag * BEAT_ENTRY_MS;
  float& p = t->period_ms;
  if (p > 0 && std::fabs(u - p) < 0.1f * p)
    p = 0.7f * p + 0.3f * u;
  else if (p == 0)
    p = u;
  else if (c > t->confidence)
    p = u;
  t->confidence = c;
  t->tempo = 60000.0f / p;
}

void beat_onset(beat_tracker* t, uint32_t now) {
  t->last_onset_ms = now;
  t->onsets++;
  float p = t->period_ms;
  if (p <= 0) return;
  if (t->next_beat_ms == 0) {
    t->next_beat_ms = (float)now + p;
    return;
  }
  float e = (float)now - t->next_beat_ms;
  e -= p * std::floor(e / p + 0.5f);  // folded into -p/2 .. p/2
  if (std::fabs(e) < 0.25f * p) t->next_beat_ms += 0.4f * e;
}

// One entry every 6 blocks.
void beat_entry(beat_tracker* t, uint32_t now) {
  t->rms = std::sqrt(t->sum_sq / 768.0f);
  t->sum_sq = 0;
  t->blocks = 0;
  float d = std::max(t->rms - t->prev_rms, 0.0f);
  t->prev_rms = t->rms;
  t->history[t->write_index] = d;
  t->write_index = (t->write_index + 1) % BEAT_HISTORY;
  t->entries++;
  t->mean = 0.98f * t->mean + 0.02f * d;
  if (d > 3 * t->mean && d > 0.004f && now - t->last_onset_ms > 100) beat_onset(t, now);
  if (t->entries % 64 == 0) beat_tempo_step(t);
  if (t->period_ms > 0 && now - t->last_onset_ms > 4000)
    t->tempo = t->period_ms = t->next_beat_ms = t->confidence = 0;
}

// ---------------------------------------------------------------------------
// Spectrum

void fft(std::complex<double>* x, int n) {
  for (int i = 1, j = 0; i < n; i++) {  // bit-reversed order
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (int len = 2; len <= n; len <<= 1) {
    std::complex<double> w = std::polar(1.0, -2 * M_PI / len);
    for (int i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (int k = 0; k < len / 2; k++) {
        std::complex<double> a = x[i + k], b = x[i + k + len / 2] * wk;
        x[i + k] = a + b;
        x[i + k + len / 2] = a - b;
        wk *= w;
      }
    }
  }
}

void channel_spectrum(const int16_t* frames, int channel, int n, uint8_t* out) {
  if (!hann_ready) {
    for (int i = 0; i < TAP_FRAMES; i++) hann[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / 255.0);
    hann_ready = true;
  }
  std::complex<double> x[TAP_FRAMES];
  for (int i = 0; i < TAP_FRAMES; i++) x[i] = frames[2 * i + channel] * hann[i] / 32768.0;
  fft(x, TAP_FRAMES);
  int k = TAP_SPECTRUM_BINS / n;
  for (int j = 0; j < n; j++) {
    double mean = 0;
    for (int m = j * k; m < j * k + k; m++) mean += std::norm(x[m]);
    mean /= k;
    double db = mean > 1e-12 ? 10 * std::log10(mean) : -120;
    out[j] = (uint8_t)std::clamp((int)((db + 80) * 3.1875), 0, 255);
  }
}

// ---------------------------------------------------------------------------
// Scope

// gain x v / 32768 truncated, kept inside the int range (any gain may come in).
int scaled(double gain, int32_t v) {
  double dy = gain * v / 32768;
  if (std::isnan(dy)) return 0;
  return (int)std::clamp(dy, -1e9, 1e9);
}

inline void put(uint8_t* pixels, int stride, int x, int y, uint16_t colour) {
  memcpy(pixels + (size_t)y * stride + 2 * x, &colour, 2);
}

}  // namespace

// ---------------------------------------------------------------------------

void beat_tracker_block(beat_tracker* t, const int16_t* block, uint32_t now) {
  float sum = 0;
  for (int i = 0; i < BLOCK_SAMPLES; i++) {
    float s = block[i] / 32768.0f;
    sum += s * s;
  }
  t->sum_sq += sum;
  if (++t->blocks == 6) beat_entry(t, now);
  if (t->period_ms > 0 && t->next_beat_ms > 0 && (float)now >= t->next_beat_ms) {
    t->beats++;
    t->last_beat_ms = (uint32_t)t->next_beat_ms;
    t->next_beat_ms = (float)now - t->next_beat_ms > t->period_ms ? (float)now + t->period_ms
                                                                  : t->next_beat_ms + t->period_ms;
  }
}

void taps_install() {
  uvo_config* c = uvo_config_in_force();
  uvo_hook_install(c->render_hook, taps_hook, TAPS.kept_hook);
}

void taps_hook() {
  TAPS.hook_ran = true;
  const int16_t* in = uvo_audio_in_block();
  if (in) memcpy(TAPS.last_input, in, sizeof TAPS.last_input);
  history_update();
  beat_tracker_block(&TAPS.beat, TAPS.last_input, uvo_sysclock_ms());
  if (TAPS.kept_hook) TAPS.kept_hook();
}

void taps_set_source(int source) {
  engine_locked hold;
  TAPS.source = source ? TAP_SOURCE_INPUT : TAP_SOURCE_OUTPUT;
  history_update();
}

int taps_source() { return TAPS.source; }

void taps_history(int16_t* frames) {
  engine_locked hold;
  refresh_if_stale();
  memcpy(frames, TAPS.history, sizeof TAPS.history);
}

void taps_levels(uint16_t* left, uint16_t* right) {
  engine_locked hold;
  refresh_if_stale();
  *left = TAPS.peak[0];
  *right = TAPS.peak[1];
  TAPS.peak[0] = TAPS.peak[1] = 0;
}

void tap_spectrum_of(const int16_t* frames, int n, uint8_t* left, uint8_t* right) {
  channel_spectrum(frames, 0, n, left);
  channel_spectrum(frames, 1, n, right);
}

int taps_spectrum(int n, uint8_t* left, uint8_t* right) {
  n = std::clamp(n, 1, TAP_SPECTRUM_BINS);
  int16_t frames[2 * TAP_FRAMES];
  taps_history(frames);
  tap_spectrum_of(frames, n, left, right);
  return n;
}

int32_t taps_scope_draw(uint8_t* pixels, int w, int h, int stride, bool right, double gain,
                        uint16_t colour, uint16_t erase_colour, uint16_t axis_colour) {
  int16_t frames[2 * TAP_FRAMES];
  taps_history(frames);
  int ch = right ? 1 : 0;
  int32_t s[TAP_FRAMES], peak = 0;
  for (int i = 0; i < TAP_FRAMES; i++) {
    s[i] = frames[2 * i + ch];
    peak = std::max(peak, std::abs(s[i]));
  }
  int columns = std::min(w, TAP_SCOPE_COLUMNS), mid = h / 2, last = columns - 1;
  int prev_y = 0;
  for (int j = 0; j < columns; j++) {
    uint16_t* rows = scope_rows[ch][j];
    int top = std::min(rows[0], rows[1]), bottom = std::min<int>(std::max(rows[0], rows[1]), h - 1);
    for (int y = top; y <= bottom; y++) put(pixels, stride, j, y, erase_colour);
    put(pixels, stride, j, mid, axis_colour);
    int b = j * 65280 / last, fraction = b & 0xFF;
    int32_t v = s[b >> 8];
    if (fraction) v += (s[(b >> 8) + 1] - v) * fraction / 256;
    int y = std::clamp(mid - scaled(gain, v), 0, h - 1);
    if (j == 0) prev_y = y;
    top = std::min(y, prev_y);
    bottom = std::max(y, prev_y);
    if (top == bottom && bottom < h - 1) bottom++;
    for (int r = top; r <= bottom; r++) put(pixels, stride, j, r, colour);
    rows[0] = (uint16_t)top;
    rows[1] = (uint16_t)bottom;
    prev_y = y;
  }
  return peak;
}

tap_beat taps_beat() {
  engine_locked hold;
  const beat_tracker& t = TAPS.beat;
  return {t.beats, t.tempo, t.confidence, t.last_beat_ms, (int64_t)t.next_beat_ms,
          t.onsets, t.rms, uvo_sysclock_ms()};
}

void taps_beat_reset() {
  engine_locked hold;
  TAPS.beat = beat_tracker{};
}
