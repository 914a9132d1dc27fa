// Fuzzes the WAV reader: the input is a file behind in-memory file hooks,
// loaded as a streamed sample ("zF") and played on a PCM oscillator for a
// few blocks, so both the header parser and the frame reader see it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "message.h"
#include "pcm.h"

namespace {
std::vector<uint8_t> file;
size_t pos;
uint32_t open_hook(const char*, const char*) { return pos = 0, 7; }
uint32_t read_hook(uint32_t, uint8_t* buf, uint32_t len) {
  size_t n = pos < file.size() ? std::min<size_t>(len, file.size() - pos) : 0;
  if (n) memcpy(buf, file.data() + pos, n);
  pos += n;
  return (uint32_t)n;
}
void seek_hook(uint32_t, uint32_t offset) { pos = offset; }
void close_hook(uint32_t) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  file.assign(data, data + size);
  uvo_set_diagnostic_sink([](const char*) {});
  uvo_config c;
  uvo_default_config(&c);
  c.file_open_hook = open_hook;
  c.file_read_hook = read_hook;
  c.file_seek_hook = seek_hook;
  c.file_close_hook = close_hook;
  uvo_start(&c);
  uvo_add_message("zF300,f.wav,60Z");
  uvo_add_message("v0w7p300n72l1Z");
  uvo_add_message("v1w18p300n48l1Z");
  for (int b = 0; b < 40; b++) {
    if (b == 20) uvo_add_message("v0l1Z");  // a second note reads the header again
    uvo_render_block();
  }
  uvo_stop();
  return 0;
}
