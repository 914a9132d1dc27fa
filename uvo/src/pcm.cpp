// PCM samples: the preset lookup over the user list, the blob and the ROM;
// user samples; the PCM note-on, note-off and renderer with loops, legato
// jumps and time-stretching.
//
// User samples are created and removed under the engine lock, and removal
// stops every PCM oscillator and transfer that uses the sample, so the audio
// thread (which holds the lock for a whole block) never reads freed memory.
// Every read is bounded by the sample's length.
#include "deltas.h"
#include "osc_render.h"
#include "pcm.h"

#include "dsp.h"

#include <cstdlib>

// Finds sampled audio by preset number and mixes it into 64-sample blocks at 44100 Hz.
// pcm_preset_info is the lookup behind both note start and rendering, so a user sample hides a
// table preset of the same number. pcm_note_on sets the position, loop and stretch state that
// pcm_render then advances block by block, through either a plain reader or a two-grain stretcher.
// Loaders put nodes on one shared list, and removal unlinks a node, silences its players and only
// then frees it. pcm_init must run first, since it fills the window table and empties that list.
int16_t pcm_hann[1024];

namespace {

// List node that owns one user sample. A memory sample shares this allocation with its frames,
// while a streamed one has a separate read buffer that must be freed on its own.
struct pcm_node {
  pcm_node* next;
  uint16_t preset;
  uint32_t stream_filled;   // streamed: frames in the read buffer
  pcm_sample d;
  // memory samples: the data follows
};

pcm_node* user_samples = nullptr;
const int16_t* blob_data = nullptr;

constexpr uint32_t TABLE_RATE = 22050;
constexpr float TABLE_LOG_RATE = 5.6474263f;  // log2(22050 / 440)

// Linear search, newest first. Both loaders remove the old holder of a preset before adding a
// node.
pcm_node* find_user(int preset) {
  for (pcm_node* n = user_samples; n; n = n->next)
    if (n->preset == preset) return n;
  return nullptr;
}

// Builds a temporary descriptor over table data. The const_cast only fits the shared struct: these
// samples belong to the tables, so nothing may write or free them through it.
void fill_from_table(pcm_sample* c, const pcm_table_entry& e, const int16_t* data, uint8_t type) {
  memset(c, 0, sizeof *c);
  c->type = type;
  c->channels = 1;
  c->samples = const_cast<int16_t*>(data + e.offset);
  c->length = e.length;
  c->loop_start = e.loop_start;
  c->loop_end = e.loop_end;
  c->base_note = e.base_note;
  c->rate = TABLE_RATE;
  c->log_rate = TABLE_LOG_RATE;
}

// A range test, so it depends on the numeric order of the mode constants.
bool is_looping_mode(uint16_t mode) { return mode >= PCM_LOOP && mode <= PCM_LOOP_FOREVER; }

// Frame i of the sample as this wave hears it.
inline int32_t frame_at(const pcm_sample* d, const int16_t* s, uint32_t i, uint16_t wave) {
  // Mono samples ignore the wave's channel choice; stereo frames are interleaved left then right.
  if (d->channels != 2) return s[i];
  int32_t l = s[2 * i], r = s[2 * i + 1];
  return wave == PCM_LEFT ? l : wave == PCM_RIGHT ? r : (l + r) / 2;
}

// Linear interpolation whose result is the sample value times 256. The shifts before the multiply
// keep the product within 32 bits. With s0 = 100, s1 = 500 and f16 = 32768 the sum is (100 * 8192
// >> 4) + 25600 = 76800, which is 300 * 256.
inline int32_t interpolate(const pcm_sample* d, const int16_t* s, uint32_t length, uint32_t i,
                           uint32_t f16, uint16_t wave) {
  int32_t s0 = frame_at(d, s, i, wave);
  // The last frame has no neighbour, so it is held instead of reading past the end.
  int32_t s1 = i + 1 < length ? frame_at(d, s, i + 1, wave) : s0;
  return ((((s1 - s0) >> 2) * (int32_t)(f16 >> 2)) >> 4) + s0 * 256;
}

// Legato: from `start`, up to 512 frames, the quietest frame seen before a
// frame at most 16 in size or a change of sign; -1 when nothing was looked at.
int64_t crossing_point(const pcm_sample* d, uint32_t start, uint16_t wave) {
  // A streamed sample only has a window of its frames in memory, so it cannot be searched by
  // absolute frame number.
  if (d->type == UVO_PCM_TYPE_FILE || !d->samples || start >= d->length) return -1;
  uint32_t end = start + 512 < d->length ? start + 512 : d->length;
  int64_t best = start;
  int32_t best_abs = INT32_MAX, prev = 0;
  for (uint32_t i = start; i < end; i++) {
    int32_t v = frame_at(d, d->samples, i, wave);
    int32_t a = v < 0 ? -v : v;
    if (a < best_abs) {
      best_abs = a;
      best = i;
    }
    // The test comes after the best frame is updated, so the frame that ends the search can win:
    // for 300, 120, -40 the answer is the frame holding -40. On the first frame prev is not yet
    // valid, hence i > start.
    if (a <= 16 || (i > start && ((v < 0) != (prev < 0)))) break;
    prev = v;
  }
  return best;
}

// Length of one tick at 48 ticks per beat: tempo 120 gives 60000000 / 5760, cut to 10416
// microseconds. A tempo that is not positive gives 0, which render_stretched treats as no tempo to
// follow.
uint32_t tick_period_us() {
  float t = uvo_engine.tempo;
  return t > 0 ? (uint32_t)(60000000.0 / (48.0 * t)) : 0;
}

// The handle is cleared even without a close hook, and pcm_render turns a streamed oscillator off
// when it sees 0.
void close_file(pcm_sample* d) {
  if (d->file_handle && uvo_engine.config.file_close_hook) uvo_engine.config.file_close_hook(d->file_handle);
  d->file_handle = 0;
}

// Stops every PCM oscillator playing the preset.
void stop_players(int preset) {
  engine_state& g = uvo_engine;
  if (!g.oscs) return;
  for (uint32_t i = 0; i < g.config.max_oscs; i++) {
    // Wavetable oscillators read the same sample memory, so they have to stop as well.
    osc_state* o = g.oscs[i];
    if (o && o->preset == preset && (is_pcm_wave(o->wave) || o->wave == WAVETABLE)) o->status = SYNTH_OFF;
  }
}

// The caller must already have unlinked the node. Players and transfers are detached before any
// memory goes, because both may still hold pointers into it.
void free_node(pcm_node* n) {
  stop_players(n->preset);
  transfer_forget_buffer(n->d.samples);
  if (n->d.type == UVO_PCM_TYPE_FILE) {
    close_file(&n->d);
    // Only the stream buffer is a separate allocation; a memory sample's frames go with the node
    // below.
    uvo_free(n->d.samples);
  }
  uvo_free(n);
}

// The playback rate in Hz for this block.
float play_rate(const osc_state* o, const osc_mod_state* m, const pcm_sample* d) {
  float lf = m->logfreq;
  bool noted = !std::isnan(o->midi_note);
  // With a note set, pitch counts relative to the note the sample was recorded at, so playing
  // base_note gives the native rate.
  if (noted) lf -= midi_note_to_logfreq(d->base_note);
  // Unpitched playback returns the exact stored rate and avoids a rounding trip through the
  // logarithm.
  if (lf == 0 && !noted) return (float)d->rate;
  return logfreq_to_freq(d->log_rate + lf);
}

// Converts a rate to source frames per output sample in 16.16 fixed point: 22050 Hz gives 32768,
// half a frame. The negated test also turns NaN into 0.
uint64_t step_of(float rate) {
  double s = (double)rate / 44100.0 * 65536.0;
  if (!(s > 0)) return 0;
  return s > (double)(256u << 16) ? (256u << 16) : (uint64_t)s;  // at most 256 frames a sample
}

// Refills a streamed sample's buffer, keeping the frames from `first` on; the
// fraction carries across blocks. Returns the frames now in the buffer.
uint32_t stream_refill(pcm_node* n, uint32_t first, uint32_t wanted) {
  pcm_sample* d = &n->d;
  uint32_t keep = first < n->stream_filled ? n->stream_filled - first : 0;
  // Source and destination can overlap, so this must be memmove.
  if (keep && first) memmove(d->samples, d->samples + first * d->channels, keep * d->channels * 2);
  n->stream_filled = keep;
  if (wanted > PCM_STREAM_FRAMES) wanted = PCM_STREAM_FRAMES;
  // At least one whole 16-bit frame must remain in the file; a read that yields nothing ends the
  // loop, which would otherwise spin.
  while (n->stream_filled < wanted && d->file_handle && d->remaining >= 2u * d->channels) {
    uint32_t got = wav_read_frames(d->file_handle, d->channels, &d->remaining,
                                   d->samples + n->stream_filled * d->channels, wanted - n->stream_filled);
    if (got == 0) break;
    n->stream_filled += got;
  }
  return n->stream_filled;
}

// Plays at the sample's own speed and pitch, adding to the block and returning the peak of what it
// added. With a stream, positions are relative to the start of the read buffer, not to the file.
int32_t render_plain(int32_t* block, osc_state* o, osc_mod_state* m, const pcm_sample* d,
                     pcm_node* stream) {
  const float rate = play_rate(o, m, d);
  const uint64_t step = step_of(rate);
  // phase_acc holds 24 bits of frame and 8 of fraction, widened here to 16.16: 0x180, frame 1.5,
  // becomes 0x18000.
  int64_t pos = ((int64_t)(o->phase_acc >> 8) << 16) | ((int64_t)(o->phase_acc & 0xFF) << 8);
  uint32_t length = d->length;
  const int16_t* s = d->samples;
  bool last_block = false;
  if (stream) {
    uint32_t first = (uint32_t)(pos >> 16);
    // Frames crossed in 64 output samples, plus two so that the last one still has its
    // interpolation neighbour. At half speed from a whole frame that is 32 + 2 = 34.
    uint32_t wanted = (uint32_t)((((pos & 0xFFFF) + 64 * step) >> 16) + 2);
    length = stream_refill(stream, first, wanted);
    // The refill moved the current frame to the front of the buffer, so only the fraction is left.
    pos &= 0xFFFF;
    last_block = length < wanted;
  }
  if (!s || length == 0) {
    o->status = SYNTH_OFF;
    return 0;
  }
  const int64_t amp = (int64_t)render_amp(m->amp) >> 10;
  int32_t peak = 0;
  // Delays the start of a note inside its first block; clearing it makes later blocks begin at
  // sample 0.
  int k = m->start_offset & 63;
  m->start_offset = 0;
  for (; k < UVO_BLOCK_FRAMES; k++) {
    int64_t i = pos >> 16;
    uint16_t mode = m->state;
    // Legato jump: loop_end holds the quiet exit frame and loop_start the new note's first frame.
    // Exit 1000 and entry 200 move position 1000.5 to 200.5. The difference is signed because the
    // entry may lie after the exit. Then the real mode and loop points come back, so the jump
    // happens once.
    if (!stream && mode == PCM_LOOP_ONCE_INTERNAL && i >= (int64_t)m->loop_end) {
      pos -= ((int64_t)m->loop_end - (int64_t)m->loop_start) << 16;
      m->state = m->saved_mode;
      m->loop_start = d->loop_start;
      m->loop_end = d->loop_end;
    } else if (!stream && is_looping_mode(mode) && m->loop_start < m->loop_end && m->loop_end <= length &&
               i >= (int64_t)m->loop_end) {
      // Subtracting the loop length, rather than setting the start, keeps the overshoot and
      // fraction, so the pitch stays steady across the seam.
      pos -= (int64_t)(m->loop_end - m->loop_start) << 16;
    }
    // Read again because either branch above may have moved the position.
    i = pos >> 16;
    if (i < 0 || i >= (int64_t)length) {
      o->status = SYNTH_OFF;
      break;
    }
    int32_t v = interpolate(d, s, length, (uint32_t)i, (uint32_t)(pos & 0xFFFF), o->wave);
    int32_t out = (int32_t)((((int64_t)(v >> 9)) * amp) >> 4);
    block[k] += out;
    int32_t a = out < 0 ? -out : out;
    if (a > peak) peak = a;
    pos += (int64_t)step;
  }
  if (pos < 0) pos = 0;
  uint64_t frame = (uint64_t)pos >> 16;
  // The frame must fit in the upper 24 bits of phase_acc; the lowest 8 fraction bits are dropped
  // each block.
  if (frame >= PCM_MAX_FRAMES) frame = PCM_MAX_FRAMES - 1;
  o->phase_acc = (uint32_t)(frame << 8) | (uint32_t)((pos & 0xFFFF) >> 8);
  if (stream) {
    // The next block keeps the frames from here on.
    stream->stream_filled = length;
    // A short refill means no more data is expected, so the oscillator stops once the position has
    // passed what is buffered.
    if (last_block && o->status == SYNTH_AUDIBLE && frame >= length) o->status = SYNTH_OFF;
    if (last_block && length < 2) o->status = SYNTH_OFF;
  }
  return peak;
}

int32_t stretched_frame(const pcm_sample* d, uint32_t k, uint16_t wave) {
  return frame_at(d, d->samples, k, wave);
}

// Overlaps two windowed grains of 1024 output samples, starting one every 512. source_pos moves by
// st.step per hop and sets the duration, while each grain reads at read_step and sets the pitch,
// so the two are independent.
int32_t render_stretched(int32_t* block, osc_state* o, osc_mod_state* m, const pcm_sample* d) {
  pcm_stretch_state& st = o->render.pcm;
  uint32_t period = tick_period_us();
  // Follows tempo changes during a note: if the period halves, the step doubles. A stored period
  // of 0 marks a note whose length is not tied to tempo.
  if (st.tick_period && period && period != st.tick_period) {
    st.step = st.step * st.tick_period / period;
    st.tick_period = period;
  }
  const uint32_t length = d->length;
  // Search radius in frames: 0xFFFF selects the default of 64, 0 turns the search off, and larger
  // values are capped at 512 to bound the work per hop.
  const uint32_t W = o->fit_search == 0xFFFF ? 64 : (o->fit_search > 512 ? 512 : o->fit_search);
  const uint32_t E = (m->loop_start < m->loop_end && m->loop_end <= length) ? m->loop_end : length;
  const bool looping = is_looping_mode(m->state);
  const uint64_t read_step = step_of(play_rate(o, m, d));
  const int64_t amp = (int64_t)render_amp(m->amp) >> 10;
  int32_t peak = 0;
  int k = m->start_offset & 63;
  m->start_offset = 0;
  for (; k < UVO_BLOCK_FRAMES; k++) {
    if (st.hop == 0) {
      st.hop = 512;
      if (!st.done) {
        uint64_t p = st.source_pos >> 16;
        bool start = true;
        if (looping) {
          // source_pos itself is not wrapped, only the frame taken from it: with a loop from 1000
          // to 3000, frame 3500 becomes 1500. When the loop start is not below E the whole sample
          // loops instead.
          uint64_t lo = m->loop_start, hi = E;
          if (lo >= E) lo = 0, hi = length;
          if (p >= hi && hi > lo) p = lo + (p - hi) % (hi - lo);
        } else if (p >= length) {
          // No new grains from here on; those still running fade out under their windows, and then
          // the oscillator stops.
          st.done = 1;
          start = false;
        }
        if (start && p < length) {
          // Takes an idle slot first; with both busy it replaces the grain further through its
          // window.
          int slot = !st.grain[0].active ? 0 : !st.grain[1].active ? 1
                     : (st.grain[0].window > st.grain[1].window ? 0 : 1);
          const pcm_grain& other = st.grain[1 - slot];
          int64_t best_o = 0;
          if (other.active && W > 0) {
            // The stride grows with the radius, so each offset always costs 64 products: W = 512
            // gives dd = 8 and L = 512.
            uint32_t dd = W / 64 > 1 ? W / 64 : 1, L = 64 * dd;
            uint64_t op = (uint64_t)other.source_start + other.window;
            if (op + L < length && p + L < length) {
              // These limits keep p + off at frame 0 or later and p + off + L below the sample's
              // length, so the comparison needs no bounds checks.
              int64_t lo_o = -(int64_t)(W < p ? W : p);
              int64_t hi_o = p + W + L >= length ? (int64_t)length - 1 - (int64_t)p - L : (int64_t)W;
              int64_t best_c = INT64_MIN;
              for (int64_t off = lo_o; off <= hi_o; off++) {
                int64_t c = 0;
                for (uint32_t j = 0; j < L; j += dd)
                  c += (int64_t)(stretched_frame(d, (uint32_t)(op + j), o->wave) >> 4) *
                       (stretched_frame(d, (uint32_t)(p + off + j), o->wave) >> 4);
                // Keeps the offset where the new grain best matches the one still sounding, which
                // avoids cancellation in the overlap. Ties keep the lowest offset, so digital
                // silence picks lo_o.
                if (c > best_c) {
                  best_c = c;
                  best_o = off;
                }
              }
            }
          }
          st.grain[slot] = {1, 0, (uint32_t)(p + best_o), (uint32_t)(st.source_pos & 0xFFFF)};
        }
        st.source_pos += st.step;
      }
    }
    st.hop--;
    int64_t sum = 0;
    bool any = false;
    for (pcm_grain& gr : st.grain) {
      if (!gr.active) continue;
      any = true;
      uint64_t frame = (uint64_t)(gr.read >> 16) + gr.source_start;
      // A grain can run over the loop end part-way, so its own read position wraps too; E >
      // loop_start guards the modulo against zero.
      if (looping && frame >= E && E > m->loop_start) frame = m->loop_start + (frame - E) % (E - m->loop_start);
      // Past the end a grain adds nothing, but its window still advances so that the slot becomes
      // free.
      if (frame < length) {
        int32_t v = interpolate(d, d->samples, length, (uint32_t)frame, gr.read & 0xFFFF, o->wave) >> 8;
        // The window peaks at 32767, so doubling it and shifting by 8 gives the sample times 256,
        // the scale render_plain feeds into the same gain shifts.
        sum += ((int64_t)v * pcm_hann[gr.window] * 2) >> 8;
      }
      gr.read += (uint32_t)read_step;
      if (++gr.window > 1023) gr.active = 0;
    }
    if (!any) {
      if (st.done) {
        o->status = SYNTH_OFF;
        st.stretching = 0;
        break;
      }
      continue;
    }
    int32_t out = (int32_t)(((sum >> 9) * amp) >> 4);
    block[k] += out;
    int32_t a = out < 0 ? -out : out;
    if (a > peak) peak = a;
  }
  return peak;
}

}  // namespace

