// The SDL2 desktop display (see view.h). Only the video half lives here; the
// event pump (events.cpp) fills the touch and key rings from SDL's events.
#include "desktop_view.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <unistd.h>

#include "events.h"
#include "pixel_rows.h"
#include "pixels.h"

view_state VIEW;
static int32_t window_scale = 1;
static surf_pacer frame_pacer;  // the deadline of wait_frame

static const surf_display_ops view_ops = {
    view_fill,       view_blit,        view_blit_alpha, view_blit_transform, view_present,
    view_reserved,   view_clock_us,    view_touch_pop,  view_touches,        view_alloc,
    nullptr,         view_free,        nullptr,         nullptr,             view_framebuffer,
    view_scroll_v,   view_move_region, view_wait_frame, view_refresh_hz,
};

static surf_pixbuf view_pixbuf() {
  return surf_pixbuf{VIEW.fb, VIEW.fb_w, VIEW.fb_h, VIEW.fb_w * 2};
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

int32_t view_scale_from_env(const char* value) {
  if (!value) return 1;
  long s = std::strtol(value, nullptr, 10);
  return s <= 0 ? 1 : s > 8 ? 8 : (int32_t)s;
}

void view_window_size(int32_t fw, int32_t fh, int32_t scale, int32_t usable_w, int32_t usable_h,
                      int32_t* w, int32_t* h) {
  *w = fw * scale;
  *h = fh * scale;
  if (usable_w > 0 && usable_h > 0) {
    *w = std::min(*w, usable_w);
    *h = std::min(*h, usable_h);
  }
}

SDL_Rect view_fit_rect(int32_t dw, int32_t dh, int32_t fw, int32_t fh) {
  int64_t s = std::min((int64_t)dw * 65536 / fw, (int64_t)dh * 65536 / fh);
  // Integer scales stay pixel-exact when the window is a hair too large.
  if (s >= 65536 && (s & 0xFFFF) < 1600) s &= ~(int64_t)0xFFFF;
  int32_t vw = (int32_t)std::min<int64_t>(dw, (fw * s) >> 16);
  int32_t vh = (int32_t)std::min<int64_t>(dh, (fh * s) >> 16);
  return SDL_Rect{(dw - vw) / 2, (dh - vh) / 2, vw, vh};
}

void view_fit() {
  if (!VIEW.renderer || VIEW.fb_w <= 0 || VIEW.fb_h <= 0) return;
  int dw = 0, dh = 0;
  if (SDL_GetRendererOutputSize(VIEW.renderer, &dw, &dh) != 0 || dw <= 0 || dh <= 0) return;
  VIEW.draw_w = dw;
  VIEW.draw_h = dh;
  VIEW.view = view_fit_rect(dw, dh, VIEW.fb_w, VIEW.fb_h);
  if (std::getenv("SURF_VIEW_DEBUG")) {
    std::fprintf(stderr, "VIEW drawable %dx%d fb %dx%d -> view %dx%d at %d,%d\n", dw, dh, VIEW.fb_w,
                 VIEW.fb_h, VIEW.view.w, VIEW.view.h, VIEW.view.x, VIEW.view.y);
  }
  int ww = 0, wh = 0;
  SDL_GetWindowSize(VIEW.window, &ww, &wh);
  VIEW.win_w = (int16_t)ww;
  VIEW.win_h = (int16_t)wh;
  view_probe_mouse_scale();
}

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

// A zeroed RGB565 framebuffer, 64-byte aligned, or null.
static uint16_t* framebuffer_new(int32_t w, int32_t h) {
  size_t size = ((size_t)w * (size_t)h * 2 + 63) & ~(size_t)63;
  uint16_t* fb = (uint16_t*)std::aligned_alloc(64, size);
  if (fb) std::memset(fb, 0, size);
  return fb;
}

static SDL_Texture* texture_new(int32_t w, int32_t h) {
  return SDL_CreateTexture(VIEW.renderer, VIEW.texture_format, SDL_TEXTUREACCESS_STREAMING, w, h);
}

// SDL's software renderer converts an RGB565 texture to the window's format
// at every present, all of it; a texture in the window's own format is
// copied instead, and only the rectangles that changed are converted (here).
static uint32_t texture_format() {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(VIEW.renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) &&
      SDL_GetWindowPixelFormat(VIEW.window) == SDL_PIXELFORMAT_RGB888)
    return SDL_PIXELFORMAT_RGB888;
  return SDL_PIXELFORMAT_RGB565;
}

