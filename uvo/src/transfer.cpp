// Transfers: payload messages into a file ("zT") or into an uploaded sample
// (the digit form of "z"), the capture of the output into a sample ("zS",
// stopped by "zO"), and "zD", which streams a file or the synth set-up back
// as system-exclusive frames of base64 text.
//
// The state is touched by the sending thread (commands, payloads) and the
// audio thread (the capture copy): every access holds the engine lock, and a
// sample that goes away ends the transfer into it first.
#include <string>

#include "pcm.h"
#include "sequencer.h"
#include "synths.h"

namespace {

// The one transfer in progress. In audio and capture modes length counts what arrived, not what
// was stored, so it can end up past capacity.
struct transfer_state {
  uint8_t mode;              // UVO_TRANSFER_TYPE_*
  uint8_t* buffer;           // modes 1 and 3
  uint32_t capacity;         // bytes expected
  uint32_t length;           // bytes received or captured
  uint32_t handle_or_source; // mode 2: the file; mode 3: SAMPLE_FROM_*
  // The file's name, kept for transfer_done_hook; at most 126 characters and the NUL.
  char name[127];
};
enum : uint8_t {
  UVO_TRANSFER_TYPE_NONE = 0, UVO_TRANSFER_TYPE_AUDIO = 1, UVO_TRANSFER_TYPE_FILE = 2,
  UVO_TRANSFER_TYPE_SAMPLE = 3,
};
// Capture sources; any value but the audio input reads the output.
[[maybe_unused]] constexpr uint32_t SAMPLE_FROM_OUTPUT = 1;
constexpr uint32_t SAMPLE_FROM_AUDIO_IN = 2;

transfer_state T{};

void restart_sequencer() { sequencer_start_at(engine_clock_us()); }

// Clears the record and nothing else: the buffer stays with its sample, and transfer_payload
// closes a finished file before it calls this, while the handle is still known.
void end_transfer() {
  T.mode = UVO_TRANSFER_TYPE_NONE;
  T.buffer = nullptr;
  T.capacity = T.length = T.handle_or_source = 0;
  T.name[0] = '\0';
  uvo_engine.transfer_mode = 0;
}

// The bytes of one decoded piece of payload.
void take_bytes(const uint8_t* bytes, uint32_t count) {
  const uvo_config& c = uvo_engine.config;
  if (T.mode == UVO_TRANSFER_TYPE_FILE) {
    // Counts what the hook reports as written, so a short write leaves the transfer waiting for
    // more.
    if (c.file_write_hook && T.handle_or_source) T.length += c.file_write_hook(T.handle_or_source, bytes, count);
  } else if (T.mode == UVO_TRANSFER_TYPE_AUDIO) {
    // Bytes past the end are dropped but still counted, which lets the transfer finish. With
    // capacity 200 and 192 received, another 192 store 8 and bring length to 384.
    if (T.length < T.capacity) {
      uint32_t room = T.capacity - T.length;
      memcpy(T.buffer + T.length, bytes, count < room ? count : room);
    }
    T.length += count;
  }
}

// --- "zD" ---------------------------------------------------------------

struct streamer {
  // A full buffer of 768 bytes becomes 1024 base64 characters, which with 5 header bytes and the
  // closing 0xF7 fill frame exactly.
  uint8_t raw[768];
  uint32_t fill;
  char enc[1028];
  uint8_t frame[1030];
  uint32_t chunks;
  uint32_t total;
};

// Sends raw as one frame and empties it. The type tells the receiver where it stands: 'C' means
// more follow, 'E' is the last of several, '0' is the only one. Base64 keeps the payload below
// 0x80, as system-exclusive data must be.
void send_chunk(streamer& s, char type) {
  size_t n = base64_encode(s.raw, s.fill, s.enc);
  s.frame[0] = 0xF0;
  s.frame[1] = 0x00;
  s.frame[2] = 0x03;
  s.frame[3] = 0x45;
  s.frame[4] = (uint8_t)type;
  memcpy(s.frame + 5, s.enc, n);
  s.frame[5 + n] = 0xF7;
  if (uvo_engine.config.midi_out_hook) uvo_engine.config.midi_out_hook(s.frame, (uint16_t)(n + 6));
  s.chunks++;
  s.total += s.fill;
  s.fill = 0;
}

void append(streamer& s, const uint8_t* data, size_t len) {
  while (len) {
    // A full buffer is sent only once more data comes, so the last piece is still here for finish
    // to mark. 768 bytes give a single '0' frame, 769 give a 'C' frame and an 'E' frame with one
    // byte.
    if (s.fill == sizeof s.raw) send_chunk(s, 'C');
    size_t n = sizeof s.raw - s.fill < len ? sizeof s.raw - s.fill : len;
    memcpy(s.raw + s.fill, data, n);
    s.fill += (uint32_t)n;
    data += n;
    len -= n;
  }
}

void append_text(streamer& s, const std::string& text) {
  size_t n = text.size() < 1099 ? text.size() : 1099;  // 1100 bytes with the NUL
  append(s, (const uint8_t*)text.data(), n);
  append(s, (const uint8_t*)"\n", 1);
}

// Sends a frame even when nothing was appended, so an empty file still gets its closing '0'.
void finish(streamer& s) { send_chunk(s, s.chunks ? 'E' : '0'); }

void stream_setup(streamer& s) {
  std::string text;
  for (int n = 0; n < (int)instruments_count(); n++) {
    const synth_record* r = instrument_record(n);
    if (!r || r->num_voices == 0) continue;
    append_text(s, "i" + std::to_string(n) + "ic255Z");
    // Each call takes a step's index and returns the next one; 0 ends the loop. Effects are left
    // out here, as the bus loop below sends them.
    for (int i = 0; (i = uvo_get_synth_commands(n, text, false, i)) != 0;)
      if (!text.empty()) append_text(s, "i" + std::to_string(n) + text);
  }
  // The call returns bus + 1, which moves b on by itself.
  for (int b = 0; (b = uvo_get_bus_commands(text, (uint16_t)b)) != 0;)
    if (!text.empty()) append_text(s, text);
}

// Takes over the open handle h and closes it on both ways out, so the caller must not close it
// again.
void stream_file(streamer& s, const char* path, uint32_t h) {
  const uvo_config& c = uvo_engine.config;
  uint8_t* buf = (uint8_t*)uvo_malloc(768, c.alloc_class[1]);
  if (!buf) {
    uvo_printf("zD: malloc read_buf(%d) FAILED\n", 768);
    c.file_close_hook(h);
    return;
  }
  (void)path;
  for (;;) {
    uint32_t got = c.file_read_hook(h, buf, 768);
    if (got == 0) break;
    // A count above the buffer's size is cut to it, so append never reads beyond buf.
    append(s, buf, got > 768 ? 768 : got);
  }
  finish(s);
  uvo_free(buf);
  c.file_close_hook(h);
}

}  // namespace

