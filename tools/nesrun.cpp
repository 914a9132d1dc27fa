// nesrun: runs a ROM through the NES core the way the console's host layer does (priming
// frames, then frames with the pad byte), and writes what the frames left behind.
//   nesrun ROM [--frames N] [--pal] [--pad F:BITS]... [--ram F] [--wram F] [--indices F]
//              [--ppm F] [--audio F] [--battery F] [--bench]
// Last line "frames N" (status 0, or 1 when a file could not be written); a refused ROM
// prints its text (status 1); a CPU that stopped prints "stopped at frame K" (status 3, as
// ccrun's run error);
// a bad option or number prints the usage line (status 2, as every tool).
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine.h"
#include "nes.h"

namespace {

std::vector<uint8_t> g_rom;
bitmap_t *g_bitmap = nullptr;
rgb_t g_palette[256];
std::string g_battery;
apu_process_fn g_process = nullptr;
nesinput_t g_pad = {INP_JOYPAD0, 0};

void on_msg(int, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  printf("\n");
}
const uint8_t *on_rom(size_t *size) { *size = g_rom.size(); return g_rom.data(); }
void on_setsound(apu_process_fn f) { g_process = f; }
void on_soundinfo(sndinfo_t *info) { info->sample_rate = 44100; info->bps = 16; }
char *on_newext(char *name, const char *ext) {
  if (!g_battery.empty()) snprintf(name, NES_BATTERY_NAME_MAX, "%s", g_battery.c_str());
  else if (char *dot = strrchr(name, '.')) snprintf(dot, NES_BATTERY_NAME_MAX - (dot - name), "%s", ext);
  return name;
}
int drv_init(int, int) { return 0; }
int drv_mode(int, int) { return 0; }
void drv_palette(rgb_t *p) { memcpy(g_palette, p, sizeof g_palette); }
bitmap_t *drv_lock() { return g_bitmap; }
void drv_blit(bitmap_t *, int, rect_t *) {}

bool write_file(const char *path, const void *data, size_t size) {
  FILE *f = fopen(path, "wb");
  if (!f) { fprintf(stderr, "nesrun: cannot write %s\n", path); return false; }
  bool ok = fwrite(data, 1, size, f) == size;
  ok = fclose(f) == 0 && ok;
  if (!ok) fprintf(stderr, "nesrun: cannot write %s\n", path);
  return ok;
}

// Decimal, or hexadecimal after "0x" (a leading 0 is not octal), up to `stop` (the end
// of the text by default); false for anything else or a negative number.
bool parse_number(const char *s, long *out, char stop = '\0') {
  bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const char *digits = hex ? s + 2 : s;
  if (!(hex ? isxdigit((unsigned char)*digits) : isdigit((unsigned char)*digits))) return false;
  char *end;
  errno = 0;
  *out = strtol(digits, &end, hex ? 16 : 10);
  return errno == 0 && *end == stop;
}

int usage() {
  fprintf(stderr, "usage: nesrun ROM [--frames N] [--pal] [--pad F:BITS]... [--ram F] [--wram F] "
                  "[--indices F] [--ppm F] [--audio F] [--battery F] [--bench]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  const char *rom_path = argv[1];
  long frames = 60;
  bool pal = false, bench = false;
  std::vector<std::pair<long, int>> pads;
  const char *ram_out = nullptr, *wram_out = nullptr, *indices_out = nullptr, *ppm_out = nullptr,
             *audio_out = nullptr;
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    bool has = i + 1 < argc;
    if (a == "--pal") pal = true;
    else if (a == "--bench") bench = true;
    else if (!has) return usage();
    else if (a == "--frames") {
      if (!parse_number(argv[++i], &frames)) return usage();
    } else if (a == "--pad") {
      const char *pad_arg = argv[++i], *colon = strchr(pad_arg, ':');
      long from, bits;
      if (!colon || !parse_number(pad_arg, &from, ':') || !parse_number(colon + 1, &bits) || bits > 0xFF)
        return usage();
      pads.push_back({from, (int)bits});
    }
    else if (a == "--ram") ram_out = argv[++i];
    else if (a == "--wram") wram_out = argv[++i];
    else if (a == "--indices") indices_out = argv[++i];
    else if (a == "--ppm") ppm_out = argv[++i];
    else if (a == "--audio") audio_out = argv[++i];
    else if (a == "--battery") g_battery = argv[++i];
    else return usage();
  }
  // a folder opens, then fails its first read: both are "cannot read"
  FILE *f = fopen(rom_path, "rb");
  if (!f) { fprintf(stderr, "nesrun: cannot read %s: %s\n", rom_path, strerror(errno)); return 1; }
  uint8_t chunk[65536];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) g_rom.insert(g_rom.end(), chunk, chunk + n);
  bool failed = ferror(f);
  int err = errno;
  fclose(f);
  if (failed) { fprintf(stderr, "nesrun: cannot read %s: %s\n", rom_path, strerror(err)); return 1; }

