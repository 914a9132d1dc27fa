// uvo_render: renders a script of timed wire messages offline into a WAV file.
//
//   uvo_render [-s seconds] [-f features] SCRIPT OUT.wav
//
// Each script line is a time and a wire text: "250 v0w0f440a1l1" sends the
// text at 250 ms, "35b v0l0" before block 35; "#" starts a comment line and
// SCRIPT "-" reads standard input. Texts go to the engine's own parser just
// before the first block that starts at or after their time, as if sent from
// the main thread while the audio device played. The render runs for
// `seconds` (default: one second past the last message) and writes 16-bit
// stereo at 44100 Hz. The engine has the desktop's configuration (features
// 0x77 unless -f says otherwise) but opens no audio device.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "message.h"
#include "tool_args.h"
#include "tool_files.h"
#include "uvo.h"

namespace {

struct timed_text {
  uint64_t sample;  // first sample of the block it is sent before
  std::string text;
};

void usage() {
  fprintf(stderr, "usage: uvo_render [-s seconds] [-f features] SCRIPT OUT.wav\n");
  exit(2);
}

[[noreturn]] void fail(const char* what, const char* detail) {
  fprintf(stderr, "uvo_render: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  exit(1);
}

// time = digits ["ms" | "b"]; returns false when the line has no time.
bool read_time(const char*& s, uint64_t* sample) {
  char* end;
  errno = 0;
  double v = strtod(s, &end);
  if (end == s || errno || v < 0) return false;
  if (end[0] == 'b' && (end[1] == ' ' || end[1] == '\t')) {
    *sample = (uint64_t)v * UVO_BLOCK_FRAMES;
    end += 1;
  } else {
    if (end[0] == 'm' && end[1] == 's') end += 2;
    *sample = (uint64_t)(v * UVO_SAMPLE_RATE / 1000.0 + 0.999999);
  }
  if (*end != ' ' && *end != '\t') return false;
  s = end;
  return true;
}

std::vector<timed_text> read_script(FILE* f) {
  std::vector<timed_text> out;
  char line[UVO_MAX_MESSAGE_LEN + 64];
  int number = 0;
  while (fgets(line, sizeof line, f)) {
    number++;
    size_t n = strlen(line);
    // A line that fills the buffer without its end would go on as a line of its own.
    if (n == sizeof line - 1 && line[n - 1] != '\n') {
      fprintf(stderr, "uvo_render: line %d: longer than %zu characters\n", number, sizeof line - 2);
      exit(1);
    }
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    const char* s = line;
    while (*s == ' ' || *s == '\t') s++;
    if (!*s || *s == '#') continue;
    timed_text t;
    if (!read_time(s, &t.sample)) {
      if (strspn(s, "0123456789.b") == strlen(s)) {
        fprintf(stderr, "uvo_render: line %d: a time with no message after it: %s\n", number, line);
        exit(1);
      }
      fprintf(stderr, "uvo_render: line %d: expected a time (ms, or blocks with b): %s\n",
              number, line);
      exit(1);
    }
    while (*s == ' ' || *s == '\t') s++;
    t.text = s;
    out.push_back(t);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const timed_text& a, const timed_text& b) { return a.sample < b.sample; });
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = -1;
  int64_t features = -1;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
    bool has_value = i + 1 < argc;
    if (!strcmp(argv[i], "-s") && has_value) {
      if (!arg_number(argv[++i], 0, 24 * 3600, &seconds)) usage();
    } else if (!strcmp(argv[i], "-f") && has_value) {
      if (!arg_int(argv[++i], 0, 255, &features)) usage();
    } else {
      usage();
    }
  }
  if (argc - i != 2) usage();
  FILE* in = strcmp(argv[i], "-") ? fopen(argv[i], "r") : stdin;
  if (!in) fail("cannot read the script", argv[i]);
  std::vector<timed_text> script = read_script(in);
  if (in != stdin) fclose(in);

  uint64_t last = script.empty() ? 0 : script.back().sample;
  uint64_t total = seconds >= 0 ? (uint64_t)(seconds * UVO_SAMPLE_RATE)
                                : last + UVO_SAMPLE_RATE;
  uint64_t blocks = (total + UVO_BLOCK_FRAMES - 1) / UVO_BLOCK_FRAMES;
  if (blocks * UVO_BLOCK_FRAMES > 0x3FFFFFFF) fail("render too long for a WAV file", nullptr);

  FILE* out = fopen(argv[i + 1], "wb");
  if (!out) fail("cannot write", argv[i + 1]);
  write_wav_header(out, UVO_SAMPLE_RATE, (uint32_t)(blocks * UVO_BLOCK_FRAMES));

  uvo_config config;
  uvo_desktop_config(&config);
  config.audio = 0;  // rendered here, not by a device
  // Not real time: the blocks are timed for the load meter, but a slow render is no overload.
  config.render_load_threshold = 0;
  if (features >= 0) config.features = (uint8_t)features;
  pcm_set_external_blob(uvo_blob_samples);
  uvo_start(&config);
  if (!uvo_is_running()) fail("the engine did not start", nullptr);

  size_t next = 0;
  for (uint64_t b = 0; b < blocks; b++) {
    uint64_t start = b * UVO_BLOCK_FRAMES;
    for (; next < script.size() && script[next].sample <= start; next++)
      uvo_add_message(script[next].text.c_str());
    const int16_t* frames = uvo_render_block_timed();
    write_wav_samples(out, frames, UVO_BLOCK_FRAMES * 2);
    uvo_flush_diagnostics();
  }
  uvo_stop();
  uvo_flush_diagnostics();
  if (fclose(out) != 0) fail("cannot finish", argv[i + 1]);
  return 0;
}
