// Looks inside the synthesizer engine from the command line: dumps its
// tables, evaluates its fixed-point helpers, and renders notes offline
// without an audio device. The reference checks in tests/py drive it.
//
//   uvo_probe table sine|saw|triangle|log|exp|qsin
//       one line per table: size, highest harmonic, peak, then the values
//   uvo_probe fxpt log2|exp2|sin|cos|sqrt       (inputs on stdin, one per line)
//       one result per line; integers are S8.23, sqrt reads and writes floats
//   uvo_probe random COUNT
//       COUNT values of the noise generator after an engine reset
//   uvo_probe wav WAVE FREQ SECONDS OUT.wav [AMP [PAN]]
//       a note on oscillator 0, the engine's stereo output as a 16-bit WAV
//   uvo_probe blocks WAVE FREQ BLOCKS [AMP]
//       the oscillator's own mono S8.23 blocks (before panning), 64 per line
//   uvo_probe envelope TYPE BREAKPOINTS OFF_MS TOTAL_MS
//       envelope 0 of a note that starts at 0 ms and is released at OFF_MS,
//       BREAKPOINTS as "ms,value,ms,value,..."; one line per block:
//       sample clock and the value in S8.23
//   uvo_probe wire TEXT
//       each message of TEXT parsed without an engine and written back by the
//       serializer, one line per message
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "deltas.h"
#include "engine_state.h"
#include "fxpt.h"
#include "osc_render.h"
#include "parse.h"
#include "serialize.h"
#include "tool_args.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: uvo_probe table NAME | fxpt FUNC | random COUNT |\n"
          "       wav WAVE FREQ SECONDS OUT.wav [AMP [PAN]] | blocks WAVE FREQ BLOCKS [AMP] |\n"
          "       envelope TYPE BREAKPOINTS OFF_MS TOTAL_MS | wire TEXT\n");
  return 2;
}

void start_engine() {
  uvo_config c;
  uvo_default_config(&c);
  pcm_set_external_blob(uvo_blob_samples);
  uvo_start(&c);
}

void print_lut_set(const lut* set) {
  for (const lut* t = set; t->table_size; t++) {
    printf("%d %d %.9g", t->table_size, t->highest_harmonic, t->peak);
    for (int i = 0; i < t->table_size; i++) printf(" %d", t->samples[i]);
    printf("\n");
  }
}

void print_table(const int16_t* t, int n) {
  for (int i = 0; i < n; i++) printf("%s%d", i ? " " : "", t[i]);
  printf("\n");
}

int cmd_table(const char* name) {
  std::string n = name;
  if (n == "sine") print_table(sine_table, 257);
  else if (n == "saw") print_lut_set(saw_lutset);
  else if (n == "triangle") print_lut_set(triangle_lutset);
  else if (n == "log") print_table(fxpt_log_table, 258);
  else if (n == "exp") print_table(fxpt_exp_table, 258);
  else if (n == "qsin") print_table(fxpt_qsin_table, 258);
  else return usage();
  return 0;
}

int cmd_fxpt(const char* func) {
  std::string f = func;
  if (f != "sqrt" && f != "log2" && f != "exp2" && f != "sin" && f != "cos") return usage();
  char line[128];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = '\0';
    if (f == "sqrt") {
      double v;
      if (!arg_number(line, -HUGE_VAL, HUGE_VAL, &v)) return usage();
      printf("%.9g\n", fast_sqrt((float)v));
      continue;
    }
    int64_t v;
    if (!arg_int(line, INT32_MIN, INT32_MAX, &v)) return usage();
    int32_t x = (int32_t)v;
    if (f == "log2") printf("%d\n", log2_fxpt(x));
    else if (f == "exp2") printf("%d\n", exp2_fxpt(x));
    else if (f == "sin") printf("%d\n", sin_fxpt(x));
    else printf("%d\n", cos_fxpt(x));
  }
  return 0;
}

// A note on oscillator 0: wave, frequency, amplitude coefficient, pan.
void play_note(int wave, float freq, float amp, float pan) {
  uvo_event e = uvo_event_default();
  e.osc = 0;
  e.wave = (uint16_t)wave;
  e.freq_coefs[0] = freq;
  e.amp_coefs[0] = amp;
  e.pan_coefs[0] = pan;
  e.velocity = 1;
  add_event(&e);
}

void put_le(FILE* f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) fputc((v >> (8 * i)) & 0xFF, f);
}

int cmd_wav(int wave, float freq, float seconds, const char* path, float amp, float pan) {
  start_engine();
  play_note(wave, freq, amp, pan);
  uint32_t blocks = (uint32_t)(seconds * UVO_SAMPLE_RATE / UVO_BLOCK_FRAMES);
  std::vector<int16_t> pcm;
  for (uint32_t b = 0; b < blocks; b++) {
    const int16_t* out = uvo_render_block();
    pcm.insert(pcm.end(), out, out + 2 * UVO_BLOCK_FRAMES);
  }
  uvo_stop();
  FILE* f = fopen(path, "wb");
  if (!f) {
    perror(path);
    return 1;
  }
  uint32_t data = (uint32_t)(pcm.size() * 2);
  fwrite("RIFF", 1, 4, f);
  put_le(f, 36 + data, 4);
  fwrite("WAVEfmt ", 1, 8, f);
  put_le(f, 16, 4);
  put_le(f, 1, 2);                      // PCM
  put_le(f, 2, 2);                      // stereo
  put_le(f, UVO_SAMPLE_RATE, 4);
  put_le(f, UVO_SAMPLE_RATE * 4, 4);
  put_le(f, 4, 2);
  put_le(f, 16, 2);
  fwrite("data", 1, 4, f);
  put_le(f, data, 4);
  for (int16_t s : pcm) put_le(f, (uint16_t)s, 2);
  return fclose(f) == 0 ? 0 : 1;
}