// Stores only the pointer, so the data must stay in place while its presets can be played.
void pcm_set_external_blob(const int16_t* data) { blob_data = data; }

// Returns a pointer into the user's node, or fills copy from the tables. With a null copy, a null
// result means the preset is not a usable user sample. Given a copy the result is never null,
// because unknown numbers fall back to ROM preset 0.
const pcm_sample* pcm_preset_info(int preset, pcm_sample* copy) {
  for (pcm_node* n = user_samples; n; n = n->next)
    if (n->preset == preset && (n->d.samples || n->d.file_handle)) return &n->d;
  if (!copy) return nullptr;
  if (preset >= PCM_BLOB_FIRST && preset < PCM_BLOB_FIRST + PCM_BLOB_PRESETS && blob_data) {
    fill_from_table(copy, pcm_blob_table[preset - PCM_BLOB_FIRST], blob_data, UVO_PCM_TYPE_KAVEL);
    return copy;
  }
  const pcm_table_entry& e = pcm_rom_table[preset >= 0 && preset < PCM_ROM_PRESETS ? preset : 0];
  fill_from_table(copy, e, pcm_rom_samples, UVO_PCM_TYPE_ROM);
  if (copy->length < copy->loop_start) copy->loop_start = 0;
  if (copy->loop_end > copy->length) copy->loop_end = copy->length;
  return copy;
}

