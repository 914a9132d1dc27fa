// NES core benchmark: nanoseconds per frame of our busy program (both layers, 64 moving
// sprites, scrolling, five sound channels, an MMC3 split), run as the console runs it
// (no drawing, 733 samples pulled a frame), beside fceux on the same program.
//
//   nes_bench [--summary] [Google Benchmark options]
//
// Both run on one core (the first this process may use: it pins itself there, and fceux
// runs under taskset on the same one). fceux's time per frame is the difference of two
// runs of different lengths, so its start-up drops out; it runs under xvfb-run with its
// Lua speed mode at maximum.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "nes.h"

namespace {

int g_core = 2;  // the first core this process may run on (make bench pins it with taskset)
const std::string ROM = std::string(NES_ROM_DIR) + "/busy.nes";

std::vector<uint8_t> g_rom;
apu_process_fn g_process;
nesinput_t g_pad = {INP_JOYPAD0, 0};

const uint8_t *on_rom(size_t *size) { *size = g_rom.size(); return g_rom.data(); }
void on_sound(apu_process_fn f) { g_process = f; }
void on_info(sndinfo_t *i) { i->sample_rate = 44100; i->bps = 16; }
void on_msg(int, const char *, ...) {}
void on_blit(bitmap_t *, int, rect_t *) {}

void ours(benchmark::State &state) {
  std::ifstream f(ROM, std::ios::binary);
  g_rom.assign(std::istreambuf_iterator<char>(f), {});
  static nes_host_t host = {on_info, on_sound, on_rom, nullptr, nullptr, nullptr, nullptr, on_msg, nullptr};
  static viddriver_t driver = {"bench", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, on_blit, false};
  nes_set_host(&host);
  nes_set_pal(0);
  vid_init(256, 224, &driver);
  nes_t *machine = nes_create();
  if (!machine || nes_insertcart("rom.nes", machine) != 0) {
    state.SkipWithError("busy.nes did not load");
    nes_destroy(&machine);
    return;
  }
  vid_setmode(256, 224);
  input_register(&g_pad);
  nes_run_start();
  int16_t samples[733];
  for (auto _ : state) {
    nes_emulate_frame_nodraw();
    g_process(samples, 733);
  }
  nes_destroy(&machine);
}

// Wall seconds of one fceux run of `frames` frames at maximum speed.
double fceux_run(int frames) {
  std::string lua = "/tmp/nes_bench_" + std::to_string(getpid()) + ".lua";
  std::ofstream(lua) << "emu.speedmode(\"maximum\")\nfor i = 1, " << frames
                     << " do emu.frameadvance() end\nemu.exit()\n";
  std::string cmd = "taskset -c " + std::to_string(g_core) +
                    " xvfb-run -a /usr/games/fceux --no-config 1 --sound 0 --newppu 1 --loadlua " + lua + " " +
                    ROM + " >/dev/null 2>&1";
  auto t0 = std::chrono::steady_clock::now();
  int rc = system(cmd.c_str());
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  remove(lua.c_str());
  return rc == 0 ? s : -1;
}

void peer(benchmark::State &state) {
  double shorter = fceux_run(300), longer = fceux_run(3300);
  if (shorter < 0 || longer < 0) {
    state.SkipWithError("fceux did not run");
    return;
  }
  double per_frame = (longer - shorter) / 3000;
  for (auto _ : state) state.SetIterationTime(per_frame);
}

}  // namespace

int main(int argc, char **argv) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; c++)
      if (CPU_ISSET(c, &set)) { g_core = c; break; }
  CPU_ZERO(&set);
  CPU_SET(g_core, &set);
  sched_setaffinity(0, sizeof set, &set);
  benchmark::RegisterBenchmark("busy_frame/ours", ours)->MinTime(2.0);
  if (access("/usr/games/fceux", X_OK) == 0)
    benchmark::RegisterBenchmark("busy_frame/peer", peer)->UseManualTime()->Iterations(1);
  vorpa_bench::describe("busy_frame",
                        "ours: a frame of busy.nes not drawn, 733 samples pulled; peer: fceux --newppu 1 --sound 0 "
                        "at Lua speed mode maximum under xvfb-run, per frame from two runs' difference; both on "
                        "core " + std::to_string(g_core),
                        0, 5000);
  return vorpa_bench::main(argc, argv);
}
