// The engine and its wire layer together: texts reach the queue, the
// sequencer runs on the engine clock, and what a sequenced message asks of
// the engine happens on the right thread.
#include "message.h"
#include "sequencer.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

class Link : public Engine {};

TEST_F(Link, AWireTextPlaysANote) {
  uvo_add_message("v2w3f220a0.5l1Zv3w1l1");
  render();
  ASSERT_NE(osc(2), nullptr);
  EXPECT_EQ(osc(2)->wave, SAW_UP);
  EXPECT_NEAR(osc(2)->lfr_coefs[0], -1.0f, 1e-5);
  EXPECT_EQ(osc(2)->amp_coefs[0], 0.5f);
  EXPECT_EQ(osc(2)->status, SYNTH_AUDIBLE);
  EXPECT_EQ(osc(3)->status, SYNTH_AUDIBLE);
}

TEST_F(Link, TicksMessagesFireOnTheEngineClock) {
  uvo_add_message("H4,0v1l1");
  // tick 4 at 108 BPM: 4 x 11574.07 us, so at the first block that starts at
  // 46296 us or later, block 32 (46440 us)
  render(32);
  EXPECT_EQ(osc(1), nullptr);
  render(1);
  ASSERT_NE(osc(1), nullptr);
  EXPECT_EQ(osc(1)->status, SYNTH_AUDIBLE);
  EXPECT_EQ(sequencer_tick_count(), 4u);
}

TEST_F(Link, AnEventWithTicksGoesToTheSequencer) {
  uvo_event e = osc_event(4);
  e.velocity = 1;
  e.ticks[0] = 2;
  e.ticks[1] = 0;
  send(e);
  EXPECT_EQ(uvo_engine.queue.head, nullptr);
  EXPECT_EQ(sequencer_active_count(), 1u);
  render(20);
  EXPECT_EQ(osc(4)->status, SYNTH_AUDIBLE);
}

TEST_F(Link, ASequencedRestartWaitsForAnotherThread) {
  uvo_add_message("v3l1");
  uvo_add_message("H1,0S32768");
  render(10);
  ASSERT_GE(sequencer_tick_count(), 1u);
  EXPECT_NE(osc(3), nullptr) << "no restart inside the render";
  uvo_service();
  EXPECT_TRUE(uvo_is_running());
  EXPECT_EQ(osc(3), nullptr);
  EXPECT_EQ(uvo_blocks(), 0u);
}

TEST_F(Link, AStopForgetsARestartStillWaiting) {
  uvo_add_message("H1,0S32768");
  render(10);
  start();
  uvo_add_message("v3l1");
  render();
  uvo_service();
  EXPECT_NE(osc(3), nullptr);
  EXPECT_EQ(uvo_blocks(), 1u);
}

TEST_F(Link, ARestartFromTheMainThreadHappensAtOnce) {
  uvo_add_message("v3l1");
  render();
  uvo_add_message("S32768v5l1");
  EXPECT_EQ(osc(3), nullptr);
  render();
  EXPECT_EQ(osc(5)->status, SYNTH_AUDIBLE) << "the rest of the message plays on the new engine";
}

TEST_F(Link, ParserLinesOfASequencedMessageAreQueued) {
  uvo_add_message("H1,0zQ5");
  render(10);
  EXPECT_EQ(captured(), "");
  EXPECT_EQ(diagnostics(), "Unrecognized transfer-level command 'Q5'\n");
}

TEST_F(Link, ResetSequencerEmptiesTheSlots) {
  uvo_add_message("H100,0v1l1");
  ASSERT_EQ(sequencer_active_count(), 1u);
  uvo_add_message("S4096");
  render();
  EXPECT_EQ(sequencer_active_count(), 0u);
}

TEST_F(Link, StateDumpShowsTheSequencer) {
  uvo_add_message("H100,0v1l1");
  uvo_dump_state(1);
  EXPECT_NE(diagnostics().find("sequencer: max_sequences 256 active 1\n"), std::string::npos);
}

}  // namespace
