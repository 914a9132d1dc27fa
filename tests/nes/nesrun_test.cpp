// The nesrun tool: its last line and status, and the files it writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "harness.h"

namespace {

// Judges the tool from outside: each test builds an argument string, runs the program as a child
// process, and compares its exit status, last line and output files. The tool takes paths, so ROM
// images built in memory are first written to the test temp directory. One test walks a table of
// argument strings, the other checks file sizes and a few bytes.
struct RunResult {
  int status;
  std::string last_line;
};

// Stderr joins stdout, so refusals are caught too. Each fgets overwrites out, leaving the last
// line; pclose then waits for the tool and gives its status.
RunResult nesrun(const std::string &args) {
  FILE *p = popen((std::string(NESRUN_PATH) + " " + args + " 2>&1").c_str(), "r");
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out = buf;
  int status = pclose(p);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return {WEXITSTATUS(status), out};
}

std::string write_rom(const char *name, const std::vector<uint8_t> &bytes) {
  std::string path = testing::TempDir() + name;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool opens it.
  std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), bytes.size());
  return path;
}

long file_size(const std::string &path) {
  struct stat st;
  // -1 for a missing file matches no expected size.
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(Nesrun, ReportsFramesRefusalsAndStops) {
  std::string busy = std::string(NES_ROM_DIR) + "/busy.nes";
  auto jam = write_rom("jam.nes", nes_test::program({0xEA, 0xEA, 0x02}));
  auto mapper9 = write_rom("mapper9.nes", nes_test::program({0x4C, 0x00, 0xC0}, 0, 9));
  const std::string usage =
      "usage: nesrun ROM [--frames N] [--pal] [--pad F:BITS]... [--ram F] [--wram F] [--indices F] [--ppm F] "
      "[--audio F] [--battery F] [--bench]";
  // Status 1 is a file that could not be read, loaded or written, 2 bad arguments, 3 a stopped
  // CPU. 010 must count as decimal 10, not octal 8. The last row still reports its frame although
  // the picture cannot be written.
  struct Case { std::string args; int status; std::string last; } cases[] = {
      {busy, 0, "frames 60"},
      {busy + " --frames 5 --pal", 0, "frames 5"},
      {busy + " --frames 010", 0, "frames 10"},
      {mapper9, 1, "unsupported mapper 9"},
      {write_rom("short.nes", {'N', 'E', 'S', 0x1A, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}), 1,
       "ROM image truncated"},
      {jam, 3, "stopped at frame 0"},
      {testing::TempDir(), 1, "nesrun: cannot read " + testing::TempDir() + ": Is a directory"},
      {testing::TempDir() + "missing.nes", 1,
       "nesrun: cannot read " + testing::TempDir() + "missing.nes: No such file or directory"},
      {busy + " --frames abc", 2, usage},
      {busy + " --frames -1", 2, usage},
      {busy + " --frames 5x", 2, usage},
      {busy + " --pad x:0x08", 2, usage},
      {busy + " --pad 3:0x1FF", 2, usage},
      {busy + " --pad 3:", 2, usage},
      {busy + " --frames 1 --ppm /nonexistent/shot.ppm", 1, "frames 1"},
  };
  for (const Case &c : cases) {
    RunResult r = nesrun(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.last_line, c.last) << c.args;
  }
}

TEST(Nesrun, WritesMemoryPicturesSoundAndBattery) {
  std::string dir = testing::TempDir();
  std::string pads = write_rom("pads.nes", nes_test::read_rom("pads"));
  RunResult r = nesrun(pads + " --frames 3 --pad 0:0xA5 --ram " + dir + "r.bin --wram " + dir + "w.bin --indices " + dir +
                 "i.bin --ppm " + dir + "p.ppm --audio " + dir + "a.raw");
  ASSERT_EQ(r.status, 0) << r.last_line;
  EXPECT_EQ(file_size(dir + "r.bin"), 2048);
  EXPECT_EQ(file_size(dir + "i.bin"), 256 * 224);
  // The header takes 3 + 8 + 4 = 15 bytes (P6, 256 224 and 255, each with its newline), then three
  // bytes a pixel.
  EXPECT_EQ(file_size(dir + "p.ppm"), 15 + 256 * 224 * 3);
  EXPECT_EQ(file_size(dir + "a.raw"), 3 * 733 * 2);
  std::ifstream w(dir + "w.bin", std::ios::binary);
  std::vector<char> wram((std::istreambuf_iterator<char>(w)), {});
  ASSERT_EQ(wram.size(), 8192u);
  EXPECT_EQ(wram[0], 0) << "the pad program failed: " << &wram[4];

  auto battery_rom = write_rom("battery.nes", nes_test::program({0xEE, 0x00, 0x60, 0x4C, 0x03, 0xC0}, 0x02));
  std::string save = dir + "nesrun.sav";
  // A save left by an earlier run could satisfy the size check by itself.
  remove(save.c_str());
  ASSERT_EQ(nesrun(battery_rom + " --frames 1 --battery " + save).status, 0);
  EXPECT_EQ(file_size(save), 8192);
}

}  // namespace