bool print_block(uint16_t osc, int32_t* block, uint16_t n) {
  if (osc != 0) return false;
  for (int k = 0; k < n; k++) printf("%s%d", k ? " " : "", block[k]);
  printf("\n");
  return true;
}

int cmd_blocks(int wave, float freq, int blocks, float amp) {
  uvo_config c;
  uvo_default_config(&c);
  c.osc_render_hook = print_block;
  pcm_set_external_blob(uvo_blob_samples);
  uvo_start(&c);
  play_note(wave, freq, amp, 0.5f);
  for (int b = 0; b < blocks; b++) uvo_render_block();
  uvo_stop();
  return 0;
}

int cmd_envelope(int type, const char* breakpoints, float off_ms, float total_ms) {
  start_engine();
  uvo_event e = uvo_event_default();
  e.osc = 0;
  e.wave = SINE;
  e.eg_type[0] = (uint8_t)type;
  e.bp_is_set[0] = 1;
  std::vector<float> v;
  for (const char* p = breakpoints; *p;) {
    char* end;
    float x = strtof(p, &end);
    if (end == p || !std::isfinite(x) || (*end && *end != ',')) return usage();
    v.push_back(x);
    p = *end == ',' ? end + 1 : end;
  }
  if (v.size() % 2) return usage();  // times and values come in pairs
  for (size_t i = 0; i + 1 < v.size() && i / 2 < MAX_BREAKPOINTS; i += 2) {
    e.eg0_times[i / 2] = (uint32_t)v[i];
    e.eg0_values[i / 2] = v[i + 1];
  }
  e.velocity = 1;
  add_event(&e);
  uvo_event off = uvo_event_default();
  off.osc = 0;
  off.velocity = 0;
  off.time = (uint32_t)off_ms;
  add_event(&off);
  uint32_t blocks = (uint32_t)(total_ms / 1000 * UVO_SAMPLE_RATE / UVO_BLOCK_FRAMES);
  uvo_render_block();  // the note starts in block 0
  osc_state* o = osc_get(0);
  o->auto_off = 0;     // keep it running past the release
  for (uint32_t b = 1; b < blocks; b++) {
    printf("%u %d\n", uvo_engine.sample_clock, envelope_value(o, 0, 0));
    uvo_render_block();
  }
  uvo_stop();
  return 0;
}

// Parses what a peer wrote and serializes it again: commands that act on an
// engine do nothing here (no wire ops).
int cmd_wire(const char* text) {
  uvo_wire_env env = {0x07, 1023, nullptr};
  size_t n = strlen(text);
  if (n > UVO_MAX_MESSAGE_LEN) return usage();
  for (size_t pos = 0; pos < n;) {
    uvo_event e = uvo_event_default();
    size_t next = parse_message_at(text, &e, pos, &env);
    if (next <= pos) break;
    std::string out(uvo_event_text_length(&e, 1) + 1, '\0');
    size_t len = uvo_event_to_wire(&e, out.data(), out.size(), 1);
    printf("%.*s\n", (int)len, out.c_str());
    pos = next;
  }
  return 0;
}

}  // namespace

// The oscillator waves a note can use.
bool is_wave(int64_t w) { return w >= SINE && w < WAVE_OFF && w != 16; }

// Every number is checked before anything runs: a bad one is a usage error.
int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  int extra = argc - 3;  // arguments after the first one
  if (cmd == "table" && !extra) return cmd_table(argv[2]);
  if (cmd == "fxpt" && !extra) return cmd_fxpt(argv[2]);
  if (cmd == "wire" && !extra) return cmd_wire(argv[2]);
  if (cmd == "random" && !extra) {
    int64_t n;
    if (!arg_int(argv[2], 0, INT32_MAX, &n)) return usage();
    start_engine();
    for (int64_t i = 0; i < n; i++) printf("%d\n", uvo_random());
    uvo_stop();
    return 0;
  }
  int64_t wave, type, blocks;
  double freq, seconds, amp = 1, pan = 0.5, off_ms, total_ms;
  if (cmd == "wav" && argc >= 6 && argc <= 8) {
    if (!arg_int(argv[2], 0, INT16_MAX, &wave) || !is_wave(wave) || !arg_number(argv[3], 0, 1e6, &freq) ||
        !arg_number(argv[4], 0, 3600, &seconds) || (argc > 6 && !arg_number(argv[6], -1e6, 1e6, &amp)) ||
        (argc > 7 && !arg_number(argv[7], 0, 1, &pan)))
      return usage();
    return cmd_wav((int)wave, (float)freq, (float)seconds, argv[5], (float)amp, (float)pan);
  }
  if (cmd == "blocks" && argc >= 5 && argc <= 6) {
    if (!arg_int(argv[2], 0, INT16_MAX, &wave) || !is_wave(wave) || !arg_number(argv[3], 0, 1e6, &freq) ||
        !arg_int(argv[4], 0, 1 << 24, &blocks) || (argc > 5 && !arg_number(argv[5], -1e6, 1e6, &amp)))
      return usage();
    return cmd_blocks((int)wave, (float)freq, (int)blocks, (float)amp);
  }
  if (cmd == "envelope" && argc == 6) {
    if (!arg_int(argv[2], ENVELOPE_NORMAL, ENVELOPE_TRUE_EXPONENTIAL, &type) ||
        !arg_number(argv[4], 0, 3.6e6, &off_ms) || !arg_number(argv[5], 0, 3.6e6, &total_ms))
      return usage();
    return cmd_envelope((int)type, argv[3], (float)off_ms, (float)total_ms);
  }
  return usage();
}
