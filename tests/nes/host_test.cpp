// The host layer over our core: start's refusals, timing choice, counters, picture and sound.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/nes.h"
#include "nes_host.h"

namespace {

using image = std::vector<uint8_t>;

// NROM: a program that loops at $C000, one 16 KB and one 8 KB bank.
image nrom(uint8_t flags6 = 0, uint8_t seed = 0) {
  image r(16 + 16384 + 8192, 0);
  memcpy(r.data(), "NES\x1a", 4);
  r[4] = 1;
  r[5] = 1;
  r[6] = flags6;
  uint8_t* prg = r.data() + 16;
  prg[0] = 0x4C;  // JMP $C000
  prg[1] = 0x00;
  prg[2] = 0xC0;
  // NMI, reset and IRQ vectors, low byte first, all $C000: v = 1 fills $FFFC and $FFFD, the reset
  // vector.
  for (int v = 0; v < 3; v++) {
    prg[0x3FFA + 2 * v] = 0x00;
    prg[0x3FFB + 2 * v] = 0xC0;
  }
  // Lies past the three-byte loop, so it is not executed. It just makes the bodies of two images
  // differ.
  prg[100] = seed;
  return r;
}

// Gives an empty image when the file cannot be opened, which callers have to check.
image file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

uint32_t fake_us = 0;
// Moves on 7 us with each reading, so a span between two readings is never zero until the counter
// wraps.
uint32_t fake_clock() { return fake_us += 7; }

struct Host : ::testing::Test {
  // Stopping comes first because it writes the battery file, and the test's save directory is then
  // still set. The clock and directory are global and would otherwise reach the next test.
  void TearDown() override {
    nes_host_stop();
    nes_clock_hook = nullptr;
    nes_host_set_save_dir("");
  }
};

TEST_F(Host, StartRefusesBadImagesWithItsTexts) {
  image bare(16, 0);
  memcpy(bare.data(), "NES\x1a", 4);
  image truncated = nrom();
  // The header still promises 16 KB and 8 KB, but 1000 bytes of body remain.
  truncated.resize(16 + 1000);
  image prg0 = nrom();
  prg0[4] = 0;
  image exponent = nrom();
  exponent[7] = 0x08;  // NES 2.0: PRG size as 2^E x M, far past the image
  exponent[9] = 0x0F;
  // 0xFC is exponent 63 with multiplier 1, so the PRG size reads as 2^63 bytes.
  exponent[4] = 0xFC;
  image mapper255 = nrom();
  mapper255[6] = 0xF0;
  mapper255[7] = 0xF0;
  image bad = nrom();
  bad[3] = 0;
  struct {
    const char* name;
    image rom;
    const char* text;
  } cases[] = {
      {"15 bytes", image(bare.begin(), bare.begin() + 15), "not a ROM (too short)"},
      {"bad magic", bad, "not an iNES ROM (bad magic)"},
      {"a bare header", bare, "ROM has no PRG banks"},
      {"truncated", truncated, "ROM image truncated"},
      {"PRG 0", prg0, "ROM has no PRG banks"},
      {"NES 2.0 exponent", exponent, "ROM image truncated"},
      {"mapper 255", mapper255, "could not load ROM (unsupported mapper?)"},
  };
  // Each refusal must leave nothing running, and a frame asked for afterwards must return 0 and
  // not touch a machine.
  for (auto& c : cases) {
    const char* got = nes_host_start(c.rom.data(), c.rom.size(), 44100, 0);
    ASSERT_NE(got, nullptr) << c.name;
    EXPECT_STREQ(got, c.text) << c.name;
    EXPECT_EQ(nes_host_running(), 0) << c.name;
    EXPECT_EQ(nes_host_run_frame(nullptr, 0), 0) << c.name;
  }
  EXPECT_STREQ(nes_host_start(nullptr, 0, 44100, 0), "not a ROM (too short)");
}

// Four bytes at the end of the body that make its standard CRC-32 `want`.
void forge_crc(image& r, uint32_t want) {
  // The usual table of the reflected CRC-32: entry i is the register after eight shifts of the
  // byte i.
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  uint8_t* body = r.data() + 16;
  // The body must be at least four bytes long. The CRC runs over all but its last four, which are
  // replaced; in an nrom() image these are CHR bytes, so the program and vectors stay as they
  // were.
  size_t n = r.size() - 16 - 4;
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) reg = table[(reg ^ body[i]) & 0xFF] ^ (reg >> 8);
  // CRC-32 inverts its register at the end, so the register has to finish at ~want.
  uint32_t target = ~want, back = target;
  int idx[4];
  // Works backwards through the last four steps. A step shifts zeros into the top byte and then
  // XORs a table entry, so the register's top byte afterwards is that of the entry used. These top
  // bytes differ between all 256 entries, so the search finds exactly one. Undoing the step loses
  // the low byte of the earlier register, but four steps need just the top bytes.
  for (int k = 3; k >= 0; k--) {
    int i = 0;
    while ((table[i] >> 24) != (back >> 24)) i++;
    idx[k] = i;
    back = (back ^ table[i]) << 8;
  }
  // Goes forward again and picks each byte so that the register's low byte XOR it gives the wanted
  // index. After four steps the old register has been shifted out completely, which leaves the
  // target.
  for (int k = 0; k < 4; k++) {
    body[n + k] = (uint8_t)((reg ^ idx[k]) & 0xFF);
    reg = table[idx[k]] ^ (reg >> 8);
  }
}

