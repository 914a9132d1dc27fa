// Sample baker: synthesizes the synthesizer's built-in samples at build time
// and writes them as two raw int16 files (linked with .incbin) and one C++
// file with both preset tables. Its output is never committed.
//
//   uvo_samplebake <sample_bank.txt> <sf_GMbank.sf2> <tables.cpp> <blob.cpp> <rom.bin> <blob.bin>
//
// tables.cpp (the engine's) holds the ROM data and both tables; blob.cpp
// (a library of its own, handed to the engine at start) the blob data.
// ROM presets 0..23: a drum-machine kit of our own recipes (0..18, one-shot)
// and five wavetables (19..23) of 64 single-cycle frames of 256 samples.
// Blob presets 256..391: one sound per line of the bank file, synthesized
// or, for the acoustic ones, taken from the public-domain General MIDI
// soundfont of Debian's csound-soundfont (read from 44100 Hz, half-band
// filtered down to 22050 Hz, loops unrolled and faded out). Everything is
// 22050 Hz mono and deterministic; the baker makes everything twice and
// stops the build when the two runs differ or a count, length, loop or base
// note is off.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fprintf(stderr, "uvo_samplebake: ");
  std::vfprintf(stderr, fmt, ap);
  std::fprintf(stderr, "\n");
  va_end(ap);
  std::exit(1);
}

constexpr double kRate = 22050.0;
constexpr double kPi = 3.14159265358979323846;

struct Entry {
  uint32_t offset, length, loop_start, loop_end;
  uint8_t base_note;
};

struct Bank {
  std::vector<int16_t> samples;
  std::vector<Entry> entries;
};

// Deterministic white noise in -1..1.
struct Noise {
  uint32_t s;
  explicit Noise(uint32_t seed) : s(seed ? seed : 1) {}
  double next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return (double)(int32_t)s / 2147483648.0;
  }
};

using Wave = std::vector<double>;

Wave make(double seconds) { return Wave((size_t)std::lround(seconds * kRate), 0.0); }
double t_of(size_t i) { return (double)i / kRate; }

// One-pole high-pass and a two-pole resonant band-pass (both per sample).
void highpass(Wave& w, double fc) {
  double a = std::exp(-2 * kPi * fc / kRate), x1 = 0, y1 = 0;
  for (double& x : w) {
    double y = a * (y1 + x - x1);
    x1 = x;
    x = y1 = y;
  }
}
void bandpass(Wave& w, double fc, double q) {
  double w0 = 2 * kPi * fc / kRate, alpha = std::sin(w0) / (2 * q);
  double b0 = alpha, b2 = -alpha, a0 = 1 + alpha, a1 = -2 * std::cos(w0), a2 = 1 - alpha;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (double& x : w) {
    double y = (b0 * x + b2 * x2 - a1 * y1 - a2 * y2) / a0;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    x = y;
  }
}

// A sine whose pitch falls from f0 x (1 + sweep) to f0 with time constant tp,
// under an exponential decay: kicks, toms, congas and the other drums.
Wave resonator(double f0, double seconds, double sweep, double tp, double decay) {
  Wave w = make(seconds);
  double ph = 0;
  for (size_t i = 0; i < w.size(); i++) {
    double t = t_of(i);
    double f = f0 * (1 + sweep * std::exp(-t / tp));
    ph += 2 * kPi * f / kRate;
    w[i] = std::sin(ph) * std::exp(-t / decay);
  }
  return w;
}

void add_click(Wave& w, double level, uint32_t seed) {
  Noise n(seed);
  size_t len = std::min(w.size(), (size_t)(0.004 * kRate));
  for (size_t i = 0; i < len; i++) w[i] += level * n.next() * (1 - (double)i / len);
}

Wave noise_burst(double seconds, double attack, double decay, uint32_t seed) {
  Wave w = make(seconds);
  Noise n(seed);
  for (size_t i = 0; i < w.size(); i++) {
    double t = t_of(i);
    double env = t < attack ? t / attack : std::exp(-(t - attack) / decay);
    w[i] = n.next() * env;
  }
  return w;
}

