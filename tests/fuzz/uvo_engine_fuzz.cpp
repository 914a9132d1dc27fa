// Fuzzes the running engine with wire text: a fresh engine with the default
// synths (no audio device) per input, each line of the input sent as one
// text with blocks rendered between, under AddressSanitizer and
// UndefinedBehaviorSanitizer. Seeded with the built-in patch texts.
#include <cstdint>
#include <string>

#include "message.h"
#include "uvo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  uvo_set_diagnostic_sink([](const char*) {});
  uvo_config c;
  uvo_desktop_config(&c);
  c.audio = 0;
  uvo_start(&c);
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  while (pos <= input.size()) {
    size_t end = input.find('\n', pos);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(pos, end - pos);
    uvo_add_message(line.c_str());  // a NUL inside ends the text there
    for (int b = 0; b < 3; b++) uvo_render_block();
    uvo_service();
    pos = end + 1;
  }
  std::string text;
  for (int s = 0; s < 12; s++)
    for (int i = 0; (i = uvo_get_synth_commands(s, text, true, i)) != 0;) {
    }
  uvo_dump_state(7);
  uvo_stop();
  return 0;
}