// The local copy dies on return, but the sample pointer refers to the table or the node, not to
// the copy.
const int16_t* pcm_sample_data(int preset, uint32_t* length) {
  pcm_sample copy;
  const pcm_sample* d = pcm_preset_info(preset, &copy);
  if (length) *length = d->samples ? d->length : 0;
  return d->samples;
}

uint32_t pcm_len(int preset) {
  engine_lock_guard hold;
  uint32_t n = 0;
  pcm_sample_data(preset, &n);
  return n;
}

// Fills a Hann window running from 0 at index 0 to 32767 at 512. Entries 512 apart add up to about
// full scale, so overlapping grains keep a constant level.
bool pcm_init() {
  for (int i = 0; i < 1024; i++)
    pcm_hann[i] = (int16_t)((1 - cos(2 * M_PI * i / 1024)) * 0.5 * 32767);
  user_samples = nullptr;
  return true;
}

void pcm_free_all() {
  engine_lock_guard hold;
  while (pcm_node* n = user_samples) {
    user_samples = n->next;
    free_node(n);
  }
}

void pcm_remove(int preset) {
  engine_lock_guard hold;
  // Walks the links rather than the nodes, so removing the head needs no special case. An absent
  // preset is left alone.
  for (pcm_node** p = &user_samples; *p; p = &(*p)->next) {
    if ((*p)->preset == preset) {
      pcm_node* n = *p;
      *p = n->next;
      free_node(n);
      return;
    }
  }
}

