// The sound unit: two pulses, triangle, noise, DMC and the frame counter, run lazily up to
// the CPU's clock. The mixed level is logged with its cycle whenever it changes; the
// process function turns the cycles since its last call into exactly the samples asked for.
#pragma once

#include <cstdint>
#include <vector>

#include "nes.h"

struct nes_s;

namespace nes {

struct Envelope {
  bool start = false, loop = false, constant = false;
  uint8_t volume = 0;   // constant volume or divider period
  uint8_t divider = 0, decay = 0;
  int level() const { return constant ? volume : decay; }
};

struct Pulse {
  bool enabled = false, ones_complement = false;
  uint8_t duty = 0, step = 0;
  int period = 0, timer = 2;   // timer counts CPU cycles to the next sequencer step
  int length = 0;
  Envelope env;
  bool sweep_enabled = false, sweep_negate = false, sweep_reload = false;
  uint8_t sweep_period = 0, sweep_shift = 0, sweep_divider = 0;
};

struct Triangle {
  bool enabled = false, control = false, linear_reload = false;
  int period = 0, timer = 1, step = 0, length = 0, linear = 0;
  uint8_t linear_value = 0;
};

struct Noise {
  bool enabled = false, mode = false;
  int period = 4, timer = 4, length = 0;
  uint16_t lfsr = 1;
  uint8_t reg400e = 0;
  Envelope env;
};

struct Dmc {
  bool enabled = false, irq_enabled = false, loop = false, irq = false;
  int period = 428, timer = 428;
  uint8_t output = 0;
  uint16_t sample_addr = 0xC000, sample_len = 1;
  uint16_t address = 0xC000;
  int bytes_left = 0;
  uint8_t buffer = 0, shift = 0;
  bool buffer_full = false, silence = true;
  int bits_left = 8;
};

struct LogEntry {
  uint64_t cycle;
  float level;
};

struct Apu {
  Pulse pulse[2];
  Triangle tri;
  Noise noise;
  Dmc dmc;
  bool pal = false;
  bool five_step = false, irq_inhibit = false, frame_irq = false;
  uint64_t seq_start = 0;       // cycle at which the frame counter's sequence began
  int seq_step = 0;             // next entry of the sequence
  uint64_t cycle = 0;           // run up to this CPU cycle
  double cpu_clock = 1789772.7272727273;
  int sample_rate = 22050;

  float level = 0;              // mixed output now, 0..1
  std::vector<LogEntry> log;    // level changes since the last pull
  uint64_t log_start = 0;       // first cycle the next pull covers
  float log_level = 0;          // level at log_start
  int frames_unpulled = 0;
  double hp90 = 0, hp90_in = 0, hp440 = 0, hp440_in = 0, lp14k = 0;  // output filters
};

void apu_power(nes_s &m);
void apu_reset(nes_s &m);
void apu_run_to(nes_s &m, uint64_t cycle);
uint64_t apu_next_event(nes_s &m);
bool apu_irq(const nes_s &m);
uint8_t apu_read_status(nes_s &m);
void apu_write(nes_s &m, uint16_t addr, uint8_t value);
void apu_end_frame(nes_s &m);
// Fills count samples for the cycles since the previous call (mono s16).
void apu_render(nes_s &m, int16_t *out, int count);
void apu_snapshot(const nes_s &m, apu_t *dest);

}  // namespace nes
