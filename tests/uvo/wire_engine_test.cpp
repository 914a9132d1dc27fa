// Wire commands that act on the running engine while a message is parsed:
// the queue and sequencer controls, the text-command hook, letters of
// features that are off, and a restart asked for from the render thread.
#include <atomic>
#include <string>
#include <thread>

#include "message.h"
#include "sequencer.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

class Wire : public Engine {
 protected:
  // Renders until `osc` sounds; returns the blocks rendered (0 if it never does).
  static int blocks_until_audible(uint16_t n, int limit) {
    for (int b = 1; b <= limit; b++) {
      render();
      if (osc(n) && osc(n)->status == SYNTH_AUDIBLE) return b;
    }
    return 0;
  }
};

TEST_F(Wire, ClearEventsEmptiesTheQueue) {
  uvo_add_message("N500");
  render();
  uvo_add_message("v1w0l1Zv2w0l1");
  EXPECT_GT(uvo_engine.queue_len, 0);
  uvo_add_message("S65536");
  EXPECT_EQ(uvo_engine.queue_len, 0);
  EXPECT_EQ(blocks_until_audible(1, 400), 0);
}

TEST_F(Wire, StopAndStartTheSequencer) {
  uvo_add_message("zY0");
  uvo_add_message("H0,1,1v1w0l1");
  EXPECT_EQ(blocks_until_audible(1, 100), 0);
  EXPECT_EQ(sequencer_tick_count(), 0u);
  uvo_add_message("zY1");
  EXPECT_GT(blocks_until_audible(1, 100), 0);
}

TEST_F(Wire, TimebaseResetZeroesTicks) {
  render(100);
  EXPECT_GT(sequencer_tick_count(), 10u);
  uvo_add_message("S16384");
  render(2);
  EXPECT_LT(sequencer_tick_count(), 2u);
}

TEST_F(Wire, TextCommandReachesItsHook) {
  static std::string got;
  got.clear();
  uvo_config_in_force()->text_cmd_hook = [](const char* text, uint16_t len) {
    got.assign(text, len);
  };
  uvo_add_message("zPshow me Z");
  EXPECT_EQ(got, "show me ");
}

TEST_F(Wire, LettersOfFeaturesThatAreOff) {
  start([](uvo_config& c) { c.features = 0; });
  uvo_add_message("M0.5,100k0.5h0.5V0.5");
  render();
  EXPECT_EQ(uvo_engine.buses[0].echo_level, 0);
  EXPECT_EQ(uvo_engine.buses[0].chorus_level, 0);
  EXPECT_EQ(uvo_engine.buses[0].reverb_level, 0);
  EXPECT_EQ(uvo_engine.volume[0], 0.5f);  // the rest of the message still acts
}

TEST_F(Wire, RestartAskedByTheRenderThread) {
  // Mended: the render thread fires the restart over and over; each one waits
  // for the main thread, whose next event runs it.
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    while (!stop) uvo_render_block();
  });
  uvo_add_message("H0,4,1S32768");
  for (int i = 0; i < 1000000 && sequencer_active_count() > 0; i++) {
    uvo_add_message("v1w0f440l1");
    std::this_thread::yield();
  }
  stop = true;
  audio.join();
  EXPECT_TRUE(uvo_is_running());
  EXPECT_EQ(sequencer_active_count(), 0u);  // the restart emptied the sequencer
}

}  // namespace
