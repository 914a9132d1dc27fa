// The machine beside fceux (a test tool): our programs give the same CPU RAM (the stack
// page aside: it holds the return addresses of interrupts, which land a cycle apart),
// PRG-RAM and pictures (the outer 8 pixels aside) frame by frame. fceux counts frames
// from a different point of the picture, so the first frames are matched by offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <iterator>

#include "harness.h"

namespace {

constexpr int FRAMES = 60;
constexpr size_t STATE = 2048 + 8192;  // RAM, then PRG-RAM
constexpr size_t PICTURE = 256 * 240;

bool have_fceux() { return access("/usr/games/fceux", X_OK) == 0 && system("command -v xvfb-run >/dev/null") == 0; }

// fceux's per-frame states and its last picture (or what the Lua script writes); empty
// when it did not run.
std::vector<uint8_t> run_fceux(const std::string &rom, const char *lua = FCEUX_LUA) {
  // One file per run: CTest runs the cases side by side.
  std::string dump = testing::TempDir() + "fceux_" + std::to_string(getpid()) + ".bin";
  remove(dump.c_str());
  std::string cmd = "NES_DUMP=" + dump + " NES_FRAMES=" + std::to_string(FRAMES) +
                    " timeout 120 xvfb-run -a /usr/games/fceux --no-config 1 --sound 1 --newppu 1 --loadlua " +
                    lua + " " + rom + " >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) return {};
  std::ifstream f(dump, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool same_state(const uint8_t *a, const uint8_t *b) {
  return memcmp(a, b, 0x100) == 0 && memcmp(a + 0x200, b + 0x200, STATE - 0x200) == 0;
}

// Runs our machine FRAMES frames: the per-frame states and pictures.
void run_ours(const std::string &name, std::vector<uint8_t> &states, std::vector<uint8_t> &pictures) {
  nes_test::Console con(nes_test::read_rom(name));
  ASSERT_TRUE(con.ok());
  for (int i = 0; i < FRAMES; i++) {
    con.frame();
    states.insert(states.end(), con.m().ram, con.m().ram + 2048);
    states.insert(states.end(), con.m().wram, con.m().wram + 8192);
    pictures.insert(pictures.end(), con.m().ppu.frame, con.m().ppu.frame + PICTURE);
  }
}

TEST(Fceux, BusyProgramHasTheSameMemoryAndPictures) {
  if (!have_fceux()) GTEST_SKIP() << "fceux or xvfb-run not installed";
  std::vector<uint8_t> peer = run_fceux(std::string(NES_ROM_DIR) + "/busy.nes");
  ASSERT_EQ(peer.size(), FRAMES * STATE + PICTURE) << "fceux gave no dump";
  std::vector<uint8_t> ours, pictures;
  run_ours("busy", ours, pictures);
  // Our frame i against fceux frame i + offset, over the frames both have.
  int best = -99;
  for (int offset = -3; offset <= 3 && best == -99; offset++) {
    bool all = true;
    for (int i = 10; i < FRAMES - 3; i++) all = all && same_state(&ours[i * STATE], &peer[(i + offset) * STATE]);
    if (all) best = offset;
  }
  ASSERT_NE(best, -99) << "no frame offset makes the memories equal";
  const uint8_t *pic = &peer[FRAMES * STATE], *mine = &pictures[(FRAMES - 1 - best) * PICTURE];
  int differ = 0;
  std::string where;
  for (int y = 8; y < 232; y++)
    for (int x = 8; x < 248; x++)
      // Line 119 is the split: the IRQ handler changes fine x mid-line, and where that shows
      // depends on the write's dot within a cycle or two, which the two machines place apart.
      if (y != 119 && (mine[y * 256 + x] & 0x3F) != (pic[y * 256 + x] & 0x3F) && ++differ <= 8)
        where += " (" + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(mine[y * 256 + x]) +
                 " vs " + std::to_string(pic[y * 256 + x] & 0x3F) + ")";
  EXPECT_EQ(differ, 0) << "pixels that differ, frame offset " << best << ":" << where;
}

// The pitch we play is the one fceux reports for the same program.
TEST(Fceux, PulsePitchMatches) {
  if (!have_fceux()) GTEST_SKIP() << "fceux or xvfb-run not installed";
  std::vector<uint8_t> peer = run_fceux(std::string(NES_ROM_DIR) + "/tone.nes", FCEUX_SOUND_LUA);
  ASSERT_FALSE(peer.empty()) << "fceux gave no frequency";
  double peer_hz = atof(std::string(peer.begin(), peer.end()).c_str());
  nes_test::Console con(nes_test::read_rom("tone"));
  ASSERT_TRUE(con.ok());
  std::vector<int16_t> all(733);
  for (int i = 0; i < 150; i++) {
    con.frame(false);
    con.sound()(all.data() + all.size() - 733, 733);
    all.resize(all.size() + 733);
  }
  int crossings = 0;
  size_t from = 44100 / 2, to = all.size() - 733;
  for (size_t i = from; i + 1 < to; i++) crossings += all[i] < 0 && all[i + 1] >= 0;
  EXPECT_NEAR(crossings * 44100.0 / (to - from), peer_hz, 1.0);
}

// Our self-checking programs give fceux the same result at $6000 (status and case name).
class FceuxResult : public testing::TestWithParam<const char *> {};

TEST_P(FceuxResult, SameStatusAtPrgRam) {
  if (!have_fceux()) GTEST_SKIP() << "fceux or xvfb-run not installed";
  std::vector<uint8_t> peer = run_fceux(std::string(NES_ROM_DIR) + "/" + GetParam() + ".nes");
  ASSERT_EQ(peer.size(), FRAMES * STATE + PICTURE) << "fceux gave no dump";
  std::vector<uint8_t> ours, pictures;
  run_ours(GetParam(), ours, pictures);
  size_t last = (FRAMES - 1) * STATE + 2048;
  auto name = [](const uint8_t *at) { return std::string((const char *)at, strnlen((const char *)at, 60)); };
  std::string peer_name = name(&peer[last + 4]), our_name = name(&ours[last + 4]);
  EXPECT_EQ(peer[last], ours[last]) << "fceux: " << peer_name << " ours: " << our_name;
  EXPECT_EQ(peer_name, our_name);
}

INSTANTIATE_TEST_SUITE_P(Programs, FceuxResult,
                         // Not here: fceux gives UxROM and AxROM boards no PRG-RAM to report in,
                         // and takes both of two MMC1 writes on consecutive cycles.
                         testing::Values("cpu_ops", "ppu_regs", "ppu_vblank", "sprites", "apu_irq", "pads",
                                         "mapper_nrom", "mapper_cnrom", "mapper_mmc3", "mmc3_irq"));

}  // namespace
