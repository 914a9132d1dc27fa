// Synth loads on two threads: a producer loads, renumbers, exports and plays
// synths while the render thread fires sequenced loads of its own; every
// table change happens under the engine lock (run under ThreadSanitizer).
#include <atomic>
#include <string>
#include <chrono>
#include <thread>

#include "message.h"
#include "synths.h"
#include "uvo_test.h"

using namespace uvo_test;

namespace {

class SynthThreads : public Engine {};

TEST_F(SynthThreads, ProducerLoadsWhileTheRenderThreadFiresLoads) {
  // Sequenced loads and notes, fired by the render thread every few ticks.
  uvo_add_message("H0,3,1i20iv2K0");
  uvo_add_message("H1,3,2i20n60l1");
  uvo_add_message("H2,5,3i21iv1K128Zi21n64l1");
  uvo_add_message("H1,7,4i20it22Zi22it20");
  std::atomic<bool> done{false};
  std::atomic<uint32_t> blocks{0};
  std::thread renderer([&] {
    while (!done.load()) {
      uvo_render_block();
      blocks++;
      // as a device would, leave the producer a turn: a bare yield still lets the
      // renderer take the engine lock back before a waiting producer wakes
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  std::string text;
  for (int i = 0; i < 400; i++) {
    std::string s = std::to_string(1 + i % 4);
    uvo_add_message(("i" + s + "iv" + std::to_string(1 + i % 3) + "K" + std::to_string(i % 6)).c_str());
    uvo_add_message(("i" + s + "n" + std::to_string(40 + i % 30) + "l1").c_str());
    if (i % 5 == 0) uvo_add_message(("i" + s + "it9Zi9it" + s).c_str());
    if (i % 7 == 0) uvo_add_message("K1030uv0w1a0.5Zv1w3Z");
    if (i % 9 == 0) uvo_add_message("i5K1030");
    if (i % 11 == 0) {
      for (int k = 0; (k = uvo_get_synth_commands(1 + i % 4, text, true, k)) != 0;) {
      }
    }
    if (i % 97 == 0) uvo_add_message("S524288");
    if (i % 10 == 0) uvo_service();
  }
  while (blocks.load() < 50) std::this_thread::yield();
  done = true;
  renderer.join();
  diagnostics();
  EXPECT_GT(blocks.load(), 0u);
  EXPECT_TRUE(instrument_is_defined(21, nullptr)) << "the render thread's loads ran";
}

}  // namespace