TEST_F(Host, TimingFromHeaderOrModeOrTheOneBody) {
  image plain = nrom();
  image byte9 = nrom();
  byte9[9] = 1;
  image nes2_pal = nrom();
  nes2_pal[7] = 0x08;
  nes2_pal[12] = 1;
  image nes2_ntsc = nrom();  // byte 12 clear, whatever the rest says
  nes2_ntsc[7] = 0x08;
  image forged = nrom();
  forge_crc(forged, 0x9A2DB086u);
  // Proves the forged body before the table relies on it, with the CRC taken over everything after
  // the header.
  ASSERT_EQ(nes_host_crc32(forged.data() + 16, forged.size() - 16), 0x9A2DB086u);
  image near_miss = forged;
  // One flipped bit in unused PRG changes the CRC, so this image must fall back to its header.
  near_miss[200] ^= 1;
  // The rows hold references, so the images above must outlive the table. Mode 0 goes by the
  // image, mode 2 forces PAL, and modes 1 and 3 give NTSC even when byte 9 says PAL.
  struct {
    const char* name;
    const image& rom;
    int tv, pal;
  } cases[] = {
      {"plain", plain, 0, 0},          {"byte 9", byte9, 0, 1},
      {"NES 2.0 byte 12", nes2_pal, 0, 1}, {"NES 2.0 byte 12 clear", nes2_ntsc, 0, 0},
      {"forged body", forged, 0, 1},   {"other body", near_miss, 0, 0},
      {"mode 1", byte9, 1, 0},         {"mode 2", plain, 2, 1},
      {"mode 3", byte9, 3, 0},
  };
  for (auto& c : cases) {
    ASSERT_EQ(nes_host_start(c.rom.data(), c.rom.size(), 44100, c.tv), nullptr) << c.name;
    EXPECT_EQ(nes_host_is_pal(), c.pal) << c.name;
    // The fraction is dropped: 44100 / 50.007 is 881.9 and 44100 / 60.0988 is 733.8.
    EXPECT_EQ(nes_host_samples_per_frame(), c.pal ? 881 : 733) << c.name;
    EXPECT_NEAR(nes_host_fps(), c.pal ? 50.007 : 60.0988, 0.001) << c.name;
  }
}

TEST_F(Host, RateZeroMakesTheApuAt22050AndRendersNothing) {
  image r = nrom();
  ASSERT_EQ(nes_host_start(r.data(), r.size(), 0, 0), nullptr);
  EXPECT_EQ(nes_host_samples_per_frame(), 0);
  int16_t buf[64];
  EXPECT_EQ(nes_host_render_audio(buf, 64), 0);
  apu_t a;
  apu_getcontext(&a);
  EXPECT_EQ(a.sample_rate, 22050);
  // A negative rate counts as no sound, like 0.
  ASSERT_EQ(nes_host_start(r.data(), r.size(), -5, 0), nullptr);
  EXPECT_EQ(nes_host_samples_per_frame(), 0);
  ASSERT_EQ(nes_host_start(r.data(), r.size(), 44100, 0), nullptr);
  EXPECT_EQ(nes_host_render_audio(buf, 0), 0);
  EXPECT_EQ(nes_host_render_audio(buf, 64), 64);
  // The call for 0 samples added nothing to the count.
  EXPECT_EQ(nes_host_samples_rendered(), 64u);
}

