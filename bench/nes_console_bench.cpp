// The console's host side, one frame per call as the app runs it: the blit of a 256 x 224
// picture into RGB565, and a drawn frame of the built-in cartridge with its 733 samples
// pulled, with the host layer's own profile figures (emulate, blit, audio) per frame.

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "nes_host.h"

namespace {

uint32_t steady_us() {
  using namespace std::chrono;
  return (uint32_t)duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::vector<uint8_t> load(const char* name) {
  std::ifstream f(std::string(NES_ROM_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void blit(benchmark::State& state) {
  std::vector<uint8_t> pixels(256 * 224);
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (uint8_t)(i * 7);
  std::vector<uint8_t*> lines(224);
  for (int y = 0; y < 224; y++) lines[y] = pixels.data() + y * 256;
  std::vector<uint16_t> target(256 * 224);
  for (auto _ : state) {
    nes_host_blit_lines(lines.data(), 256, 224, target.data(), 256);
    benchmark::DoNotOptimize(target.data());
  }
}

void frame(benchmark::State& state, const char* rom_name) {
  std::vector<uint8_t> rom = load(rom_name);
  nes_clock_hook = steady_us;
  if (rom.empty() || nes_host_start(rom.data(), rom.size(), 44100, 0)) {
    state.SkipWithError("no ROM");
    return;
  }
  std::vector<uint16_t> target(256 * 224);
  static int16_t sound[4096];
  int spf = nes_host_samples_per_frame();
  nes_host_profile(nullptr, nullptr, nullptr);
  for (auto _ : state) {
    nes_host_run_frame(target.data(), 512);
    nes_host_render_audio(sound, spf);
  }
  uint32_t e, b, a;
  nes_host_profile(&e, &b, &a);
  double n = (double)state.iterations();
  state.counters["emulate_us"] = e / n;
  state.counters["blit_us"] = b / n;
  state.counters["audio_us"] = a / n;
  nes_host_stop();
  nes_clock_hook = nullptr;
}

}  // namespace

// No peer: the rows print ours alone.
BENCHMARK(blit)->Name("blit/ours");
BENCHMARK_CAPTURE(frame, chase, "chase.nes")->Name("frame_chase/ours");
BENCHMARK_CAPTURE(frame, busy, "busy.nes")->Name("frame_busy/ours");

int main(int argc, char** argv) { return vorpa_bench::main(argc, argv); }
