// Images: creation and strides, PNG round trips and refusals, fill,
// compositing, quarter turns, scaling, flush, 1-bit atlases and hit masks.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "alloc.h"
#include "scene_fixture.h"

namespace {

// Tests images from creation to hit masks on the in-memory display, whose hooks and failure
// counters stand in for hardware and for memory running out. Pixel memory is failed through
// alloc_fail_after, other memory through surf_mem_fail_after, and single operations are replaced
// through ops. The PNG tests encode an image, sometimes alter the bytes, and decode the result.
// The fixture does not track images, so tests free their own, and code that closes the display
// must open it again before making more.
class SurfImage : public Scene {};

// One creation request and the row length in bytes it must give.
struct StrideCase {
  const char* name;
  int32_t w, h, format;
  int32_t stride;  // 0: creation fails
};

class SurfImageNew : public SurfImage, public testing::WithParamInterface<StrideCase> {};

// Rows take width times bytes per pixel, rounded up to a multiple of 64: 33 RGB565 pixels need 66
// bytes and get 128, while 16 ARGB pixels need exactly 64.
TEST_P(SurfImageNew, PadsRowsTo64Bytes) {
  const StrideCase& c = GetParam();
  surf_image* img = surf_image_new(c.w, c.h, c.format);
  if (c.stride == 0) {
    EXPECT_EQ(img, nullptr);
    return;
  }
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->stride, c.stride);
  EXPECT_EQ((uintptr_t)img->pixels % 64, 0u);
  EXPECT_EQ(img->opaque, c.format == SURF_RGB565);
  EXPECT_EQ(img->tint, 0xFFFF);
  // Runs over the whole stride, so the padding after each row must be zero too.
  for (int32_t i = 0; i < img->stride * img->h; i++) ASSERT_EQ(img->pixels[i], 0) << i;
  surf_image_free(img);
}