// SURF_NATIVE: shrink the window so one framebuffer pixel is one physical pixel.
static void apply_native(int32_t fw, int32_t fh) {
  int ow = 0, oh = 0, ww = 0, wh = 0;
  SDL_GetRendererOutputSize(VIEW.renderer, &ow, &oh);
  SDL_GetWindowSize(VIEW.window, &ww, &wh);
  if (ww > 0 && wh > 0 && ww < ow && wh < oh) {
    int nw = fw * ww / ow, nh = fh * wh / oh;
    SDL_SetWindowSize(VIEW.window, nw, nh);
    std::fprintf(stderr, "surfer: SURF_NATIVE: %dx%d fb in a %dx%d pt window (display is %dx backing)\n",
                 fw, fh, nw, nh, ow / ww);
  } else {
    std::fprintf(stderr, "surfer: SURF_NATIVE: display is already 1x, nothing to shrink\n");
  }
}

// OpenGL without a GPU is a software rasterizer: SDL's OpenGL renderer then
// loads a JIT compiler and its threads at start (over 100 ms), re-creates the
// window, and every present runs the whole window through it, where SDL's own
// software renderer copies the texture. There is no GPU to draw with when
// Mesa is told to render in software, or when no GPU device node exists; a
// renderer the user names (SDL_RENDER_DRIVER) is theirs.
static bool software_gl_only() {
  const char* named = std::getenv("SDL_RENDER_DRIVER");
  if (named && *named) return false;
  const char* soft = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (soft && *soft && std::strcmp(soft, "0") != 0) return true;
  return access("/dev/dri", F_OK) != 0 && access("/dev/nvidiactl", F_OK) != 0;
}

// The OpenGL renderer came up on a software rasterizer after all (a GPU the
// X server does not use, as under Xvfb).
static bool renders_in_software_gl() {
  const char* named = std::getenv("SDL_RENDER_DRIVER");
  SDL_RendererInfo info;
  if ((named && *named) || SDL_GetRendererInfo(VIEW.renderer, &info) != 0) return false;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  using get_string_fn = const unsigned char* (*)(unsigned int);
  auto get_string = (get_string_fn)SDL_GL_GetProcAddress("glGetString");
  const char* name = get_string ? (const char*)get_string(0x1F01) : nullptr;  // GL_RENDERER
  if (!name) return false;
  for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
    if (std::strstr(name, soft)) return true;
  return false;
}

// SDL's software renderer on the window's own framebuffer (asking SDL not to
// test OpenGL first for a faster framebuffer, which loads the rasterizer).
static bool create_software_renderer() {
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  VIEW.renderer = SDL_CreateRenderer(VIEW.window, -1, SDL_RENDERER_SOFTWARE);
  return VIEW.renderer != nullptr;
}

static bool create_window(int32_t fw, int32_t fh, const char* title) {
  int32_t w, h;
  SDL_Rect usable{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{0, 0, 0, 0};
  view_window_size(fw, fh, window_scale, usable.w, usable.h, &w, &h);
  VIEW.window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                 SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!VIEW.window) return false;
  VIEW.win_w = (int16_t)w;
  VIEW.win_h = (int16_t)h;
  if (!software_gl_only() || !create_software_renderer()) {
    VIEW.renderer = SDL_CreateRenderer(VIEW.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (VIEW.renderer && renders_in_software_gl()) {
      SDL_DestroyRenderer(VIEW.renderer);
      VIEW.renderer = nullptr;
      create_software_renderer();
    }
  }
  if (!VIEW.renderer) VIEW.renderer = SDL_CreateRenderer(VIEW.window, -1, 0);
  return VIEW.renderer != nullptr;
}

// True when libdbus would find no session bus: neither named nor at the
// user's runtime folder.
static bool no_session_bus() {
  const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (named && *named) return false;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!run || !*run) return true;
  std::string bus = std::string(run) + "/bus";
  return access(bus.c_str(), F_OK) != 0;
}

// SDL's video asks D-Bus for the desktop's services (screen saver, input
// methods). With no session bus libdbus would fork dbus-launch to start one,
// and what it asks for needs a desktop session anyway: SDL starts with the
// bus turned away (an address of no known kind), and nothing else inherits that.
static int init_video() {
  bool turn_away = no_session_bus();
  if (turn_away) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  int status = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  if (turn_away) unsetenv("DBUS_SESSION_BUS_ADDRESS");
  return status;
}

