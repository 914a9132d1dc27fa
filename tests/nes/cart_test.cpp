// Cartridge headers: what is refused with which text, and what an accepted header means.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cart.h"

using nes::CartInfo;

namespace {

// A header with the given bytes 4..15, followed by body bytes of zeros.
std::vector<uint8_t> image(std::vector<uint8_t> h4to15, size_t body) {
  // Copied into a vector of the final size: an insert after a braced list trips a false
  // -Warray-bounds in the standard library's inlined copy.
  static const uint8_t magic[4] = {'N', 'E', 'S', 0x1A};
  std::vector<uint8_t> v(16 + body, 0);
  std::copy(magic, magic + 4, v.begin());
  // The list stands for the twelve bytes 4 to 15. A shorter one leaves the rest of the header
  // zero, a longer one runs on into the body, and the min stops it at the end of the vector.
  std::copy_n(h4to15.begin(), std::min(h4to15.size(), v.size() - 4), v.begin() + 4);
  return v;
}

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// just letters, digits and underscores. Both pointers are to string literals, so copies of a row
// stay valid.
struct Refusal {
  const char *name;
  std::vector<uint8_t> rom;
  const char *text;  // null: accepted
};

// Many sizes sit on either side of a limit: one 16 KB bank passes with 16384 bytes of body and
// fails with 16383, and bit 2 of byte 6 asks for 512 trainer bytes more. Mapper 255 is 15 from the
// high half of byte 6 plus 240 from that of byte 7; mapper 260 is 4 from byte 6 plus 256 from the
// low half of byte 8.
std::vector<Refusal> refusals() {
  // In the exponent rows a size byte holds E in its upper six bits and M in the lower two, for 2^E
  // * (2M + 1) bytes: 0xFF is 2^63 * 7, and (13 << 2) | 1 is 8192 * 3 = 24576. In nes2_msb_sizes
  // byte 9 makes the count 256 banks of 16 KB while the body holds 255, so it is one bank short.
  std::vector<Refusal> r = {
      {"fifteen_bytes", std::vector<uint8_t>{'N', 'E', 'S', 0x1A, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "ROM image truncated"},
      {"bad_magic", {'N', 'E', 'Z', 0x1A, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not an iNES ROM (bad magic)"},
      {"bare_header", image({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0), "ROM image truncated"},
      {"no_prg", image({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8192), "ROM has no PRG banks"},
      {"prg_short_by_one", image({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16383), "ROM image truncated"},
      {"chr_short", image({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16384 + 8191), "ROM image truncated"},
      {"one_bank", image({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16384), nullptr},
      {"trainer_missing", image({1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16384), "ROM image truncated"},
      {"trainer_present", image({1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16384 + 512), nullptr},
      {"mapper_255", image({1, 0, 0xF0, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0}, 16384), "unsupported mapper 255"},
      {"nes2_mapper_260", image({1, 0, 0x40, 0x08, 0x01, 0, 0, 0, 0, 0, 0, 0}, 16384), "unsupported mapper 260"},
      // NES 2.0 exponent sizes: 2^63 * 7 is refused without overflow; 2^14 fits.
      {"nes2_huge_exponent", image({0xFF, 0, 0, 0x08, 0, 0x0F, 0, 0, 0, 0, 0, 0}, 16384), "ROM image truncated"},
      {"nes2_exponent_16k", image({14 << 2, 0, 0, 0x08, 0, 0x0F, 0, 0, 0, 0, 0, 0}, 16384), nullptr},
      {"nes2_exponent_8k", image({13 << 2, 0, 0, 0x08, 0, 0x0F, 0, 0, 0, 0, 0, 0}, 8192), nullptr},
      // a PRG that is no whole number of 8 KB banks: 2^0 * 3, 2^0 * 1, 2^12 and 2^13 * 3 bytes
      {"nes2_prg_3_bytes", image({(0 << 2) | 1, 0, 0, 0x08, 0, 0x0F, 0, 0, 0, 0, 0, 0}, 3),
       "ROM PRG size not a multiple of 8 KB"},
      {"nes2_prg_1_byte", image({0, 0, 0, 0x08, 0, 0x0F, 0, 0, 0, 0, 0, 0}, 16384),
       "ROM PRG size not a multiple of 8 KB"},
      {"nes2_prg_4k", image({12 << 2, 0, 0, 0x08, 0, 0x0F, 0, 0, 0, 0, 0, 0}, 16384),
       "ROM PRG size not a multiple of 8 KB"},
      {"nes2_prg_24k", image({(13 << 2) | 1, 0, 0, 0x08, 0, 0x0F, 0, 0, 0, 0, 0, 0}, 24576), nullptr},
      {"nes2_chr_exponent_huge", image({1, 0xFD, 0, 0x08, 0, 0xF0, 0, 0, 0, 0, 0, 0}, 16384), "ROM image truncated"},
      {"nes2_msb_sizes", image({0, 0, 0, 0x08, 0, 0x01, 0, 0, 0, 0, 0, 0}, 16384 * 255), "ROM image truncated"},
      // Junk in bytes 12-15 drops byte 7's mapper bits: mapper 64 becomes 0.
      {"byte7_mapper_64", image({1, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0}, 16384), "unsupported mapper 64"},
      {"junk_drops_byte7", image({1, 0, 0, 0x40, 0, 0, 0, 0, 'D', 'i', 's', 'k'}, 16384), nullptr},
  };
  return r;
}

class CartRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(CartRefusal, GivesItsText) {
  const Refusal &c = GetParam();
  const char *got = nes::cart_parse(c.rom.data(), c.rom.size(), nullptr);
  if (!c.text) {
    // The text is streamed when the check fails, and got is then not null.
    EXPECT_EQ(got, nullptr) << got;
  } else {
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Headers, CartRefusal, testing::ValuesIn(refusals()),
                         [](const auto &tc) { return std::string(tc.param.name); });

TEST(CartHeader, ReadsFlagsMapperAndSizes) {
  CartInfo c;
  // Byte 6 is 0x4B: mapper 4 in the high half, then the bits for four screens, battery and
  // vertical mirroring. The four-screen bit wins over the vertical one. Byte 9 selects PAL.
  auto rom = image({2, 1, 0x4B, 0x00, 0, 1, 0, 0, 0, 0, 0, 0}, 32768 + 8192);
  ASSERT_EQ(nes::cart_parse(rom.data(), rom.size(), &c), nullptr);
  EXPECT_EQ(c.mapper, 4);
  EXPECT_EQ(c.mirroring, nes::MIRROR_FOUR);
  EXPECT_TRUE(c.battery);
  EXPECT_EQ(c.prg_size, 32768u);
  EXPECT_EQ(c.chr_size, 8192u);
  EXPECT_TRUE(c.pal);

  // Byte 7 is 0x08, which marks NES 2.0, so byte 8 counts: 0x20 is submapper 2 with no higher
  // mapper bits. Byte 6 is 0x11, mapper 1 with vertical mirroring.
  auto nes2 = image({2, 0, 0x11, 0x08, 0x20, 0, 0, 0, 1, 0, 0, 0}, 32768);
  ASSERT_EQ(nes::cart_parse(nes2.data(), nes2.size(), &c), nullptr);
  EXPECT_TRUE(c.nes2);
  EXPECT_EQ(c.mapper, 1);
  EXPECT_EQ(c.submapper, 2);
  EXPECT_EQ(c.mirroring, nes::MIRROR_VERTICAL);
  EXPECT_TRUE(c.pal);  // NES 2.0 takes the TV bit from byte 12
}

TEST(CartLoad, ChrZeroGivesChrRam) {
  nes::Cart cart;
  auto rom = image({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16384);
  rom[16] = 0x42;
  ASSERT_EQ(nes::cart_load(&cart, rom.data(), rom.size()), nullptr);
  EXPECT_TRUE(cart.chr_ram);
  EXPECT_EQ(cart.chr.size(), 8192u);
  EXPECT_EQ(cart.prg[0], 0x42);
}

std::string temp_path(const char *name) { return testing::TempDir() + name; }

TEST(Battery, ShortOrMissingFilesGiveZeros) {
  uint8_t wram[nes::WRAM_SIZE];
  // Filled with a value other than zero, so the zeros checked next must come from battery_read.
  memset(wram, 0xAA, sizeof wram);
  nes::battery_read("/nonexistent/none.sav", wram);
  for (uint8_t b : wram) ASSERT_EQ(b, 0);
  std::string path = temp_path("short.sav");
  // The unnamed stream closes at the end of the statement, so the three bytes are in the file
  // before it is read.
  std::ofstream(path, std::ios::binary) << "abc";
  nes::battery_read(path.c_str(), wram);
  EXPECT_EQ(wram[0], 'a');
  EXPECT_EQ(wram[2], 'c');
  EXPECT_EQ(wram[3], 0);
  EXPECT_EQ(wram[8191], 0);
}

TEST(Battery, WritesWholeAndAFailedWriteLeavesNoTemporaryFile) {
  uint8_t wram[nes::WRAM_SIZE], back[nes::WRAM_SIZE];
  for (size_t i = 0; i < sizeof wram; i++) wram[i] = (uint8_t)i;
  std::string path = temp_path("whole.sav");
  ASSERT_TRUE(nes::battery_write(path.c_str(), wram));
  nes::battery_read(path.c_str(), back);
  EXPECT_EQ(memcmp(wram, back, sizeof wram), 0);
  EXPECT_FALSE(std::ifstream(path + ".tmp").good());
  // The directory does not exist, so no file can be created there and the failure must reach the
  // caller.
  EXPECT_FALSE(nes::battery_write("/nonexistent/dir/x.sav", wram));
}

}  // namespace