// Returns a zeroed buffer for the caller to fill; the list keeps ownership. The old sample goes
// first, so a failed load leaves the preset to the tables. pcm_remove takes the engine lock again
// while it is held here, so that lock must be reentrant.
int16_t* pcm_load_memory(int preset, uint32_t frames, uint32_t rate, uint8_t channels, float base_note,
                         uint32_t loop_start, uint32_t loop_end) {
  engine_lock_guard hold;
  pcm_remove(preset);
  if (channels != 2) channels = 1;
  // Computed in 64 bits so that a huge frame count is rejected below instead of wrapping to a
  // small allocation.
  uint64_t bytes = (uint64_t)frames * channels * 2;
  if (frames == 0 || frames > PCM_MAX_FRAMES || bytes > UINT32_MAX - sizeof(pcm_node)) {
    uvo_printf("No RAM left for sample load\n");
    return nullptr;
  }
  pcm_node* n = (pcm_node*)uvo_malloc((uint32_t)(sizeof(pcm_node) + bytes), uvo_engine.config.alloc_class[5]);
  if (!n) {
    uvo_printf("No RAM left for sample load\n");
    return nullptr;
  }
  memset(n, 0, sizeof(pcm_node) + bytes);
  n->preset = (uint16_t)preset;
  pcm_sample* d = &n->d;
  d->type = UVO_PCM_TYPE_MEMORY;
  d->channels = channels;
  d->samples = (int16_t*)(n + 1);
  d->length = frames;
  // Zero means no loop end was given. A single frame then gets an empty loop, 0 to 0, which the
  // renderers ignore because they require loop_start < loop_end.
  if (loop_end == 0) loop_end = frames - 1;
  if (loop_end > frames) loop_end = frames;
  if (loop_start >= loop_end) loop_start = 0;
  d->loop_start = loop_start;
  d->loop_end = loop_end;
  d->base_note = base_note;
  // A rate of 0 would make the logarithm below infinite.
  d->rate = rate ? rate : 1;
  d->log_rate = log2f((float)d->rate / 440.0f);
  n->next = user_samples;
  user_samples = n;
  return d->samples;
}