const surf_display_ops* view_open(int32_t fw, int32_t fh, const char* title) {
  if (VIEW.window || fw <= 0 || fh <= 0) return nullptr;
  SDL_SetHintWithPriority("SDL_VIDEO_ALLOW_SCREENSAVER", "1", SDL_HINT_DEFAULT);
  // The interpreter owns SIGINT; SDL must not turn it into a window close.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (init_video() != 0) return nullptr;
  VIEW.fb_w = (int16_t)fw;
  VIEW.fb_h = (int16_t)fh;
  VIEW.free_aspect = std::getenv("SURF_FREE_ASPECT") != nullptr;
  VIEW.probe_x = VIEW.probe_y = 1000;
  window_scale = view_scale_from_env(std::getenv("SURF_SCALE"));
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  if (!create_window(fw, fh, title)) {
    view_close();
    return nullptr;
  }
  if (std::getenv("SURF_NATIVE")) apply_native(fw, fh);
  VIEW.texture_format = texture_format();
  VIEW.texture = texture_new(fw, fh);
  VIEW.fb = framebuffer_new(fw, fh);
  if (!VIEW.texture || !VIEW.fb) {
    view_close();
    return nullptr;
  }
  SDL_SetRenderDrawColor(VIEW.renderer, 0, 0, 0, 255);
  view_fit();
  SDL_StartTextInput();
  return &view_ops;
}

bool view_resize(int32_t w, int32_t h) {
  if (!VIEW.window || !VIEW.renderer || w <= 0 || h <= 0) return false;
  if (w == VIEW.fb_w && h == VIEW.fb_h) return true;
  SDL_Texture* texture = texture_new(w, h);
  uint16_t* fb = framebuffer_new(w, h);
  if (!texture || !fb) {
    if (texture) SDL_DestroyTexture(texture);
    std::free(fb);
    return false;
  }
  SDL_DestroyTexture(VIEW.texture);
  std::free(VIEW.fb);
  VIEW.texture = texture;
  VIEW.fb = fb;
  VIEW.fb_w = (int16_t)w;
  VIEW.fb_h = (int16_t)h;
  VIEW.moved_set = 0;
  SDL_SetWindowSize(VIEW.window, w, h);
  view_fit();
  return true;
}

