// The desktop audio glue (see audio_glue.h).
//
// The ring, the input counter and the positions belong to the device thread
// while the device runs; start and stop happen on the calling thread while
// the device is closed, so nothing here takes a lock. The callback allocates
// nothing: one block's copy into the ring is 128 samples.
#include "audio_glue.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

const char* const AUDIO_FAIL_CONTEXT = "Failed to setup context for device list.\n";
const char* const AUDIO_FAIL_LIST = "Failed to get device list.\n";
const char* const AUDIO_FAIL_INVALID = "invalid device\n";
const char* const AUDIO_FAIL_OPEN = "Failed to open playback device.\n";
const char* const AUDIO_FAIL_START = "Failed to start playback device.\n";
const char* const AUDIO_FAIL_OPEN_CAPTURE = "Failed to open capture device.\n";
const char* const AUDIO_NO_DEVICE = "No sound device found: starting without sound.\n";

namespace {

constexpr uint16_t RING_MASK = AUDIO_RING_SAMPLES - 1;
constexpr int BLOCK_SAMPLES = 2 * UVO_BLOCK_FRAMES;

// The keep-alive thread's handshake. Allocated once and never freed, so a
// thread still sleeping at process exit never meets a destroyed mutex.
struct keep_alive {
  std::mutex lock;
  std::condition_variable wake;
  bool running = false;
  bool exited = true;
};

struct audio_glue {
  // Device-thread state
  int16_t ring[AUDIO_RING_SAMPLES];
  uint16_t write_pos;        // where the next rendered block goes
  uint16_t read_pos;         // the next sample played
  uint16_t in_count;         // samples of the input block filled
  int16_t spare_in[BLOCK_SAMPLES];  // input goes here while the engine is stopped
  std::atomic<const int16_t*> last_block;

