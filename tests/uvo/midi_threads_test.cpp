// The MIDI layer on three threads: a producer changes mappings, CV triggers
// and note outputs, a feeder sends MIDI bytes that run the mappings and the
// note outputs, and the render thread evaluates the triggers (whose messages
// remove and re-add triggers) and fires sequenced mapping changes. Every
// list changes under the engine lock (run under ThreadSanitizer).
#include <string>
#include <thread>

#include "message.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

class MidiThreads : public Engine {};

float input(uint32_t ch) { return (float)((uvo_blocks() / (ch + 1)) % 2) * 2.0f; }

TEST_F(MidiThreads, ListsChangeWhileTheyAreWalked) {
  uvo_config_in_force()->uvo_external_coef_hook = input;
  uvo_config_in_force()->midi_out_hook = [](uint8_t*, uint16_t) {};
  uvo_add_message("i1iv2in1Zi2iv1in1");
  // The render thread's own changes: a trigger whose message removes triggers.
  uvo_add_message("H0,3,1ig0,1,0.5,ig1Z");
  uvo_add_message("H1,5,2i1ic7,0,0,1,0,v0a%v");
  RenderThread renderer;
  std::thread feeder([&] {
    const uint8_t stream[] = {0x90, 60, 100, 0xB0, 7, 64, 0x80, 60, 0, 0x91, 62, 90, 0xF8, 0x81, 62, 0};
    for (int i = 0; i < 2000; i++) midi_parse_bytes(stream, sizeof stream, false);
  });
  for (int i = 0; i < 300; i++) {
    std::string s = std::to_string(1 + i % 2);
    uvo_add_message(("i" + s + "ic7,0,0,1,0,v" + std::to_string(i % 4) + "a%vZ").c_str());
    uvo_add_message(("i" + s + "io60,0,0,1,0,i" + s + "n%nl%vZ").c_str());
    uvo_add_message(("ig" + std::to_string(i % 3) + ",1,0.5,1,1,0,v3f%vZ").c_str());
    uvo_add_message(("i" + s + "iG" + std::to_string(1 + i % 2) + ",2").c_str());
    if (i % 3 == 0) uvo_add_message(("i" + s + "ic255Zi" + s + "io255").c_str());
    if (i % 5 == 0) uvo_add_message("ig1");
    if (i % 50 == 0) uvo_add_message("zC2");
    std::string text;
    for (int k = 0; (k = uvo_get_synth_commands(1, text, false, k)) != 0;) {
    }
  }
  feeder.join();
  renderer.stop();
  EXPECT_TRUE(uvo_is_running());
}

}  // namespace