  if (const char *bad = nes_check_rom(g_rom.data(), g_rom.size())) { printf("%s\n", bad); return 1; }
  if (g_rom[7] & 0x0C) pal = pal || ((g_rom[7] & 0x0C) == 0x08 ? g_rom[12] & 1 : g_rom[9] & 1);
  else pal = pal || (g_rom[9] & 1);

  static nes_host_t host = {};
  host.getsoundinfo = on_soundinfo;
  host.setsound = on_setsound;
  host.rom_data = on_rom;
  host.newextension = on_newext;
  host.msg = on_msg;
  nes_set_host(&host);
  static viddriver_t driver = {"nesrun", drv_init, nullptr, drv_mode, drv_palette, nullptr,
                               drv_lock, nullptr, drv_blit, false};
  g_bitmap = bmp_create(256, 224, 0);
  nes_set_pal(pal ? 1 : 0);
  if (log_init() != 0 || vid_init(256, 224, &driver) != 0) return 1;
  nes_t *machine = nes_create();
  if (!machine) return 1;
  if (nes_insertcart("rom.nes", machine) != 0) { nes_destroy(&machine); return 1; }
  vid_setmode(256, 224);
  input_register(&g_pad);
  nes_run_start();

  int spf = (int)(44100 / nes_fps());
  std::vector<int16_t> audio, scratch(spf);
  int status = 0;
  long done = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (; done < frames; done++) {
    for (auto &[from, bits] : pads)
      if (from == done) g_pad.data = bits;
    bool draw = !bench && (done == frames - 1);
    int ok = draw ? nes_emulate_frame() : nes_emulate_frame_nodraw();
    if (!ok) { status = 2; break; }
    if (audio_out && g_process) {
      g_process(scratch.data(), spf);
      audio.insert(audio.end(), scratch.begin(), scratch.end());
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  nes_s *m = nes::machine_current();
  bool written = true;
  if (ram_out) written = write_file(ram_out, m->ram, sizeof m->ram) && written;
  if (wram_out) written = write_file(wram_out, m->wram, sizeof m->wram) && written;
  if (indices_out) written = write_file(indices_out, g_bitmap->data, 256 * 224) && written;
  if (ppm_out) {
    std::string ppm = "P6\n256 224\n255\n";
    for (int i = 0; i < 256 * 224; i++) {
      rgb_t c = g_palette[g_bitmap->data[i]];
      ppm += (char)c.r; ppm += (char)c.g; ppm += (char)c.b;
    }
    written = write_file(ppm_out, ppm.data(), ppm.size()) && written;
  }
  if (audio_out) written = write_file(audio_out, audio.data(), audio.size() * 2) && written;
  nes_destroy(&machine);
  if (bench) printf("fps %.1f\n", seconds > 0 ? done / seconds : 0.0);
  if (status == 2) { printf("stopped at frame %ld\n", done); return 3; }
  printf("frames %ld\n", done);
  return written ? 0 : 1;
}
