// The WAV reader against libsndfile (a test peer only) on files sox writes:
// 16-bit files give the frames sf_readf_short gives; other sample sizes,
// which libsndfile converts, are refused rather than read as 16-bit.
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pcm.h"
#include "uvo_test.h"

namespace {

// The hooks share this one pointer: real_open returns only 1 or 0 as the handle and the others
// ignore it, so one file can be open at a time and each must be closed before the next open.
FILE* open_file = nullptr;
uint32_t real_open(const char* path, const char* mode) { return (open_file = fopen(path, mode)) ? 1 : 0; }
uint32_t real_read(uint32_t, uint8_t* buf, uint32_t len) { return (uint32_t)fread(buf, 1, len, open_file); }
void real_seek(uint32_t, uint32_t offset) { fseek(open_file, offset, SEEK_SET); }
void real_close(uint32_t) { fclose(open_file), open_file = nullptr; }

void with_real_files(uvo_config& c) {
  c.file_open_hook = real_open;
  c.file_read_hook = real_read;
  c.file_seek_hook = real_seek;
  c.file_close_hook = real_close;
}

class WavPeer : public uvo_test::Engine {
 protected:
  // The hooks go in as the tweak, because start applies it to the configuration before uvo_start
  // receives it.
  void SetUp() override { start(with_real_files); }
};

// Frames our reader gives, or false when it refuses the header.
bool ours(const std::string& path, std::vector<int16_t>* frames, uint8_t* channels, uint32_t* rate) {
  uint32_t h = real_open(path.c_str(), "rb"), bytes = 0;
  if (!h) return false;
  bool ok = wav_parse_header(h, channels, rate, &bytes);
  if (ok) {
    // Room for 512 frames of up to two channels. The count returned is in frames, so 512 stereo
    // frames append 1024 samples; a count of 0 ends the loop.
    int16_t buf[2 * 512];
    while (uint32_t n = wav_read_frames(h, *channels, &bytes, buf, 512)) frames->insert(frames->end(), buf, buf + n * *channels);
  }
  // Reached after a refused header too, so the next case does not open over a live file.
  real_close(h);
  return ok;
}

std::vector<int16_t> peers(const std::string& path, int* channels, int* rate) {
  // Zeroed because sf_open, when reading, wants the format field to be 0.
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  if (!f) return {};
  // libsndfile counts frames, not samples: a stereo file needs two entries a frame.
  std::vector<int16_t> frames((size_t)info.frames * info.channels);
  EXPECT_EQ(sf_readf_short(f, frames.data(), info.frames), info.frames);
  sf_close(f);
  *channels = info.channels;
  *rate = info.samplerate;
  return frames;
}

TEST_F(WavPeer, SoxFilesReadAsLibsndfileReadsThem) {
  if (system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  std::string dir = ::testing::TempDir();
  struct Case { const char* name; const char* format; const char* extra; bool ours_reads; };
  const Case cases[] = {
      {"mono16", "-r 22050 -c 1 -b 16", "", true},
      {"stereo16", "-r 44100 -c 2 -b 16", "", true},
      {"with_comment16", "-r 11025 -c 1 -b 16", "--comment 'a comment'", true},
      {"odd_length16", "-r 8000 -c 1 -b 16", "", true},
      {"bits8", "-r 22050 -c 1 -b 8 -e unsigned-integer", "", false},
      {"bits24", "-r 22050 -c 1 -b 24", "", false},
      {"float32", "-r 22050 -c 1 -b 32 -e floating-point", "", false},
  };
  for (const Case& c : cases) {
    std::string path = dir + "/" + c.name + ".wav";
    // 0.0517 s at 8000 Hz, the lowest rate here, is about 413 frames, well over the 100 samples
    // asked for below.
    std::string cmd = std::string("sox -n ") + c.extra + " " + c.format + " " + path + " synth 0.0517 sine 441";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::vector<int16_t> mine;
    uint8_t ch = 0;
    uint32_t rate = 0;
    bool read = ours(path, &mine, &ch, &rate);
    EXPECT_EQ(read, c.ours_reads) << c.name;
    // A refused file leaves no frames, channels or rate to compare.
    if (!read) continue;
    int peer_ch = 0, peer_rate = 0;
    std::vector<int16_t> theirs = peers(path, &peer_ch, &peer_rate);
    EXPECT_EQ(ch, peer_ch) << c.name;
    EXPECT_EQ((int)rate, peer_rate) << c.name;
    EXPECT_EQ(mine, theirs) << c.name;
    // Two empty vectors would also compare equal, so this makes sure that samples were read.
    EXPECT_GT(mine.size(), 100u) << c.name;
  }
}

}  // namespace
