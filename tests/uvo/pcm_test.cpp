// Samples: the preset bank, the play modes, legato jumps, time-stretching,
// uploads, captures, payload decoding, the WAV reader and the "zD" streams.
#include <algorithm>
#include <map>
#include <vector>

#include "deltas.h"
#include "message.h"
#include "pcm.h"
#include "uvo_test.h"

namespace {

using uvo_test::Engine;

// Renders `blocks` blocks and returns the left channel.
std::vector<int16_t> render_left(int blocks) {
  // The engine returns interleaved stereo, so every second value is kept. The result has one entry
  // per frame, and its indexes are output sample times.
  std::vector<int16_t> out;
  for (int b = 0; b < blocks; b++) {
    const int16_t* o = uvo_render_block();
    for (int k = 0; k < UVO_BLOCK_FRAMES; k++) out.push_back(o[2 * k]);
  }
  return out;
}

// The first sample after the last non-zero one.
size_t sound_end(const std::vector<int16_t>& x) {
  // Stays 0 if the sound is silent throughout, so an all-zero buffer counts as ending at its
  // start.
  size_t end = 0;
  for (size_t i = 0; i < x.size(); i++)
    if (x[i] != 0) end = i + 1;
  return end;
}

// In-memory file hooks: files by name, handles from 1.
struct memfile {
  // An open file has its own copy of the contents and its own position. Reading through one handle
  // does not move another.
  std::vector<uint8_t> data;
  size_t pos = 0;
};
std::map<std::string, std::vector<uint8_t>> files;
std::map<uint32_t, memfile> open_files;
std::map<uint32_t, std::string> open_names;  // files open for writing
// Handles start at 1 because 0 is what mem_open() returns for a file it cannot find. They are not
// started again between tests.
uint32_t next_handle = 1;

uint32_t mem_open(const char* path, const char* mode) {
  auto it = files.find(path);
  // Reading a name that does not exist is the one way to fail. Writing needs no existing file and
  // starts from empty contents.
  if (mode[0] == 'r' && it == files.end()) return 0;
  uint32_t h = next_handle++;
  open_files[h] = {mode[0] == 'r' ? it->second : std::vector<uint8_t>{}, 0};
  if (mode[0] == 'w') open_names[h] = path;
  return h;
}
uint32_t mem_read(uint32_t h, uint8_t* buf, uint32_t len) {
  memfile& f = open_files[h];
  // The position may lie past the end after a seek. Limiting it to the size first makes the
  // difference 0, where an unsigned subtraction would wrap to a huge count.
  uint32_t n = (uint32_t)std::min<size_t>(len, f.data.size() - std::min(f.pos, f.data.size()));
  if (n) memcpy(buf, f.data.data() + f.pos, n);
  f.pos += n;
  return n;
}
uint32_t mem_write(uint32_t h, const uint8_t* buf, uint32_t len) {
  // Writes always go to the end of the data and pay no attention to the position.
  open_files[h].data.insert(open_files[h].data.end(), buf, buf + len);
  return len;
}
void mem_seek(uint32_t h, uint32_t offset) { open_files[h].pos = offset; }
void mem_close(uint32_t h) {
  // A handle that is not open is ignored, so closing twice does no harm.
  if (!open_files.count(h)) return;
  // Written data reaches `files` only here. A test that finds its file there therefore knows that
  // the engine has closed it.
  if (open_names.count(h)) files[open_names[h]] = open_files[h].data;
  open_files.erase(h);
  open_names.erase(h);
}
std::vector<std::vector<uint8_t>> midi_frames;
// Copies the bytes, so the frames can be read after the engine has reused its buffer.
void mem_midi_out(uint8_t* bytes, uint16_t len) { midi_frames.emplace_back(bytes, bytes + len); }

void with_hooks(uvo_config& c) {
  c.file_open_hook = mem_open;
  c.file_read_hook = mem_read;
  c.file_write_hook = mem_write;
  c.file_seek_hook = mem_seek;
  c.file_close_hook = mem_close;
  c.midi_out_hook = mem_midi_out;
  c.sysex_stream = 1;
}

// A RIFF file from chunks (id, body); odd bodies get their pad byte.
std::vector<uint8_t> riff(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks) {
  std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
  for (const auto& [id, data] : chunks) {
    body.insert(body.end(), id.begin(), id.end());
    uint32_t n = (uint32_t)data.size();
    // The size is stored least significant byte first, as RIFF requires.
    for (int i = 0; i < 4; i++) body.push_back((uint8_t)(n >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    // The pad byte is not part of the size written above. A reader has to skip it by itself to
    // find the next chunk.
    if (n & 1) body.push_back(0);
  }
  std::vector<uint8_t> out(8 + body.size(), 0);  // RIFF, a size of 0, the body
  std::copy_n("RIFF", 4, out.begin());
  std::copy(body.begin(), body.end(), out.begin() + 8);
  return out;
}
std::vector<uint8_t> fmt_chunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  // A plain 16-byte format chunk. Bytes 8 to 11, the byte rate, stay 0 and show that the reader
  // accepts a file without it.
  std::vector<uint8_t> f(16);
  auto put16 = [&](int at, uint16_t v) { f[at] = (uint8_t)v, f[at + 1] = (uint8_t)(v >> 8); };
  put16(0, tag);
  put16(2, channels);
  for (int i = 0; i < 4; i++) f[4 + i] = (uint8_t)(rate >> (8 * i));
  // The size of one frame in bytes: two channels of 16 bits give 4.
  put16(12, (uint16_t)(channels * bits / 8));
  put16(14, bits);
  return f;
}
std::vector<uint8_t> pcm16(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b;
  // Low byte first, as in a WAV file; the same layout serves for uploads. The value -2 becomes FE
  // FF.
  for (int16_t v : s) b.push_back((uint8_t)v), b.push_back((uint8_t)((uint16_t)v >> 8));
  return b;
}

class Samples : public Engine {
 protected:
  void SetUp() override {
    files.clear();
    open_files.clear();
    midi_frames.clear();
    // Set again for every test, because one of them takes the blob away and the setting would
    // outlast it.
    pcm_set_external_blob(uvo_blob_samples);
    start(with_hooks);
  }
};

// --- the bank -------------------------------------------------------------

TEST_F(Samples, PresetLengthsComeFromTheRomTheBlobOrRomPresetZero) {
  const uint32_t rom0 = pcm_rom_table[0].length;
  struct Case { int preset; uint32_t frames; };
  const Case cases[] = {
      {0, rom0}, {19, 16384}, {256, pcm_blob_table[0].length}, {391, pcm_blob_table[135].length},
      {500, rom0}, {24, rom0}, {-3, rom0},
  };
  // Preset 391 is entry 135 of the blob, counted from 256. The numbers that neither bank holds,
  // 500, 24 and -3, fall back to ROM preset 0 and still have a length.
  for (const Case& c : cases) EXPECT_EQ(pcm_len(c.preset), c.frames) << c.preset;
  EXPECT_GT(pcm_blob_table[0].length, 1000u);
  pcm_set_external_blob(nullptr);
  EXPECT_EQ(pcm_len(256), rom0);  // no blob: ROM preset 0
}

TEST_F(Samples, EveryPresetSoundsAndPlaysToItsEnd) {
  for (int preset : {0, 12, 15, 18, 19, 256, 311, 354, 391}) {
    uvo_add_message(("v10w7n60ww1p" + std::to_string(preset) + "l1Z").c_str());
    // 1500 blocks of 64 frames are 96000 samples, a little over two seconds at 44100 Hz.
    std::vector<int16_t> x = render_left(1500);
    int peak = 0;
    for (int16_t v : x) peak = std::max(peak, std::abs((int)v));
    EXPECT_GT(peak, 500) << preset;
    EXPECT_NE(uvo_test::osc(10)->status, SYNTH_AUDIBLE) << preset << " still sounds after 2 s";
    // Resets the oscillator so that the next preset does not start as a second note on one that
    // has already played.
    uvo_add_message("S10Z");
  }
}

// --- play modes -------------------------------------------------------------

TEST_F(Samples, PlayModesEndWhereTheModeSays) {
  // Preset 19 at its base note lasts 16384 frames at 22050 Hz: 32768 output samples.
  const size_t len = 32768, off_a = 200 * 441 / 10, off_b = 1500 * 441 / 10;
  struct Case { int mode; size_t end_a, end_b; };  // ends for note-offs at 200 and 1500 ms
  const Case cases[] = {
      {0, off_a, len},           // stops at the note-off, or at the end before it
      {1, len, len},             // plays once whatever comes
      {2, len, 3 * len},         // loops, then plays out to the end of the pass it is in
      {3, off_a, off_b},         // loops until the note-off
      {4, off_a, off_b},         // loops; the note-off's release (no envelope: at once) ends it
  };
  for (const Case& c : cases) {
    for (int which = 0; which < 2; which++) {
      size_t off = which ? off_b : off_a;
      uvo_add_message(("v20w7p19n69ww" + std::to_string(c.mode) + "l1Z").c_str());
      // Only whole blocks can be rendered, so the note-off comes up to 63 samples early. The
      // tolerance of three blocks below covers that.
      std::vector<int16_t> x = render_left((int)(off / 64));
      uvo_add_message("v20l0Z");
      // Long enough for the latest end, 98304 samples, even if the note were counted from here.
      std::vector<int16_t> rest = render_left(2000);
      x.insert(x.end(), rest.begin(), rest.end());
      size_t want = which ? c.end_b : c.end_a;
      EXPECT_NEAR((double)sound_end(x), (double)want, 3 * 64.0) << "mode " << c.mode << " off " << off;
      uvo_add_message("S20Z");
      render_left(1);
    }
  }
}

TEST_F(Samples, LoopForeverRingsThroughTheRelease) {
  // Envelope 0 holds at 1 and releases over 500 ms; the amplitude follows it.
  uvo_add_message("v21w7p19n69ww4a1,0,0,1A0,1,500,0l1Z");
  std::vector<int16_t> x = render_left(300);  // note-off after 435 ms
  uvo_add_message("v21l0Z");
  std::vector<int16_t> rest = render_left(1500);
  // Measured from the note-off, as the part rendered before it is in the other buffer.
  size_t end = sound_end(rest);
  // The sample's first pass would be over by then, so sound at this point means that the loop goes
  // on during the release.
  EXPECT_GT(end, 300 * 441 / 10u);  // still looping 300 ms after the note-off
  EXPECT_LT(end, 700 * 441 / 10u);  // and stopped by the auto-off rule soon after the release
  EXPECT_NE(uvo_test::osc(21)->status, SYNTH_AUDIBLE);
}

// --- legato, stretching -----------------------------------------------------

TEST_F(Samples, LegatoNoteJumpsAtTheQuietestFrame) {
  // 2000 frames of 1000, frame 300 is 10: the search stops there.
  int16_t* d = pcm_load_memory(300, 2000, 22050, 1, 60, 0, 0);
  ASSERT_NE(d, nullptr);
  // The loaded memory is filled after the call, so the content can be chosen frame by frame.
  for (int i = 0; i < 2000; i++) d[i] = 1000;
  d[300] = 10;
  uvo_add_message("v30w7p300n60ww0l1Z");
  // Two blocks are 128 output samples. At 22050 Hz the sample advances by half a frame for each,
  // hence frame 64.
  render_left(2);  // 64 frames on
  // The low 8 bits of the phase are the fraction of a frame, so the shift leaves whole frames.
  ASSERT_EQ(uvo_test::osc(30)->phase_acc >> 8, 64u);
  uvo_add_message("v30P0l1Z");  // a second note from frame 0
  render_left(1);
  // The new note does not restart the sample at once. The oscillator plays on in an internal mode
  // up to the quiet frame and only jumps there.
  EXPECT_EQ(uvo_test::mod(30)->state, PCM_LOOP_ONCE_INTERNAL);
  EXPECT_EQ(uvo_test::mod(30)->loop_end, 300u);
  // One block past frame 64 is frame 96. From then on the position grows by 32 a block: 288 is the
  // last one below 300, and the next step reaches 320, which wraps to 20.
  uint32_t last = 96;
  bool jumped = false;
  for (int b = 0; b < 12; b++) {
    render_left(1);
    uint32_t now = uvo_test::osc(30)->phase_acc >> 8;
    if (now < last) {
      jumped = true;
      EXPECT_LT(now, 40u);  // back near the new start, not restarted at the note
      // A block covers 32 frames, so the last position read before the jump cannot be further than
      // that from frame 300.
      EXPECT_GE(last, 300u - 32);
    }
    last = now;
  }
  EXPECT_TRUE(jumped);
  EXPECT_EQ(uvo_test::mod(30)->state, PCM_PLAY_STOP);  // the saved mode again
}

TEST_F(Samples, LegatoNoteOffDuringTheJumpActsOnTheSavedMode) {
  int16_t* d = pcm_load_memory(301, 20000, 22050, 1, 60, 0, 0);
  ASSERT_NE(d, nullptr);
  // A square wave has no quiet frame, so the search for a place to jump cannot stop early.
  for (int i = 0; i < 20000; i++) d[i] = (int16_t)(i % 100 < 50 ? 2000 : -2000);
  uvo_add_message("v31w7p301n60ww2l1Z");
  render_left(2);
  // The note-off comes in the same block as the legato note, before its jump.
  uvo_add_message("v31l1Z");
  uvo_add_message("v31l0Z");
  // The 20000 frames last 40000 output samples. Were the note-off lost on the internal mode, the
  // loop would still be sounding at the end of these 64000.
  std::vector<int16_t> x = render_left(1000);
  EXPECT_LT(sound_end(x), 45000u);
}

TEST_F(Samples, FitStretchesToTheTicksWhateverThePitch) {
  uvo_add_message("j120Z");
  for (int note : {60, 72}) {
    // At 120 beats a minute a tick is 10416 microseconds, so 48 ticks are half a second, about
    // 22049 samples or 345 blocks. Note 72 is an octave above 60 and would halve the length
    // without the stretching.
    uvo_add_message(("v40w7p0n" + std::to_string(note) + "pF48l1Z").c_str());
    // The sample lasts until its source is used up; the last grain's fade follows.
    int blocks = 0;
    // The limit on the blocks ends the loop if the sample is never used up; the length check then
    // fails.
    do {
      render_left(1);
      blocks++;
    } while (!uvo_test::osc(40)->render.pcm.done && blocks < 2000);
    EXPECT_NEAR(blocks * 64.0, 48 * 10416 * 44100.0 / 1e6, 1024) << note;
    // Time for that last fade, after which the oscillator must have gone silent by itself.
    render_left(40);
    EXPECT_NE(uvo_test::osc(40)->status, SYNTH_AUDIBLE);
  }
}

TEST_F(Samples, WavetableReadsThePresetsFrames) {
  int16_t* d = pcm_load_memory(302, 700, 22050, 1, 60, 0, 0);  // two whole frames of 256
  ASSERT_NE(d, nullptr);
  // The first frame of 256 is one sine period and the second is silent. The remaining 188 samples
  // do not fill a frame and must not be counted as a third.
  for (int i = 0; i < 700; i++) d[i] = (int16_t)(i < 256 ? 8000 * sin(2 * M_PI * i / 256) : 0);
  uvo_add_message("v41w19p302f441d0l1Z");
  std::vector<int16_t> x = render_left(20);
  int peak = 0;
  for (int16_t v : x) peak = std::max(peak, std::abs((int)v));
  EXPECT_GT(peak, 50);
  uvo_add_message("v41d1Z");  // the last frame is silent
  x = render_left(20);
  peak = 0;
  // Skips the first ten blocks, in which the move from the sine frame to the silent one may still
  // be heard.
  for (size_t i = 640; i < x.size(); i++) peak = std::max(peak, std::abs((int)x[i]));
  EXPECT_EQ(peak, 0);
}

// --- base64, uploads, captures ----------------------------------------------

TEST(Base64, Rfc4648VectorsBothWays) {
  const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},    {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (auto& v : vectors) {
    char enc[16];
    base64_encode((const uint8_t*)v[0], strlen(v[0]), enc);
    // Comparing as a string also checks that the encoder ends its text with a zero byte.
    EXPECT_STREQ(enc, v[1]);
    uint8_t dec[16];
    size_t n = base64_decode(v[1], strlen(v[1]), dec, sizeof dec);
    EXPECT_EQ(std::string((char*)dec, n), v[0]);
  }
  uint8_t dec[16];
  EXPECT_EQ(base64_decode("Zm9v Zm9v", 9, dec, sizeof dec), 3u);  // a space stops it
  EXPECT_EQ(base64_decode("Zm8=Zm9v", 8, dec, sizeof dec), 2u);   // so does "="
  EXPECT_EQ(base64_decode("Zm9vY", 5, dec, sizeof dec), 3u);      // a lone character gives nothing
  EXPECT_EQ(base64_decode("Zm9vYmFy", 8, dec, 4), 6u);            // counted past the capacity
}

std::string b64(const std::vector<uint8_t>& bytes) {
  // Four characters for each three bytes, with 8 more for a last, partly filled group and the
  // terminator. The string is then cut to the length the encoder returns.
  std::string s(bytes.size() / 3 * 4 + 8, '\0');
  s.resize(base64_encode(bytes.data(), bytes.size(), s.data()));
  return s;
}

TEST_F(Samples, UploadedPayloadsPlayBackWhatWasSent) {
  struct Case { int frames; size_t per_message; };
  const Case cases[] = {{470, 188}, {1600, 2250}};  // 188-byte payloads; texts of 3000 characters
  for (const Case& c : cases) {
    std::vector<int16_t> s(c.frames);
    for (int i = 0; i < c.frames; i++) s[i] = (int16_t)(i * 37 - 9000);
    // Goes past 32767 in the longer case and wraps, so negative and positive samples of every size
    // are sent.
    std::vector<uint8_t> bytes = pcm16(s);
    uvo_add_message(("z310," + std::to_string(c.frames) + ",22050,60,0,0Z").c_str());
    // 940 bytes go out as five payloads of 188. As 188 is not a multiple of 3, each of them ends
    // in padding and has to be decoded by itself. The longer case sends 2250 bytes and then 950.
    for (size_t at = 0; at < bytes.size(); at += c.per_message) {
      std::vector<uint8_t> piece(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + c.per_message));
      uvo_add_message_from_sysex(b64(piece).c_str());
    }
    uint32_t n = 0;
    const int16_t* d = pcm_sample_data(310, &n);
    ASSERT_EQ(n, (uint32_t)c.frames);
    EXPECT_EQ(std::vector<int16_t>(d, d + n), s);
    // The transfer ended at its capacity: the next text is an ordinary message.
    EXPECT_FALSE(transfer_payload("AAAA"));
  }
}

TEST_F(Samples, ShortUploadHoldsZerosNotOldMemory) {
  uvo_add_message("z311,1000,22050,60,0,0Z");
  uvo_add_message_from_sysex("AAEC");  // 3 bytes of 2000
  uint32_t n = 0;
  const int16_t* d = pcm_sample_data(311, &n);
  ASSERT_EQ(n, 1000u);
  // The three bytes fill the first sample and half of the second, so the untouched part begins at
  // 2.
  for (uint32_t i = 2; i < n; i++) ASSERT_EQ(d[i], 0) << i;
}

TEST_F(Samples, CaptureHoldsTheOutput) {
  uvo_add_message("v50w0f441a1l1Z");
  // Lets the tone run first, so that the capture has something other than silence to match.
  render_left(3);
  uvo_add_message("zS312,1,1000,60,0,0Z");
  std::vector<int16_t> out;
  // 20 blocks are 1280 frames, more than the 1000 asked for, so the capture has to stop inside a
  // block.
  for (int b = 0; b < 20; b++) {
    const int16_t* o = uvo_render_block();
    out.insert(out.end(), o, o + 2 * UVO_BLOCK_FRAMES);
  }
  uint32_t n = 0;
  const int16_t* d = pcm_sample_data(312, &n);
  ASSERT_EQ(n, 1000u);
  // The length counts frames, and a captured frame has two samples, hence 2000 values.
  EXPECT_EQ(std::vector<int16_t>(d, d + 2000), std::vector<int16_t>(out.begin(), out.begin() + 2000));
  EXPECT_EQ(uvo_engine.transfer_mode, 0);  // ended at 1000 frames, not a multiple of 64
}

TEST_F(Samples, ACaptureOfNoFramesOrTooManySaysSo) {
  const int frames[] = {0, -5, (1 << 24) + 1};
  // The largest size allowed is 16777216, so the last entry is one frame too many. A refusal must
  // leave neither a running capture nor an empty preset behind.
  for (int n : frames) {
    diagnostics();
    uvo_add_message(("zS315,1," + std::to_string(n) + ",60,0,0Z").c_str());
    EXPECT_EQ(diagnostics(), "Sample capture of " + std::to_string(n) +
                                 " frames refused: it takes 1..16777216 frames\n");
    EXPECT_EQ(uvo_engine.transfer_mode, 0);
    EXPECT_EQ(pcm_preset_info(315, nullptr), nullptr);
  }
}

TEST_F(Samples, RemovingASampleEndsWhatUsesIt) {
  // Mid-upload: the payload after the removal is an ordinary message.
  uvo_add_message("z313,1000,22050,60,0,0Z");
  uvo_add_message_from_sysex("AAAAAAAA");
  uvo_add_message("z313,0Z");
  EXPECT_EQ(pcm_preset_info(313, nullptr), nullptr);
  EXPECT_FALSE(transfer_payload("AAAA"));
  // Mid-capture, and while an oscillator plays it.
  uvo_add_message("zS314,1,100000,60,0,0Z");
  // Four blocks are 256 of the 100000 frames, so the capture is still running when the reset
  // comes.
  render_left(4);
  uvo_add_message("v51w7p314n60ww2l1Z");
  render_left(4);
  uvo_add_message("S8192Z");  // the full reset frees every user sample
  // These blocks run after the sample is gone. A capture or an oscillator that still held on to it
  // would use its memory here.
  render_left(8);
  EXPECT_EQ(uvo_engine.transfer_mode, 0);
  EXPECT_EQ(pcm_preset_info(314, nullptr), nullptr);
}

TEST_F(Samples, SampleSizesAreCheckedAndLoopPointsLimited) {
  // Four bytes a frame make 4294967300 bytes, which is only 4 when cut to 32 bits. The size has to
  // be checked before it is narrowed, or a tiny buffer would be taken for a huge sample.
  EXPECT_EQ(pcm_load_memory(320, (1u << 30) + 1, 22050, 2, 60, 0, 0), nullptr);  // frames x 4 wraps 32 bits
  EXPECT_NE(diagnostics().find("No RAM left for sample load\n"), std::string::npos);
  ASSERT_NE(pcm_load_memory(321, 100, 22050, 1, 60, 90, 10), nullptr);  // start past the end
  const pcm_sample* d = pcm_preset_info(321, nullptr);
  // The load succeeds with the loop points put in order, because playback relies on a start before
  // the end and an end within the sample.
  EXPECT_LT(d->loop_start, d->loop_end);
  EXPECT_LE(d->loop_end, d->length);
  ASSERT_NE(pcm_load_memory(322, 100, 22050, 1, 60, 0, 0), nullptr);
  EXPECT_EQ(pcm_preset_info(322, nullptr)->loop_end, 99u);  // loop end 0: the last frame
}

// --- WAV files ----------------------------------------------------------------

TEST_F(Samples, WavHeadersParseOrAreRefused) {
  std::vector<uint8_t> fmt = fmt_chunk(1, 1, 22050, 16), data = pcm16({1, 2, 3, 4});
  struct Case { const char* what; std::vector<uint8_t> file; bool ok; };
  std::vector<uint8_t> truncated = riff({{"fmt ", fmt}, {"data", data}});
  // Cuts the file inside its format chunk: 12 bytes of RIFF header, 8 of chunk header and 10 of
  // the 16 that should follow.
  truncated.resize(30);
  const Case cases[] = {
      {"plain", riff({{"fmt ", fmt}, {"data", data}}), true},
      {"LIST before fmt", riff({{"LIST", {1, 2, 3, 4}}, {"fmt ", fmt}, {"data", data}}), true},
      {"odd chunk and its pad", riff({{"junk", {9, 9, 9}}, {"fmt ", fmt}, {"data", data}}), true},
      {"data before fmt", riff({{"data", data}, {"fmt ", fmt}}), false},
      {"float", riff({{"fmt ", fmt_chunk(3, 1, 22050, 32)}, {"data", data}}), false},
      {"extensible", riff({{"fmt ", fmt_chunk(0xFFFE, 1, 22050, 16)}, {"data", data}}), false},
      {"8 bits", riff({{"fmt ", fmt_chunk(1, 1, 22050, 8)}, {"data", data}}), false},
      {"24 bits", riff({{"fmt ", fmt_chunk(1, 1, 22050, 24)}, {"data", data}}), false},
      {"three channels", riff({{"fmt ", fmt_chunk(1, 3, 22050, 16)}, {"data", data}}), false},
      {"truncated", truncated, false},
  };
  for (const Case& c : cases) {
    files["t.wav"] = c.file;
    diagnostics();
    EXPECT_EQ(pcm_load_file(330, 60, "t.wav"), c.ok) << c.what;
    if (c.ok) {
      // Eight bytes of 16-bit mono are four frames.
      EXPECT_EQ(pcm_len(330), 4u) << c.what;
    } else {
      EXPECT_EQ(diagnostics(), "Could not parse WAVE file t.wav\n") << c.what;
    }
    // A refused file has to be closed again. One that parsed may stay open, because a preset
    // loaded this way is read from the file as it plays.
    EXPECT_TRUE(open_files.empty() || c.ok) << c.what << ": the file was left open";
  }
}

TEST_F(Samples, StreamedWavPlaysItsFramesAndRefusesLoops) {
  std::vector<int16_t> s(30000);
  for (size_t i = 0; i < s.size(); i++) s[i] = (int16_t)(12000 * sin(2 * M_PI * 441 * i / 44100.0));
  std::vector<int16_t> stereo;
  // The right channel is the left one negated, so a mix of the two would cancel out and the checks
  // below would find silence.
  for (int16_t v : s) stereo.push_back(v), stereo.push_back((int16_t)-v);
  files["s.wav"] = riff({{"fmt ", fmt_chunk(1, 2, 44100, 16)}, {"data", pcm16(stereo)}});
  uvo_add_message("zF331,s.wav,60Z");
  ASSERT_NE(pcm_preset_info(331, nullptr), nullptr);
  uvo_add_message("v60w17p331n60l1Z");  // the left channel
  std::vector<int16_t> x = render_left(600);
  EXPECT_NEAR((double)sound_end(x), 30000, 128);
  // The sine's period (100 samples at 44100 Hz) survives the block-wise reads.
  int crossings = 0;
  // A sine crosses zero twice in each period, which makes 580 crossings in 290 periods. Frames
  // lost or repeated where two reads meet would shift this count.
  for (size_t i = 1; i < 29000; i++) crossings += (x[i - 1] < 0) != (x[i] < 0);
  EXPECT_NEAR(crossings, 580, 4);
  diagnostics();
  uvo_add_message("v60w7ww2Z");
  render_left(1);
  EXPECT_EQ(diagnostics(), "uvo: osc 60 preset 331 streams from s.wav, which cannot loop; ignoring mode=2. Use load_sample() to loop.\n");
  // Here the loop mode comes first and the streamed preset second. Whichever comes later is
  // refused, so that the two are never in force together.
  uvo_add_message("v61w7ww3p0Z");
  uvo_add_message("v61p331Z");
  render_left(1);
  EXPECT_EQ(diagnostics(), "uvo: preset 331 streams from s.wav, which cannot loop, but osc 61 is in mode=3; ignoring preset=331. Set a non-loop mode first, or use load_sample().\n");
  // The refused change leaves the earlier preset in place.
  EXPECT_EQ(uvo_test::osc(61)->preset, 0);
}

TEST_F(Samples, WithoutFileHooksNothingLoads) {
  // Starts again without the hooks that SetUp passed in.
  start();
  uvo_add_message("zF332,s.wav,60Z");
  EXPECT_EQ(diagnostics(), "fopen hook not enabled on platform\n");
  EXPECT_EQ(pcm_preset_info(332, nullptr), nullptr);
  uvo_add_message("zTout.bin,10Z");
  EXPECT_EQ(diagnostics(), "file transfer hooks not enabled on platform\n");
}

// --- file transfers and streams -------------------------------------------------

TEST_F(Samples, FileTransferWritesThePayloadsAndZeroLengthEndsAtOnce) {
  uvo_add_message("zTout.bin,6Z");
  EXPECT_TRUE(transfer_payload("Zm9v"));
  EXPECT_TRUE(transfer_payload("YmFy"));
  // The close hook is what puts the file here, so finding it shows that the transfer ended by
  // itself at its sixth byte.
  ASSERT_TRUE(files.count("out.bin"));
  EXPECT_EQ(std::string(files["out.bin"].begin(), files["out.bin"].end()), "foobar");
  EXPECT_FALSE(transfer_payload("Zm9v"));
  uvo_add_message("zTzero.bin,0Z");
  // A transfer of no bytes still takes one payload, and that payload closes it. The next text is
  // no longer part of it.
  EXPECT_TRUE(transfer_payload("Zm9v"));
  EXPECT_FALSE(transfer_payload("Zm9v"));
}

TEST_F(Samples, StreamsSendFramesOf768Bytes) {
  struct Case { size_t bytes; std::string types; };
  // Up to 768 bytes fit one frame, marked 0. Longer data is sent in frames marked C with the rest
  // in one marked E, so 2000 bytes go as 768, 768 and 464.
  const Case cases[] = {{0, "0"}, {768, "0"}, {769, "CE"}, {2000, "CCE"}};
  for (const Case& c : cases) {
    files["f.bin"] = std::vector<uint8_t>(c.bytes, 'x');
    midi_frames.clear();
    uvo_add_message("zDf.binZ");
    std::string types;
    size_t total = 0;
    for (auto& f : midi_frames) {
      ASSERT_GE(f.size(), 6u);
      EXPECT_EQ(f[0], 0xF0);
      EXPECT_EQ(f.back(), 0xF7);
      types += (char)f[4];
      uint8_t raw[800];
      // The payload starts after the F0, three more bytes and the type. With the closing F7 that
      // makes the 6 bytes which are not base64.
      total += base64_decode((const char*)f.data() + 5, f.size() - 6, raw, sizeof raw);
    }
    EXPECT_EQ(types, c.types) << c.bytes;
    EXPECT_EQ(total, c.bytes);
  }
}

TEST_F(Samples, SetupStreamRebuildsTheSynths) {
  uvo_add_message("i3iv2K0Z");
  midi_frames.clear();
  uvo_add_message("zDZ");
  std::string text;
  for (auto& f : midi_frames) {
    uint8_t raw[800];
    // Each frame is encoded separately, so the frames are decoded one at a time and only the
    // results are joined.
    size_t n = base64_decode((const char*)f.data() + 5, f.size() - 6, raw, sizeof raw);
    text.append((char*)raw, n);
  }
  // The line must stand at the start of the text or right after a line break, so a match in the
  // middle of another command does not count.
  EXPECT_EQ(text.rfind("i3ic255Z\n", 0) == 0 || text.find("\ni3ic255Z\n") != std::string::npos, true) << text;
  EXPECT_NE(text.find("i3i"), std::string::npos);
}

}  // namespace