// Six detuned square waves: the metallic source of hats, cymbals and bells.
Wave squares(const double* freqs, int count, double seconds) {
  Wave w = make(seconds);
  for (int k = 0; k < count; k++) {
    double ph = 0.13 * k;
    for (size_t i = 0; i < w.size(); i++) {
      ph += freqs[k] / kRate;
      w[i] += (std::fmod(ph, 1.0) < 0.5 ? 1.0 : -1.0) / count;
    }
  }
  return w;
}
const double kSixSquares[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};

void envelope(Wave& w, double attack, double decay) {
  for (size_t i = 0; i < w.size(); i++) {
    double t = t_of(i);
    w[i] *= t < attack ? t / attack : std::exp(-(t - attack) / decay);
  }
}

// A bowed or blown tone: band-limited saws with vibrato, a slow attack and release.
Wave harmonic_tone(double f0, double seconds, int voices, double attack) {
  Wave w = make(seconds);
  for (int v = 0; v < voices; v++) {
    double detune = 1 + 0.004 * (v - (voices - 1) / 2.0);
    double ph = 0.37 * v;
    for (size_t i = 0; i < w.size(); i++) {
      double t = t_of(i);
      double f = f0 * detune * (1 + 0.003 * std::sin(2 * kPi * 5.5 * t));
      ph += f / kRate;
      double s = 0;
      for (int k = 1; k * f < kRate / 2.2 && k <= 24; k++)
        s += std::sin(2 * kPi * k * ph) / k;
      w[i] += s / voices;
    }
  }
  for (size_t i = 0; i < w.size(); i++) {
    double t = t_of(i), rest = seconds - t;
    double env = std::min(1.0, t / attack) * std::min(1.0, rest / 0.15);
    w[i] *= env;
  }
  return w;
}

// A plucked string (Karplus-Strong with a one-zero averaging loop).
Wave pluck(double f0, double seconds, uint32_t seed, double damping) {
  Wave w = make(seconds);
  size_t period = (size_t)std::lround(kRate / f0);
  std::vector<double> ring(period);
  Noise n(seed);
  for (double& x : ring) x = n.next();
  size_t p = 0;
  for (double& x : w) {
    size_t q = (p + 1) % period;
    double y = damping * 0.5 * (ring[p] + ring[q]);
    x = ring[p];
    ring[p] = y;
    p = q;
  }
  return w;
}

