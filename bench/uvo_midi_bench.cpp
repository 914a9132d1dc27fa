// The engine's MIDI byte stream beside alsa-lib's byte encoder, both over the
// same bytes: note messages with running status on a channel no synth
// listens to, so the figure is the stream itself (status, data, dispatch
// under the engine lock, the input hook). Reported as messages per second.
#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "uvo.h"

namespace {

std::vector<uint8_t> note_stream() {
  std::vector<uint8_t> out;
  for (int i = 0; i < 4096; i++) {
    if (i % 8 == 0) out.push_back(i % 16 == 0 ? 0x9F : 0x8F);
    out.push_back((uint8_t)(36 + i % 48));
    out.push_back((uint8_t)(i % 128));
  }
  return out;
}

constexpr int kMessages = 4096;

void bench_stream_ours(benchmark::State& state) {
  uvo_config c;
  uvo_desktop_config(&c);
  c.audio = 0;
  c.features &= (uint8_t)~UVO_FEATURE_DEFAULT_SYNTHS;
  c.midi_in_hook = [](uint8_t* b, uint16_t, uint8_t) { benchmark::DoNotOptimize(b[0]); };
  uvo_start(&c);
  std::vector<uint8_t> s = note_stream();
  for (auto _ : state) midi_parse_bytes(s.data(), (uint32_t)s.size(), false);
  state.SetItemsProcessed(state.iterations() * kMessages);
  uvo_stop();
}

void bench_stream_alsa(benchmark::State& state) {
  snd_midi_event_t* enc;
  snd_midi_event_new(256, &enc);
  std::vector<uint8_t> s = note_stream();
  for (auto _ : state) {
    snd_seq_event_t ev;
    int n = 0;
    for (uint8_t b : s) n += snd_midi_event_encode_byte(enc, b, &ev) == 1;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  snd_midi_event_free(enc);
}

const bool registered = [] {
  benchmark::RegisterBenchmark("midi_stream_messages", bench_stream_ours)->MinTime(0.2);
  benchmark::RegisterBenchmark("midi_stream_alsa_encode_byte", bench_stream_alsa)->MinTime(0.2);
  return true;
}();

}  // namespace
