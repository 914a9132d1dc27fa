// Fuzzes the engine's MIDI byte stream: a fresh desktop engine per input
// (default synths, so the kits' note mappings are in place, and control
// mappings, a MIDI note output and a CV trigger added), the input fed in
// pieces with blocks rendered between, output and CV hooks installed, under
// AddressSanitizer and UndefinedBehaviorSanitizer.
#include <cstdint>

#include "message.h"
#include "uvo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  uvo_set_diagnostic_sink([](const char*) {});
  uvo_config c;
  uvo_desktop_config(&c);
  c.audio = 0;
  c.midi_out_hook = [](uint8_t*, uint16_t) {};
  c.cv_out_hook = [](uint8_t, float) {};
  c.uvo_external_coef_hook = [](uint32_t ch) { return (float)(uvo_blocks() % 3) * (float)ch; };
  uvo_start(&c);
  uvo_add_message("i1ic74,1,20,8000,0,i%iv0F%vZZic7,0,0,1,0,i%iA%VZZic1,0,0,127,0,i%ion%V,0,0,1,0,i10n%nl%vZ");
  uvo_add_message("i2iG2,3,1Zi3iG1,0,1,2Zig1,0.5,0.2,2,1,0,i1n%vl1Z");
  uvo_add_message("i10io-1,0,0,1,0,i2n%nl%vZ");
  // The first byte picks the piece size: streams split anywhere.
  size_t piece = size ? 1 + data[0] % 64 : 1;
  for (size_t pos = size ? 1 : 0; pos < size; pos += piece) {
    size_t n = size - pos < piece ? size - pos : piece;
    midi_parse_bytes(data + pos, (uint32_t)n, false);
    uvo_render_block();
    uvo_service();
  }
  uvo_process_single_midi_byte(0xF7, 0);  // close a frame left open
  uvo_dump_state(6);
  uvo_stop();
  return 0;
}
