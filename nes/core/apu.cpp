// The sound unit, run from change to change: each step jumps to the nearest timer expiry
// of an audible channel or the frame counter's next step, so silent channels cost nothing.
// After every step the mixed level (the console's non-linear mixer) is logged when it moved;
// apu_render averages the log over each output sample and applies the console's output
// filters (high-pass 90 Hz and 440 Hz, low-pass 14 kHz).
#include "apu.h"

#include <algorithm>
#include <cmath>

#include "machine.h"

namespace nes {

namespace {

// Indexed by the top five bits of a register value (v >> 3), so 32 entries cover every index. The
// counts are in half frames.
const uint8_t LENGTHS[32] = {10, 254, 20, 2, 40, 4, 80, 6, 160, 8, 60, 10, 14, 12, 26, 14,
                             12, 16, 24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};
// Duty 3 is duty 1 inverted: 0x06 is high in steps 5 and 6 only, 0xF9 is low in just those two.
const uint8_t DUTIES[4] = {0x02, 0x06, 0x1E, 0xF9};  // step 0..7 as bits 7..0
// The high share of each DUTIES pattern, for the snapshot: 0x1E has four of eight steps high,
// hence 8 sixteenths.
const int DUTY_SIXTEENTHS[4] = {2, 4, 8, 12};
const uint8_t TRIANGLE[32] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                              0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const uint16_t NOISE_NTSC[16] = {4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068};
const uint16_t NOISE_PAL[16] = {4, 8, 14, 30, 60, 88, 118, 148, 188, 236, 354, 472, 708, 944, 1890, 3778};
const uint16_t DMC_NTSC[16] = {428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54};
const uint16_t DMC_PAL[16] = {398, 354, 316, 298, 276, 236, 210, 198, 176, 148, 132, 118, 98, 78, 66, 50};

// Frame counter steps, cycles after the sequence starts: 1 quarter, 2 half, 4 IRQ, 8 wrap.
struct SeqStep { uint32_t cycle; uint8_t what; };
// The IRQ bit must stay at index 3 of the 4-step tables, because apu_next_event reads that entry
// directly. The closing 8 entry is what keeps seq_step inside the table.
const SeqStep SEQ4_NTSC[] = {{7457, 1}, {14913, 3}, {22371, 1}, {29829, 7}, {29830, 8}};
const SeqStep SEQ5_NTSC[] = {{7457, 1}, {14913, 3}, {22371, 1}, {37281, 3}, {37282, 8}};
const SeqStep SEQ4_PAL[] = {{8313, 1}, {16627, 3}, {24939, 1}, {33253, 7}, {33254, 8}};
const SeqStep SEQ5_PAL[] = {{8313, 1}, {16627, 3}, {24939, 1}, {41565, 3}, {41566, 8}};

const SeqStep *sequence(const Apu &a) {
  if (a.pal) return a.five_step ? SEQ5_PAL : SEQ4_PAL;
  return a.five_step ? SEQ5_NTSC : SEQ4_NTSC;
}

struct MixTables {
  // Two pulses of at most 15 each sum to 30. Below, 3 * 15 + 2 * 15 + 127 = 202 is the largest tnd
  // index.
  float pulse[31];
  float tnd[203];
  MixTables() {
    // Entry 0 is set apart because the formula divides by i.
    pulse[0] = 0;
    for (int i = 1; i < 31; i++) pulse[i] = 95.52f / (8128.0f / i + 100.0f);
    tnd[0] = 0;
    for (int i = 1; i < 203; i++) tnd[i] = 163.67f / (24329.0f / i + 100.0f);
  }
};
const MixTables MIX;

constexpr int NEVER = 0x7FFFFFFF;

// The sweep's target period; pulse 1 negates with the ones' complement.
[[gnu::always_inline]] inline int sweep_target(const Pulse &p) {
  // With period 256 and shift 1 the change is 128: upward gives 384, negated 128, or 127 with the
  // ones' complement.
  int change = p.period >> p.sweep_shift;
  if (!p.sweep_negate) return p.period + change;
  return p.period - change - (p.ones_complement ? 1 : 0);
}

// The target mutes even while the sweep is disabled, since sweep_enabled is not consulted. With
// shift 0 and no negate, period 0x400 targets 0x800 and is silent.
[[gnu::always_inline]] inline bool pulse_muted(const Pulse &p) { return p.period < 8 || (!p.sweep_negate && sweep_target(p) > 0x7FF); }
[[gnu::always_inline]] inline bool pulse_audible(const Pulse &p) { return p.length > 0 && !pulse_muted(p); }
// A stopped triangle keeps its step, and mix goes on using that level, so stopping causes no jump.
[[gnu::always_inline]] inline bool triangle_running(const Triangle &t) { return t.length > 0 && t.linear > 0 && t.period >= 2; }
[[gnu::always_inline]] inline bool noise_audible(const Noise &n) { return n.length > 0; }

[[gnu::always_inline]] inline int pulse_out(const Pulse &p) {
  if (!pulse_audible(p)) return 0;
  return (DUTIES[p.duty] >> (7 - p.step)) & 1 ? p.env.level() : 0;
}

[[gnu::always_inline]] inline float mix(const Apu &a) {
  int p = pulse_out(a.pulse[0]) + pulse_out(a.pulse[1]);
  int t = TRIANGLE[a.tri.step];
  // The noise is heard while bit 0 of the shift register is clear.
  int n = (noise_audible(a.noise) && !(a.noise.lfsr & 1)) ? a.noise.env.level() : 0;
  return MIX.pulse[p] + MIX.tnd[3 * t + 2 * n + a.dmc.output];
}

void clock_envelope(Envelope &e) {
  // A restart takes the whole clock: decay does not fall until the divider has run out. With
  // volume 2 the divider goes 2, 1, 0, and the third clock after the restart lowers decay to 14.
  if (e.start) { e.start = false; e.decay = 15; e.divider = e.volume; return; }
  if (e.divider) { e.divider--; return; }
  e.divider = e.volume;
  if (e.decay) e.decay--;
  else if (e.loop) e.decay = 15;
}

void clock_sweep(Pulse &p) {
  // The muted test also bounds the result: an upward target above 0x7FF is never stored, and a
  // negated one starts from at least 8 with a shift of at least 1, so it stays positive.
  if (p.sweep_divider == 0 && p.sweep_enabled && p.sweep_shift && !pulse_muted(p)) p.period = sweep_target(p);
  // The divider is tested for zero above, before this reload, so a pending reload does not
  // suppress a sweep that is due on the same clock.
  if (p.sweep_divider == 0 || p.sweep_reload) { p.sweep_divider = p.sweep_period; p.sweep_reload = false; }
  else p.sweep_divider--;
}

void quarter_frame(Apu &a) {
  clock_envelope(a.pulse[0].env);
  clock_envelope(a.pulse[1].env);
  clock_envelope(a.noise.env);
  Triangle &t = a.tri;
  if (t.linear_reload) t.linear = t.linear_value;
  else if (t.linear) t.linear--;
  // While control is set the reload flag stays up, so the linear counter is refilled on every
  // quarter frame instead of counting down.
  if (!t.control) t.linear_reload = false;
}

void half_frame(Apu &a) {
  for (Pulse &p : a.pulse) {
    // The envelope's loop flag doubles as the length counter's halt, here and for the noise; the
    // triangle uses its control flag.
    if (p.length && !p.env.loop) p.length--;
    clock_sweep(p);
  }
  if (a.tri.length && !a.tri.control) a.tri.length--;
  if (a.noise.length && !a.noise.env.loop) a.noise.length--;
}

void frame_step(Apu &a) {
  uint8_t what = sequence(a)[a.seq_step].what;
  if (what & 1) quarter_frame(a);
  if (what & 2) half_frame(a);
  if ((what & 4) && !a.irq_inhibit) a.frame_irq = true;
  // apu_run_to calls this exactly on the step's cycle, so the new sequence starts without drift.
  if (what & 8) { a.seq_start = a.cycle; a.seq_step = 0; }
  else a.seq_step++;
}

void dmc_restart(Dmc &d) {
  d.address = d.sample_addr;
  d.bytes_left = d.sample_len;
}

// The memory reader: refills the buffer through the cartridge and steals CPU cycles.
void dmc_fetch(nes_s &m) {
  Dmc &d = m.apu.dmc;
  // A byte still waiting in the buffer must not be overwritten; dmc_clock calls again once it has
  // moved it to the shift register.
  if (d.buffer_full || d.bytes_left == 0) return;
  d.buffer = bus_peek_prg(m, d.address);
  d.buffer_full = true;
  d.address = d.address == 0xFFFF ? 0x8000 : d.address + 1;
  m.cpu_stall += 4;
  // The end is reached when the last byte is fetched, not when it has been played. A looping
  // sample restarts and raises no IRQ.
  if (--d.bytes_left == 0) {
    if (d.loop) dmc_restart(d);
    else if (d.irq_enabled) d.irq = true;
  }
}

[[gnu::always_inline]] inline void dmc_clock(nes_s &m) {
  Dmc &d = m.apu.dmc;
  if (!d.silence) {
    // The limits keep output within 0..127: 125 may rise to 127, but 126 stays. An index beyond
    // that would run off MIX.tnd.
    if (d.shift & 1) { if (d.output <= 125) d.output += 2; }
    else if (d.output >= 2) d.output -= 2;
  }
  d.shift >>= 1;
  if (--d.bits_left == 0) {
    d.bits_left = 8;
    // Decided before the buffer is emptied, so the next eight bits play only if a byte was ready.
    // The fetch comes last, to refill the buffer just freed.
    d.silence = !d.buffer_full;
    if (d.buffer_full) { d.shift = d.buffer; d.buffer_full = false; }
    dmc_fetch(m);
  }
}

[[gnu::always_inline]] inline void log_level(Apu &a) {
  float l = mix(a);
  if (l == a.level) return;
  a.level = l;
  a.log.push_back({a.cycle, l});
}

}  // namespace

void apu_power(nes_s &m) {
  Apu &a = m.apu;
  double clock = a.cpu_clock;
  int rate = a.sample_rate;
  // Resets everything, including the log and filter states; only the host's clock and sample rate
  // are carried across.
  a = Apu{};
  a.cpu_clock = clock;
  a.sample_rate = rate;
  a.pal = m.pal;
  a.pulse[0].ones_complement = true;
  a.cycle = m.cycle;
  a.seq_start = m.cycle;
  a.log_start = m.cycle;
  // The resting mix is not zero: triangle step 0 gives 15, so the level is tnd[45], about 0.26.
  // Starting from it keeps that offset out of the log as a false change.
  a.level = a.log_level = mix(a);
  a.log.reserve(65536);
}

void apu_reset(nes_s &m) {
  Apu &a = m.apu;
  // Catches up first, so that the time before the reset is run with the old state. Periods,
  // envelopes and the frame counter's mode survive.
  apu_run_to(m, m.cycle);
  for (Pulse &p : a.pulse) { p.enabled = false; p.length = 0; }
  a.tri.enabled = false; a.tri.length = 0;
  a.noise.enabled = false; a.noise.length = 0;
  a.dmc.enabled = false; a.dmc.bytes_left = 0; a.dmc.irq = false;
  a.frame_irq = false;
  a.seq_start = a.cycle;
  a.seq_step = 0;
}

void apu_run_to(nes_s &m, uint64_t cycle) {
  Apu &a = m.apu;
  while (a.cycle < cycle) {
    uint64_t seq_at = a.seq_start + sequence(a)[a.seq_step].cycle;
    uint64_t until = std::min<uint64_t>(cycle, seq_at);
    // Capped before narrowing, so a very long gap cannot overflow the int; the loop covers the
    // rest.
    int dt = (int)std::min<uint64_t>(until - a.cycle, NEVER);
    // Sampled once per step, because a timer may only be reduced by dt if it took part in choosing
    // dt. Otherwise it could pass zero unnoticed. Silent channels keep their timers frozen.
    bool p0 = pulse_audible(a.pulse[0]), p1 = pulse_audible(a.pulse[1]);
    bool tr = triangle_running(a.tri), no = noise_audible(a.noise);
    if (p0) dt = std::min(dt, a.pulse[0].timer);
    if (p1) dt = std::min(dt, a.pulse[1].timer);
    if (tr) dt = std::min(dt, a.tri.timer);
    if (no) dt = std::min(dt, a.noise.timer);
    // The DMC timer runs even with no sample playing, since its bit counter keeps cycling.
    dt = std::min(dt, a.dmc.timer);
    a.cycle += dt;
    if (p0 && (a.pulse[0].timer -= dt) == 0) {
      // Period 253 gives 508 cycles a step and 4064 a wave, about 440 Hz on the NTSC clock.
      a.pulse[0].timer = (a.pulse[0].period + 1) * 2;
      a.pulse[0].step = (a.pulse[0].step + 1) & 7;
    }
    if (p1 && (a.pulse[1].timer -= dt) == 0) {
      a.pulse[1].timer = (a.pulse[1].period + 1) * 2;
      a.pulse[1].step = (a.pulse[1].step + 1) & 7;
    }
    if (tr && (a.tri.timer -= dt) == 0) {
      // One count per CPU cycle and 32 steps a wave, so the same period sounds an octave below a
      // pulse.
      a.tri.timer = a.tri.period + 1;
      a.tri.step = (a.tri.step + 1) & 31;
    }
    if (no && (a.noise.timer -= dt) == 0) {
      Noise &n = a.noise;
      n.timer = n.period;
      // Feedback is bit 0 XOR bit 6 or bit 1, entering at bit 14. From the initial 1 it is 1,
      // giving 0x4000.
      int fb = (n.lfsr ^ (n.lfsr >> (n.mode ? 6 : 1))) & 1;
      n.lfsr = (n.lfsr >> 1) | (fb << 14);
    }
    if ((a.dmc.timer -= dt) == 0) {
      a.dmc.timer = a.dmc.period;
      dmc_clock(m);
    }
    // An equality test is enough because dt never goes past seq_at. Channel timers due on the same
    // cycle have already moved, and the level is logged once after both.
    if (a.cycle == seq_at) frame_step(a);
    log_level(a);
  }
}

uint64_t apu_next_event(nes_s &m) {
  const Apu &a = m.apu;
  // All ones means no event is expected. Nothing is run here, so the times are reckoned from
  // a.cycle.
  uint64_t next = ~0ull;
  if (!a.five_step && !a.irq_inhibit && !a.frame_irq) next = a.seq_start + sequence(a)[3].cycle + 1;
  const Dmc &d = a.dmc;
  if (d.bytes_left > 0 && !d.buffer_full) next = std::min<uint64_t>(next, a.cycle + d.timer);
  else if (d.bytes_left > 0) next = std::min<uint64_t>(next, a.cycle + d.timer + (uint64_t)(d.bits_left - 1) * d.period);
  return next;
}

bool apu_irq(const nes_s &m) { return m.apu.frame_irq || m.apu.dmc.irq; }

uint8_t apu_read_status(nes_s &m) {
  apu_run_to(m, m.cycle);
  Apu &a = m.apu;
  uint8_t v = (a.pulse[0].length ? 1 : 0) | (a.pulse[1].length ? 2 : 0) | (a.tri.length ? 4 : 0) |
              (a.noise.length ? 8 : 0) | (a.dmc.bytes_left ? 0x10 : 0) | (a.frame_irq ? 0x40 : 0) |
              (a.dmc.irq ? 0x80 : 0) | (m.open_bus & 0x20);
  // Cleared only after v has captured it, so the reader sees the flag once. The DMC flag is left
  // standing; a write to 0x4015 clears it.
  a.frame_irq = false;
  return v;
}

void apu_write(nes_s &m, uint16_t addr, uint8_t v) {
  // Run up to now under the old register values, so the write affects only later cycles.
  apu_run_to(m, m.cycle);
  Apu &a = m.apu;
  if (addr < 0x4008) {
    // Bit 2 picks the pulse: 0x4000-0x4003 is the first, 0x4004-0x4007 the second.
    Pulse &p = a.pulse[(addr >> 2) & 1];
    switch (addr & 3) {
      case 0:
        p.duty = v >> 6;
        p.env.loop = v & 0x20;
        p.env.constant = v & 0x10;
        p.env.volume = v & 15;
        break;
      case 1:
        p.sweep_enabled = v & 0x80;
        p.sweep_period = (v >> 4) & 7;
        p.sweep_negate = v & 8;
        p.sweep_shift = v & 7;
        p.sweep_reload = true;
        break;
      case 2: p.period = (p.period & 0x700) | v; break;
      case 3:
        p.period = (p.period & 0xFF) | ((v & 7) << 8);
        // A disabled channel ignores the length load, so it stays silent until it is enabled and
        // this register is written again.
        if (p.enabled) p.length = LENGTHS[v >> 3];
        p.step = 0;
        p.env.start = true;
        break;
    }
    // Shortens a long wait left from the old period; a timer already below the new limit runs on
    // undisturbed.
    if (p.timer > (p.period + 1) * 2) p.timer = (p.period + 1) * 2;
  } else {
    switch (addr) {
      case 0x4008:
        a.tri.control = v & 0x80;
        a.tri.linear_value = v & 0x7F;
        break;
      case 0x400A: a.tri.period = (a.tri.period & 0x700) | v; break;
      case 0x400B:
        a.tri.period = (a.tri.period & 0xFF) | ((v & 7) << 8);
        if (a.tri.enabled) a.tri.length = LENGTHS[v >> 3];
        a.tri.linear_reload = true;
        break;
      case 0x400C:
        a.noise.env.loop = v & 0x20;
        a.noise.env.constant = v & 0x10;
        a.noise.env.volume = v & 15;
        break;
      case 0x400E:
        a.noise.reg400e = v;
        a.noise.mode = v & 0x80;
        a.noise.period = (a.pal ? NOISE_PAL : NOISE_NTSC)[v & 15];
        if (a.noise.timer > a.noise.period) a.noise.timer = a.noise.period;
        break;
      case 0x400F:
        if (a.noise.enabled) a.noise.length = LENGTHS[v >> 3];
        a.noise.env.start = true;
        break;
      case 0x4010:
        a.dmc.irq_enabled = v & 0x80;
        a.dmc.loop = v & 0x40;
        // The timer is left alone, so the new rate applies from its next expiry.
        a.dmc.period = (a.pal ? DMC_PAL : DMC_NTSC)[v & 15];
        if (!a.dmc.irq_enabled) a.dmc.irq = false;
        break;
      case 0x4011: a.dmc.output = v & 0x7F; break;
      // Steps of 64 bytes: 0x40 gives 0xD000, and 0xFF the highest start, 0xFFC0.
      case 0x4012: a.dmc.sample_addr = 0xC000 | (v << 6); break;
      // 16 * v + 1 bytes, from 1 to 4081.
      case 0x4013: a.dmc.sample_len = (v << 4) | 1; break;
      case 0x4015:
        a.pulse[0].enabled = v & 1; if (!(v & 1)) a.pulse[0].length = 0;
        a.pulse[1].enabled = v & 2; if (!(v & 2)) a.pulse[1].length = 0;
        a.tri.enabled = v & 4; if (!(v & 4)) a.tri.length = 0;
        a.noise.enabled = v & 8; if (!(v & 8)) a.noise.length = 0;
        // Must come before the fetch below: a one-byte sample can end in that fetch and raise the
        // IRQ anew. Setting the enable bit while bytes remain does not restart the sample.
        a.dmc.irq = false;
        a.dmc.enabled = v & 0x10;
        if (!(v & 0x10)) a.dmc.bytes_left = 0;
        else if (a.dmc.bytes_left == 0) { dmc_restart(a.dmc); dmc_fetch(m); }
        break;
      case 0x4017: {
        a.five_step = v & 0x80;
        a.irq_inhibit = v & 0x40;
        if (a.irq_inhibit) a.frame_irq = false;
        // The sequence restarts 3 or 4 cycles later; the 5-step mode clocks everything at once.
        a.seq_start = a.cycle + ((a.cycle & 1) ? 4 : 3);
        a.seq_step = 0;
        if (a.five_step) { quarter_frame(a); half_frame(a); }
        break;
      }
      default: break;
    }
  }
  // Logs the write's effect at the current cycle, rather than at the next timer step.
  log_level(a);
  machine_schedule(m);
}

void apu_end_frame(nes_s &m) {
  Apu &a = m.apu;
  apu_run_to(m, m.cycle);
  // Nobody pulls (no sound, or the host's batches are over): drop what piled up.
  if (++a.frames_unpulled > 4) {
    a.log.clear();
    a.log_start = a.cycle;
    a.log_level = a.level;
  }
}

void apu_render(nes_s &m, int16_t *out, int count) {
  Apu &a = m.apu;
  apu_run_to(m, m.cycle);
  a.frames_unpulled = 0;
  // The cycles that really elapsed are spread over count samples, so the caller's count sets the
  // length and no remainder is carried over.
  uint64_t start = a.log_start, span = a.cycle - start;
  double dt = 1.0 / a.sample_rate;
  // One-pole coefficients for the sample rate; at 22050 Hz they are about 0.975, 0.889 and, for
  // the low-pass, 0.80.
  double k90 = 1.0 / (1.0 + 2 * M_PI * 90 * dt), k440 = 1.0 / (1.0 + 2 * M_PI * 440 * dt);
  double k14k = (2 * M_PI * 14000 * dt) / (1.0 + 2 * M_PI * 14000 * dt);
  // The index and level carry over from sample to sample, so the log is walked once.
  size_t e = 0;
  double level = a.log_level;
  for (int i = 0; i < count; i++) {
    // Shared bounds leave no gap: 10 cycles over 3 samples split at 0, 3, 6 and 10.
    uint64_t from = start + span * i / count, to = start + span * (i + 1) / count;
    double x;
    // With fewer cycles than samples some intervals are empty; they take the current level and
    // avoid a division by zero.
    if (to <= from) {
      while (e < a.log.size() && a.log[e].cycle <= from) level = a.log[e++].level;
      x = level;
    } else {
      // The mean level over [from, to).
      double sum = 0;
      uint64_t at = from;
      while (e < a.log.size() && a.log[e].cycle < to) {
        // Each stretch is weighted by its cycles. Over [100, 104), 0.2 changing to 0.6 at 101
        // averages (0.2 + 3 * 0.6) / 4 = 0.5.
        if (a.log[e].cycle > at) { sum += level * (a.log[e].cycle - at); at = a.log[e].cycle; }
        level = a.log[e++].level;
      }
      sum += level * (to - at);
      x = sum / (to - from);
    }
    // Filter states live in Apu, so consecutive calls join without a seam.
    a.hp90 = k90 * (a.hp90 + x - a.hp90_in);
    a.hp90_in = x;
    a.hp440 = k440 * (a.hp440 + a.hp90 - a.hp440_in);
    a.hp440_in = a.hp90;
    a.lp14k += (a.hp440 - a.lp14k) * k14k;
    double s = a.lp14k * 60000.0;
    out[i] = (int16_t)std::clamp(s, -32768.0, 32767.0);
  }
  // Changes stamped exactly at the window's end were not read by the loop, but log_level takes
  // a.level, which already includes them.
  a.log.clear();
  a.log_start = a.cycle;
  a.log_level = a.level;
}

void apu_snapshot(const nes_s &m, apu_t *d) {
  // Copies the state as of a.cycle without running the unit forward.
  const Apu &a = m.apu;
  *d = apu_t{};
  d->cpu_clock = a.cpu_clock;
  d->sample_rate = a.sample_rate;
  for (int i = 0; i < 2; i++) {
    const Pulse &p = a.pulse[i];
    apu_pulse_t &o = d->pulse[i];
    o.enabled = p.enabled;
    o.length = p.length;
    o.period = p.period;
    o.duty = DUTY_SIXTEENTHS[p.duty];
    o.constant = p.env.constant;
    o.volume = p.env.volume;
    o.envelope = p.env.decay;
    o.sweep_negate = p.sweep_negate;
    o.sweep_shift = p.sweep_shift;
    // Found by counting down. Shift 1 stops at 1365, as 1365 + 682 = 2047; shift 0 stops at 1023.
    o.sweep_limit = 0x7FF;
    // The largest period whose upward sweep target stays within 11 bits.
    while (o.sweep_limit > 0 && o.sweep_limit + (o.sweep_limit >> p.sweep_shift) > 0x7FF) o.sweep_limit--;
  }
  d->triangle = {a.tri.enabled, a.tri.length, a.tri.linear, a.tri.period};
  d->noise = {a.noise.enabled, a.noise.length, a.noise.env.constant, a.noise.env.volume, a.noise.env.decay,
              a.noise.period, a.noise.reg400e};
  d->dmc = {a.dmc.enabled, a.dmc.bytes_left, a.dmc.output};
}

}  // namespace nes
