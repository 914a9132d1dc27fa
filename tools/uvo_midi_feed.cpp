// uvo_midi_feed: MIDI bytes on standard input through the engine's byte
// stream; every message it makes, one per line in hex on standard output.
// Clock pulses print as "F8", foreign system-exclusive frames as
// "F0 ... F7". Used to compare the stream with other MIDI parsers.
#include <cstdio>
#include <vector>

#include "message.h"
#include "sequencer.h"
#include "uvo.h"

namespace {

void line(const uint8_t* b, size_t n, bool frame) {
  if (frame) printf("F0 ");
  for (size_t i = 0; i < n; i++) printf(i ? " %02X" : "%02X", b[i]);
  printf(frame ? " F7\n" : "\n");
}

void hear(uint8_t* b, uint16_t n, uint8_t is_sysex) { line(b, n, is_sysex); }

// Following clock, each pulse advances the sequencer two ticks.
void tick(uint32_t count) {
  if (count % 2 == 0) {
    const uint8_t f8 = 0xF8;
    line(&f8, 1, false);
  }
}

}  // namespace

int main(int argc, char**) {
  if (argc != 1) {
    fprintf(stderr, "usage: uvo_midi_feed < bytes\n");
    return 2;
  }
  uvo_set_diagnostic_sink([](const char*) {});
  uvo_config c;
  uvo_default_config(&c);
  c.features = 0;
  c.midi_in_hook = hear;
  uvo_start(&c);
  uvo_add_message("zC1Z");
  sequencer_start_at(0);
  sequencer_set_hook(tick);
  std::vector<uint8_t> in;
  int ch;
  while ((ch = getchar()) != EOF) in.push_back((uint8_t)ch);
  midi_parse_bytes(in.data(), (uint32_t)in.size(), false);
  fflush(stdout);
  uvo_stop();
  return 0;
}
