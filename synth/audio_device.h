// The audio-device layer: contexts, device lists and one running device over
// SDL2's audio subsystem, with a data callback on the device's own thread.
//
// A context picks the backend: the first of its list that SDL has and can
// start (on Linux pulseaudio, pipewire, alsa), else whatever SDL picks
// itself; SDL_AUDIODRIVER, when set, overrides the default list (a list the
// caller names, as the silent fallback does, is tried as given). SDL runs one
// backend per process, so every context shares the one the first context
// chose. A device plays 16-bit stereo; a duplex device opens the capture side
// beside playback and hands its frames to the callback through a lock-free
// ring, so the callback sees input and output of one call together.
//
// Functions return 0 on success and a negative ADEV_ERROR_* on failure.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int ADEV_SUCCESS = 0;
constexpr int ADEV_ERROR_BACKEND = -1;      // no backend could be started
constexpr int ADEV_ERROR_ENUMERATE = -2;    // the device lists cannot be read
constexpr int ADEV_ERROR_OPEN = -3;         // the playback side did not open
constexpr int ADEV_ERROR_ARGS = -4;         // a configuration the layer cannot do
constexpr int ADEV_ERROR_START = -5;
constexpr int ADEV_ERROR_OPEN_CAPTURE = -6; // the playback side opened, the capture side did not

constexpr int ADEV_NAME_MAX = 256;          // bytes of a device name, with its zero
constexpr int ADEV_MAX_DEVICES = 64;        // per direction; more are not listed

// Backends in the default order of a context.
extern const char* const adev_default_backends[];
extern const int adev_default_backend_count;

// One device of a list. The id is what a device configuration names.
struct adev_device_info {
  char id[ADEV_NAME_MAX];    // the backend's name for the device
  char name[ADEV_NAME_MAX];  // shown to people; the same text on SDL
};

struct adev_context {
  bool ready;                // between init and uninit
  char backend[32];          // the backend in use
  adev_device_info playback[ADEV_MAX_DEVICES];
  uint32_t playback_count;
  adev_device_info capture[ADEV_MAX_DEVICES];
  uint32_t capture_count;
};

// A capture-only device (ADEV_CAPTURE) is refused: capture always runs beside playback.
enum adev_device_type : uint8_t { ADEV_PLAYBACK = 1, ADEV_CAPTURE = 2, ADEV_DUPLEX = 3 };
enum adev_format : uint8_t { ADEV_FORMAT_S16 = 2 };

struct adev_device;

// Called on the device thread with `frames` interleaved frames to fill in
// `output` and, for a duplex device, as many captured frames in `input`
// (null for playback-only devices).
using adev_data_fn = void (*)(adev_device* device, int16_t* output, const int16_t* input,
                              uint32_t frames);

struct adev_device_config {
  adev_device_type type;
  const adev_device_info* playback_id;  // null: the system default
  const adev_device_info* capture_id;   // null: the system default
  adev_format playback_format;
  uint8_t playback_channels;
  adev_format capture_format;
  uint8_t capture_channels;
  uint32_t sample_rate;                 // Hz
  uint32_t period_ms;                   // asked for; the device may give another period
  uint32_t periods;                     // NOTE: SDL sizes its own buffering; not passed on
  adev_data_fn data_callback;
  void* user_data;
};

// Frames between the capture and the playback thread: a single-producer,
// single-consumer ring of interleaved stereo frames.
constexpr uint32_t ADEV_CAPTURE_RING_FRAMES = 8192;  // a power of two
constexpr uint32_t ADEV_INPUT_CHUNK_FRAMES = 1024;   // input handed to one data call at most

struct adev_device {
  adev_device_config config;
  uint32_t playback_handle;     // the SDL device ids, 0 when closed
  uint32_t capture_handle;
  uint32_t period_frames;       // the playback period the device really gives
  uint32_t capture_ring[ADEV_CAPTURE_RING_FRAMES];  // left in the low half, right in the high
  std::atomic<uint32_t> capture_write;  // frames written (capture thread)
  std::atomic<uint32_t> capture_read;   // frames read (playback thread)
  std::atomic<uint32_t> capture_dropped;  // frames lost to a full ring
  int16_t input[2 * ADEV_INPUT_CHUNK_FRAMES];  // the playback thread's view of the input
};

// Starts a context with the first backend of the list that works (null and
// 0: the default order). The context lists the devices as it starts.
int adev_context_init(const char* const* backends, int count, adev_context* context);
// Lists the devices again and hands out the lists (owned by the context).
int adev_context_get_devices(adev_context* context, const adev_device_info** playback,
                             uint32_t* playback_count, const adev_device_info** capture,
                             uint32_t* capture_count);
void adev_context_uninit(adev_context* context);

// A configuration of `type` with 16-bit stereo sides and no callback yet.
adev_device_config adev_device_config_init(adev_device_type type);
// Opens the device, stopped. The device record must stay where it is until
// uninit (the device thread points at it).
int adev_device_init(adev_context* context, const adev_device_config* config, adev_device* device);
// Starts the callbacks (capture first, so its ring fills from the start).
int adev_device_start(adev_device* device);
// Stops and closes both sides; no callback runs after it returns.
void adev_device_uninit(adev_device* device);