Wave drum(const std::string& kind, double f, double seconds, uint32_t seed) {
  if (kind == "kick") {
    Wave w = resonator(f, seconds, 2.5, 0.03, seconds / 4);
    add_click(w, 0.3, seed);
    return w;
  }
  if (kind == "tom") return resonator(f, seconds, 0.6, 0.05, seconds / 4);
  if (kind == "conga") return resonator(f, seconds, 0.25, 0.01, seconds / 5);
  if (kind == "bongo") return resonator(f, seconds, 0.3, 0.008, seconds / 5);
  if (kind == "tabla") {
    Wave w = resonator(f, seconds, 0.8, 0.04, seconds / 3);
    Wave o = resonator(f * 2.01, seconds, 0.8, 0.04, seconds / 6);
    for (size_t i = 0; i < w.size(); i++) w[i] += 0.5 * o[i];
    return w;
  }
  if (kind == "timbale") {
    Wave w = resonator(f, seconds, 0.05, 0.01, seconds / 4);
    Wave r = noise_burst(seconds, 0.001, 0.05, seed);
    bandpass(r, f * 3, 2);
    for (size_t i = 0; i < w.size(); i++) w[i] += 0.6 * r[i];
    return w;
  }
  if (kind == "timpani") {
    Wave w = resonator(f, seconds, 0.02, 0.05, seconds / 3);
    Wave o = resonator(f * 1.5, seconds, 0.02, 0.05, seconds / 4);
    Wave h = resonator(f * 1.98, seconds, 0.02, 0.05, seconds / 5);
    for (size_t i = 0; i < w.size(); i++) w[i] += 0.5 * o[i] + 0.3 * h[i];
    add_click(w, 0.2, seed);
    return w;
  }
  if (kind == "snare") {
    Wave w = resonator(f, seconds, 0.4, 0.01, seconds / 6);
    Wave o = resonator(f * 1.75, seconds, 0.4, 0.01, seconds / 8);
    Wave r = noise_burst(seconds, 0.001, seconds / 4, seed);
    highpass(r, 1800);
    for (size_t i = 0; i < w.size(); i++) w[i] = 0.5 * w[i] + 0.3 * o[i] + 0.9 * r[i];
    return w;
  }
  if (kind == "clap") {
    Wave w = make(seconds);
    Noise n(seed);
    for (size_t i = 0; i < w.size(); i++) {
      double t = t_of(i), env = 0;
      for (int b = 0; b < 3; b++) {
        double tb = t - 0.011 * b;
        if (tb >= 0 && tb < 0.011) env = std::max(env, std::exp(-tb / 0.004));
      }
      if (t >= 0.033) env = std::max(env, std::exp(-(t - 0.033) / (seconds / 4)));
      w[i] = n.next() * env;
    }
    bandpass(w, f, 1.5);
    return w;
  }
  if (kind == "hat" || kind == "cymbal" || kind == "ride") {
    Wave w = squares(kSixSquares, 6, seconds);
    double decay = kind == "hat" ? seconds / 3 : seconds / 4;
    highpass(w, kind == "hat" ? 6000 : 3500);
    Wave r = noise_burst(seconds, 0.0005, decay, seed);
    highpass(r, 7000);
    for (size_t i = 0; i < w.size(); i++) w[i] = w[i] * 2.5 + (kind == "ride" ? 0.1 : 0.4) * r[i];
    envelope(w, 0.0005, decay);
    if (kind == "ride" && f > 1.5) {  // the cup: a bell tone over the wash
      Wave b = resonator(720, seconds, 0, 1, seconds / 3);
      for (size_t i = 0; i < w.size(); i++) w[i] += 0.6 * b[i];
    }
    return w;
  }
  if (kind == "cowbell") {
    const double f2[2] = {540.0, 800.0};
    Wave w = squares(f2, 2, seconds);
    bandpass(w, 800, 1.2);
    envelope(w, 0.0005, seconds / 4);
    return w;
  }
  if (kind == "metal") {
    double fr[6];
    for (int k = 0; k < 6; k++) fr[k] = f * (1 + 0.37 * k + 0.05 * k * k);
    Wave w = squares(fr, 6, seconds);
    bandpass(w, f * 2, 1.0);
    envelope(w, 0.0005, seconds / 4);
    return w;
  }
  if (kind == "rim") {
    Wave w = resonator(f, seconds, 0, 1, 0.008);
    Wave o = resonator(450, seconds, 0, 1, 0.012);
    for (size_t i = 0; i < w.size(); i++) w[i] = 0.7 * w[i] + 0.5 * o[i];
    add_click(w, 0.6, seed);
    return w;
  }
  if (kind == "clave" || kind == "wood") return resonator(f, seconds, 0, 1, seconds / 4);
  if (kind == "click") {
    Wave w = resonator(f, seconds, 0, 1, 0.002);
    add_click(w, 0.8, seed);
    return w;
  }
  if (kind == "shaker" || kind == "tamb") {
    Wave w = noise_burst(seconds, seconds / 6, seconds / 4, seed);
    highpass(w, kind == "tamb" ? 5000 : 4000);
    if (kind == "tamb") {
      const double jingles[3] = {4100, 5300, 6900};
      Wave j = squares(jingles, 3, seconds);
      bandpass(j, 6000, 2);
      envelope(j, 0.001, seconds / 3);
      for (size_t i = 0; i < w.size(); i++) w[i] += 0.8 * j[i];
    }
    return w;
  }
  if (kind == "noise") {
    Wave w = noise_burst(seconds, seconds / 4, seconds / 3, seed);
    bandpass(w, 2500, 0.5);
    return w;
  }
  if (kind == "zap") return resonator(f / 8, seconds, 7, seconds / 5, seconds / 3);
  if (kind == "boink") return resonator(f, seconds, -0.5, seconds / 3, seconds / 3);
  if (kind == "blip") {
    Wave w = resonator(f, seconds, 0, 1, seconds / 3);
    for (size_t i = 0; i < w.size(); i++) w[i] = w[i] > 0 ? std::min(1.0, w[i] * 3) : std::max(-1.0, w[i] * 3);
    envelope(w, 0.001, seconds / 3);
    return w;
  }
  if (kind == "triangle") {
    Wave w = resonator(f, seconds, 0, 1, seconds / 3);
    Wave o = resonator(f * 2.76, seconds, 0, 1, seconds / 4);
    for (size_t i = 0; i < w.size(); i++) w[i] += 0.4 * o[i];
    return w;
  }
  if (kind == "whistle") {
    Wave w = make(seconds);
    Noise n(seed);
    double ph = 0;
    for (size_t i = 0; i < w.size(); i++) {
      double t = t_of(i);
      ph += f * (1 + 0.01 * std::sin(2 * kPi * 6 * t)) / kRate;
      w[i] = std::sin(2 * kPi * ph) + 0.05 * n.next();
    }
    envelope(w, 0.03, seconds / 2);
    return w;
  }
  if (kind == "strings") return harmonic_tone(f, seconds, 3, 0.12);
  if (kind == "drone") {
    Wave w = harmonic_tone(f, seconds, 2, 0.08);
    Wave formant = w;
    bandpass(formant, f * 6, 3);
    for (size_t i = 0; i < w.size(); i++) w[i] = 0.4 * w[i] + formant[i];
    return w;
  }
  if (kind == "bass") {
    Wave w = harmonic_tone(f, seconds, 1, 0.005);
    envelope(w, 0.002, seconds / 2);
    return w;
  }
  if (kind == "pluck") return pluck(f, seconds, seed, 0.996);
  die("unknown sound kind '%s'", kind.c_str());
}

