// Wire-message parse rates, part of uvo_bench: how many messages a second
// the parser fills into events, for a typical note message and for a long
// patch text of many oscillator messages. The parser alone runs here (no
// engine), as every text entry runs it before the event reaches the queue.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "parse.h"

namespace {

const uvo_wire_env kEnv = {0x77, 1024, nullptr};

// A seven-operator FM patch the way a patch library writes one: per
// oscillator a wave, ratio, coefficient lists, two envelopes and their types.
std::string patch_text() {
  std::string t = "v0w8o5O1,2,3,4,5,6b0.25a1,0,1A0,1,100,1,1000,0Z";
  for (int k = 1; k <= 6; k++) {
    t += "v" + std::to_string(k) + "w0I" + std::to_string(k) + ".5a0.8,0,0.5,1,0,0.125";
    t += "f0,1,0,0,0,0,1Q0.5T2X0";
    t += "A0,0.999,25.5,0.75,480,0.5,1200,0.25,3000,0";
    t += "B..0,99,40,90,600,70,2500,0";
    t += "L" + std::to_string(k + 6) + "Z";
    t += "v" + std::to_string(k + 6) + "w4f5.5a0.2,0,0,0,0,0,0,0,0,0m20Z";
  }
  return t;
}

void parse_all(benchmark::State& state, const std::string& text) {
  int64_t messages = 0;
  for (auto _ : state) {
    size_t pos = 0;
    for (;;) {
      uvo_event e;
      uvo_event_clear(&e);
      pos = parse_message_at(text.c_str(), &e, pos, &kEnv);
      if (pos == 0) break;
      benchmark::DoNotOptimize(e);
      messages++;
    }
  }
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void wire_parse_note(benchmark::State& state) { parse_all(state, "i1n60.5l0.8Z"); }

void wire_parse_patch(benchmark::State& state) {
  static const std::string text = patch_text();
  parse_all(state, text);
}

BENCHMARK(wire_parse_note)->MinTime(0.2);
BENCHMARK(wire_parse_patch)->MinTime(0.2);

}  // namespace