// Makes the preset's sample first, then lets payload messages fill it. A frame count of 0 or less
// removes the preset instead, and a rate of 0 or less becomes 22050.
void transfer_upload_start(int preset, int32_t frames, int32_t rate, float note, int32_t loop_start,
                           int32_t loop_end) {
  engine_lock_guard hold;
  if (frames <= 0) {
    pcm_remove(preset);
    return;
  }
  int16_t* data = pcm_load_memory(preset, (uint32_t)frames, rate > 0 ? (uint32_t)rate : 22050, 1, note,
                                  loop_start > 0 ? (uint32_t)loop_start : 0, loop_end > 0 ? (uint32_t)loop_end : 0);
  if (!data) return;
  end_transfer();
  T.mode = UVO_TRANSFER_TYPE_AUDIO;
  T.buffer = (uint8_t*)data;
  // Mono 16-bit, 2 bytes a frame: 1000 frames expect 2000 bytes.
  T.capacity = (uint32_t)frames * 2;
}

void transfer_capture_start(int preset, int32_t source, int32_t frames, float note, int32_t loop_start,
                            int32_t loop_end) {
  engine_lock_guard hold;
  if (frames <= 0 || (uint32_t)frames > PCM_MAX_FRAMES) {
    uvo_printf("Sample capture of %d frames refused: it takes 1..%u frames\n", (int)frames,
               (unsigned)PCM_MAX_FRAMES);
    return;
  }
  int16_t* data = pcm_load_memory(preset, (uint32_t)frames, 44100, 2, note,
                                  loop_start > 0 ? (uint32_t)loop_start : 0, loop_end > 0 ? (uint32_t)loop_end : 0);
  if (!data) return;
  end_transfer();
  T.mode = UVO_TRANSFER_TYPE_SAMPLE;
  T.buffer = (uint8_t*)data;
  // Stereo 16-bit, 4 bytes a frame.
  T.capacity = (uint32_t)frames * 4;
  T.handle_or_source = (uint32_t)source;
  // Only a capture shows its mode to the engine; uploads and file transfers leave this at 0.
  uvo_engine.transfer_mode = T.mode;
}