// Opens a WAVE file for streaming and adds it to the list only when everything has succeeded; each
// failure after the open closes the handle. Loop points stay 0, since a stream cannot jump back.
bool pcm_load_file(int preset, float midi_note, const char* name) {
  engine_lock_guard hold;
  const uvo_config& c = uvo_engine.config;
  pcm_remove(preset);
  if (!name || !name[0]) return false;
  if (!c.file_open_hook || !c.file_close_hook) {
    uvo_printf("fopen hook not enabled on platform\n");
    return false;
  }
  uint32_t h = c.file_open_hook(name, "rb");
  if (!h) {
    uvo_printf("Could not open file %s\n", name);
    return false;
  }
  uint8_t channels;
  uint32_t rate, bytes;
  if (!wav_parse_header(h, &channels, &rate, &bytes)) {
    uvo_printf("Could not parse WAVE file %s\n", name);
    c.file_close_hook(h);
    return false;
  }
  pcm_node* n = (pcm_node*)uvo_malloc(sizeof(pcm_node), c.alloc_class[5]);
  int16_t* buf = (int16_t*)uvo_malloc(PCM_STREAM_FRAMES * 2 * channels, c.alloc_class[5]);
  if (!n || !buf) {
    uvo_printf("No RAM left for sample load\n");
    uvo_free(n);
    uvo_free(buf);
    c.file_close_hook(h);
    return false;
  }
  memset(n, 0, sizeof *n);
  memset(buf, 0, PCM_STREAM_FRAMES * 2 * channels);
  n->preset = (uint16_t)preset;
  pcm_sample* d = &n->d;
  d->type = UVO_PCM_TYPE_FILE;
  snprintf(d->name, sizeof d->name, "%.126s", name);
  d->channels = channels;
  d->rate = rate ? rate : 1;
  d->log_rate = log2f((float)d->rate / 440.0f);
  d->file_handle = h;
  d->remaining = bytes;
  d->samples = buf;
  // Frames in the whole file, not in the buffer.
  d->length = bytes / (2u * channels);
  d->base_note = midi_note;
  n->next = user_samples;
  user_samples = n;
  return true;
}

