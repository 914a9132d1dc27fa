// The engine's byte stream beside alsa-lib's byte encoder (no device needed):
// running status and real-time bytes inside messages give the same messages.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "uvo_test.h"

using uvo_test::hex;

namespace {

std::vector<std::string> ours;

std::vector<std::string> alsa_messages(const std::vector<uint8_t>& in) {
  snd_midi_event_t *enc, *dec;
  snd_midi_event_new(256, &enc);
  snd_midi_event_new(256, &dec);
  snd_midi_event_no_status(dec, 1);
  std::vector<std::string> out;
  for (uint8_t b : in) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    if (snd_midi_event_encode_byte(enc, b, &ev) != 1) continue;
    uint8_t buf[16];
    long n = snd_midi_event_decode(dec, buf, sizeof buf, &ev);
    if (n > 0) out.push_back(hex(buf, (size_t)n));
  }
  snd_midi_event_free(enc);
  snd_midi_event_free(dec);
  return out;
}

// Channel messages, the status left out when it repeats (running status), and
// real-time bytes anywhere, clock pulses aside (the engine counts those).
std::vector<uint8_t> stream(unsigned seed) {
  std::mt19937 r(seed);
  std::vector<uint8_t> out;
  uint8_t last = 0;
  const uint8_t realtime[] = {0xFA, 0xFB, 0xFC, 0xFE};
  auto data = [&](uint8_t b) {
    out.push_back(b);
    if (r() % 8 == 0) out.push_back(realtime[r() % 4]);
  };
  for (int i = 0; i < 300; i++) {
    const uint8_t kinds[] = {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
    uint8_t status = (uint8_t)(kinds[r() % 7] | (r() % 3));
    if (status != last || r() % 4 == 0) out.push_back(status);
    last = status;
    data((uint8_t)(r() % 128));
    if ((status & 0xF0) != 0xC0 && (status & 0xF0) != 0xD0) data((uint8_t)(r() % 128));
  }
  return out;
}

TEST(AlsaEncoder, RunningStatusAndRealTimeInsideMessagesAgree) {
  uvo_config c;
  uvo_default_config(&c);
  c.features = 0;
  c.midi_in_hook = [](uint8_t* b, uint16_t n, uint8_t) { ours.push_back(hex(b, n)); };
  uvo_set_diagnostic_sink([](const char*) {});
  uvo_start(&c);
  for (unsigned seed = 1; seed <= 8; seed++) {
    ours.clear();
    std::vector<uint8_t> s = stream(seed);
    midi_parse_bytes(s.data(), (uint32_t)s.size(), false);
    std::vector<std::string> theirs = alsa_messages(s);
    EXPECT_GT(ours.size(), 300u);
    EXPECT_EQ(ours, theirs) << "seed " << seed;
  }
  uvo_stop();
  uvo_set_diagnostic_sink(nullptr);
}

}  // namespace
