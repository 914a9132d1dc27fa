// A tiny RV32IM assembler for hand-made test images.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

// Each encoder shifts its operands into the RV32 bit fields and ors them into one instruction.
// Register numbers and funct values go in unmasked, so one that is too large spills into the
// neighbouring field. The helpers li, cat and pack then join such instructions into the word list
// of a test image.
enum { ZERO = 0, RA = 1, SP = 2, T0 = 5, T1 = 6, A0 = 10, A1 = 11, A2 = 12 };

inline uint32_t r_type(int f7, int rs2, int rs1, int f3, int rd, int op = 0x33) {
  return f7 << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | rd << 7 | op;
}
// The shift by 20 drops the immediate's upper bits, so -1 becomes 0xFFF in the top field.
inline uint32_t i_type(int32_t imm, int rs1, int f3, int rd, int op = 0x13) {
  return (uint32_t)imm << 20 | rs1 << 15 | f3 << 12 | rd << 7 | op;
}
inline uint32_t s_type(int32_t imm, int rs2, int rs1, int f3) {
  uint32_t u = (uint32_t)imm;
  return (u >> 5 & 0x7F) << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | (u & 0x1F) << 7 | 0x23;
}
// imm is a byte offset from the branch itself; bit 0 is dropped, so it must be even.
inline uint32_t b_type(int32_t imm, int rs2, int rs1, int f3) {
  uint32_t u = (uint32_t)imm;
  return (u >> 12 & 1) << 31 | (u >> 5 & 0x3F) << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | (u >> 1 & 0xF) << 8 |
         (u >> 11 & 1) << 7 | 0x63;
}
inline uint32_t j_type(int32_t imm, int rd) {
  uint32_t u = (uint32_t)imm;
  return (u >> 20 & 1) << 31 | (u >> 1 & 0x3FF) << 21 | (u >> 11 & 1) << 20 | (u & 0xFF000) | rd << 7 | 0x6F;
}
inline uint32_t lui(int rd, uint32_t v) { return (v & 0xFFFFF000) | rd << 7 | 0x37; }
constexpr uint32_t RET = 0x00008067; // jalr zero, 0(ra)
inline uint16_t c_swsp(int rs2, int off) { return (uint16_t)(0xC002 | (off >> 2 & 0xF) << 9 | (off >> 6 & 3) << 7 | rs2 << 2); }
inline uint16_t c_lwsp(int rd, int off) {
  return (uint16_t)(0x4002 | (off >> 5 & 1) << 12 | rd << 7 | (off >> 2 & 7) << 4 | (off >> 6 & 3) << 2);
}
// Two compressed instructions in one word, the first in the low half.
inline uint32_t pair(uint16_t first, uint16_t second) { return first | (uint32_t)second << 16; }

// rd := v in two words.
inline std::vector<uint32_t> li(int rd, uint32_t v) {
  // addi sign-extends its 12 bits, so the upper part is rounded: 0xFFF gives hi 0x1000 and a low
  // part of -1.
  uint32_t hi = (v + 2048) & 0xFFFFF000;
  return {lui(rd, hi), i_type((int32_t)(v - hi), rd, 0, rd)};
}

inline std::vector<uint32_t> cat(std::initializer_list<std::vector<uint32_t>> parts) {
  std::vector<uint32_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 16- and 32-bit units packed into words in order, padded with a zero half.
inline std::vector<uint32_t> pack(const std::vector<uint32_t> &units) {
  std::vector<uint16_t> halves;
  for (uint32_t u : units) {
    halves.push_back((uint16_t)u);
    // Low bits 11 mark a 32-bit instruction; other units add their low half alone.
    if ((u & 3) == 3) halves.push_back((uint16_t)(u >> 16));
  }
  if (halves.size() % 2) halves.push_back(0);
  std::vector<uint32_t> words;
  for (size_t i = 0; i < halves.size(); i += 2) words.push_back(halves[i] | (uint32_t)halves[i + 1] << 16);
  return words;
}

