// Synth workloads of uvo_bench, beside libfluidsynth in the same process
// (Debian's libfluidsynth-dev and the csound General MIDI soundfont, both
// benchmark-only). Each comparison prints one row "name ours peer ratio"
// in the unit its name says, then comment lines:
//
//   voices_192_ms_per_voice_second: 192 held voices (6 synths x 32) of a
//   one-oscillator memory patch (saw, 12 dB low-pass, envelope), chorus and
//   reverb on, against 192 fluidsynth notes (program 48 on 12 channels,
//   polyphony 256, reverb and chorus): thread CPU of 10 s of blocks minus the
//   same without notes, per voice-second. First bar: ratio at most 2.0.
//   voice_alloc_pair_us: a 32-voice synth of patch 0, all sounding, one
//   stealing note-on and one note-off per block from prepared events,
//   against fluid_synth_noteon/noteoff at polyphony 32: CPU per pair above
//   rendering alone. First bar: ratio at most 2.0.
//   kit_hit_us: 16 drum hits per block on synth 10 (kit 384: each note
//   through the kit's note mapping, template expansion, parse and routing,
//   the audio thread's path for sequenced kits) against fluid_synth_noteon
//   on the drum channel (bank 128): CPU of the hit calls per hit, blocks
//   rendered between them untimed. First bar: ratio at most 2.0.
//   pcm_voices_192_ms_per_voice_second: as voices_192, with the patch's
//   oscillator a looped PCM sample (preset 19) through the same 12 dB
//   low-pass: both sides play samples. First bar: ratio at most 2.0.
//   patch_0_ms_per_note_second, patch_257_ms_per_note_second: 32 held notes
//   of a built-in patch (one synth of 32 voices), chorus and reverb on,
//   against 32 notes of fluidsynth's General MIDI piano (program 0: two
//   voices a note in this soundfont); fm_patch_133_ms_per_note_second: 32
//   notes of FM patch 133 against 32 notes of hexter's first program. Thread
//   CPU of 2 s of blocks minus the same before the notes, per note-second,
//   the fastest of 3 fresh starts. The voices (ours and fluidsynth's) and
//   oscillators sounding as the window opens and closes are printed beside
//   the row, hexter's output level where it counts none. Goal: ratio at most 1.0.
//
// Reported without a peer: 192 voices of patch 257 per block (bar 725 us),
// load_patch of 6 voices of patches 0 and 128, 64 time-stretched PCM voices
// and 8 interpolated-partials notes per block.
//
// The calling thread is pinned to one core and OMP_NUM_THREADS is 1 (fluid_peer.h).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "dsp.h"
#include "engine_state.h"
#include "fluid_peer.h"
#include "hexter_peer.h"
#include "message.h"