TEST_F(Host, PaletteConversion) {
  EXPECT_EQ(nes_host_rgb565(255, 255, 255), 0xFFFF);
  // The lowest value that survives in each channel: 8 >> 3 = 1 gives 0x0800 for red and 0x0001 for
  // blue, and 4 >> 2 = 1 gives 0x0020 for green.
  EXPECT_EQ(nes_host_rgb565(8, 4, 8), 0x0821);
  EXPECT_EQ(nes_host_rgb565(0, 0, 0), 0x0000);
}

TEST_F(Host, BlitClipsAndOddPitchIsWholePixels) {
  image r = nrom();
  ASSERT_EQ(nes_host_start(r.data(), r.size(), 44100, 0), nullptr);
  // a bitmap larger than the picture: nothing past 256 x 224 is drawn
  std::vector<uint8_t> pixels(300 * 240, 0);
  std::vector<uint8_t*> lines(240);
  for (int y = 0; y < 240; y++) lines[y] = pixels.data() + y * 300;
  std::vector<uint16_t> target(260 * 230, 0xAAAA);
  // The pitch here is in pixels, while nes_host_run_frame takes it in bytes. Each row of 260 thus
  // leaves columns 256 to 259 untouched.
  nes_host_blit_lines(lines.data(), 300, 240, target.data(), 260);
  uint16_t c0 = nes_host_palette_entry(0);
  // If colour 0 equalled the fill value, the checks for untouched pixels would prove nothing.
  ASSERT_NE(c0, 0xAAAA);
  EXPECT_EQ(target[0], c0);
  EXPECT_EQ(target[255], c0);
  EXPECT_EQ(target[256], 0xAAAA);
  EXPECT_EQ(target[223 * 260 + 10], c0);
  EXPECT_EQ(target[224 * 260 + 10], 0xAAAA);
  // an odd byte pitch is truncated: 1025 bytes are 512 pixels
  std::vector<uint16_t> frame(512 * 225, 0xAAAA);
  ASSERT_EQ(nes_host_run_frame(frame.data(), 1025), 1);
  // With a pitch of 512 pixels this is the first pixel of the second row; frame[300] lies right of
  // the picture in the first.
  EXPECT_NE(frame[512], 0xAAAA);
  EXPECT_EQ(frame[300], 0xAAAA);
  EXPECT_NE(frame[223 * 512 + 255], 0xAAAA);
  EXPECT_EQ(frame[224 * 512], 0xAAAA);
}

TEST_F(Host, CountersAndProfile) {
  image r = nrom();
  nes_clock_hook = nullptr;
  ASSERT_EQ(nes_host_start(r.data(), r.size(), 44100, 0), nullptr);
  EXPECT_EQ(nes_host_frames(), 0u);  // the priming frames are not counted
  std::vector<uint16_t> frame(256 * 224);
  nes_host_run_frame(frame.data(), 512);
  // Start at 1 so that the zeros must have been written by the call.
  uint32_t e = 1, b = 1, a = 1;
  nes_host_profile(&e, &b, &a);
  EXPECT_EQ(e + b + a, 0u);  // no clock, no time
  nes_clock_hook = fake_clock;
  nes_host_run_frame(frame.data(), 512);
  // A frame without a target is still emulated and counted, which makes three.
  nes_host_run_frame(nullptr, 512);
  int16_t buf[733];
  nes_host_render_audio(buf, 733);
  EXPECT_EQ(nes_host_frames(), 3u);
  nes_host_profile(&e, &b, &a);
  EXPECT_GT(e, b);  // the emulate time holds the blit
  EXPECT_GT(b, 0u);
  EXPECT_GT(a, 0u);
  // Reading the profile clears it, so all three times are now zero. Any of the pointers may be
  // null.
  nes_host_profile(&e, nullptr, &a);
  nes_host_profile(nullptr, &b, nullptr);
  EXPECT_EQ(e + a + b, 0u);
  // a new start zeroes the counters
  ASSERT_EQ(nes_host_start(r.data(), r.size(), 44100, 0), nullptr);
  EXPECT_EQ(nes_host_frames(), 0u);
  EXPECT_EQ(nes_host_samples_rendered(), 0u);
}

