/*
 * Turns the parser's callbacks into lists of text lines that a test can compare. A captureless
 * lambda per engine operation formats its arguments and appends one line to the live recorder,
 * which it finds through a static pointer set by the constructor. Construct a recorder first, then
 * parse with its environment, then query the lists; both lists keep growing until the recorder is
 * destroyed.
 */
#include "wire_recorder.h"

#include <cstdarg>
#include <cstdio>

// Plain function pointers carry no object, so the callbacks reach their recorder through this
// pointer. A second live recorder would take over the calls of the first, so keep one at a time.
WireRecorder* WireRecorder::current;

namespace {

void add(const std::string& line) { WireRecorder::current->calls.push_back(line); }

// The attribute makes the compiler check arguments against the format string. Results are cut at
// 511 characters, which matters when a long text is compared exactly.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// %g keeps six significant digits, so 0.1f is recorded as "0.1" despite its float rounding error.
std::string num(float v) { return uvo_is_set(v) ? fmt("%g", v) : "nan"; }

const uvo_wire_ops kOps = {
    .restart = [] { add("restart"); },
    .clear_events = [] { add("clear_events"); },
    .dump_state = [](uint8_t level) { add(fmt("dump_state %d", level)); },
    .store_patch =
        [](const uvo_event* e, const char* text) {
          add(fmt("store_patch %d \"%s\"", e->patch_number, text));
        },
    .midi_map =
        [](const uvo_midi_map_cmd* c) {
          // The text is taken by pointer and length, so exactly templ_len characters are recorded.
          // A null pointer gives a bare none, distinct from an empty template, which gives "".
          std::string t = c->templ ? "\"" + std::string(c->templ, c->templ_len) + "\"" : "none";
          add(fmt("midi_map synth %d type %d code %d log %d min %s max %s offset %s templ %s",
                  c->synth, c->type, c->code, c->log, num(c->min).c_str(), num(c->max).c_str(),
                  num(c->offset).c_str(), t.c_str()));
        },
    .cv_trigger =
        [](const uvo_cv_trigger_cmd* c) {
          std::string m = c->message ? "\"" + std::string(c->message, c->message_len) + "\"" : "none";
          add(fmt("cv_trigger cv %d threshold %s reset %s pitch %d scale %s offset %s message %s",
                  c->cv, num(c->threshold).c_str(), num(c->reset).c_str(), c->pitch_cv,
                  num(c->scale).c_str(), num(c->offset).c_str(), m.c_str()));
        },
    .note_output =
        [](uint8_t synth, const float* p, int count) {
          std::string s = fmt("note_output synth %d", synth);
          for (int i = 0; i < count; i++) s += " " + num(p[i]);
          add(s);
        },
    .load_sample =
        [](const uvo_sample_load_cmd* c) {
          add(fmt("load_sample %d %d %d %s %d %d", c->preset, c->length, c->sample_rate,
                  num(c->midi_note).c_str(), c->loop_start, c->loop_end));
        },
    .midi_clock_mode = [](int mode) { add(fmt("midi_clock_mode %d", mode)); },
    .stream_file = [](const char* path) { add(fmt("stream_file \"%s\"", path)); },
    .disk_sample =
        [](int32_t preset, const char* name, int32_t note) {
          add(fmt("disk_sample %d \"%s\" %d", preset, name, note));
        },
    .stop_sampling = [] { add("stop_sampling"); },
    .text_cmd =
        [](const char* text, size_t len) { add(fmt("text_cmd \"%s\" %zu", text, len)); },
    .start_sample =
        [](const uvo_sample_start_cmd* c) {
          add(fmt("start_sample %d %d %d %s %d %d", c->preset, c->source, c->max_frames,
                  num(c->midi_note).c_str(), c->loop_start, c->loop_end));
        },
    .transfer_file =
        [](const char* name, int64_t length) {
          // The cast matches %lld, since int64_t is plain long on some platforms.
          add(fmt("transfer_file \"%s\" %lld", name, (long long)length));
          return WireRecorder::current->transfer_ok;
        },
    .sequencer_start = [] { add("sequencer_start"); },
    .sequencer_stop = [] { add("sequencer_stop"); },
    .sequencer_internal_clock = [] { add("sequencer_internal_clock"); },
};

}  // namespace

WireRecorder::WireRecorder() {
  current = this;
  uvo_wire_set_reporter([](const char* line) { current->reports.push_back(line); });
}

// Detaches the reporter before clearing the pointer its lambda dereferences.
WireRecorder::~WireRecorder() {
  uvo_wire_set_reporter(nullptr);
  current = nullptr;
}

uvo_wire_env WireRecorder::env(uint8_t features) const { return {features, 1024, &kOps}; }

std::vector<uvo_event> WireRecorder::parse_all(const std::string& text, uint8_t features) {
  uvo_wire_env e = env(features);
  std::vector<uvo_event> out;
  size_t pos = 0;
  for (;;) {
    // A fresh event each round keeps fields of one message from leaking into the next.
    uvo_event ev = uvo_event_default();
    pos = parse_message_at(text.c_str(), &ev, pos, &e);
    // Position 0 means no further message, so the event of that last call is dropped.
    if (pos == 0) break;
    out.push_back(ev);
  }
  return out;
}

bool WireRecorder::reported(const std::string& part) const {
  for (const std::string& r : reports)
    if (r.find(part) != std::string::npos) return true;
  return false;
}

// Needs the whole line to match, unlike the substring search in reported().
bool WireRecorder::called(const std::string& line) const {
  for (const std::string& c : calls)
    if (c == line) return true;
  return false;
}
