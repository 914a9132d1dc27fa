// A producer thread sends changes while a render thread renders: the engine
// lock must keep every table consistent (run under ThreadSanitizer).
#include "message.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

class Threads : public Engine {};

TEST_F(Threads, ProducerAndRendererShareTheEngine) {
  RenderThread renderer;
  const uint16_t waves[] = {SINE, PULSE, SAW_DOWN, SAW_UP, TRIANGLE, NOISE};
  for (int i = 0; i < 4000; i++) {
    uint16_t n = (uint16_t)(i % 64);
    uvo_event e = osc_event(n);
    e.wave = waves[i % 6];
    e.midi_note = 30 + i % 60;
    e.pan_coefs[0] = (float)(i % 11) / 10;
    if (i % 7 == 0) e.chained_osc = (uint16_t)((n + 1) % 64);
    if (i % 13 == 0) e.mod_source[0] = (uint16_t)((n + 3) % 64);
    if (i % 17 == 0) {
      e.bp_is_set[0] = 1;
      e.eg0_times[i % 24] = 20;
      e.eg0_values[i % 24] = 0.5f;
    }
    if (i % 1500 == 999) e.reset_osc = RESET_ALL_OSCS;
    if (i % 500 == 250) e.volume = 0.5f;
    e.velocity = i % 3 ? 1.0f : 0.0f;
    send(e);
    if (i % 50 == 0) {  // wire texts, some stored in the sequencer the render runs
      uvo_add_message("v6w2n50l1Zv6l0");
      uvo_add_message(i % 100 ? "H2,0v7l1" : "H1,4,3v8l0.5");
    }
    if (i % 100 == 0) {
      (void)uvo_sysclock_ms();
      uvo_service();
    }
  }
  renderer.wait_for(50);
  renderer.stop();
  uvo_dump_state(1);
  diagnostics();
  EXPECT_GT(renderer.blocks(), 0u);
}

}  // namespace