TEST_F(Host, SnapshotOfATone) {
  nes_apu_snapshot s;
  // Nothing is running yet, and the snapshot must still be filled, with zeros.
  nes_host_apu_state(&s);
  EXPECT_EQ(s.pulse1_hz, 0.0f);
  image r = file(NES_ROM_DIR "/tone.nes");
  ASSERT_FALSE(r.empty());
  ASSERT_EQ(nes_host_start(r.data(), r.size(), 44100, 0), nullptr);
  for (int i = 0; i < 10; i++) nes_host_run_frame(nullptr, 0);
  nes_host_apu_state(&s);
  // A pulse channel runs at the CPU clock / (16 * (period + 1)); a period of 253 gives about 440.4
  // Hz.
  EXPECT_NEAR(s.pulse1_hz, 1789772.7272727273 / (254 * 16), 0.01);
  EXPECT_EQ(s.pulse1_vol, 15);
  EXPECT_EQ(s.pulse1_duty, 8);
  EXPECT_EQ(s.pulse2_hz, 0.0f);
  EXPECT_EQ(s.pulse2_vol, 0);
  EXPECT_EQ(s.tri_vol, 0);
  EXPECT_EQ(s.noise_vol, 0);
  EXPECT_EQ(s.dmc_active, 0);
  nes_host_stop();
  nes_host_apu_state(&s);
  EXPECT_EQ(s.pulse1_hz, 0.0f);
  EXPECT_EQ(s.pulse1_duty, 0);
}

TEST_F(Host, BatteryFilesByCartridge) {
  char tmpl[] = "/tmp/nes_host_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  nes_host_set_save_dir(dir.c_str());
  // Flag 0x02 is the battery bit. The seeds give the two cartridges different bodies, and so
  // different save paths.
  image a = nrom(0x02, 1), b = nrom(0x02, 2);
  ASSERT_EQ(nes_host_start(a.data(), a.size(), 44100, 0), nullptr);
  std::string pa = nes_host_save_path();
  ASSERT_EQ(nes_host_start(b.data(), b.size(), 44100, 0), nullptr);  // stops a: a's file
  std::string pb = nes_host_save_path();
  nes_host_stop();
  EXPECT_NE(pa, pb);
  EXPECT_EQ(pa.rfind(dir + "/nes/", 0), 0u);
  struct stat st;
  ASSERT_EQ(stat(pa.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8192);
  ASSERT_EQ(stat(pb.c_str(), &st), 0);
  // a write cut short (the file-size limit stops it half way) keeps the old file and no temp
  { std::ofstream(pa, std::ios::binary) << "old"; }
  ASSERT_EQ(nes_host_start(a.data(), a.size(), 44100, 0), nullptr);
  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  // 100 bytes is well below the 8192 of a save, so the write fails part way. The hard limit is
  // kept, since an unprivileged process could not raise it again.
  struct rlimit small = {100, was.rlim_max};
  // The default action of SIGXFSZ ends the process; ignored, the write returns an error instead.
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  nes_host_stop();
  // Put back before any check that could end the test, so the limit does not stay with the
  // process.
  setrlimit(RLIMIT_FSIZE, &was);
  signal(SIGXFSZ, old_handler);
  ASSERT_EQ(stat(pa.c_str(), &st), 0);
  // Still the three bytes of "old".
  EXPECT_EQ(st.st_size, 3);
  std::vector<std::string> names;
  if (DIR* d = opendir((dir + "/nes").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' || std::string(e->d_name).find(".vtmp") != std::string::npos) names.push_back(e->d_name);
    closedir(d);
  }
  EXPECT_EQ(names.size(), 2u);  // a's and b's files, no temp left
  // rmdir removes just empty directories, so the files go first.
  unlink(pa.c_str());
  unlink(pb.c_str());
  rmdir((dir + "/nes").c_str());
  rmdir(dir.c_str());
}

}  // namespace