void pcm_note_on(uint16_t osc) {
  engine_state& g = uvo_engine;
  osc_state* o = g.oscs[osc];
  osc_mod_state* m = g.mods[osc];
  if (o->preset == NO_PRESET) return;
  pcm_node* user = find_user(o->preset);
  if (user && user->d.type == UVO_PCM_TYPE_FILE && user->d.file_handle) {
    pcm_sample* d = &user->d;
    uint8_t ch;
    uint32_t rate, bytes;
    // A stream restarts by rewinding and parsing the header again, which also restores the count
    // of bytes left.
    if (g.config.file_seek_hook) g.config.file_seek_hook(d->file_handle, 0);
    if (!g.config.file_seek_hook || !wav_parse_header(d->file_handle, &ch, &rate, &bytes)) {
      close_file(d);  // the handle goes with it: later notes find no sample
    } else {
      d->channels = ch;
      d->rate = rate ? rate : 1;
      d->log_rate = log2f((float)d->rate / 440.0f);
      d->remaining = bytes;
      user->stream_filled = 0;
    }
  }
  bool from_tables = !pcm_preset_info(o->preset, nullptr);
  bool in_blob = o->preset >= PCM_BLOB_FIRST && o->preset < PCM_BLOB_FIRST + PCM_BLOB_PRESETS && blob_data;
  // The fallback is written back to the oscillator, so later calls see preset 0 as well.
  if (from_tables && !in_blob && (o->preset < 0 || o->preset >= PCM_ROM_PRESETS)) o->preset = 0;
  pcm_sample copy;
  const pcm_sample* d = pcm_preset_info(o->preset, &copy);
  float ph = o->phase;
  uint32_t start = 0;
  // Phase covers a fixed span of 2^23 frames, not the sample's length: 0.5 gives 2^30, which is
  // frame 4194304. NaN leaves the start at 0.
  if (!std::isnan(ph)) start = ph <= 0 ? 0 : ph >= 1 ? 0x7FFFFFFF : (uint32_t)(ph * 2147483648.0f);
  const bool streamed = d->type == UVO_PCM_TYPE_FILE;
  pcm_stretch_state& st = o->render.pcm;
  const bool stretch = !std::isnan(o->fit) && !streamed && d->samples && d->length;
  // Fresh start. An audible plain note takes the legato branch instead; streams and stretched
  // notes cannot jump and always restart.
  if (o->status != SYNTH_AUDIBLE || streamed || stretch || st.stretching) {
    o->phase_acc = start;
    m->loop_start = d->loop_start;
    m->loop_end = d->loop_end;
    m->state = o->mode;
    m->start_offset = o->sample_offset != 0xFFFF ? (o->sample_offset & 63) : 0;
  } else {
    int64_t cp = crossing_point(d, o->phase_acc >> 8, o->wave);
    // Without an exit frame the jump target is out of reach, so the old note plays to its end.
    m->loop_end = cp < 0 ? 0xFFFFFFFFu : (uint32_t)cp;
    m->loop_start = start >> 8;
    m->saved_mode = o->mode;
    m->state = PCM_LOOP_ONCE_INTERNAL;
    m->start_offset = 0;
  }
  if (stretch) {
    uint32_t s = start >> 8;
    if (s >= d->length) s = 0;
    uint64_t remaining = d->length - s;
    uint32_t period = tick_period_us();
    // Wanted length in output samples. A fit of 48 ticks at tempo 120 is 499968 microseconds,
    // about 22049 samples; a fit that is not positive keeps the natural length.
    double T = o->fit > 0 ? (double)o->fit * period * 44100.0 / 1e6
                          : (double)remaining * 44100.0 / (double)d->rate;
    if (!(T >= 1)) T = 1;
    // Both grains begin at the same frame, the first already at its window's peak. Their windows
    // add up to full level at once, so the attack is not faded in.
    st.grain[0] = {1, 512, s, 0};
    st.grain[1] = {1, 0, s, 0};
    st.hop = 512;
    // Source advance per 512-sample hop in 16.16: 44100 frames squeezed into 22050 samples move
    // 1024 frames per hop.
    st.step = (uint64_t)((double)remaining * 512.0 / T * 65536.0);
    st.source_pos = (uint64_t)s * 65536 + st.step;
    st.tick_period = o->fit > 0 ? period : 0;
    st.stretching = 1;
    st.done = 0;
  } else {
    st.stretching = 0;
  }
  o->auto_off = 0;
}

