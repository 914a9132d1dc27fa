// Breakpoint envelopes and modulation-source values.
//
// An envelope with n breakpoints in use has n - 1 attack/decay segments, each
// ending at the cumulative time of its breakpoint, and one release segment
// (the last breakpoint) timed from the note-off. While the note sounds past
// the last attack/decay segment the value before the release breakpoint is
// held; the release starts from the last value computed while the note
// sounded (the held value).
#include "osc_render.h"
#include "pcm.h"

namespace {

int32_t to_s823(float v) { return s823(v); }

// a x b >> 4 for the interpolation products; 64-bit so large levels do not wrap.
inline int32_t scaled(int32_t a, int32_t b) {
  int64_t p = ((int64_t)a * b) >> 4;
  return p > INT32_MAX ? INT32_MAX : p < INT32_MIN ? INT32_MIN : (int32_t)p;
}

inline float log2_of(int32_t x) { return s823_to_float(log2_fxpt(x)); }

// DX7 level to attenuation: (1 - max(0, log2 L + 8.125) / 9.375), at least 1677.
int32_t dx7_attenuation(int32_t level) {
  float l = log2_of(level) + 8.125f;
  int32_t a = to_s823(1.0f - fmaxf(0, l) / 9.375f);
  return a < 1677 ? 1677 : a;
}

// Value at time t on the segment from (o, h) to (T, g), before the sign of
// negative levels is restored (that is the value to store). Out of line: a
// held note's blocks never reach it, and inlined its registers crowd theirs.
__attribute__((noinline)) int32_t segment_value(uint8_t type, int64_t o, int64_t T, int64_t t, int32_t h, int32_t g) {
  if (o == T || t == T || g == h) return g;
  float u = (float)(t - o) / (float)(T - o);
  switch (type) {
    case ENVELOPE_LINEAR:
      return h + scaled((g - h) >> 10, to_s823(u) >> 9);
    case ENVELOPE_TRUE_EXPONENTIAL:
    case ENVELOPE_DX7:
      if (type == ENVELOPE_TRUE_EXPONENTIAL || g <= h) {
        h = h < 1677 ? 1677 : h;
        g = g < 1677 ? 1677 : g;
        if (type == ENVELOPE_DX7) {
          h = h > S823_ONE ? S823_ONE : h;
          g = g > S823_ONE ? S823_ONE : g;
        }
        float lh = log2_of(h), lg = log2_of(g);
        return exp2_fxpt(to_s823((lg - lh) * u + lh));
      } else {
        float ah = log2_of(dx7_attenuation(h)), ag = log2_of(dx7_attenuation(g));
        float G = (float)(T - o) / (ah - ag);
        float x = s823_to_float(exp2_fxpt(to_s823(-((float)t / G - ah))));
        return exp2_fxpt(to_s823((1.0f - x) * 9.375f - 8.125f));
      }
    default: {  // ENVELOPE_NORMAL and unknown types: close to 1 - e^(-3u), normalised
      int32_t v = exp2_fxpt(((to_s823(u) >> 9) * -35456) >> 4);
      int32_t shape = (((S823_ONE - v) >> 9) * 8621) >> 13;
      int32_t r = h + scaled((g - h) >> 10, shape);
      return r < 0 ? 0 : r;
    }
  }
}

// The segment value with negative levels handled by negating both ends.
__attribute__((noinline)) int32_t interpolate(uint8_t type, int64_t o, int64_t T, int64_t t, int32_t h,
                                              int32_t g, int32_t* stored) {
  bool negate = h < 0 || g < 0;
  if (negate) {
    h = -h;
    g = -g;
  }
  int32_t v = segment_value(type, o, T, t, h, g);
  *stored = v;
  return negate ? -v : v;
}

// The envelope's breakpoints in use and their times: the attack and decay
// ones as sums from the note-on, the release as its own length.
int envelope_shape(const osc_state* o, int e, int64_t* T) {
  const uint32_t* times = o->eg_times[e];
  int n = 0;
  while (n < o->eg_count[e] && times[n] != BP_UNSET_TIME) n++;
  int64_t sum = 0;
  for (int j = 0; j < n - 1; j++) T[j] = sum += times[j];
  if (n > 0) T[n - 1] = times[n - 1];
  return n;
}

int32_t envelope_at(osc_state* o, int e, int n, const int64_t* T, int offset) {
  const float* values = o->eg_values[e];
  int32_t& held = o->render.eg_held[e];
  if (n == 0) {
    held = S823_ONE;
    return S823_ONE;
  }
  uint8_t type = o->eg_type[e];
  int32_t t_now = (int32_t)(uvo_engine.sample_clock + (uint32_t)offset);

  if (o->note_on_clock == -1) {
    if (o->note_off_clock == -1) return S823_ONE;
    int64_t t = (int32_t)((uint32_t)t_now - (uint32_t)o->note_off_clock);
    int32_t release = to_s823(values[n - 1]);
    if (T[n - 1] < t) {
      held = release;
      return release;
    }
    int32_t unused;
    return interpolate(type, 0, T[n - 1], t, held, release, &unused);
  }

  int64_t t = (int32_t)((uint32_t)t_now + 1 - (uint32_t)o->note_on_clock);
  if (n == 1) {  // no attack/decay segment: full level until the release
    held = S823_ONE;
    return S823_ONE;
  }
  int j = 0;
  while (j < n - 1 && !(t < T[j])) j++;
  if (j == n - 1) {
    held = to_s823(values[n - 2]);
    return held;
  }
  int64_t start_time = j ? T[j - 1] : 0;
  int32_t start_value = j ? to_s823(values[j - 1]) : 0;
  return interpolate(type, start_time, T[j], t, start_value, to_s823(values[j]), &held);
}

}  // namespace

