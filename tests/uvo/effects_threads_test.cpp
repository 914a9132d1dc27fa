// A producer raises and lowers bus-effect levels, on its own and through
// sequenced messages that the audio thread fires, while a render thread
// renders: effect state is made off the audio thread and handed over under
// the engine lock (run under ThreadSanitizer).
#include <string>

#include "dsp.h"
#include "message.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

class EffectThreads : public Engine {};

TEST_F(EffectThreads, EffectStateArrivesWhileTheAudioThreadRenders) {
  RenderThread renderer;
  const uint16_t waves[] = {SAW_UP, KS, ALGO, PULSE};
  for (int i = 0; i < 400; i++) {
    uint16_t bus = (uint16_t)(i % 2);  // buses 0 and 1 here, 2 and 3 from the sequencer
    uvo_event e = osc_event((uint16_t)(i % 32));
    e.bus = bus;
    e.wave = waves[i % 4];
    e.midi_note = 40 + i % 40;
    e.filter_type = (uint8_t)(i % 7);
    e.filter_freq_coefs[0] = 300 + 10 * (i % 100);
    e.velocity = i % 3 ? 1.0f : 0.0f;
    send(e);
    uvo_event b = uvo_event_default();
    b.bus = bus;
    float on = i / 20 % 2 ? 0.5f : 0;  // on and off by turns
    if (i % 3 == 0) b.echo[0] = on;
    if (i % 3 == 1) b.chorus[0] = on;
    if (i % 3 == 2) b.reverb[0] = on;
    if (i % 13 == 0) b.eq[1] = (float)(i % 9) - 4;
    send(b);
    if (i % 100 == 50) {  // levels the sequencer raises on the audio thread, every 8 ticks
      std::string y = "y" + std::to_string(2 + i / 100 % 2);
      int tag = 10 + i / 100;
      for (const char* level : {"M0.6,100", "h0.4", "k0.5"})
        uvo_add_message(("H0,8," + std::to_string(tag++ * 3) + y + level).c_str());
    }
    if (i % 25 == 0) uvo_service();
  }
  // Past a few sequencer ticks after the last message, however far the
  // renderer got while the producer was still sending.
  renderer.wait_for(renderer.blocks() + 400);
  renderer.stop();
  uvo_service();
  diagnostics();
  for (int b : {0, 1, 2, 3}) {
    EXPECT_NE(uvo_engine.buses[b].echo_lines[0], nullptr) << b;
    EXPECT_NE(uvo_engine.buses[b].chorus_lines[0], nullptr) << b;
    EXPECT_NE(uvo_engine.buses[b].reverb, nullptr) << b;
    if (b >= 2) {
      EXPECT_GT(uvo_engine.buses[b].echo_level, 0) << b;
    }
  }
}

}  // namespace
