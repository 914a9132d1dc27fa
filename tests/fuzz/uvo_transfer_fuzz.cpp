// Fuzzes uploads, captures, file transfers and payloads on a running engine:
// each input line is sent as wire text, or as system-exclusive payload when
// it starts with "#", with two blocks rendered between, while a PCM
// oscillator plays the presets the lines name.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "message.h"
#include "pcm.h"

namespace {
std::map<uint32_t, size_t> written;
uint32_t open_hook(const char*, const char*) { return 3; }
uint32_t write_hook(uint32_t h, const uint8_t*, uint32_t len) { return written[h] += len, len; }
uint32_t read_hook(uint32_t, uint8_t*, uint32_t) { return 0; }
void close_hook(uint32_t) {}
void midi_out(uint8_t*, uint16_t) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  uvo_set_diagnostic_sink([](const char*) {});
  uvo_config c;
  uvo_default_config(&c);
  c.file_open_hook = open_hook;
  c.file_write_hook = write_hook;
  c.file_read_hook = read_hook;
  c.file_close_hook = close_hook;
  c.midi_out_hook = midi_out;
  c.sysex_stream = 1;
  uvo_start(&c);
  uvo_add_message("v0w7p300ww2n60l1Z");
  uvo_add_message("v1w19p301f220l1Z");
  std::string input(reinterpret_cast<const char*>(data), size);
  for (size_t pos = 0; pos <= input.size();) {
    size_t end = input.find('\n', pos);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(pos, end - pos);
    if (!line.empty() && line[0] == '#')
      uvo_add_message_from_sysex(line.c_str() + 1);
    else
      uvo_add_message(line.c_str());
    for (int b = 0; b < 2; b++) uvo_render_block();
    pos = end + 1;
  }
  uvo_stop();
  return 0;
}
