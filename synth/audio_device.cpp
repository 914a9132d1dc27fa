// The audio-device layer over SDL2's audio subsystem (see audio_device.h).
//
// SDL keeps one audio backend per process behind a reference count: the
// first context starts it with its backend list, later contexts only count
// themselves in, and the last uninit stops it. Device ids are SDL's device
// names. The capture side runs on a thread of its own; the ring between it
// and the playback thread has one writer and one reader and takes no lock.
#include "audio_device.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

const char* const adev_default_backends[] = {"pulseaudio", "pipewire", "alsa"};
const int adev_default_backend_count = 3;

namespace {

void alsa_silent(const char*, int, const char*, int, const char*, ...) {}

// While SDL probes and opens devices, alsa-lib's own complaints ("Unknown PCM
// default" on a machine without a sound card) stay off standard error: what
// came of it is said once, by the caller, in our own words.
struct AlsaQuiet {
  AlsaQuiet() { snd_lib_error_set_handler(alsa_silent); }
  ~AlsaQuiet() { snd_lib_error_set_handler(nullptr); }
  AlsaQuiet(const AlsaQuiet&) = delete;
  AlsaQuiet& operator=(const AlsaQuiet&) = delete;
};

bool sdl_offers(const char* backend) {
  int n = SDL_GetNumAudioDrivers();
  for (int i = 0; i < n; i++)
    if (strcmp(SDL_GetAudioDriver(i), backend) == 0) return true;
  return false;
}

// Counts this context in, starting SDL's audio with the first backend of the
// list that comes up when nothing runs yet. SDL_AUDIODRIVER beats the default
// list; a list of the caller's own (the silent fallback) beats SDL_AUDIODRIVER.
bool backend_start(const char* const* backends, int count) {
  AlsaQuiet quiet;
  if (SDL_WasInit(SDL_INIT_AUDIO)) return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  const char* forced = getenv("SDL_AUDIODRIVER");
  if (!forced || !*forced || backends != adev_default_backends) {
    for (int i = 0; i < count; i++) {
      if (!sdl_offers(backends[i])) continue;
      SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, backends[i], SDL_HINT_OVERRIDE);
      bool up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
      SDL_ResetHint(SDL_HINT_AUDIODRIVER);
      if (up) return true;
    }
  }
  return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

void copy_text(char* dst, const char* src, size_t size) {
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// SDL answers -1 when the backend has no explicit list; its default device
// still opens, so that is an empty list, not a failure.
uint32_t list_devices(int is_capture, adev_device_info* out) {
  AlsaQuiet quiet;
  int n = SDL_GetNumAudioDevices(is_capture);
  uint32_t count = 0;
  for (int i = 0; i < n && count < (uint32_t)ADEV_MAX_DEVICES; i++) {
    const char* name = SDL_GetAudioDeviceName(i, is_capture);
    if (!name) continue;
    copy_text(out[count].id, name, sizeof out[count].id);
    copy_text(out[count].name, name, sizeof out[count].name);
    count++;
  }
  return count;
}

// Moves up to `frames` captured frames into the device's input block and
// pads the rest with silence.
void take_input(adev_device* d, uint32_t frames) {
  uint32_t read = d->capture_read.load(std::memory_order_relaxed);
  uint32_t ready = d->capture_write.load(std::memory_order_acquire) - read;
  uint32_t n = std::min(ready, frames);
  for (uint32_t i = 0; i < n; i++) {
    uint32_t f = d->capture_ring[(read + i) & (ADEV_CAPTURE_RING_FRAMES - 1)];
    d->input[2 * i] = (int16_t)(f & 0xFFFF);
    d->input[2 * i + 1] = (int16_t)(f >> 16);
  }
  memset(d->input + 2 * n, 0, (frames - n) * 2 * sizeof(int16_t));
  d->capture_read.store(read + n, std::memory_order_release);
}

void SDLCALL playback_callback(void* user, Uint8* stream, int len) {
  adev_device* d = (adev_device*)user;
  int16_t* out = (int16_t*)stream;
  uint32_t frames = (uint32_t)len / 4;
  if (d->config.type != ADEV_DUPLEX) {
    d->config.data_callback(d, out, nullptr, frames);
    return;
  }
  while (frames > 0) {
    uint32_t n = std::min(frames, ADEV_INPUT_CHUNK_FRAMES);
    take_input(d, n);
    d->config.data_callback(d, out, d->input, n);
    out += 2 * n;
    frames -= n;
  }
}

// A full ring drops the newest frames: the reader is behind and catches up.
void SDLCALL capture_callback(void* user, Uint8* stream, int len) {
  adev_device* d = (adev_device*)user;
  const int16_t* in = (const int16_t*)stream;
  uint32_t frames = (uint32_t)len / 4;
  uint32_t write = d->capture_write.load(std::memory_order_relaxed);
  uint32_t room = ADEV_CAPTURE_RING_FRAMES - (write - d->capture_read.load(std::memory_order_acquire));
  uint32_t n = std::min(room, frames);
  for (uint32_t i = 0; i < n; i++)
    d->capture_ring[(write + i) & (ADEV_CAPTURE_RING_FRAMES - 1)] =
        (uint16_t)in[2 * i] | (uint32_t)(uint16_t)in[2 * i + 1] << 16;
  d->capture_write.store(write + n, std::memory_order_release);
  if (n < frames) d->capture_dropped.fetch_add(frames - n, std::memory_order_relaxed);
}

// NOTE: no SDL_AUDIO_ALLOW_SAMPLES_CHANGE. SDL 2.26's dummy backend overruns
// its mixing buffer when it changes the period; without the flag SDL
// re-blocks its own period into calls of exactly the size asked for.
uint32_t open_side(const adev_device_info* id, int is_capture, const adev_device_config* c,
                   adev_device* d, uint32_t* period) {
  SDL_AudioSpec want{}, have{};
  want.freq = (int)c->sample_rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = (Uint16)std::clamp<uint32_t>(c->sample_rate * c->period_ms / 1000, 64, 16384);
  want.callback = is_capture ? capture_callback : playback_callback;
  want.userdata = d;
  AlsaQuiet quiet;
  SDL_AudioDeviceID h = SDL_OpenAudioDevice(id ? id->id : nullptr, is_capture, &want, &have, 0);
  if (h != 0 && period) *period = have.samples;
  return h;
}

}  // namespace

int adev_context_init(const char* const* backends, int count, adev_context* context) {
  memset(context, 0, sizeof *context);
  if (!backends) {
    backends = adev_default_backends;
    count = adev_default_backend_count;
  }
  if (!backend_start(backends, count)) return ADEV_ERROR_BACKEND;
  context->ready = true;
  const char* current = SDL_GetCurrentAudioDriver();
  copy_text(context->backend, current ? current : "", sizeof context->backend);
  context->playback_count = list_devices(0, context->playback);
  context->capture_count = list_devices(1, context->capture);
  return ADEV_SUCCESS;
}

int adev_context_get_devices(adev_context* context, const adev_device_info** playback,
                             uint32_t* playback_count, const adev_device_info** capture,
                             uint32_t* capture_count) {
  if (!context->ready || !SDL_WasInit(SDL_INIT_AUDIO)) return ADEV_ERROR_ENUMERATE;
  context->playback_count = list_devices(0, context->playback);
  context->capture_count = list_devices(1, context->capture);
  if (playback) *playback = context->playback;
  if (playback_count) *playback_count = context->playback_count;
  if (capture) *capture = context->capture;
  if (capture_count) *capture_count = context->capture_count;
  return ADEV_SUCCESS;
}

void adev_context_uninit(adev_context* context) {
  if (!context->ready) return;
  context->ready = false;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

adev_device_config adev_device_config_init(adev_device_type type) {
  adev_device_config c{};
  c.type = type;
  c.playback_format = ADEV_FORMAT_S16;
  c.playback_channels = 2;
  c.capture_format = ADEV_FORMAT_S16;
  c.capture_channels = 2;
  c.sample_rate = 44100;
  c.period_ms = 10;
  c.periods = 3;
  return c;
}

int adev_device_init(adev_context* context, const adev_device_config* config, adev_device* device) {
  device->playback_handle = device->capture_handle = 0;
  if (!context->ready) return ADEV_ERROR_BACKEND;
  const adev_device_config& c = *config;
  bool duplex = c.type == ADEV_DUPLEX;
  if (!c.data_callback || (c.type != ADEV_PLAYBACK && !duplex) || c.sample_rate == 0 ||
      c.playback_format != ADEV_FORMAT_S16 || c.playback_channels != 2 ||
      (duplex && (c.capture_format != ADEV_FORMAT_S16 || c.capture_channels != 2)))
    return ADEV_ERROR_ARGS;
  device->config = c;
  device->period_frames = 0;
  device->capture_write.store(0);
  device->capture_read.store(0);
  device->capture_dropped.store(0);
  device->playback_handle = open_side(c.playback_id, 0, &c, device, &device->period_frames);
  if (device->playback_handle == 0) return ADEV_ERROR_OPEN;
  if (duplex) {
    device->capture_handle = open_side(c.capture_id, 1, &c, device, nullptr);
    if (device->capture_handle == 0) {
      adev_device_uninit(device);
      return ADEV_ERROR_OPEN_CAPTURE;
    }
  }
  return ADEV_SUCCESS;
}

int adev_device_start(adev_device* device) {
  if (device->playback_handle == 0) return ADEV_ERROR_START;
  if (device->capture_handle) SDL_PauseAudioDevice(device->capture_handle, 0);
  SDL_PauseAudioDevice(device->playback_handle, 0);
  if (SDL_GetAudioDeviceStatus(device->playback_handle) != SDL_AUDIO_PLAYING) return ADEV_ERROR_START;
  return ADEV_SUCCESS;
}

void adev_device_uninit(adev_device* device) {
  if (device->playback_handle) SDL_CloseAudioDevice(device->playback_handle);
  if (device->capture_handle) SDL_CloseAudioDevice(device->capture_handle);
  device->playback_handle = device->capture_handle = 0;
}