// Works in stages: a note-off that turns the mode into PCM_PLAY_STOP lets the sound carry on, and
// the next one silences it. PCM_LOOP_FOREVER first drops to PCM_LOOP, so it takes one stage more.
void pcm_note_off(uint16_t osc) {
  osc_state* o = uvo_engine.oscs[osc];
  osc_mod_state* m = uvo_engine.mods[osc];
  if (o->preset == NO_PRESET) return;
  // During a legato jump the note-off acts on the mode the jump returns to.
  uint16_t* mode = m->state == PCM_LOOP_ONCE_INTERNAL ? &m->saved_mode : &m->state;
  switch (*mode) {
    case PCM_PLAY_STOP:
    case PCM_LOOP_STOP: o->status = SYNTH_OFF; break;
    case PCM_PLAY:
    case PCM_LOOP: *mode = PCM_PLAY_STOP; break;
    case PCM_LOOP_FOREVER:
      *mode = PCM_LOOP;
      o->auto_off = 1;
      break;
    default: break;
  }
}

// Looks the preset up afresh each block, so a sample removed in between is never reached through
// an old pointer.
int32_t pcm_render(int32_t* block, uint16_t osc) {
  engine_state& g = uvo_engine;
  osc_state* o = g.oscs[osc];
  osc_mod_state* m = g.mods[osc];
  if (o->preset == NO_PRESET) return 0;
  pcm_sample copy;
  const pcm_sample* d = pcm_preset_info(o->preset, &copy);
  pcm_node* stream = nullptr;
  if (d->type == UVO_PCM_TYPE_FILE) {
    stream = find_user(o->preset);
    if (!stream || !d->file_handle) {
      o->status = SYNTH_OFF;
      return 0;
    }
  }
  if (!d->samples || d->length == 0) {
    o->status = SYNTH_OFF;
    return 0;
  }
  if (o->render.pcm.stretching && !stream) return render_stretched(block, o, m, d);
  return render_plain(block, o, m, d, stream);
}