// Peak-normalises to 0.9 of full scale and appends as int16; returns the entry.
Entry append(Bank& b, const Wave& w, uint8_t base_note, bool loop_whole) {
  double peak = 0;
  for (double x : w) peak = std::max(peak, std::fabs(x));
  if (peak <= 0) die("a silent sound");
  Entry e{(uint32_t)b.samples.size(), (uint32_t)w.size(), 0, 0, base_note};
  size_t fade = std::min(w.size(), (size_t)(0.004 * kRate));
  for (size_t i = 0; i < w.size(); i++) {
    double x = w[i] / peak * 0.9;
    if (!loop_whole && i >= w.size() - fade) x *= (double)(w.size() - i) / fade;  // no end click
    b.samples.push_back((int16_t)std::lround(x * 32767));
  }
  if (loop_whole) e.loop_end = e.length;
  b.entries.push_back(e);
  return e;
}

// 64 frames of 256 samples; frame f of table `kind` has these harmonic
// amplitudes (at most 24), each frame normalised on its own.
Wave wavetable(int kind) {
  Wave w;
  for (int frame = 0; frame < 64; frame++) {
    double x = frame / 63.0;
    double amp[25] = {};
    for (int k = 1; k <= 24; k++) {
      switch (kind) {
        case 0: amp[k] = (k % 2 ? 1.0 : 1.0 - x) / k; break;                 // saw to square
        case 1: amp[k] = k <= 1 + (int)(23 * x) ? 1.0 / k : 0; break;         // sine to saw
        case 2: amp[k] = std::exp(-std::pow((k - (1 + 20 * x)) / 2.0, 2)); break;  // moving formant
        case 3: amp[k] = std::pow(1.0 / k, 2.0 - 1.6 * x) * (k % 3 == 0 ? x : 1); break;
        default: amp[k] = (k == 1 || k == 2 || k == 3 || k == 4 || k == 6 || k == 8)
                              ? (1 - x) / k + x * (k >= 4 ? 1.0 : 0.3)
                              : 0.08 * x; break;  // organ drawbars opening
      }
    }
    Wave f(256, 0.0);
    double peak = 0;
    for (int i = 0; i < 256; i++) {
      for (int k = 1; k <= 24; k++) f[i] += amp[k] * std::sin(2 * kPi * k * i / 256.0 + 0.3 * k * (kind == 3));
      peak = std::max(peak, std::fabs(f[i]));
    }
    for (double& v : f) w.push_back(v / peak);
  }
  return w;
}