void view_close() {
  std::free(VIEW.fb);
  if (VIEW.texture) SDL_DestroyTexture(VIEW.texture);
  if (VIEW.renderer) SDL_DestroyRenderer(VIEW.renderer);
  if (VIEW.window) SDL_DestroyWindow(VIEW.window);
  VIEW = view_state{};
  frame_pacer = surf_pacer{};
  // Only what the view started: the audio device may still be playing.
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

bool view_screenshot_ppm(const char* path) {
  if (!VIEW.fb || !path) return false;
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", VIEW.fb_w, VIEW.fb_h);
  uint8_t* row = (uint8_t*)std::malloc((size_t)VIEW.fb_w * 3);
  bool ok = row != nullptr;
  for (int32_t y = 0; ok && y < VIEW.fb_h; y++) {
    const uint16_t* p = VIEW.fb + (size_t)y * VIEW.fb_w;
    for (int32_t x = 0; x < VIEW.fb_w; x++) {
      uint32_t r = p[x] >> 11, g = (p[x] >> 5) & 63, b = p[x] & 31;
      row[x * 3] = (uint8_t)(r << 3 | r >> 2);
      row[x * 3 + 1] = (uint8_t)(g << 2 | g >> 4);
      row[x * 3 + 2] = (uint8_t)(b << 3 | b >> 2);
    }
    ok = std::fwrite(row, 3, VIEW.fb_w, f) == (size_t)VIEW.fb_w;
  }
  std::free(row);
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

// ---------------------------------------------------------------------------
// Display operations
// ---------------------------------------------------------------------------

void view_fill(surf_rect r, uint16_t color) {
  surf_pixbuf fb = view_pixbuf();
  surf_px_fill(&fb, r, color);
}

void view_blit(const surf_image* img, surf_rect src, surf_point dst) {
  surf_pixbuf fb = view_pixbuf();
  surf_px_blit(&fb, img, src, dst);
}

void view_blit_alpha(const surf_image* img, surf_rect src, surf_point dst, uint8_t opacity) {
  surf_pixbuf fb = view_pixbuf();
  surf_px_blit_alpha(&fb, img, src, dst, opacity);
}

void view_blit_transform(const surf_image* img, surf_rect src, surf_rect dst, surf_rect clip,
                         uint8_t turns, uint8_t mirror, uint8_t opacity) {
  surf_pixbuf fb = view_pixbuf();
  surf_px_blit_transform(&fb, img, src, dst, clip, turns, mirror, opacity);
}

// Copies one framebuffer rectangle into the texture.
static void upload(surf_rect r) {
  r = surf_rect_intersect(r, surf_rect_make(0, 0, VIEW.fb_w, VIEW.fb_h));
  if (r == 0) return;
  SDL_Rect sr{surf_rect_x(r), surf_rect_y(r), surf_rect_w(r), surf_rect_h(r)};
  const uint16_t* corner = VIEW.fb + (size_t)sr.y * VIEW.fb_w + sr.x;
  if (VIEW.texture_format == SDL_PIXELFORMAT_RGB565) {
    SDL_UpdateTexture(VIEW.texture, &sr, corner, VIEW.fb_w * 2);
    return;
  }
  void* pixels;
  int pitch;
  if (SDL_LockTexture(VIEW.texture, &sr, &pixels, &pitch) != 0) return;
  for (int y = 0; y < sr.h; y++)
    surf_row_565_to_x8888((uint32_t*)((uint8_t*)pixels + (ptrdiff_t)y * pitch), corner + (size_t)y * VIEW.fb_w, sr.w);
  SDL_UnlockTexture(VIEW.texture);
}

void view_present(const surf_rect* rects, int32_t count) {
  if (!VIEW.renderer || !VIEW.texture) return;
  if (VIEW.moved_set) {
    upload(VIEW.moved);
    VIEW.moved_set = 0;
  }
  for (int32_t i = 0; i < count; i++) upload(rects[i]);
  SDL_RenderClear(VIEW.renderer);
  SDL_RenderCopy(VIEW.renderer, VIEW.texture, nullptr, &VIEW.view);
  SDL_RenderPresent(VIEW.renderer);
}

void view_reserved() {}

uint64_t view_clock_us() {
  uint64_t c = SDL_GetPerformanceCounter(), f = SDL_GetPerformanceFrequency();
  // Split so that the product stays within 64 bits for any uptime.
  return c / f * 1000000 + c % f * 1000000 / f;
}

bool view_touch_pop(surf_touch_event* out) {
  if (VIEW.touch_read == VIEW.touch_write) return false;
  *out = VIEW.touch_ring[VIEW.touch_read];
  VIEW.touch_read = (VIEW.touch_read + 1) % VIEW_TOUCH_RING;
  return true;
}

int32_t view_touches(surf_touch_point* out, int32_t capacity) {
  int32_t n = 0;
  for (int32_t i = 0; i < VIEW_FINGERS && n < capacity; i++) {
    if (!VIEW.fingers[i].active) continue;
    surf_point p = VIEW.fingers[i].point;
    out[n++] = surf_touch_point{surf_point_x(p), surf_point_y(p), (uint8_t)i, 0};
  }
  if (n == 0 && VIEW.mouse_held && capacity > 0) {
    out[n++] = surf_touch_point{surf_point_x(VIEW.last_mouse), surf_point_y(VIEW.last_mouse), 0, 0};
  }
  return n;
}

void* view_alloc(size_t size) { return std::aligned_alloc(64, (size + 63) & ~(size_t)63); }

void view_free(void* p) { std::free(p); }

uint16_t* view_framebuffer(int32_t* stride_bytes) {
  if (stride_bytes) *stride_bytes = VIEW.fb_w * 2;
  return VIEW.fb;
}

// Remembers moved pixels for the next present.
static void note_moved(surf_rect r) {
  VIEW.moved = VIEW.moved_set ? surf_rect_union(VIEW.moved, r) : r;
  VIEW.moved_set = 1;
}

void view_scroll_v(surf_rect r, int32_t dy) {
  surf_pixbuf fb = view_pixbuf();
  if (surf_px_scroll_v(&fb, r, dy)) note_moved(r);
}

void view_move_region(surf_rect r, int32_t dx, int32_t dy) {
  surf_pixbuf fb = view_pixbuf();
  if (surf_px_move_region(&fb, r, dx, dy)) note_moved(r);
}

// Sleeps on the monotonic clock to an absolute time, so a wake-up that comes
// early (a signal) sleeps again for the rest and nothing polls the clock.
static void pacer_sleep_until(uint64_t deadline_us) {
  uint64_t now = view_clock_us();
  if (deadline_us <= now) return;
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  uint64_t ns = (uint64_t)t.tv_nsec + (deadline_us - now) * 1000;
  t.tv_sec += (time_t)(ns / 1000000000);
  t.tv_nsec = (long)(ns % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

void view_wait_frame(int32_t divisor) {
  static const surf_pacer_clock clock = {view_clock_us, pacer_sleep_until};
  surf_pacer_wait(&frame_pacer, divisor, &clock);
}

float view_refresh_hz() { return 60.0f; }