  // Calling-thread state
  adev_context device_context;
  adev_device device;
  bool device_open;
  bool started_once;         // a failure after this one is a restart's: fall back
  adev_context list_context; // the private context of the device lists
  int listed_playback;       // playback devices the last start listed (-1: no backend came up)
  bool silent;               // started on the silent device: there is no other
  char silent_line[128];     // what the start says when silent
  std::atomic<bool> running;
  keep_alive* alive;
};

audio_glue AUDIO;

void keep_alive_loop(keep_alive* k) {
  std::unique_lock<std::mutex> hold(k->lock);
  while (k->running) k->wake.wait_for(hold, std::chrono::milliseconds(1000));
  k->exited = true;
  k->wake.notify_all();
}

void keep_alive_start() {
  if (!AUDIO.alive) AUDIO.alive = new keep_alive;
  keep_alive* k = AUDIO.alive;
  std::lock_guard<std::mutex> hold(k->lock);
  if (!k->exited) {  // still winding down from a stop that timed out
    k->running = true;
    return;
  }
  k->running = true;
  k->exited = false;
  std::thread(keep_alive_loop, k).detach();
}

void keep_alive_stop() {
  keep_alive* k = AUDIO.alive;
  if (!k) return;
  std::unique_lock<std::mutex> hold(k->lock);
  k->running = false;
  k->wake.notify_all();
  k->wake.wait_for(hold, std::chrono::milliseconds(2000), [k] { return k->exited; });
}

// The device context's index of a configured device, null for the default.
const adev_device_info* chosen(int8_t index, const adev_device_info* list) {
  return index < 0 ? nullptr : &list[index];
}

// Steps 1 to 6 of a start with the configuration `c`; null on success, else
// the failing step's line (with everything it opened closed again).
const char* open_device(const uvo_config& c, const char* const* backends = adev_default_backends,
                        int backend_count = adev_default_backend_count) {
  AUDIO.listed_playback = -1;
  if (adev_context_init(backends, backend_count, &AUDIO.device_context) != 0) return AUDIO_FAIL_CONTEXT;
  const adev_device_info *playback, *capture;
  uint32_t playback_count, capture_count;
  if (adev_context_get_devices(&AUDIO.device_context, &playback, &playback_count, &capture,
                               &capture_count) != 0) {
    adev_context_uninit(&AUDIO.device_context);
    return AUDIO_FAIL_LIST;
  }
  AUDIO.listed_playback = (int)playback_count;
  bool input = c.features & UVO_FEATURE_AUDIO_IN;
  if (c.playback_device >= (int)playback_count || (input && c.capture_device >= (int)capture_count)) {
    adev_context_uninit(&AUDIO.device_context);
    return AUDIO_FAIL_INVALID;
  }
  adev_device_config dc = adev_device_config_init(input ? ADEV_DUPLEX : ADEV_PLAYBACK);
  dc.playback_id = chosen(c.playback_device, playback);
  if (input) dc.capture_id = chosen(c.capture_device, capture);
  dc.data_callback = uvo_audio_data_callback;
  dc.sample_rate = UVO_SAMPLE_RATE;
  dc.period_ms = AUDIO_PERIOD_MS;
  dc.periods = AUDIO_PERIODS;
  int opened = adev_device_init(&AUDIO.device_context, &dc, &AUDIO.device);
  if (opened != 0) {
    adev_context_uninit(&AUDIO.device_context);
    return opened == ADEV_ERROR_OPEN_CAPTURE ? AUDIO_FAIL_OPEN_CAPTURE : AUDIO_FAIL_OPEN;
  }
  audio_ring_reset(AUDIO.device.period_frames);
  if (adev_device_start(&AUDIO.device) != 0) {
    adev_device_uninit(&AUDIO.device);
    adev_context_uninit(&AUDIO.device_context);
    return AUDIO_FAIL_START;
  }
  AUDIO.device_open = true;
  return nullptr;
}

void fail_line(const char* line) {
  fputs(line, stdout);
  fflush(stdout);
}

const uvo_audio_driver GLUE_DRIVER = {audio_thread_start, audio_thread_stop};

// No backend came up, or the default device did not open where the backend
// lists none or was named by SDL_AUDIODRIVER: there is nothing to play on (no
// card, no sound server, a driver that does not exist or cannot open).
bool no_sound_device(const uvo_config& c, const char* fail) {
  if (fail == AUDIO_FAIL_CONTEXT) return true;
  if (fail != AUDIO_FAIL_OPEN || c.playback_device >= 0) return false;
  const char* forced = getenv("SDL_AUDIODRIVER");
  return AUDIO.listed_playback == 0 || (forced && *forced);
}

// The one line of a silent start: a named driver is named, as it is the user's to fix.
void say_silent() {
  const char* forced = getenv("SDL_AUDIODRIVER");
  if (forced && *forced) {
    snprintf(AUDIO.silent_line, sizeof AUDIO.silent_line,
             "Sound driver %.60s did not open: starting without sound.\n", forced);
  } else {
    snprintf(AUDIO.silent_line, sizeof AUDIO.silent_line, "%s", AUDIO_NO_DEVICE);
  }
}

// Runs the engine on SDL's silent device, at the real rate, so everything
// that counts on the audio clock keeps its time.
const char* const SILENT[] = {"dummy"};

const char* open_silent(const uvo_config& c) {
  if (AUDIO.list_context.ready) adev_context_uninit(&AUDIO.list_context);  // it holds the old backend
  return open_device(c, SILENT, 1);
}

// A start with the backends in use: the silent one once the session runs on it.
const char* open_again(const uvo_config& c) {
  return AUDIO.silent ? open_device(c, SILENT, 1) : open_device(c);
}

}  // namespace

// ---------------------------------------------------------------------------

void audio_device_start() {
  uvo_config* c = uvo_config_in_force();
  const char* fail = open_again(*c);
  if (!fail) {
    AUDIO.started_once = true;
    return;
  }
  if (!AUDIO.started_once) {
    if (no_sound_device(*c, fail) && !open_silent(*c)) {
      AUDIO.started_once = AUDIO.silent = true;  // the caller says so (audio_device_silent_line)
      say_silent();
      return;
    }
    fail_line(fail);
    exit(1);
  }
  // A running session keeps its unsaved work: the default devices, then
  // without audio input, or no audio at all.
  if (c->playback_device >= 0 || c->capture_device >= 0) {
    c->playback_device = c->capture_device = -1;
    if (!open_again(*c)) return;
  }
  if (c->features & UVO_FEATURE_AUDIO_IN) {
    uvo_lock();
    c->features &= (uint8_t)~UVO_FEATURE_AUDIO_IN;
    uvo_unlock();
    if (!open_again(*c)) {
      fail_line(fail);
      return;
    }
  }
  fail_line(fail);
}