// Uses the oscillator as a modulation source: a whole block is rendered and playback advances by
// it, but only the first sample is returned.
int32_t pcm_mod_value(uint16_t osc) {
  int32_t scratch[UVO_BLOCK_FRAMES] = {};
  pcm_render(scratch, osc);
  return scratch[0];
}

// Refuses just one combination, a looping mode on a streamed preset. from_mode only selects the
// message, according to which of the two settings is being changed.
bool pcm_change_ok(uint16_t osc, uint16_t mode, int preset, bool from_mode) {
  osc_state* o = uvo_engine.oscs[osc];
  if (!is_pcm_wave(o->wave) || !is_looping_mode(mode)) return true;
  const pcm_sample* d = pcm_preset_info(preset, nullptr);
  if (!d || d->type != UVO_PCM_TYPE_FILE) return true;
  if (from_mode)
    uvo_printf("uvo: osc %d preset %d streams from %s, which cannot loop; ignoring mode=%d. Use load_sample() to loop.\n",
            osc, preset, d->name, mode);
  else
    uvo_printf("uvo: preset %d streams from %s, which cannot loop, but osc %d is in mode=%d; ignoring preset=%d. Set a non-loop mode first, or use load_sample().\n",
            preset, d->name, osc, mode, preset);
  return false;
}

int32_t render_wavetable(int32_t* block, uint16_t osc) {
  const osc_state* o = uvo_engine.oscs[osc];
  // With no preset set, preset 19 serves as the wavetable.
  int preset = o->preset == NO_PRESET ? 19 : o->preset;
  pcm_sample copy;
  const pcm_sample* d = pcm_preset_info(preset, &copy);
  // The frame reader gets one flat mono array, so streams and stereo samples yield silence.
  if (!d->samples || d->type == UVO_PCM_TYPE_FILE || d->channels != 1) return 0;
  return render_wavetable_frames(block, osc, d->samples, d->length);
}