// Bit-packed images can be described by a record but not created here. A width of 40000 would turn
// into 40000 - 65536 = -25536 in a signed 16-bit field, so it must be refused rather than stored.
INSTANTIATE_TEST_SUITE_P(Cases, SurfImageNew, testing::Values(
    StrideCase{"rgb565_1", 1, 1, SURF_RGB565, 64},
    StrideCase{"rgb565_33", 33, 1, SURF_RGB565, 128},
    StrideCase{"argb_16", 16, 1, SURF_ARGB8888, 64},
    StrideCase{"argb_17", 17, 1, SURF_ARGB8888, 128},
    StrideCase{"a8_64", 64, 3, SURF_A8, 64},
    StrideCase{"a8_65", 65, 1, SURF_A8, 128},
    StrideCase{"format_3_refused", 4, 4, SURF_BITS1, 0},
    StrideCase{"format_4_refused", 4, 4, 4, 0},
    StrideCase{"zero_width_refused", 0, 4, SURF_RGB565, 0},
    StrideCase{"negative_height_refused", 4, -5, SURF_RGB565, 0},
    StrideCase{"width_wrapping_to_negative_refused", 40000, 1, SURF_RGB565, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfImage, CreationNeedsTheDisplay) {
  surf_deinit();
  EXPECT_EQ(surf_image_new(4, 4, SURF_RGB565), nullptr);
  open(W, H, 0, 16);
  // First the pixel memory fails, then the other memory with pixels available again. Each counter
  // is set back to -1 before the next step so that only one cause is tested at a time.
  surf_memdisplay_get()->alloc_fail_after = 0;
  EXPECT_EQ(surf_image_new(4, 4, SURF_RGB565), nullptr);
  surf_memdisplay_get()->alloc_fail_after = -1;
  surf_mem_fail_after(0);
  EXPECT_EQ(surf_image_new(4, 4, SURF_RGB565), nullptr);
  surf_mem_fail_after(-1);
  EXPECT_EQ(surf_memdisplay_get()->live_blocks, 0);  // the pixels went back
}

// Pixels must start on a 64-byte boundary, so a block handed out as pixel memory needs the same
// alignment.
alignas(64) uint8_t fast_block[4096];
int fast_calls;
void* fast_alloc(size_t size) {
  fast_calls++;
  // Only the first request is granted. An 8 x 8 RGB565 image takes 8 rows of 64 bytes, 512 in all,
  // so it fits; the second request gets null and has to fall back to ordinary memory.
  return size <= sizeof fast_block && fast_calls == 1 ? fast_block : nullptr;
}

TEST_F(SurfImage, FastImagesAskAllocFastFirstAndFallBack) {
  fast_calls = 0;
  surf_memdisplay_get()->ops.alloc_fast = fast_alloc;
  surf_image* a = surf_image_new_fast(8, 8, SURF_RGB565);
  EXPECT_EQ(a->pixels, fast_block);
  surf_image* b = surf_image_new_fast(8, 8, SURF_RGB565);
  EXPECT_NE(b->pixels, fast_block);
  surf_image* c = surf_image_new(8, 8, SURF_RGB565);
  // Still two calls: plain surf_image_new must not touch the fast memory.
  EXPECT_EQ(fast_calls, 2);
  a->owner = nullptr;  // the fast block is static: keep free from taking it
  for (surf_image* i : {a, b, c}) surf_image_free(i);
}

// ---------------------------------------------------------------------------
// PNG
// ---------------------------------------------------------------------------

std::vector<uint8_t> encode(const surf_image* img) {
  size_t len = 0;
  uint8_t* png = surf_image_encode_png(img, &len);
  std::vector<uint8_t> out(png, png + len);
  surf_png_free(png);
  return out;
}

uint32_t crc32_of(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    // One bit at a time, without a table. 0u - (c & 1) is all ones when the low bit is set and
    // zero otherwise, so the polynomial is applied only when a one is shifted out.
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// A PNG of w x h zero pixels whose header then claims hw x hh.
std::vector<uint8_t> make_png(uint32_t w, uint32_t h, uint32_t hw, uint32_t hh) {
  surf_image* img = surf_image_new((int32_t)w, (int32_t)h, SURF_ARGB8888);
  std::vector<uint8_t> png = encode(img);
  surf_image_free(img);
  // The IHDR chunk follows the 8-byte signature: length, type, width, height, ..., CRC.
  for (int i = 0; i < 4; i++) {
    // PNG stores numbers with the high byte first: i = 0 takes bits 24 to 31. Width sits at offset
    // 16 and height at 20.
    png[16 + i] = (uint8_t)(hw >> (24 - 8 * i));
    png[20 + i] = (uint8_t)(hh >> (24 - 8 * i));
  }
  // The checksum covers the 4 type bytes and 13 data bytes from offset 12, and is stored right
  // after them, at 12 + 17 = 29. It is redone so that the false size, not a broken checksum, is
  // what the decoder meets.
  uint32_t crc = crc32_of(png.data() + 12, 17);
  for (int i = 0; i < 4; i++) png[29 + i] = (uint8_t)(crc >> (24 - 8 * i));
  return png;
}

TEST_F(SurfImage, ArgbRoundTripIsExactAndSetsOpaque) {
  // Alpha runs from 255 down to 251, so the image is not opaque, and colour varies with both x and
  // y to show swapped or shifted pixels.
  surf_image* img = image_argb(5, 3, [](int x, int y) { return (uint32_t)(255 - x) << 24 | (uint32_t)(x * 40 + y) << 8 | 7; });
  std::vector<uint8_t> png = encode(img);
  surf_image* back = surf_image_decode_png(png.data(), png.size());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->format, SURF_ARGB8888);
  // A decoded ARGB image has tint 0, while one from surf_image_new starts with 0xFFFF.
  EXPECT_EQ(back->tint, 0);
  EXPECT_FALSE(back->opaque);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) EXPECT_EQ(surf_image_row32(back, y)[x], surf_image_row32(img, y)[x]);
  surf_image* solid = image_argb(2, 2, [](int, int) { return 0xFF102030u; });
  std::vector<uint8_t> p2 = encode(solid);
  surf_image* back2 = surf_image_decode_png(p2.data(), p2.size());
  EXPECT_TRUE(back2->opaque);
  // A single pixel just below full alpha must clear the flag. It is the last one, so a scan that
  // stops early would miss it.
  surf_image_row32(solid, 1)[1] = 0xFE102030u;
  std::vector<uint8_t> p3 = encode(solid);
  surf_image* back3 = surf_image_decode_png(p3.data(), p3.size());
  EXPECT_FALSE(back3->opaque);
  for (surf_image* i : {img, back, solid, back2, back3}) surf_image_free(i);
}

TEST_F(SurfImage, EncodingExpandsRgb565AndA8) {
  surf_image* rgb = image_565(2, 1, [](int x, int) { return (uint16_t)(x ? 0xF800 : 0x0841); });
  std::vector<uint8_t> png = encode(rgb);
  surf_image* back = surf_image_decode_png(png.data(), png.size());
  EXPECT_EQ(surf_image_row32(back, 0)[1], 0xFFFF0000u);
  EXPECT_EQ(surf_image_row32(back, 0)[0], 0xFF080808u);  // bit replication: r5 1 -> 8, g6 2 -> 8
  surf_image* a8 = image_a8(3, 1, [](int x, int) { return (uint8_t)(0x40 * x); });
  a8->tint = 0x1234;  // not applied
  std::vector<uint8_t> p2 = encode(a8);
  surf_image* rgba = surf_image_decode_png(p2.data(), p2.size());
  // Coverage becomes the alpha of a white pixel; the tint set above would have coloured it.
  EXPECT_EQ(surf_image_row32(rgba, 0)[1], 0x40FFFFFFu);
  surf_image* alpha = surf_image_decode_png_a8(p2.data(), p2.size());
  EXPECT_EQ(alpha->format, SURF_A8);
  EXPECT_EQ(alpha->tint, 0xFFFF);
  // The A8 decoder keeps the alpha channel only: 0x40 * 2 = 0x80.
  EXPECT_EQ(surf_image_row8(alpha, 0)[2], 0x80);
  EXPECT_EQ(surf_image_encode_png(nullptr, nullptr), nullptr);
  for (surf_image* i : {rgb, back, a8, rgba, alpha}) surf_image_free(i);
}

// Regression: decoded rows kept the allocator's garbage in their padding.
TEST_F(SurfImage, DecodedRowPaddingIsZero) {
  std::vector<uint8_t> png = make_png(3, 2, 3, 2);
  for (bool a8 : {false, true}) {
    surf_image* img = a8 ? surf_image_decode_png_a8(png.data(), png.size())
                         : surf_image_decode_png(png.data(), png.size());
    ASSERT_NE(img, nullptr);
    // Bytes of real pixels in a row of three: one each for A8, four each for ARGB. Everything from
    // there to the stride is padding.
    int32_t row = a8 ? 3 : 12;
    for (int y = 0; y < 2; y++)
      for (int32_t i = row; i < img->stride; i++) ASSERT_EQ(surf_image_row8(img, y)[i], 0) << a8 << " " << i;
    surf_image_free(img);
  }
}

// A size for the header to claim; the data behind it always holds one pixel.
struct RefuseCase {
  const char* name;
  uint32_t w, h;
};

class SurfPngRefuses : public SurfImage, public testing::WithParamInterface<RefuseCase> {};

// Regression: a side over 32767 wrapped in the 16-bit fields and a huge one
// allocated its pixels before the data was found missing.
TEST_P(SurfPngRefuses, SizesThatDoNotFitBeforeAllocating) {
  std::vector<uint8_t> png = make_png(1, 1, GetParam().w, GetParam().h);
  int64_t before = surf_memdisplay_get()->live_blocks;
  EXPECT_EQ(surf_image_decode_png(png.data(), png.size()), nullptr);
  EXPECT_EQ(surf_image_decode_png_a8(png.data(), png.size()), nullptr);
  // Refused files must leave no pixel block behind in either decoder.
  EXPECT_EQ(surf_memdisplay_get()->live_blocks, before);
}

// 65541 would wrap to 65541 - 65536 = 5 in 16 bits and look harmless. The last case fits the
// fields, so it has to be refused by comparing the claimed size with the amount of data.
INSTANTIATE_TEST_SUITE_P(Cases, SurfPngRefuses, testing::Values(
    RefuseCase{"width_32768", 32768, 1},
    RefuseCase{"height_40000", 1, 40000},
    RefuseCase{"width_wrapping_to_5", 65541, 1},
    RefuseCase{"both_huge", 1u << 20, 1u << 20},
    RefuseCase{"fits_but_more_than_the_data_can_hold", 32767, 32767}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A file that cannot be opened gives an empty vector, so callers check the content before relying
// on it.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Regression: the inflater handed unwritten output bytes of this corrupt
// stream to the filter stage, so whether and how it decoded depended on
// what the heap held before.
TEST_F(SurfImage, CorruptStreamDecodesTheSameWhateverTheHeapHeld) {
  std::vector<uint8_t> png = read_file(std::string(VORPA_FUZZ_CORPUS) + "/png_decode_fuzz/stale_inflate_output.png");
  ASSERT_FALSE(png.empty());
  // The first decode is the reference. The stream is corrupt but still yields an image, and each
  // later decode must give the same one.
  surf_image* first = surf_image_decode_png(png.data(), png.size());
  ASSERT_NE(first, nullptr);
  for (int round = 0; round < 4; round++) {
    for (size_t size : {4096u, 16384u, 65536u}) {  // leave junk where the decoder allocates
      void* junk = std::malloc(size);
      // The fill changes with each round, 0xFF, 0xFE, 0xFD, 0xFC, so output that depends on old
      // heap content would differ between rounds.
      std::memset(junk, 0xFF ^ round, size);
      std::free(junk);
    }
    surf_image* again = surf_image_decode_png(png.data(), png.size());
    ASSERT_NE(again, nullptr) << round;
    for (int y = 0; y < first->h; y++)
      ASSERT_EQ(std::memcmp(surf_image_row8(first, y), surf_image_row8(again, y), (size_t)first->w * 4), 0) << round;
    surf_image_free(again);
  }
  surf_image_free(first);
}

// Regression: this 246-byte file's compressed stream never ends, and the
// decoder grew its output to gigabytes before giving up.
TEST_F(SurfImage, EndlessCompressedStreamStopsAtTheImageSize) {
  std::vector<uint8_t> png = read_file(std::string(VORPA_FUZZ_CORPUS) + "/png_decode_fuzz/endless_inflate.png");
  // Makes sure the expected file was read; an empty one would be refused too and the test would
  // pass without testing anything.
  ASSERT_EQ(png.size(), 246u);
  EXPECT_EQ(surf_image_decode_png(png.data(), png.size()), nullptr);
  EXPECT_EQ(surf_image_decode_png_a8(png.data(), png.size()), nullptr);
}

// A bitmap header in front of pixels: the decoder reads PNG only.
TEST_F(SurfImage, OtherImageFormatsAreRefused) {
  // A complete 1 x 1 file: 54 header bytes and one padded row of 4 make the 58 given in its size
  // field. It is therefore refused for its format, not for being damaged.
  std::vector<uint8_t> bmp = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                              1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 255, 0};
  EXPECT_EQ(surf_image_decode_png(bmp.data(), bmp.size()), nullptr);
}

TEST_F(SurfImage, HighlyCompressedLargeImageStillDecodes) {
  surf_image* big = surf_image_new(700, 500, SURF_ARGB8888);  // all zero: compresses hard
  std::vector<uint8_t> png = encode(big);
  // Below 14,000 bytes for 1,400,000 bytes of pixels. This keeps the checks against oversized
  // headers and endless streams from refusing a valid image that merely compresses well.
  EXPECT_LT(png.size(), (size_t)700 * 500 * 4 / 100);
  surf_image* back = surf_image_decode_png(png.data(), png.size());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->w, 700);
  surf_image_free(back);
  surf_image_free(big);
}

TEST_F(SurfImage, DecodeRefusesGarbageAndNeedsTheDisplay) {
  const uint8_t junk[] = "not a png";
  EXPECT_EQ(surf_image_decode_png(junk, sizeof junk), nullptr);
  EXPECT_EQ(surf_image_decode_png(nullptr, 0), nullptr);
  std::vector<uint8_t> png = make_png(2, 2, 2, 2);
  // The signature and header chunk take 8 + 25 = 33 bytes, so the cut leaves a valid header and 7
  // bytes of the next chunk.
  std::vector<uint8_t> cut(png.begin(), png.begin() + 40);
  EXPECT_EQ(surf_image_decode_png(cut.data(), cut.size()), nullptr);
  surf_deinit();
  EXPECT_EQ(surf_image_decode_png(png.data(), png.size()), nullptr);
  open(W, H, 0, 16);
  // The same bytes decode once the display is open, so the refusal above was due to the display
  // alone.
  surf_image* ok = surf_image_decode_png(png.data(), png.size());
  EXPECT_NE(ok, nullptr);
  surf_image_free(ok);
}

// ---------------------------------------------------------------------------
// Fill and compositing
// ---------------------------------------------------------------------------

TEST_F(SurfImage, FillByFormat) {
  surf_image* argb = surf_image_new(3, 3, SURF_ARGB8888);
  surf_image_fill(argb, surf_rect_make(0, 0, 3, 3), 0xF800);
  // Fill widens RGB565 by shifting, without bit replication: red 31 becomes 0xF8, not the 0xFF
  // that PNG encoding gives.
  EXPECT_EQ(surf_image_row32(argb, 2)[2], 0xFFF80000u);
  surf_image* a8 = surf_image_new(3, 3, SURF_A8);
  surf_image_fill(a8, surf_rect_make(0, 0, 3, 3), 0xFFFF);
  // Filling an A8 image clears it whatever the colour, even white.
  EXPECT_EQ(surf_image_row8(a8, 1)[1], 0);
  surf_image* rgb = surf_image_new(8, 8, SURF_RGB565);
  // Reaches past the right and bottom edges. Only columns and rows 5 to 7 are inside, which makes
  // the 9 pixels counted below.
  surf_image_fill(rgb, surf_rect_make(5, 5, 10, 10), 0x1234);
  int filled = 0;
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) filled += surf_image_row16(rgb, y)[x] == 0x1234;
  EXPECT_EQ(filled, 9);
  EXPECT_EQ(surf_image_row16(rgb, 7)[7], 0x1234);
  for (surf_image* i : {argb, a8, rgb}) surf_image_free(i);
}

