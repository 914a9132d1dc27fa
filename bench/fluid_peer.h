// The synthesizer benchmarks' peer: libfluidsynth in the same process, with
// the csound General MIDI soundfont, program 48 (strings) on every channel,
// reverb and chorus on, one core. Benchmark-only Debian packages
// (libfluidsynth-dev, csound-soundfont); without them `ok` stays false.
//
// A fair comparison renders the same number of voices on both sides: every
// note of program 48 in this soundfont takes exactly one fluidsynth voice,
// which hold_192_notes counts, so a changed soundfont shows in the row. Both
// sides run on the calling thread pinned to one core, and uvo_bench starts
// itself again with OMP_NUM_THREADS=1 (Debian's libfluidsynth is built with
// OpenMP, whose idle threads would spin beside it).
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <ctime>

#include "uvo.h"

#ifdef UVO_BENCH_FLUIDSYNTH
#include <fluidsynth.h>
#endif

namespace fluid_bench {

constexpr const char* kSoundfont = "/usr/share/sounds/sf2/sf_GMbank.sf2";
constexpr int kChannels[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12};  // 9 is percussion

// Pins the calling thread to the core it is on.
inline void pin_to_one_core() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &set);
  sched_setaffinity(0, sizeof set, &set);
}

inline double thread_cpu() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

#ifdef UVO_BENCH_FLUIDSYNTH
struct peer {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  bool ok = false;

  explicit peer(int polyphony) {
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    settings = new_fluid_settings();
    fluid_settings_setint(settings, "synth.polyphony", polyphony);
    fluid_settings_setnum(settings, "synth.sample-rate", UVO_SAMPLE_RATE);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_settings_setint(settings, "synth.reverb.active", 1);
    fluid_settings_setint(settings, "synth.chorus.active", 1);
    synth = new_fluid_synth(settings);
    ok = synth && access(kSoundfont, R_OK) == 0 && fluid_synth_sfload(synth, kSoundfont, 1) >= 0;
    for (int ch = 0; ok && ch < 16; ch++) fluid_synth_program_change(synth, ch, 48);
  }
  ~peer() {
    if (synth) delete_fluid_synth(synth);
    if (settings) delete_fluid_settings(settings);
  }
  peer(const peer&) = delete;
  peer& operator=(const peer&) = delete;

  void block() {
    float l[UVO_BLOCK_FRAMES], r[UVO_BLOCK_FRAMES];
    fluid_synth_write_float(synth, UVO_BLOCK_FRAMES, l, 0, 1, r, 0, 1);
    benchmark::DoNotOptimize(l[0] + r[0]);
  }
  double render_cpu(long blocks) {
    double t0 = thread_cpu();
    for (long b = 0; b < blocks; b++) block();
    return thread_cpu() - t0;
  }
  // 16 held notes on each of the 12 channels; returns the voices that sound.
  int hold_192_notes() {
    for (int ch : kChannels)
      for (int k = 0; k < 16; k++) fluid_synth_noteon(synth, ch, 36 + 3 * k + ch % 3, 100);
    for (int i = 0; i < 20; i++) block();
    return fluid_synth_get_active_voice_count(synth);
  }
};
#endif

}  // namespace fluid_bench