void audio_device_stop() {
  if (!AUDIO.device_open) return;
  AUDIO.device_open = false;
  adev_device_uninit(&AUDIO.device);
  adev_context_uninit(&AUDIO.device_context);
}

void audio_thread_start() {
  if (AUDIO.running) return;
  audio_device_start();
  AUDIO.running = true;
  keep_alive_start();
}

void audio_thread_stop() {
  if (!AUDIO.running) return;
  AUDIO.running = false;
  keep_alive_stop();
  audio_device_stop();
}

void audio_device_restart() {
  if (!AUDIO.running) return;
  audio_device_stop();
  audio_device_start();
}

bool audio_is_running() { return AUDIO.running; }

bool audio_device_is_open() { return AUDIO.device_open; }

bool audio_device_silent() { return AUDIO.silent; }

const char* audio_device_silent_line() { return AUDIO.silent ? AUDIO.silent_line : nullptr; }

bool audio_input_running() { return AUDIO.device_open && AUDIO.device.capture_handle != 0; }

const uvo_audio_driver* audio_glue_driver() { return &GLUE_DRIVER; }

// ---------------------------------------------------------------------------

namespace {

bool list_ready() {
  if (AUDIO.list_context.ready) return true;
  return adev_context_init(nullptr, 0, &AUDIO.list_context) == 0;
}

}  // namespace

uint32_t audio_device_count(bool capture) {
  uint32_t playback_count, capture_count;
  if (!list_ready() ||
      adev_context_get_devices(&AUDIO.list_context, nullptr, &playback_count, nullptr,
                               &capture_count) != 0)
    return 0;
  return capture ? capture_count : playback_count;
}

uint32_t audio_device_name(bool capture, uint32_t index, char* buffer, uint32_t size) {
  if (size == 0) return 0;
  buffer[0] = 0;
  const adev_device_info *playback, *captures;
  uint32_t playback_count, capture_count;
  if (!list_ready() || adev_context_get_devices(&AUDIO.list_context, &playback, &playback_count,
                                                &captures, &capture_count) != 0)
    return 0;
  if (index >= (capture ? capture_count : playback_count)) return 0;
  const char* name = (capture ? captures : playback)[index].name;
  uint32_t n = (uint32_t)strnlen(name, size - 1);
  memcpy(buffer, name, n);
  buffer[n] = 0;
  return n;
}

// ---------------------------------------------------------------------------

uint16_t audio_ring_distance(uint32_t period_frames) {
  uint32_t d = ((period_frames + 63) / 64 + 2) * BLOCK_SAMPLES;
  return d > 2047 ? 384 : (uint16_t)d;
}

uint16_t audio_ring_reset(uint32_t period_frames) {
  uint16_t d = audio_ring_distance(period_frames);
  memset(AUDIO.ring, 0, sizeof AUDIO.ring);
  AUDIO.read_pos = 0;
  AUDIO.write_pos = d;
  AUDIO.in_count = 0;
  return d;
}

uint32_t audio_period_frames() { return AUDIO.device_open ? AUDIO.device.period_frames : 0; }

const int16_t* audio_last_block() { return AUDIO.last_block.load(std::memory_order_acquire); }

void uvo_audio_data_callback(adev_device*, int16_t* output, const int16_t* input, uint32_t frames) {
  audio_glue& a = AUDIO;
  int16_t* in_block = uvo_audio_in_block();
  if (!in_block) in_block = a.spare_in;
  for (uint32_t i = 0; i < frames; i++) {
    in_block[a.in_count] = input ? input[2 * i] : 0;
    in_block[a.in_count + 1] = input ? input[2 * i + 1] : 0;
    a.in_count += 2;
    if (a.in_count == BLOCK_SAMPLES) {
      const int16_t* block = uvo_render_block_timed();
      a.in_count = 0;
      a.last_block.store(block, std::memory_order_release);
      for (int k = 0; k < BLOCK_SAMPLES; k++) a.ring[(a.write_pos + k) & RING_MASK] = block[k];
      a.write_pos = (a.write_pos + BLOCK_SAMPLES) & RING_MASK;
    }
    output[2 * i] = a.ring[a.read_pos];
    output[2 * i + 1] = a.ring[(a.read_pos + 1) & RING_MASK];
    a.read_pos = (a.read_pos + 2) & RING_MASK;
  }
}
