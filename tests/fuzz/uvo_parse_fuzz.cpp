// Fuzzes the wire parser: any bytes as a wire text. Every message must be
// consumed within the text, every command's text handed to the engine must
// lie inside it, and the serializer's text of each event must read back to
// a text that is stable from the second generation on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "parse.h"
#include "serialize.h"

namespace {

const char* text_begin;
const char* text_end;

void inside(const char* p, size_t n) {
  if (p < text_begin || p + n > text_end) abort();
}

void touch(const char* s) { inside(s, strlen(s)); }

const uvo_wire_ops kOps = {
    .restart = [] {},
    .clear_events = [] {},
    .dump_state = [](uint8_t) {},
    .store_patch = [](const uvo_event*, const char* text) { touch(text); },
    .midi_map = [](const uvo_midi_map_cmd* c) { if (c->templ) inside(c->templ, c->templ_len); },
    .cv_trigger = [](const uvo_cv_trigger_cmd* c) { if (c->message) inside(c->message, c->message_len); },
    .note_output = [](uint8_t, const float* p, int count) { if (count < 1 || count > 8 || p[0] != p[0]) abort(); },
    .load_sample = [](const uvo_sample_load_cmd*) {},
    .midi_clock_mode = [](int mode) { if (mode < 0 || mode > 2) abort(); },
    .stream_file = [](const char* path) { if (strlen(path) > 126) abort(); },
    .disk_sample = [](int32_t, const char* name, int32_t) { if (!*name || strlen(name) > 126) abort(); },
    .stop_sampling = [] {},
    .text_cmd = [](const char* text, size_t len) { if (len > 255 || strlen(text) != len) abort(); },
    .start_sample = [](const uvo_sample_start_cmd*) {},
    .transfer_file = [](const char* name, int64_t) { return !*name || strlen(name) > 126 ? (abort(), false) : false; },
    .sequencer_start = [] {},
    .sequencer_stop = [] {},
    .sequencer_internal_clock = [] {},
};

const uvo_wire_env kEnv = {0x07, 1024, &kOps};

std::string wire_of(const uvo_event& e) {
  std::string s(uvo_event_text_length(&e, 1), '\0');
  uvo_event_to_wire(&e, s.data(), s.size() + 1, 1);
  return s;
}

std::string reparse(const std::string& text) {
  uvo_event e = uvo_event_default();
  std::string copy = text;
  text_begin = copy.c_str();
  text_end = text_begin + copy.size() + 1;
  parse_message(copy.c_str(), &e, &kEnv);
  return wire_of(e);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  uvo_wire_set_reporter([](const char*) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UVO_MAX_MESSAGE_LEN) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the wire text ends at its first NUL
  size_t pos = 0;
  for (;;) {
    text_begin = text.c_str();
    text_end = text_begin + text.size() + 1;
    uvo_event e = uvo_event_default();
    size_t next = parse_message_at(text.c_str(), &e, pos, &kEnv);
    if (next == 0) break;
    if (next <= pos || next > text.size()) abort();
    pos = next;
    char debug[1024];
    uvo_event_to_wire(&e, debug, sizeof debug, 0);
    std::string s2 = reparse(reparse(wire_of(e)));
    if (reparse(s2) != s2) abort();
  }
  return 0;
}
