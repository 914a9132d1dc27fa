// App icon baker: packs the app icons into one sheet of 32 x 32 cells and
// the bar's 24-pixel console square icon into a strip, and writes them as a Python
// module of PNG bytes with a name index. Run by the build; its output is
// never committed.
//
//   icon_atlas <out.py> <icon theme dir> <app>...
//
// Apps with a picture in the theme get it; the others get a tile with their
// initials on a colour taken from the name, "_default" a plain grey tile.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_easy_font.h>
#include <stb_image.h>
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

constexpr int CELL = 32;
constexpr int COLS = 8;
constexpr int SQ = 24;

struct sheet {
  int w, h;
  std::vector<uint8_t> px;  // RGBA
  sheet(int w_, int h_) : w(w_), h(h_), px((size_t)w_ * h_ * 4, 0) {}
  void put(int x, int y, uint32_t rgb, uint8_t a = 255) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = &px[((size_t)y * w + x) * 4];
    p[0] = rgb >> 16, p[1] = rgb >> 8, p[2] = rgb, p[3] = a;
  }
  void box(int x, int y, int bw, int bh, uint32_t rgb, uint8_t a = 255) {
    for (int j = 0; j < bh; j++)
      for (int i = 0; i < bw; i++) put(x + i, y + j, rgb, a);
  }
};

// Which theme picture an app shows (relative to the theme's size folder).
const char* picture_of(const std::string& app, const std::string& folder) {
  static const char* const named[][2] = {
      {"editor", "apps/accessories-text-editor"}, {"files", "apps/system-file-manager"},
      {"settings", "categories/preferences-system"}, {"tasks", "apps/utilities-system-monitor"},
      {"ssh", "apps/utilities-terminal"}, {"pixie", "mimetypes/image-x-generic"},
      {"nes", "devices/input-gaming"},
  };
  for (auto& n : named)
    if (app == n[0]) return n[1];
  if (folder == "Games") return "categories/applications-games";
  if (folder == "Music") return "mimetypes/audio-x-generic";
  return nullptr;
}

bool paste(sheet& s, int x0, int y0, int size, const std::string& file) {
  int w = 0, h = 0, n = 0;
  uint8_t* data = stbi_load(file.c_str(), &w, &h, &n, 4);
  if (!data) return false;
  // nearest sampling: the theme ships each size, so this only guards odd files
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) {
      const uint8_t* p = data + ((size_t)(y * h / size) * w + (x * w / size)) * 4;
      uint8_t* q = &s.px[((size_t)(y0 + y) * s.w + x0 + x) * 4];
      memcpy(q, p, 4);
    }
  stbi_image_free(data);
  return true;
}

uint32_t name_colour(const std::string& name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  static const uint32_t tones[] = {0xC0504D, 0x4F81BD, 0x9BBB59, 0x8064A2, 0x4BACC6,
                                   0xF79646, 0x2C8C7A, 0xB0487A, 0x6B7A2C, 0x3F5FA8};
  return tones[h % (sizeof tones / sizeof tones[0])];
}

// Text in the easy font's quads, scaled by k, in white.
void text(sheet& s, int x0, int y0, const char* t, int k) {
  static char buf[8000];
  int quads = stb_easy_font_print(0, 0, (char*)t, nullptr, buf, sizeof buf);
  const float* v = (const float*)buf;
  for (int q = 0; q < quads; q++, v += 16) {
    int x = (int)v[0], y = (int)v[1], x2 = (int)v[8], y2 = (int)v[9];
    s.box(x0 + x * k, y0 + y * k, (x2 - x) * k, (y2 - y) * k, 0xFFFFFF);
  }
}

void tile(sheet& s, int x0, int y0, const std::string& name) {
  bool plain = name == "_default";
  uint32_t c = plain ? 0x808890 : name_colour(name);
  for (int y = 2; y < CELL - 2; y++)
    for (int x = 2; x < CELL - 2; x++) {
      bool corner = (x < 4 || x >= CELL - 4) && (y < 4 || y >= CELL - 4);
      if (!corner) s.put(x0 + x, y0 + y, c);
    }
  if (plain) {
    s.box(x0 + 8, y0 + 9, 16, 2, 0xFFFFFF);
    s.box(x0 + 8, y0 + 9, 2, 14, 0xFFFFFF);
    s.box(x0 + 22, y0 + 9, 2, 14, 0xFFFFFF);
    s.box(x0 + 8, y0 + 21, 16, 2, 0xFFFFFF);
    return;
  }
  char ini[3] = {0, 0, 0};
  ini[0] = (char)toupper((unsigned char)name[0]);
  if (name.size() > 1) ini[1] = name[1];
  int w = stb_easy_font_width(ini) * 2;
  text(s, x0 + (CELL - w) / 2 + 1, y0 + 9, ini, 2);
}

std::string png_bytes(const sheet& s) {
  std::string out;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) { ((std::string*)ctx)->append((const char*)data, size); },
      &out, s.w, s.h, 4, s.px.data(), s.w * 4);
  return out;
}

void py_bytes(FILE* f, const char* name, const std::string& b) {
  fprintf(f, "%s = (\n    b'", name);
  for (size_t i = 0; i < b.size(); i++) {
    fprintf(f, "\\x%02x", (unsigned char)b[i]);
    if (i % 40 == 39 && i + 1 < b.size()) fprintf(f, "'\n    b'");
  }
  fprintf(f, "')\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: icon_atlas <out.py> <icon theme dir> [Folder:]app...\n");
    return 2;
  }
  std::string theme = argv[2];
  std::vector<std::pair<std::string, std::string>> apps;  // (name, folder)
  for (int i = 3; i < argc; i++) {
    std::string a = argv[i], folder;
    size_t colon = a.find(':');
    if (colon != std::string::npos) folder = a.substr(0, colon), a = a.substr(colon + 1);
    apps.push_back({a, folder});
  }
  apps.push_back({"_default", ""});
  int rows = ((int)apps.size() + COLS - 1) / COLS;
  sheet atlas(COLS * CELL, rows * CELL);
  for (size_t i = 0; i < apps.size(); i++) {
    int x0 = (int)(i % COLS) * CELL, y0 = (int)(i / COLS) * CELL;
    const char* pic = picture_of(apps[i].first, apps[i].second);
    if (pic) {
      std::string file = theme + "/32x32/" + pic + ".png";
      if (!paste(atlas, x0, y0, CELL, file)) {
        fprintf(stderr, "icon_atlas: cannot read %s\n", file.c_str());
        return 1;
      }
    } else {
      tile(atlas, x0, y0, apps[i].first);
    }
  }
  sheet squares(SQ, SQ);
  std::string term = theme + "/24x24/apps/utilities-terminal.png";
  if (!paste(squares, 0, 0, SQ, term)) {
    fprintf(stderr, "icon_atlas: cannot read %s\n", term.c_str());
    return 1;
  }
  FILE* f = fopen(argv[1], "w");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  fprintf(f, "# Generated by tools/icon_atlas at build time; never edited by hand.\n");
  fprintf(f, "CELL = %d\nCOLS = %d\nSQ = %d\n", CELL, COLS, SQ);
  fprintf(f, "INDEX = {\n");
  for (size_t i = 0; i < apps.size(); i++) fprintf(f, "    '%s': %zu,\n", apps[i].first.c_str(), i);
  fprintf(f, "}\nSQUARES = {'repl': 0}\n");
  py_bytes(f, "ATLAS", png_bytes(atlas));
  py_bytes(f, "SQUARE_PNG", png_bytes(squares));
  return fclose(f) == 0 ? 0 : 1;
}