const char* kRomKinds[19] = {"kick", "kick", "kick", "clap", "clave", "conga", "conga", "conga",
                             "cowbell", "hat", "hat", "shaker", "snare", "snare", "snare", "rim",
                             "tom", "tom", "cymbal"};
const double kRomPitch[19] = {50, 58, 44, 1100, 2500, 330, 200, 250, 1, 1, 1, 1, 180, 220, 160, 1700, 110, 160, 1};
const double kRomSeconds[19] = {0.6, 0.45, 0.8, 0.3, 0.05, 0.3, 0.4, 0.35, 0.35, 0.07, 0.5, 0.15,
                                0.25, 0.2, 0.3, 0.06, 0.5, 0.45, 1.3};
const uint8_t kRomBase[19] = {60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 45, 52, 41, 90, 61, 67, 59};

Bank bake_rom() {
  Bank b;
  for (int p = 0; p < 19; p++)
    append(b, drum(kRomKinds[p], kRomPitch[p], kRomSeconds[p], 1000 + p), kRomBase[p], false);
  for (int k = 0; k < 5; k++) append(b, wavetable(k), 69, true);
  return b;
}

// ---------------------------------------------------------------------------
// The soundfont: its sample headers and 16-bit sample data

struct SfSample {
  std::string name;
  uint32_t start, end, loop_start, loop_end, rate;
};

struct SoundFont {
  std::vector<int16_t> data;
  std::vector<SfSample> samples;
};

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

SoundFont read_soundfont(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) die("cannot read %s (Debian package csound-soundfont)", path);
  std::vector<uint8_t> b;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  SoundFont sf;
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "sfbk", 4))
    die("%s is no soundfont", path);
  // Walk the LIST chunks for "smpl" and "shdr".
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t size = le32(&b[at + 4]);
    if (at + 8 + size > b.size()) die("%s: a chunk runs past the end", path);
    if (!std::memcmp(&b[at], "LIST", 4)) {
      for (size_t in = at + 12; in + 8 <= at + 8 + size;) {
        uint32_t sub = le32(&b[in + 4]);
        if (in + 8 + sub > at + 8 + size) die("%s: a sub-chunk runs past its list", path);
        const uint8_t* body = &b[in + 8];
        if (!std::memcmp(&b[in], "smpl", 4)) {
          sf.data.resize(sub / 2);
          for (uint32_t i = 0; i < sub / 2; i++) sf.data[i] = (int16_t)(body[2 * i] | body[2 * i + 1] << 8);
        } else if (!std::memcmp(&b[in], "shdr", 4)) {
          for (uint32_t r = 0; r + 46 <= sub; r += 46) {
            const uint8_t* h = body + r;
            char name[21] = {};
            std::memcpy(name, h, 20);
            sf.samples.push_back({name, le32(h + 20), le32(h + 24), le32(h + 28), le32(h + 32), le32(h + 36)});
          }
        }
        in += 8 + sub + (sub & 1);
      }
    }
    at += 8 + size + (size & 1);
  }
  if (sf.data.empty() || sf.samples.empty()) die("%s: no samples", path);
  return sf;
}