int32_t envelope_value(osc_state* o, int e, int offset) {
  int64_t T[MAX_BREAKPOINTS];
  int n = envelope_shape(o, e, T);
  return envelope_at(o, e, n, T, offset);
}

namespace {

// The release, and a note held so long that the time since its note-on wraps.
envelope_pair envelope_values_released(osc_state* o, int e) {
  int64_t T[MAX_BREAKPOINTS];
  int n = envelope_shape(o, e, T);
  int32_t now = envelope_at(o, e, n, T, 0);
  return {now, envelope_at(o, e, n, T, UVO_BLOCK_FRAMES)};
}

// Where a time falls before the sustain: one pass over the breakpoints finds
// the segments of both times (the second never before the first):
// envelope_at's values, and the held level its second call leaves.
envelope_pair envelope_values_segments(osc_state* o, int e, int64_t t0, int64_t t1) {
  const uint32_t* times = o->eg_times[e];
  const int count = o->eg_count[e];
  int32_t& held = o->render.eg_held[e];
  const float* values = o->eg_values[e];
  const uint8_t type = o->eg_type[e];
  // Two named values, not an array: stored one by one and read back as
  // one word, an array's values stall on store forwarding. A value is a
  // function of the time, the type and the breakpoints alone, so the start of
  // a block is where the last walk ended, if it ended there; the held level
  // the walk leaves is the end's either way.
  auto& walked = o->eg_walked[e];
  bool now_made = walked.made && walked.t == t0 && walked.type == type;
  int32_t now = now_made ? walked.value : 0, next;
  int64_t start_time = 0;
  int32_t start_value = 0;
  for (int j = 0;; j++) {
    if (j + 1 == count || times[j + 1] == BP_UNSET_TIME) {  // j is the release: past the decay
      held = to_s823(values[j - 1]);
      if (!now_made) now = held;
      next = held;
      break;
    }
    const int64_t end_time = start_time + times[j];
    const int32_t end_value = to_s823(values[j]);
    if (!now_made && t0 < end_time) {
      now = interpolate(type, start_time, end_time, t0, start_value, end_value, &held);
      now_made = true;
    }
    if (now_made && t1 < end_time) {
      next = interpolate(type, start_time, end_time, t1, start_value, end_value, &held);
      break;
    }
    start_time = end_time;
    start_value = end_value;
  }
  walked = {t1, next, type, true};
  return {now, next};
}

}  // namespace

envelope_pair envelope_values_walked(osc_state* o, int e, int64_t t0, int64_t t1) {
  if (o->note_on_clock == -1 || t0 > t1) return envelope_values_released(o, e);
  return envelope_values_segments(o, e, t0, t1);
}

void envelope_shape_written(osc_state* o) {
  for (int e = 0; e < MAX_BREAKPOINT_SETS; e++) {
    o->eg_walked[e].made = false;
    auto& shape = o->eg_shape[e];
    const uint32_t* times = o->eg_times[e];
    const int count = o->eg_count[e];
    shape.unused = count == 0 || times[0] == BP_UNSET_TIME;
    shape.sustain_from = INT64_MIN;
    shape.sustain_level = S823_ONE;
    if (shape.unused) continue;
    // envelope_at's sustain: the release breakpoint j is the first followed
    // by none in use; the attack/decay segments before it end at their sums.
    int64_t end_time = 0;
    int j = 0;
    for (; j + 1 < count && times[j + 1] != BP_UNSET_TIME; j++) end_time += times[j];
    if (j > 0) {
      shape.sustain_from = end_time;
      shape.sustain_level = to_s823(o->eg_values[e][j - 1]);
    }
  }
}

// ---------------------------------------------------------------------------

namespace {

int32_t wave_mod_value(uint32_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  switch (o->wave) {
    case NOISE: return compute_mod_noise((uint16_t)osc);
    case SAW_DOWN: return compute_mod_saw((uint16_t)osc, -1);
    case SAW_UP: return compute_mod_saw((uint16_t)osc, 1);
    case PULSE: return compute_mod_pulse((uint16_t)osc);
    case TRIANGLE: return compute_mod_triangle((uint16_t)osc);
    case SINE: return compute_mod_sine((uint16_t)osc);
    case PCM: case PCM_LEFT: case PCM_RIGHT: return pcm_mod_value((uint16_t)osc);
    case CUSTOM:
      return (uvo_engine.config.features & UVO_FEATURE_CUSTOM) ? custom_osc_compute_mod((uint16_t)osc)
                                                                : 0;
    default: return 0;
  }
}

}  // namespace

int32_t osc_mod_value(uint32_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  if (o->mod_stamp == uvo_engine.sample_clock) return o->mod_value;
  o->mod_stamp = uvo_engine.sample_clock;
  o->mod_value = wave_mod_value(osc);
  return o->mod_value;
}

int32_t mod_source_value(uint16_t s) {
  osc_state* src = osc_get(s);
  if (!src) return 0;
  if (src->mod_stamp == uvo_engine.sample_clock) return src->mod_value;
  // Stamped before the source's own modulation step runs, so a source is
  // stepped once per block however many oscillators it modulates.
  src->mod_stamp = uvo_engine.sample_clock;
  osc_compute_mod(s);
  src->mod_value = wave_mod_value(s);
  return src->mod_value;
}
