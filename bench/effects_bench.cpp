// The pixel effects at 1024 x 600 beside stb_perlin's fractal noise and
// OpenCV's blur and Sobel (single-threaded), each iteration one whole image.
// Times are per image: divide by 614400 for nanoseconds per pixel.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#define STB_PERLIN_IMPLEMENTATION
#include <stb/stb_perlin.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "cpu_level.h"
#include "fire.h"
#include "shade.h"

namespace {

// Times whole-image effects from the fire and shade code, some of them beside stb_perlin or OpenCV
// doing related work. The fire and shade cases write to the pixels of one shared `Frame`, and the
// filters read its second image, a plasma pattern with added noise. Benchmarks register through
// macros before `main` runs; `main` then limits OpenCV to one thread, attaches the descriptions
// and hands over to `vorpa_bench::main`.
constexpr int W = 1024, H = 600;

struct Frame {
  std::vector<uint16_t> px = std::vector<uint16_t>((size_t)W * H);
  std::vector<uint16_t> src = std::vector<uint16_t>((size_t)W * H);
  // The view only points into the vector, with a stride in bytes, so it holds as long as the
  // vector isn't reallocated.
  fx_view view() { return fx_view{(uint8_t*)px.data(), W, H, 2 * W}; }
  fx_view source() { return fx_view{(uint8_t*)src.data(), W, H, 2 * W}; }
  Frame() {
    std::mt19937 rng(7);
    // `source()` can be used here because the member initialisers have sized both vectors before
    // the constructor body runs.
    shade_render(source(), SHADE_PLASMA, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0xFFFF);
    // The mask keeps the lowest bit of red, green and blue, so a component moves by one level at
    // most.
    for (auto& p : src) p ^= (uint16_t)(rng() & 0x0821);  // some fine detail for the edges
  }
};
Frame& frame() {
  static Frame f;
  return f;
}

// stb's noise for every pixel, `calls` evaluations each, into RGB565 as the fire would.
void stb_noise(benchmark::State& s, int calls, int octaves) {
  Frame& f = frame();
  for (auto _ : s) {
    for (int y = 0; y < H; y++) {
      float m = (float)y / H;
      for (int x = 0; x < W; x++) {
        float r = (float)x / W, n = 0.0f;
        // Each further call is shifted by one along x, so the calls sample different noise instead
        // of repeating one value.
        for (int k = 0; k < calls; k++) n += stb_perlin_fbm_noise3(8.0f * r + (float)k, 4.0f * m, 0.0f, 2.0f, 0.5f, octaves);
        // Maps -1..1 onto 0..31, so n = 0 gives 15. The mask keeps five bits by wrapping rather
        // than clamping: a sum of 1.2 gives 34, which becomes 2.
        int v = (int)((n * 0.5f + 0.5f) * 31.0f) & 31;
        f.px[(size_t)y * W + x] = (uint16_t)(v << 11);
      }
    }
    benchmark::DoNotOptimize(f.px.data());
  }
}

void fire_warped_ours(benchmark::State& s) {
  for (auto _ : s) fire_render(frame().view(), 1.5f, true);
}
// Four calls of four octaves stand against the warped fire's 3 + 1 evaluations.
void fire_warped_peer(benchmark::State& s) { stb_noise(s, 4, 4); }
void fire_plain_ours(benchmark::State& s) {
  for (auto _ : s) fire_render(frame().view(), 1.5f, false);
}
void fire_plain_peer(benchmark::State& s) { stb_noise(s, 1, 4); }
void perlin_ours(benchmark::State& s) {  // p2 = 0.5: three octaves
  for (auto _ : s) shade_render(frame().view(), SHADE_PERLIN, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0xFFFF);
}
void perlin_peer(benchmark::State& s) { stb_noise(s, 1, 3); }

void blur_ours(benchmark::State& s) {
  Frame& f = frame();
  // Starts from the source image, so the result doesn't depend on which benchmark used `px`
  // before. The loop then blurs in place, each pass working on the output of the last.
  f.px = f.src;
  for (auto _ : s) shade_blur5(f.view());
}
void blur_peer(benchmark::State& s) {
  cv::Mat src(H, W, CV_8UC3), dst;
  cv::randu(src, 0, 255);
  for (auto _ : s) {
    // Sigma 0 lets OpenCV derive it from the kernel size, which for 5 gives 1.1. `dst` is
    // allocated in the first iteration and reused after that.
    cv::GaussianBlur(src, dst, cv::Size(5, 5), 0);
    benchmark::DoNotOptimize(dst.data);
  }
}

void sobel_ours(benchmark::State& s) {
  // Reads one image and writes the other, so every iteration filters the same input.
  for (auto _ : s) shade_filter(frame().view(), frame().source(), SHADE_SOBEL, 0.5f, 0.5f, 0.5f);
}
void sobel_peer(benchmark::State& s) {
  cv::Mat src(H, W, CV_8UC1), dx, dy;
  cv::randu(src, 0, 255);
  for (auto _ : s) {
    // The output is signed 16-bit because the 3 x 3 derivative of 8-bit pixels runs from -1020 to
    // 1020.
    cv::Sobel(src, dx, CV_16S, 1, 0);
    cv::Sobel(src, dy, CV_16S, 0, 1);
    benchmark::DoNotOptimize(dx.data);
    benchmark::DoNotOptimize(dy.data);
  }
}

// The rest, without a peer.
void generator_ours(benchmark::State& s, int kind) {
  for (auto _ : s) shade_render(frame().view(), kind, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0xFFFF);
}
void filter_ours(benchmark::State& s, int kind) {
  for (auto _ : s) shade_filter(frame().view(), frame().source(), kind, 0.5f, 0.5f, 0.5f);
}

constexpr int repeats = 5;

}  // namespace

