// Widget workloads of compositor_bench (no peer: nothing else makes these):
// generating a knob face of 64 and of 256 pixels (made once per size in a
// program, then shared), and refilling a 256-pixel colour picker's square
// for a new hue (what a drag along its hue strip costs per step).
#include <benchmark/benchmark.h>

#include "memdisplay.h"
#include "state.h"
#include "widgets/widget.h"

namespace {

void ensure_screen() {
  if (SURF.ops) return;
  surf_display_ops* ops = surf_memdisplay_open(1024, 600);
  surf_memdisplay_get()->record_presents = false;
  surf_config cfg{4096, 0x10A3};
  surf_init(ops, 1024, 600, &cfg);
}

void BM_FaceGenerate(benchmark::State& s, int32_t size) {
  ensure_screen();
  for (auto _ : s) {
    surf_face_cache_clear();
    benchmark::DoNotOptimize(surf_knob_face(size));
  }
  surf_face_cache_clear();
}

void BM_PickerRefill(benchmark::State& s) {
  ensure_screen();
  surf_colorpicker* c = surf_colorpicker_create(surf_root(), 0, 0, 256);
  int32_t hue = 0;
  for (auto _ : s) {
    c->hue = hue = (hue + 997) & 0xFFFF;
    surf_colorpicker_fill_square(c);
  }
  surf_widget_destroy(c);
  surf_run_destroy_hooks();
}

}  // namespace

void register_widget_benchmarks() {
  benchmark::RegisterBenchmark("knob_face_64/ours", BM_FaceGenerate, 64)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("knob_face_256/ours", BM_FaceGenerate, 256)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("picker_refill_256/ours", BM_PickerRefill)->Unit(benchmark::kNanosecond);
}