TEST_F(SurfImage, NarrowFillStaysInItsColumnsAndClips) {
  // Covers single columns at both edges, partly and fully outside, a height of zero, and a few
  // wider rectangles for comparison.
  struct Case {
    int x, y, w, h;
  } cases[] = {{0, 3, 1, 1}, {1, -2, 1, 5}, {2, 6, 1, 9}, {9, 0, 1, 8}, {-1, 2, 1, 3}, {10, 2, 1, 3},
               {2, 8, 1, 2}, {1, 3, 1, 0}, {3, 1, 2, 4}, {-3, 0, 7, 2}, {4, 5, 9, 2}, {8, 7, 3, 1}};
  for (const Case& c : cases) {
    surf_image* rgb = surf_image_new(10, 8, SURF_RGB565);  // rows padded past the 10 pixels
    surf_image_fill(rgb, surf_rect_make(c.x, c.y, c.w, c.h), 0xBEEF);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 11; x++) {
        // x goes to 10, one past the image, so a fill that spills into the row padding is caught;
        // that column must stay 0.
        bool in = x < 10 && x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
        EXPECT_EQ(surf_image_row16(rgb, y)[x], in ? 0xBEEF : 0)
            << c.x << "," << c.y << " " << c.w << "x" << c.h << " at " << x << "," << y;
      }
    surf_image_free(rgb);
  }
}