namespace {

using fluid_bench::kSoundfont;
using fluid_bench::pin_to_one_core;
using fluid_bench::thread_cpu;

constexpr double kSeconds = 10;
constexpr long kBlocks = (long)(kSeconds * UVO_SAMPLE_RATE / UVO_BLOCK_FRAMES);

void start_plain_engine() {
  uvo_config c;
  uvo_desktop_config(&c);
  c.audio = 0;
  c.features &= (uint8_t)~UVO_FEATURE_DEFAULT_SYNTHS;
  pcm_set_external_blob(uvo_blob_samples);
  uvo_start(&c);
}

void wire(const std::string& text) { uvo_add_message(text.c_str()); }

double render_cpu(long blocks) {
  double t0 = thread_cpu();
  for (long b = 0; b < blocks; b++) benchmark::DoNotOptimize(uvo_render_block());
  return thread_cpu() - t0;
}

void print_bar(double ours, double peer, double bar, const char* what) {
  printf("# %s: ratio at most %.1f: %s\n", what, bar, ours / peer <= bar ? "met" : "missed");
}

void print_row(const char* name, double ours, double peer, double bar, const char* what = "first bar") {
  if (peer > 0) {
    printf("%s %.4f %.4f %.2f\n", name, ours, peer, ours / peer);
    print_bar(ours, peer, bar, what);
  } else
    printf("%s %.4f - -\n# libfluidsynth or %s is missing: no comparison\n", name, ours, kSoundfont);
  fflush(stdout);
}

// ---------------------------------------------------------------------------
// 192 held voices

constexpr const char* kOneOscPatch = "K1024uv0w3a0.3,,1,1F800,,,,3R1.5G1A10,1,300,0.7,200,0Z";
constexpr const char* kOnePcmPatch = "K1024uv0w7p19ww2a0.3,,1,1F800,,,,3R1.5G1A10,1,300,0.7,200,0Z";

double ours_voice_seconds(const char* patch) {
  start_plain_engine();
  wire("k0.4h0.3");
  uvo_service();
  wire(patch);
  for (int s = 1; s <= 6; s++) wire("i" + std::to_string(s) + "iv32K1024");
  for (int i = 0; i < 20; i++) uvo_render_block();
  double quiet = render_cpu(kBlocks);
  for (int s = 1; s <= 6; s++)
    for (int k = 0; k < 32; k++)
      wire("i" + std::to_string(s) + "n" + std::to_string(30 + k + 2 * s) + "l1");
  for (int i = 0; i < 20; i++) uvo_render_block();
  double busy = render_cpu(kBlocks);
  uvo_stop();
  return (busy - quiet) / (192 * kSeconds);
}

double peer_voice_seconds() {
#ifdef UVO_BENCH_FLUIDSYNTH
  fluid_bench::peer p(256);
  if (!p.ok) return -1;
  for (int i = 0; i < 20; i++) p.block();
  double quiet = p.render_cpu(kBlocks);
  int voices = p.hold_192_notes();
  double busy = p.render_cpu(kBlocks);
  printf("# fluidsynth: %d voices for 192 notes%s\n", voices,
         voices == 192 ? " (one voice per note)" : ": not one voice per note");
  return (busy - quiet) / (192 * kSeconds);
#else
  return -1;
#endif
}

void bench_voices_192(benchmark::State& state) {
  pin_to_one_core();
  double ours = 0, peer = -1;
  for (auto _ : state) {
    ours = ours_voice_seconds(kOneOscPatch);
    peer = peer_voice_seconds();
    state.SetIterationTime(ours);
  }
  print_row("voices_192_ms_per_voice_second", ours * 1e3, peer * 1e3, 2.0);
  if (peer > 0) print_bar(ours, peer, 0.5, "goal");
}

void bench_pcm_voices_192(benchmark::State& state) {
  pin_to_one_core();
  double ours = 0, peer = -1;
  for (auto _ : state) {
    ours = ours_voice_seconds(kOnePcmPatch);
    peer = peer_voice_seconds();
    state.SetIterationTime(ours);
  }
  print_row("pcm_voices_192_ms_per_voice_second", ours * 1e3, peer * 1e3, 2.0);
}

// ---------------------------------------------------------------------------
// Voice allocation: one stealing note-on and one note-off per block

// Rounds of rendering alone and with the pairs alternate; the fastest round of
// each counts, so a busy machine disturbs the difference less.
constexpr int kPairRounds = 10;
constexpr long kPairBlocks = 2000;

uvo_event note(uint8_t synth, float key, float velocity) {
  uvo_event e = uvo_event_default();
  e.synth = synth;
  e.midi_note = key;
  e.velocity = velocity;
  return e;
}

template <class Alone, class With>
double per_pair_us(Alone alone, With with) {
  double best_alone = 1e9, best_with = 1e9;
  for (int r = 0; r < kPairRounds; r++) {
    double t0 = thread_cpu();
    alone();
    double t1 = thread_cpu();
    with();
    double t2 = thread_cpu();
    best_alone = std::min(best_alone, t1 - t0);
    best_with = std::min(best_with, t2 - t1);
  }
  return (best_with - best_alone) / kPairBlocks * 1e6;
}

double ours_pair_us() {
  start_plain_engine();
  wire("i1iv32K0");
  for (int k = 0; k < 32; k++) wire("i1n" + std::to_string(30 + k) + "l1");
  for (int i = 0; i < 20; i++) uvo_render_block();
  // Keys cycle through 64: each note-on steals the note struck 32 blocks ago,
  // whose note-off then meets the forgotten-note pool.
  std::vector<uvo_event> ons, offs;
  for (int i = 0; i < 64; i++) {
    ons.push_back(note(1, (float)(30 + (i + 32) % 64), 1));
    offs.push_back(note(1, (float)(30 + i % 64), 0));
  }
  long b = 0;
  double us = per_pair_us([] { render_cpu(kPairBlocks); },
                          [&] {
                            for (long i = 0; i < kPairBlocks; i++, b++) {
                              add_event(&ons[b % 64]);
                              add_event(&offs[b % 64]);
                              benchmark::DoNotOptimize(uvo_render_block());
                            }
                          });
  uvo_stop();
  return us;
}

double peer_pair_us() {
#ifdef UVO_BENCH_FLUIDSYNTH
  fluid_bench::peer p(32);
  if (!p.ok) return -1;
  for (int k = 0; k < 32; k++) fluid_synth_noteon(p.synth, 0, 30 + k, 100);
  for (int i = 0; i < 20; i++) p.block();
  long b = 0;
  return per_pair_us([&] { p.render_cpu(kPairBlocks); },
                     [&] {
                       for (long i = 0; i < kPairBlocks; i++, b++) {
                         fluid_synth_noteon(p.synth, 0, 30 + (int)((b + 32) % 64), 100);
                         fluid_synth_noteoff(p.synth, 0, 30 + (int)(b % 64));
                         p.block();
                       }
                     });
#else
  return -1;
#endif
}

void bench_voice_alloc(benchmark::State& state) {
  pin_to_one_core();
  double ours = 0, peer = -1;
  for (auto _ : state) {
    ours = ours_pair_us();
    peer = peer_pair_us();
    state.SetIterationTime(ours * 1e-6);
  }
  print_row("voice_alloc_pair_us", ours, peer, 2.0);
}

// ---------------------------------------------------------------------------
// Drum hits: 16 per block on the kit

constexpr int kHitsPerBlock = 16;
constexpr long kHitBlocks = 400;

// The fastest of the rounds of CPU spent in the hits alone; blocks render
// between the hits (untimed), so the voices they start do not count.
template <class Hits, class Block>
double per_hit_us(Hits hits, Block block) {
  double best = 1e9;
  long b = 0;
  for (int r = 0; r < kPairRounds; r++) {
    double spent = 0;
    for (long i = 0; i < kHitBlocks; i++, b++) {
      double t0 = thread_cpu();
      hits(b);
      spent += thread_cpu() - t0;
      block();
    }
    best = std::min(best, spent);
  }
  return best / (kHitBlocks * kHitsPerBlock) * 1e6;
}

double ours_kit_hit_us() {
  start_plain_engine();
  wire("i10K384");
  for (int i = 0; i < 20; i++) uvo_render_block();
  std::vector<uvo_event> hits;
  for (int k = 0; k < 38; k++) hits.push_back(note(10, (float)(35 + k), 0.8f));
  double us = per_hit_us(
      [&](long b) {
        for (int h = 0; h < kHitsPerBlock; h++)
          add_event(&hits[(size_t)(b * kHitsPerBlock + h) % hits.size()]);
      },
      [] { benchmark::DoNotOptimize(uvo_render_block()); });
  uvo_stop();
  return us;
}

double peer_kit_hit_us() {
#ifdef UVO_BENCH_FLUIDSYNTH
  fluid_bench::peer p(256);
  if (!p.ok) return -1;
  fluid_synth_bank_select(p.synth, 9, 128);
  fluid_synth_program_change(p.synth, 9, 0);
  for (int i = 0; i < 20; i++) p.block();
  return per_hit_us(
      [&](long b) {
        for (int h = 0; h < kHitsPerBlock; h++)
          fluid_synth_noteon(p.synth, 9, 35 + (int)((b * kHitsPerBlock + h) % 38), 100);
      },
      [&] { p.block(); });
#else
  return -1;
#endif
}

void bench_kit_hit(benchmark::State& state) {
  pin_to_one_core();
  double ours = 0, peer = -1;
  for (auto _ : state) {
    ours = ours_kit_hit_us();
    peer = peer_kit_hit_us();
    state.SetIterationTime(ours * 1e-6);
  }
  print_row("kit_hit_us", ours, peer, 2.0);
}

// ---------------------------------------------------------------------------
// Built-in patches per note-second

constexpr int kPatchNotes = 32;
constexpr int kPatchRounds = 5;
constexpr double kPatchSeconds = 2;
constexpr long kPatchBlocks = (long)(kPatchSeconds * UVO_SAMPLE_RATE / UVO_BLOCK_FRAMES);

int patch_key(int k) { return 40 + k; }

// Voices with an oscillator running, and all the oscillators of those voices
// (an FM voice's operators run inside its algorithm's oscillator).
struct sounding {
  int voices = 0, oscs = 0;
};
sounding ours_sounding() {
  sounding s;
  if (!uvo_engine.osc_to_voice) return s;
  std::vector<bool> on(uvo_engine.num_voice_gains);
  for (int pass = 0; pass < 2; pass++)
    for (uint32_t i = 0; i < uvo_engine.config.max_oscs; i++) {
      const osc_state* o = uvo_engine.oscs[i];
      uint16_t v = uvo_engine.osc_to_voice[i];
      if (!o || v >= on.size()) continue;
      if (pass == 0 && o->status != SYNTH_OFF && !on[v]) {
        on[v] = true;
        s.voices++;
      }
      if (pass == 1 && on[v]) s.oscs++;
    }
  return s;
}

// A round returns busy minus quiet CPU seconds, or less than 0 where its
// side cannot run; `last` asks it to print its set-up.
using patch_round = double (*)(int patch, bool last);

double ours_patch_round(int patch, bool last) {
  start_plain_engine();
  wire("k0.4h0.3");
  uvo_service();
  wire("i1iv" + std::to_string(kPatchNotes) + "K" + std::to_string(patch));
  for (int i = 0; i < 20; i++) uvo_render_block();
  double quiet = render_cpu(kPatchBlocks);
  for (int k = 0; k < kPatchNotes; k++) wire("i1n" + std::to_string(patch_key(k)) + "l0.8");
  for (int i = 0; i < 20; i++) uvo_render_block();
  sounding open = ours_sounding();
  double busy = render_cpu(kPatchBlocks);
  sounding close = ours_sounding();
  uvo_stop();
  if (last)
    printf("# ours, patch %d: %d notes, %d voices (%d oscillators) sounding as the window opens, "
           "%d (%d) as it closes\n",
           patch, kPatchNotes, open.voices, open.oscs, close.voices, close.oscs);
  return busy - quiet;
}

double fluid_piano_round(int, bool last) {
#ifdef UVO_BENCH_FLUIDSYNTH
  fluid_bench::peer p(256);
  if (!p.ok) return -1;
  fluid_synth_program_change(p.synth, 0, 0);
  for (int i = 0; i < 20; i++) p.block();
  double quiet = p.render_cpu(kPatchBlocks);
  for (int k = 0; k < kPatchNotes; k++) fluid_synth_noteon(p.synth, 0, patch_key(k), 100);
  for (int i = 0; i < 20; i++) p.block();
  int open = fluid_synth_get_active_voice_count(p.synth);
  double busy = p.render_cpu(kPatchBlocks);
  int close = fluid_synth_get_active_voice_count(p.synth);
  if (last)
    printf("# fluidsynth, General MIDI piano (program 0), polyphony 256, reverb and chorus on: "
           "%d notes, %d voices as the window opens, %d as it closes\n",
           kPatchNotes, open, close);
  return busy - quiet;
#else
  (void)last;
  return -1;
#endif
}

double hexter_round(int, bool last) {
#ifdef UVO_BENCH_HEXTER
  hexter_bench::peer p(kPatchNotes);
  if (!p.ok) {
    printf("# %s does not load: no comparison\n", hexter_bench::kPlugin);  // its rounds end here
    return -1;
  }
  for (int i = 0; i < 20; i++) p.block();
  double t0 = thread_cpu();
  for (long b = 0; b < kPatchBlocks; b++) p.block();
  double quiet = thread_cpu() - t0;
  for (int k = 0; k < kPatchNotes; k++) p.note(patch_key(k), 100);
  for (int i = 0; i < 19; i++) p.block();
  float open = p.peak();
  t0 = thread_cpu();
  for (long b = 0; b < kPatchBlocks; b++) p.block();
  double busy = thread_cpu() - t0;
  float close = p.peak();
  if (last) {
    const DSSI_Program_Descriptor* d = p.d->get_program ? p.d->get_program(p.h, 0) : nullptr;
    printf("# hexter, program 0 (%s), polyphony %d, one voice of six operators a note: %d notes, "
           "output peak %.3f as the window opens, %.3f as it closes\n",
           d ? d->Name : "?", kPatchNotes, kPatchNotes, open, close);
  }
  return busy - quiet;
#else
  (void)last;
  printf("# hexter or dssi.h is missing: no comparison\n");
  return -1;
#endif
}

// Each side's fastest round, the two sides' rounds taken in turn: a stretch
// of the machine running slow then falls on both, not on one side's rounds.
void bench_patch(benchmark::State& state, int patch, const char* name, patch_round peer_round) {
  pin_to_one_core();
  double ours = 0, peer = -1;
  for (auto _ : state) {
    double best_ours = 1e9, best_peer = 1e9;
    bool peer_runs = true;
    for (int r = 0; r < kPatchRounds; r++) {
      const bool last = r == kPatchRounds - 1;
      best_ours = std::min(best_ours, ours_patch_round(patch, last));
      if (!peer_runs) continue;
      const double p = peer_round(patch, last);
      if (p < 0) peer_runs = false;
      else best_peer = std::min(best_peer, p);
    }
    ours = best_ours / (kPatchNotes * kPatchSeconds);
    peer = peer_runs ? best_peer / (kPatchNotes * kPatchSeconds) : -1;
    state.SetIterationTime(ours);
  }
  print_row(name, ours * 1e3, peer * 1e3, 1.0, "goal");
}

// ---------------------------------------------------------------------------
// Reported without a peer

void bench_patch_257(benchmark::State& state) {
  start_plain_engine();
  for (int s = 1; s <= 6; s++) wire("i" + std::to_string(s) + "iv32K257");
  for (int s = 1; s <= 6; s++)
    for (int k = 0; k < 32; k++)
      wire("i" + std::to_string(s) + "n" + std::to_string(36 + k) + "l1");
  for (int i = 0; i < 20; i++) uvo_render_block();
  for (auto _ : state) benchmark::DoNotOptimize(uvo_render_block());
  uvo_stop();
}

void bench_load_patch(benchmark::State& state) {
  start_plain_engine();
  std::string text = "i1iv6K" + std::to_string(state.range(0));
  for (auto _ : state) {
    uvo_add_message("i1iv0");
    uvo_add_message(text.c_str());
    state.PauseTiming();
    for (int i = 0; i < 4; i++) uvo_render_block();  // the queued settings, applied
    state.ResumeTiming();
  }
  uvo_stop();
}

// 64 PCM voices each stretched to a fit of 96 ticks, played again as they end.
void bench_stretched_64(benchmark::State& state) {
  start_plain_engine();
  wire("j120");
  std::vector<std::string> notes;
  for (int k = 0; k < 64; k++)
    notes.push_back("v" + std::to_string(k) + "w7p" + std::to_string(256 + k) + "n" + std::to_string(48 + k % 24) +
                    "pF96a0.2l1");
  for (const std::string& n : notes) wire(n);
  for (int i = 0; i < 20; i++) uvo_render_block();
  long b = 0;
  for (auto _ : state) {
    if (++b % 800 == 0) {
      state.PauseTiming();
      for (const std::string& n : notes) wire(n);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(uvo_render_block());
  }
  uvo_stop();
}

// 8 interpolated-partials notes (24 partials each), struck again every 2 s.
void bench_partials_8(benchmark::State& state) {
  start_plain_engine();
  std::vector<std::string> notes;
  for (int k = 0; k < 8; k++)
    notes.push_back("v" + std::to_string(25 * k) + "w11n" + std::to_string(36 + 6 * k) + "l0.8");
  for (const std::string& n : notes) wire(n);
  for (int i = 0; i < 20; i++) uvo_render_block();
  long b = 0;
  for (auto _ : state) {
    if (++b % 1378 == 0) {
      state.PauseTiming();
      for (const std::string& n : notes) wire(n);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(uvo_render_block());
  }
  uvo_stop();
}

void register_synth_benchmarks() {
  benchmark::RegisterBenchmark("voices_192_vs_fluidsynth", bench_voices_192)
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("pcm_voices_192_vs_fluidsynth", bench_pcm_voices_192)
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("pcm_stretched_64_voices", bench_stretched_64)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("interp_partials_8_notes", bench_partials_8)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("voice_alloc_vs_fluidsynth", bench_voice_alloc)
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("kit_hits_vs_fluidsynth", bench_kit_hit)
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("patch_0_vs_fluidsynth_piano", [](benchmark::State& s) {
    bench_patch(s, 0, "patch_0_ms_per_note_second", fluid_piano_round);
  })
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("patch_257_vs_fluidsynth_piano", [](benchmark::State& s) {
    bench_patch(s, 257, "patch_257_ms_per_note_second", fluid_piano_round);
  })
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("fm_patch_133_vs_hexter", [](benchmark::State& s) {
    bench_patch(s, 133, "fm_patch_133_ms_per_note_second", hexter_round);
  })
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("patch_257_192_voices", bench_patch_257)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("load_patch_6_voices", bench_load_patch)
      ->Arg(0)->Arg(128)->Unit(benchmark::kMicrosecond);
}

const bool registered = (register_synth_benchmarks(), true);

}  // namespace