// A soundfont sample at 22050 Hz: played at `speed` (1: as recorded), its
// loop repeated until `seconds` (0: the sample as it is) under a decay that
// starts where the first pass through the loop ends (at the latest at 70%)
// and reaches -60 dB at the end, as the soundfont's envelopes would.
Wave from_soundfont(const SoundFont& sf, const std::string& name, double speed, double seconds) {
  const SfSample* s = nullptr;
  for (const SfSample& c : sf.samples)
    if (c.name == name) s = &c;
  if (!s) die("the soundfont has no sample '%s'", name.c_str());
  if (s->rate != 44100 || s->end <= s->start || s->end > sf.data.size()) die("soundfont sample '%s'", name.c_str());
  const int16_t* x = sf.data.data() + s->start;
  const size_t len = s->end - s->start;
  const bool looped = s->loop_start > s->start && s->loop_end > s->loop_start + 32 && s->loop_end <= s->end;
  const size_t ls = looped ? s->loop_start - s->start : 0, le = looped ? s->loop_end - s->start : len;
  // The source at 44100 Hz, read at `speed` through the loop (linear interpolation).
  size_t want44 = seconds > 0 ? (size_t)(seconds * 44100) : (size_t)(len / speed);
  std::vector<double> src(want44);
  double pos = 0;
  size_t first_pass = want44;
  for (size_t i = 0; i < want44; i++, pos += speed) {
    if (looped && seconds > 0 && pos >= (double)le) {
      if (first_pass == want44) first_pass = i;
      while (pos >= (double)le) pos -= (double)(le - ls);
    }
    size_t k = (size_t)pos;
    if (k + 1 >= len) {
      src.resize(i);
      break;
    }
    double f = pos - (double)k;
    src[i] = ((1 - f) * x[k] + f * x[k + 1]) / 32768.0;
  }
  if (seconds > 0 && !src.empty()) {
    size_t from = std::min(first_pass, src.size() * 7 / 10);
    for (size_t i = from; i < src.size(); i++) src[i] *= std::exp(-6.9 * (double)(i - from) / (double)(src.size() - from));
  }
  // Half-band low-pass (windowed sinc, 63 taps) and every other sample.
  const int taps = 63, mid = taps / 2;
  double h[taps];
  for (int i = 0; i < taps; i++) {
    int m = i - mid;
    double sinc = m == 0 ? 0.5 : std::sin(kPi * m / 2.0) / (kPi * m);
    h[i] = sinc * (0.42 - 0.5 * std::cos(2 * kPi * i / (taps - 1)) + 0.08 * std::cos(4 * kPi * i / (taps - 1)));
  }
  Wave w(src.size() / 2);
  for (size_t o = 0; o < w.size(); o++) {
    double acc = 0;
    for (int i = 0; i < taps; i++) {
      long k = (long)(2 * o) + i - mid;
      if (k >= 0 && k < (long)src.size()) acc += h[i] * src[k];
    }
    w[o] = acc;
  }
  if (w.size() < 64) die("soundfont sample '%s' is too short", name.c_str());
  return w;
}

struct BankLine {
  int preset;
  std::string name, kind;
  double pitch, seconds;
  int root;
};

std::vector<BankLine> read_bank(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) die("cannot read %s", path);
  std::vector<BankLine> lines;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f)) {
    if (buf[0] == '#' || buf[0] == '\n') continue;
    std::vector<std::string> fields;
    std::string cur;
    for (char* c = buf; *c && *c != '\n'; c++) {
      if (*c == '|') {
        fields.push_back(cur);
        cur.clear();
      } else {
        cur += *c;
      }
    }
    fields.push_back(cur);
    if (fields.size() != 6) die("%s: a line without six fields: %s", path, buf);
    lines.push_back({std::atoi(fields[0].c_str()), fields[1], fields[2], std::atof(fields[3].c_str()),
                     std::atof(fields[4].c_str()), std::atoi(fields[5].c_str())});
  }
  std::fclose(f);
  if (lines.size() != 136) die("%s: %zu sounds, not 136", path, lines.size());
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i].preset != 256 + (int)i) die("%s: preset %d out of order", path, lines[i].preset);
  return lines;
}

Bank bake_blob(const std::vector<BankLine>& lines, const SoundFont& sf) {
  Bank b;
  for (const BankLine& l : lines) {
    if (l.seconds < 0 || l.seconds > 4 || (l.seconds == 0 && l.kind.rfind("sf2:", 0) != 0))
      die("%s: length %.2f s", l.name.c_str(), l.seconds);
    if (l.kind.rfind("sf2:", 0) == 0) {
      if (!(l.pitch > 0.25 && l.pitch < 4)) die("%s: speed %.2f", l.name.c_str(), l.pitch);
      append(b, from_soundfont(sf, l.kind.substr(4), l.pitch, l.seconds), (uint8_t)l.root, false);
    } else {
      append(b, drum(l.kind, l.pitch, l.seconds, 5000 + l.preset), (uint8_t)l.root, false);
    }
  }
  return b;
}