TEST_F(SurfImage, BlitClipsAtNegativePositions) {
  // Each value tells where it came from, y * 16 + x, so a wrong offset shows up in the pixel
  // itself.
  surf_image* src = image_565(10, 10, [](int x, int y) { return (uint16_t)(y * 16 + x); });
  surf_image* dst = surf_image_new(4, 4, SURF_RGB565);
  // Target (0, 0) must take source (3, 2), which is 2 * 16 + 3 = 35.
  surf_image_blit(dst, src, surf_rect_make(0, 0, 10, 10), -3, -2);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      uint16_t s = (uint16_t)((y + 2) * 16 + x + 3);
      // Alpha 255 stores the source with R and B cut to 5 bits, G to 6: exact for RGB565.
      EXPECT_EQ(surf_image_row16(dst, y)[x], s) << x << "," << y;
    }
  surf_image_free(src);
  surf_image_free(dst);
}

// The order matters: source, what it is drawn on, and the result, all with colour not multiplied
// by alpha.
struct BlendCase {
  const char* name;
  uint32_t src, dst, want;  // ARGB8888 over ARGB8888
};

class SurfImageBlend : public SurfImage, public testing::WithParamInterface<BlendCase> {};

TEST_P(SurfImageBlend, ArgbOverArgb) {
  surf_image* src = image_argb(1, 1, [](int, int) { return GetParam().src; });
  surf_image* dst = image_argb(1, 1, [](int, int) { return GetParam().dst; });
  surf_image_blit(dst, src, surf_rect_make(0, 0, 1, 1), 0, 0);
  EXPECT_EQ(surf_image_row32(dst, 0)[0], GetParam().want);
  surf_image_free(src);
  surf_image_free(dst);
}