// Builds both function names from one word, so a `name_ours` and a `name_peer` must exist. The
// last line leaves out its semicolon for the use to supply.
#define PAIR(name)                                                                        \
  BENCHMARK(name##_ours)->Name(#name "/ours")->Repetitions(repeats); \
  BENCHMARK(name##_peer)->Name(#name "/peer")->Repetitions(repeats)
PAIR(fire_warped);
PAIR(fire_plain);
PAIR(perlin);
PAIR(blur);
PAIR(sobel);
// The capture passes the effect kind as an extra argument, and `Name` replaces the default label
// with the "/ours" form used by the pairs.
BENCHMARK_CAPTURE(generator_ours, static, SHADE_STATIC)->Name("static/ours");
BENCHMARK_CAPTURE(generator_ours, value, SHADE_VALUE)->Name("value/ours");
BENCHMARK_CAPTURE(generator_ours, plasma, SHADE_PLASMA)->Name("plasma/ours");
BENCHMARK_CAPTURE(generator_ours, gradient, SHADE_GRADIENT)->Name("gradient/ours");
BENCHMARK_CAPTURE(generator_ours, sdf, SHADE_SDF)->Name("sdf/ours");
BENCHMARK_CAPTURE(filter_ours, bloom, SHADE_BLOOM)->Name("bloom/ours");
BENCHMARK_CAPTURE(filter_ours, feedback, SHADE_FEEDBACK)->Name("feedback/ours");
BENCHMARK_CAPTURE(filter_ours, crt, SHADE_CRT)->Name("crt/ours");
BENCHMARK_CAPTURE(filter_ours, grade, SHADE_GRADE)->Name("grade/ours");

int main(int argc, char** argv) {
  // OpenCV on the caller's thread alone.
  setenv("OMP_NUM_THREADS", "1", 1);
  // Zero makes OpenCV run its parallel loops one after the other on the calling thread.
  cv::setNumThreads(0);
  const char* cv_setup = "OpenCV single-threaded (cv::setNumThreads(0), OMP_NUM_THREADS=1)";
  vorpa_bench::describe("blur",
                        std::string("ours: 1-4-6-4-1 rows then columns, in place on RGB565 (three components a word, "
                                    "edges repeated); peer: cv::GaussianBlur 5x5 on 8UC3, ") + cv_setup + "; aim 0.5",
                        1.0);
  vorpa_bench::describe("sobel",
                        std::string("ours: RGB565 unpacked to r + g/2 + b, |gx| + |gy| scaled, held to 0..31 and "
                                    "repacked as grey RGB565; peer: cv::Sobel dx and dy of 8UC1 into 16S, no "
                                    "magnitude, no packing, ") + cv_setup,
                        1.0);
  const char* stb = "peer: stb_perlin's fractal noise at every pixel into RGB565";
  vorpa_bench::describe("fire_warped", std::string("ours: the warped fire (3 + 1 fbm of 4 simplex octaves); ") + stb + " (4 calls)");
  vorpa_bench::describe("fire_plain", std::string("ours: the fire (1 fbm of 4 simplex octaves); ") + stb + " (1 call)");
  vorpa_bench::describe("perlin", std::string("ours: PERLIN, 3 octaves; ") + stb + " (1 call, 3 octaves)");
  const char* path = vorpa_cpu_v3() ? "x86-64-v3" : "baseline";
  std::printf("effects_bench: kernels on the %s path (VORPA_CPU=baseline for the other)\n", path);
  return vorpa_bench::main(argc, argv);
}