void check(const Bank& rom, const Bank& blob, const std::vector<BankLine>& lines) {
  if (rom.entries.size() != 24 || blob.entries.size() != 136) die("preset counts");
  for (int p = 0; p < 24; p++) {
    const Entry& e = rom.entries[p];
    if (p < 19 && (e.loop_start || e.loop_end || e.base_note != kRomBase[p])) die("ROM preset %d", p);
    if (p >= 19 && (e.length != 16384 || e.loop_end != 16384 || e.base_note != 69)) die("wavetable %d", p);
    if (p >= 19)
      for (int f = 0; f < 64; f++) {
        int peak = 0;
        for (int i = 0; i < 256; i++) peak = std::max(peak, std::abs((int)rom.samples[e.offset + 256 * f + i]));
        if (peak < 16423) die("wavetable %d frame %d below -6 dBFS", p, f);
      }
  }
  for (size_t i = 0; i < 136; i++) {
    const Entry& e = blob.entries[i];
    int root = lines[i].root;
    bool power_kit = i + 256 >= 311 && i + 256 <= 330;
    if (e.loop_start || e.loop_end || e.length < 64 || e.base_note != root ||
        (!power_kit && root != 60) || (power_kit && (root < 35 || root > 56)))
      die("blob preset %zu", i + 256);
  }
}

void write_bin(const char* path, const std::vector<int16_t>& s) {
  FILE* f = std::fopen(path, "wb");
  if (!f || std::fwrite(s.data(), 2, s.size(), f) != s.size() || std::fclose(f) != 0)
    die("cannot write %s", path);
}

void write_table(FILE* f, const char* name, const Bank& b) {
  std::fprintf(f, "extern const pcm_table_entry %s[%zu] = {\n", name, b.entries.size());
  for (const Entry& e : b.entries)
    std::fprintf(f, "  {%u, %u, %u, %u, %u},\n", e.offset, e.length, e.loop_start, e.loop_end, e.base_note);
  std::fprintf(f, "};\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7)
    die("usage: uvo_samplebake <sample_bank.txt> <sf_GMbank.sf2> <tables.cpp> <blob.cpp> <rom.bin> <blob.bin>");
  std::vector<BankLine> lines = read_bank(argv[1]);
  SoundFont sf = read_soundfont(argv[2]);
  const char *tables = argv[3], *blob_cpp = argv[4], *rom_bin = argv[5], *blob_bin = argv[6];
  Bank rom = bake_rom(), blob = bake_blob(lines, sf);
  check(rom, blob, lines);
  Bank rom2 = bake_rom(), blob2 = bake_blob(lines, sf);
  if (rom2.samples != rom.samples || blob2.samples != blob.samples) die("a second run differs");
  write_bin(rom_bin, rom.samples);
  write_bin(blob_bin, blob.samples);
  FILE* f = std::fopen(tables, "w");
  if (!f) die("cannot write %s", tables);
  std::fprintf(f, "// Generated by uvo_samplebake; do not edit.\n#include \"pcm.h\"\n\n");
  std::fprintf(f, "__asm__(\".section .rodata\\n.balign 16\\n.globl pcm_rom_samples\\n"
                  "pcm_rom_samples:\\n.incbin \\\"%s\\\"\\n.previous\\n\");\n", rom_bin);
  std::fprintf(f, "extern const uint32_t pcm_rom_sample_count = %zu;\n", rom.samples.size());
  std::fprintf(f, "extern const uint32_t pcm_blob_sample_count = %zu;\n", blob.samples.size());
  write_table(f, "pcm_rom_table", rom);
  write_table(f, "pcm_blob_table", blob);
  if (std::fclose(f) != 0) die("cannot write %s", tables);
  f = std::fopen(blob_cpp, "w");
  if (!f) die("cannot write %s", blob_cpp);
  std::fprintf(f, "// Generated by uvo_samplebake; do not edit.\n");
  std::fprintf(f, "__asm__(\".section .rodata\\n.balign 16\\n.globl uvo_blob_samples\\n"
                  "uvo_blob_samples:\\n.incbin \\\"%s\\\"\\n.previous\\n\");\n", blob_bin);
  if (std::fclose(f) != 0) die("cannot write %s", blob_cpp);
  return 0;
}