bool transfer_file_start(const char* name, int64_t length) {
  engine_lock_guard hold;
  const uvo_config& c = uvo_engine.config;
  if (!c.file_open_hook || !c.file_write_hook || !c.file_close_hook) {
    uvo_printf("file transfer hooks not enabled on platform\n");
    return false;
  }
  uint32_t h = c.file_open_hook(name, "wb");
  if (!h) {
    uvo_printf("could not open file for transfer: %s\n", name);
    return false;
  }
  // The old transfer is given up only after the new file is open, so a failed open leaves it
  // running.
  end_transfer();
  T.mode = UVO_TRANSFER_TYPE_FILE;
  // A length of 0 or less gives capacity 0, and the next payload then completes the transfer
  // whatever it carries.
  T.capacity = length > 0 ? (length > UINT32_MAX ? UINT32_MAX : (uint32_t)length) : 0;
  T.handle_or_source = h;
  snprintf(T.name, sizeof T.name, "%.126s", name);
  return true;
}

void transfer_stop() {
  engine_lock_guard hold;
  end_transfer();
}

// Returns false when no upload or file transfer is waiting, so the text was not consumed as
// payload.
bool transfer_payload(const char* text) {
  engine_lock_guard hold;
  if (T.mode != UVO_TRANSFER_TYPE_AUDIO && T.mode != UVO_TRANSFER_TYPE_FILE) return false;
  size_t len = strnlen(text, 0xFFFF);
  // Whole groups of 4 characters decode alone, so pieces of 256 characters
  // (192 bytes) go straight to the destination.
  size_t end = 0;
  while (end < len && (isalnum((unsigned char)text[end]) || text[end] == '+' || text[end] == '/')) end++;
  uint8_t piece[192];
  // The scan above stops at the first character outside the alphabet, '=' included, so only the
  // last piece can end in a group shorter than 4.
  for (size_t at = 0; at < end; at += 256) {
    size_t n = end - at < 256 ? end - at : 256;
    size_t got = base64_decode(text + at, n, piece, sizeof piece);
    take_bytes(piece, (uint32_t)got);
  }
  if (T.length >= T.capacity) {
    if (T.mode == UVO_TRANSFER_TYPE_FILE) {
      const uvo_config& c = uvo_engine.config;
      // Closed before the done hook runs, so the hook finds a finished file; the record is cleared
      // after it because the hook is given T.name.
      c.file_close_hook(T.handle_or_source);
      restart_sequencer();
      if (c.transfer_done_hook) c.transfer_done_hook(T.name);
    }
    end_transfer();
  }
  return true;
}

// Takes no lock itself, nor does transfer_forget_buffer: the caller must hold it.
void transfer_capture_block(const int16_t* out, const int16_t* in) {
  if (T.mode != UVO_TRANSFER_TYPE_SAMPLE) return;
  const int16_t* src = T.handle_or_source == SAMPLE_FROM_AUDIO_IN ? in : out;
  if (T.length < T.capacity && src) {
    int64_t room = (int64_t)T.capacity - T.length;
    // A block is 64 stereo frames, 256 bytes. A capture of 100 frames (400 bytes) copies 256, then
    // 144, and ends with length at 512.
    memcpy(T.buffer + T.length, src, (size_t)(room < 256 ? room : 256));
  }
  // Advances without a source too, so the capture still ends on time.
  T.length += 256;
  if (T.length >= T.capacity) end_transfer();
}

void transfer_forget_buffer(const void* buffer) {
  // The null test matters: a file transfer has a null buffer, which a null argument would match.
  if (buffer && T.buffer == buffer) end_transfer();
}

void transfer_stream(const char* path) {
  const uvo_config& c = uvo_engine.config;
  if (!c.sysex_stream) return;
  // The sequencer stands still while frames go out; every path from here on restarts it.
  sequencer_stop();
  streamer* s = (streamer*)uvo_malloc(sizeof(streamer), c.alloc_class[1]);
  if (path && path[0]) {
    if (!c.file_open_hook || !c.file_read_hook || !c.file_close_hook) {
      uvo_printf("zD: file I/O hooks unavailable\n");
    } else if (uint32_t h = c.file_open_hook(path, "r"); !h) {
      uvo_printf("zD: could not open '%s'\n", path);
    } else if (!s) {
      uvo_printf("zD: stream init malloc failed (raw=%p enc=%p frame=%p)\n", nullptr, nullptr, nullptr);
      // stream_file, which would have closed the handle, does not run here.
      c.file_close_hook(h);
    } else {
      // append and finish rely on fill and chunks starting at 0.
      memset(s, 0, sizeof *s);
      stream_file(*s, path, h);
    }
  } else if (!s) {
    uvo_printf("zD: stream init malloc failed (raw=%p enc=%p frame=%p)\n", nullptr, nullptr, nullptr);
  } else {
    memset(s, 0, sizeof *s);
    stream_setup(*s);
    finish(*s);
  }
  uvo_free(s);
  restart_sequencer();
}