// Half red over blue: red is (255 * 128 + 127) / 255 = 128 = 0x80 and blue is (255 * 127 + 127) /
// 255 = 127 = 0x7F. Over a fully transparent pixel the source colour is kept as it is, not
// darkened.
INSTANTIATE_TEST_SUITE_P(Cases, SurfImageBlend, testing::Values(
    BlendCase{"half_red_over_transparent", 0x80FF0000, 0x00000000, 0x80FF0000},
    BlendCase{"half_red_over_blue", 0x80FF0000, 0xFF0000FF, 0xFF80007F},
    BlendCase{"alpha_zero_leaves_it", 0x00FF0000, 0x12345678, 0x12345678},
    BlendCase{"opaque_replaces", 0xFF112233, 0x80FFFFFF, 0xFF112233}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfImage, BlitIntoRgb565AndA8) {
  // Pixel 0 is white but fully clear, so it must change nothing; pixel 1 is half covered.
  surf_image* src = image_argb(2, 1, [](int x, int) { return x ? 0x80FFFFFFu : 0x00FFFFFFu; });
  surf_image* rgb = image_565(2, 1, [](int, int) { return (uint16_t)0x0000; });
  surf_image_blit(rgb, src, surf_rect_make(0, 0, 2, 1), 0, 0);
  EXPECT_EQ(surf_image_row16(rgb, 0)[0], 0);
  // (0 * 127 + 255 * 128 + 127) / 255 = 128 per channel.
  EXPECT_EQ(surf_image_row16(rgb, 0)[1], (uint16_t)(16 << 11 | 32 << 5 | 16));
  surf_image* a8 = image_a8(2, 1, [](int, int) { return (uint8_t)100; });
  surf_image_blit(a8, src, surf_rect_make(0, 0, 2, 1), 0, 0);
  EXPECT_EQ(surf_image_row8(a8, 0)[0], 100);
  // What was there keeps 127/255 of its 100, cut down to 49, and the source adds 128, giving 177.
  EXPECT_EQ(surf_image_row8(a8, 0)[1], 100 * 127 / 255 + 128);
  for (surf_image* i : {src, rgb, a8}) surf_image_free(i);
}

struct RotCase {
  const char* name;
  int32_t turns;
  std::string want;  // the destination column top to bottom, or row left to right
};

class SurfImageRot : public SurfImage, public testing::WithParamInterface<RotCase> {};

TEST_P(SurfImageRot, TurnsA2x1Source) {
  const uint16_t A = 0xF800, B = 0x07E0;
  surf_image* src = image_565(2, 1, [&](int x, int) { return x ? B : A; });
  surf_image* dst = surf_image_new(2, 2, SURF_RGB565);
  surf_image_blit_rot(dst, src, surf_rect_make(0, 0, 2, 1), 0, 0, GetParam().turns);
  std::string got;
  // Odd turns stand the 2 x 1 source upright, so the result is read down column 0. This holds for
  // -1 too, whose low bit is set.
  bool column = GetParam().turns & 1;
  for (int i = 0; i < 2; i++) {
    uint16_t p = column ? surf_image_row16(dst, i)[0] : surf_image_row16(dst, 0)[i];
    // A pixel that is neither colour shows as '.', so missing or misplaced pixels appear in the
    // failure message.
    got += p == A ? 'A' : p == B ? 'B' : '.';
  }
  EXPECT_EQ(got, GetParam().want);
  surf_image_free(src);
  surf_image_free(dst);
}

// Turns go counterclockwise: after one, the right end B is on top. -1 must give the same as 3.
INSTANTIATE_TEST_SUITE_P(Cases, SurfImageRot, testing::Values(
    RotCase{"none", 0, "AB"},
    RotCase{"ninety_puts_b_on_top", 1, "BA"},
    RotCase{"half_turn", 2, "BA"},
    RotCase{"two_seventy_puts_a_on_top", 3, "AB"},
    RotCase{"minus_ninety_is_two_seventy", -1, "AB"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfImage, RotatedBlitOfA8UsesTheTintAndSkipsOutsidePixels) {
  surf_image* src = image_a8(3, 2, [](int, int) { return (uint8_t)255; });
  src->tint = 0x001F;
  surf_image* dst = image_argb(2, 2, [](int, int) { return 0u; });
  // Turned, the 3 x 2 source is 2 wide and 3 high, covering columns 1 to 2 and rows -1 to 1. Of
  // these only column 1, rows 0 and 1, lies in the target, and column 0 must stay clear.
  surf_image_blit_rot(dst, src, surf_rect_make(0, 0, 3, 2), 1, -1, 1);
  EXPECT_EQ(surf_image_row32(dst, 0)[1], 0xFF0000F8u);
  EXPECT_EQ(surf_image_row32(dst, 1)[1], 0xFF0000F8u);
  EXPECT_EQ(surf_image_row32(dst, 0)[0], 0u);
  surf_image_free(src);
  surf_image_free(dst);
}

TEST_F(SurfImage, OneBitSourcesAreNeverReadAsPixels) {
  uint8_t bits[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // A record on the stack around packed bits, with a row length of 2 bytes. Reading it as 16-bit
  // pixels would run far beyond the 4 bytes given.
  surf_image atlas{bits, 16, 2, 2, SURF_BITS1, 0, 0xFFFF, 0, 0, nullptr};
  surf_image* dst = surf_image_new(16, 2, SURF_RGB565);
  surf_image_blit(dst, &atlas, surf_rect_make(0, 0, 16, 2), 0, 0);
  // The target is still zero although the source bits are all ones: the blit draws nothing.
  EXPECT_EQ(surf_image_row16(dst, 1)[15], 0);
  surf_image_free(dst);
}

// ---------------------------------------------------------------------------
// Scaling
// ---------------------------------------------------------------------------

TEST_F(SurfImage, BilinearScaleKeepsCorners) {
  // A different colour in each corner, so a flipped or shifted result cannot pass.
  surf_image* src = image_565(2, 2, [](int x, int y) { return (uint16_t)(x ? (y ? 0xFFFF : 0xF800) : (y ? 0x07E0 : 0x001F)); });
  surf_image* dst = surf_image_new(4, 4, SURF_RGB565);
  // False does not mean failure here: the pixels below are scaled all the same. True is seen when
  // the display's image_copy does the work.
  EXPECT_FALSE(surf_image_scale(dst, src));
  EXPECT_EQ(surf_image_row16(dst, 0)[0], 0x001F);
  EXPECT_EQ(surf_image_row16(dst, 0)[3], 0xF800);
  EXPECT_EQ(surf_image_row16(dst, 3)[0], 0x07E0);
  EXPECT_EQ(surf_image_row16(dst, 3)[3], 0xFFFF);
  surf_image_free(src);
  surf_image_free(dst);
}

// Source size, then target size; the sources have at least one side of a single pixel.
struct ThinCase {
  const char* name;
  int32_t sw, sh, dw, dh;
};

class SurfImageScaleThin : public SurfImage, public testing::WithParamInterface<ThinCase> {};

// Regression: a source one pixel wide or high took its second sample from
// index 1, outside the image (ASan sees the read).
TEST_P(SurfImageScaleThin, StaysInsideTheSource) {
  const ThinCase& c = GetParam();
  // One flat colour: blending samples from inside the image gives back exactly 0x7BEF, so any
  // other value points to a foreign sample or a rounding error.
  surf_image* src = image_565(c.sw, c.sh, [](int, int) { return (uint16_t)0x7BEF; });
  surf_image* dst = surf_image_new(c.dw, c.dh, SURF_RGB565);
  surf_image_scale(dst, src);
  for (int y = 0; y < c.dh; y++)
    for (int x = 0; x < c.dw; x++) ASSERT_EQ(surf_image_row16(dst, y)[x], 0x7BEF) << x << "," << y;
  surf_image_free(src);
  surf_image_free(dst);
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfImageScaleThin, testing::Values(
    ThinCase{"one_by_one_up", 1, 1, 5, 7},
    ThinCase{"one_wide", 1, 3, 4, 6},
    ThinCase{"one_high", 3, 1, 6, 4},
    ThinCase{"wide_destination_past_the_stack_table", 2, 1, 300, 2}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Claims the copy was done without touching a pixel, which is enough to test the return value.
bool copy_says_yes(surf_image*, const surf_image*) { return true; }

TEST_F(SurfImage, ScaleOfOtherFormatsNeedsTheDisplay) {
  surf_image* src = surf_image_new(2, 2, SURF_ARGB8888);
  surf_image* dst = image_argb(4, 4, [](int, int) { return 0x11223344u; });
  EXPECT_FALSE(surf_image_scale(dst, src));
  // A refused scale must leave the target as it was.
  EXPECT_EQ(surf_image_row32(dst, 1)[1], 0x11223344u);
  surf_image* other = surf_image_new(4, 4, SURF_RGB565);
  EXPECT_FALSE(surf_image_scale(other, src));
  // Only with this hook in place can the ARGB scale succeed, so its answer must be passed on to
  // the caller.
  surf_memdisplay_get()->ops.image_copy = copy_says_yes;
  EXPECT_TRUE(surf_image_scale(dst, src));
  for (surf_image* i : {src, dst, other}) surf_image_free(i);
}

// ---------------------------------------------------------------------------
// Flush, 1-bit atlases, hit masks
// ---------------------------------------------------------------------------

size_t flushed_bytes;
void record_flush(void*, size_t n) { flushed_bytes = n; }

TEST_F(SurfImage, FlushDropsTheMaskAndWritesBack) {
  surf_image* img = image_a8(40, 3, [](int x, int) { return (uint8_t)(x < 20 ? 255 : 0); });
  surf_memdisplay_get()->ops.flush = record_flush;
  // Fetched before the write so that a mask is already cached; otherwise the flush would have
  // nothing old to drop.
  const uint32_t* m = surf_mask_get(img, nullptr);
  ASSERT_NE(m, nullptr);
  // Writes straight into the pixels, which the mask cache cannot notice. The flush afterwards is
  // what makes the change count.
  surf_image_row8(img, 0)[30] = 255;
  surf_image_flush(img);
  // Whole rows are flushed with their padding: 64 bytes times 3 rows, not 40 times 3.
  EXPECT_EQ(flushed_bytes, (size_t)64 * 3);
  int32_t words = 0;
  const uint32_t* again = surf_mask_get(img, &words);
  // 40 pixels at one bit each need two 32-bit words per row.
  EXPECT_EQ(words, 2);
  EXPECT_TRUE(again[0] & (1u << 30));  // rebuilt with the new pixel
  EXPECT_FALSE(again[0] & (1u << 20));
  surf_image_free(img);
}

TEST_F(SurfImage, UnpacksOneBitAtlases) {
  // The highest bit is the leftmost pixel: 0xA0 is 1010 0000, so pixels 0 and 2 are set. The ninth
  // pixel is the top bit of a row's second byte, so 0x80 sets it, while 0x01 lies beyond the width
  // and must be ignored.
  uint8_t bits[2 * 2] = {0xA0, 0x01, 0x00, 0x80};  // 9 wide, rows of 2 bytes
  surf_image atlas{bits, 9, 2, 2, SURF_BITS1, 0, 0xFFFF, 0, 0, nullptr};
  ASSERT_TRUE(surf_image_unpack_1bit(&atlas));
  EXPECT_EQ(atlas.format, SURF_A8);
  EXPECT_EQ(atlas.stride, 64);
  std::string row0, row1;
  for (int x = 0; x < 9; x++) {
    row0 += surf_image_row8(&atlas, 0)[x] ? '#' : '.';
    row1 += surf_image_row8(&atlas, 1)[x] ? '#' : '.';
  }
  EXPECT_EQ(row0, "#.#......");
  EXPECT_EQ(row1, "........#");
  EXPECT_EQ(surf_image_row8(&atlas, 0)[63], 0);
  EXPECT_TRUE(surf_image_unpack_1bit(&atlas));  // already A8
  SURF.ops->free(atlas.pixels);  // built-in records are never freed; the test's pixels are
}

// Whole bytes go eight pixels at once: every bit position of them, and a
// width that ends inside a byte.
TEST_F(SurfImage, UnpackedBitsMatchEachBitOfEachByte) {
  // 29 pixels are three whole bytes and 5 bits of a fourth, so both the fast path and the
  // remainder run.
  const int32_t w = 29, h = 3, src_stride = 4;
  uint8_t bits[src_stride * h];
  for (int32_t i = 0; i < src_stride * h; i++) bits[i] = (uint8_t)(i * 0x9D + 0x35);
  surf_image atlas{bits, w, h, src_stride, SURF_BITS1, 0, 0xFFFF, 0, 0, nullptr};
  ASSERT_TRUE(surf_image_unpack_1bit(&atlas));
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < atlas.stride; x++) {
      // The expected value is worked out one bit at a time, independently of the byte-wise code.
      // Past the width it is zero, even where the last byte has bits set.
      bool on = x < w && (bits[y * src_stride + (x >> 3)] & (0x80 >> (x & 7)));
      ASSERT_EQ(surf_image_row8(&atlas, y)[x], on ? 0xFF : 0x00) << "x " << x << " y " << y;
    }
  SURF.ops->free(atlas.pixels);
}

TEST_F(SurfImage, FailedUnpackLeavesAnEmptyImage) {
  uint8_t bits[2] = {0xFF, 0xFF};
  surf_image atlas{bits, 8, 2, 1, SURF_BITS1, 0, 0xFFFF, 0, 0, nullptr};
  // The first display allocation fails, so there is nowhere to put the unpacked pixels.
  surf_memdisplay_get()->alloc_fail_after = 0;
  EXPECT_FALSE(surf_image_unpack_1bit(&atlas));
  // The record ends up as A8 with no width, so later code finds no pixels and does not take the
  // packed bits for coverage.
  EXPECT_EQ(atlas.w, 0);
  EXPECT_EQ(atlas.format, SURF_A8);
}

TEST_F(SurfImage, MasksOnlyForImagesWithClearPixels) {
  surf_image* rgb = surf_image_new(8, 8, SURF_RGB565);
  // Alpha 128 throughout counts as solid, so there is no clear pixel and no mask is needed.
  surf_image* solid = image_a8(8, 8, [](int, int) { return (uint8_t)128; });
  surf_image* opaque = image_argb(8, 8, [](int, int) { return 0xFF000000u; });
  // A checkerboard of 0x80 and 0x7F, on either side of the limit between solid and clear. The
  // width of 33 puts one pixel in a second word.
  surf_image* holes = image_argb(33, 2, [](int x, int y) { return (x + y) % 2 ? 0x7F000000u : 0x80000000u; });
  EXPECT_EQ(surf_mask_get(rgb, nullptr), nullptr);
  EXPECT_EQ(surf_mask_get(solid, nullptr), nullptr);
  EXPECT_EQ(surf_mask_get(opaque, nullptr), nullptr);
  int32_t words = 0;
  const uint32_t* m = surf_mask_get(holes, &words);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(words, 2);
  // Bit 0 is x = 0. Row 0 is solid at even x, giving 0x55555555 and then 1 for x = 32; row 1
  // starts at m[2], since each row has two words, and is solid at odd x.
  EXPECT_EQ(m[0], 0x55555555u);
  EXPECT_EQ(m[1], 1u);
  EXPECT_EQ(m[2], 0xAAAAAAAAu);
  EXPECT_EQ(surf_mask_get(holes, nullptr), m);  // cached
  surf_image_fill(holes, 0, 0);  // every write drops it, even one that changes nothing
  for (surf_image* i : {rgb, solid, opaque, holes}) surf_image_free(i);
}

TEST_F(SurfImage, MaskCacheGrowsAndSurvivesAllocationFailure) {
  std::vector<surf_image*> imgs;
  for (int i = 0; i < 20; i++) {
    // One solid column out of four leaves clear pixels in each image, so every one needs its own
    // cache entry.
    imgs.push_back(image_a8(4, 4, [=](int x, int) { return (uint8_t)(x == i % 4 ? 255 : 0); }));
    ASSERT_NE(surf_mask_get(imgs.back(), nullptr), nullptr) << i;
  }
  surf_image* starved = image_a8(4, 4, [](int x, int) { return (uint8_t)(x ? 255 : 0); });
  surf_mem_fail_after(0);
  EXPECT_EQ(surf_mask_get(starved, nullptr), nullptr);
  surf_mem_fail_after(-1);
  // Memory is available again, but the failure is remembered, so the mask is not tried anew on
  // each query. Invalidating the image, as a write does, is what allows another attempt.
  EXPECT_EQ(surf_mask_get(starved, nullptr), nullptr);  // counts as solid until written
  surf_mask_invalidate(starved);
  EXPECT_NE(surf_mask_get(starved, nullptr), nullptr);
  imgs.push_back(starved);
  for (surf_image* i : imgs) surf_image_free(i);
}

}  // namespace
