// One run of an image, interpreted or translated, on fresh copies of its memory: what the
// translator fuzzers compare.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "cc.h"
#include "cc_jit.h"
#include "cc_vm.h"

struct outcome {
  int32_t value;
  const char *error;
  uint32_t fault;
  uint64_t steps;
  std::vector<uint8_t> image, stack, rw;
  bool same_stop(const outcome &o) const { return error == o.error && fault == o.fault && steps == o.steps; }
  bool same_memory(const outcome &o) const {
    return value == o.value && image == o.image && stack == o.stack && rw == o.rw;
  }
};

// buffers: a read-only and a writable 64-byte buffer at CC_BUFFER_BASE and twice that.
inline outcome run_way(const uint8_t *image, uint32_t size, uint32_t stack_size, bool buffers, uint32_t entry,
                       const std::vector<uint32_t> &roots, const int32_t *args, uint64_t budget, bool translated) {
  outcome o{};
  o.image.assign(image, image + size);
  o.stack.assign(stack_size, 0);
  o.rw.assign(64, 0);
  std::vector<uint8_t> ro(64, 0xA5);
  cc_vm vm;
  cc_vm_init(&vm, o.stack.data(), stack_size, o.image.data(), size);
  if (buffers) {
    cc_vm_map(&vm, CC_BUFFER_BASE, ro.data(), (uint32_t)ro.size(), false);
    cc_vm_map(&vm, CC_BUFFER_BASE * 2, o.rw.data(), (uint32_t)o.rw.size(), true);
  }
  cc_irand_seed(0);
  cc_jit *jit = translated ? cc_jit_create(o.image.data(), size, roots.data(), (int)roots.size()) : nullptr;
  vm.jit = jit;
  vm.translates = true;
  o.value = cc_run(&vm, entry, args, CC_MAX_ARGS, budget);
  o.error = vm.error;
  o.fault = vm.fault;
  o.steps = vm.steps;
  cc_jit_free(jit);
  return o;
}

// An image built from bytes, two a unit, out of the instructions the translator treats
// apart: native calls the block goes on after (lui t0 then jalr), constant addresses into
// the image (loads the translator may emit unchecked, stores that rewrite code, the
// block's own included), a store then a read of the word beside it through the same
// register (one test of both), register copies and short branches. A unit's top bit makes its
// kind the stack's: words at sp (read again from registers when translated, stored there
// until the block leaves), bytes of them read and written and words stored across two,
// pointers into the frame that stores alias them through, calls into the image's first
// words (host calls when translated, their returns host returns, deep enough to outgrow
// the host's room; some through a reference word among the code), slt then beqz (a branch on the compare's flags), sp moved between
// blocks that branch to one another (so a jump meets its target at another sp than
// before), recursions whose first block branches on a compare to a leaf and to the call
// (the ways reading the compare's register or writing it first), and loops that read a masked element of a pointer a stack word holds and
// read or store the one at an index word (tested once an iteration when translated),
// the index walking up or down. The words that follow are data the stores and loads
// reach; the image ends in a return.
inline std::vector<uint8_t> generated_image(const uint8_t *data, size_t size) {
  const int regs[4] = {10, 11, 5, 6}; // a0, a1, t0, t1
  auto i_type = [](int32_t imm, int rs1, int f3, int rd, int op) {
    return (uint32_t)imm << 20 | (uint32_t)rs1 << 15 | (uint32_t)f3 << 12 | (uint32_t)rd << 7 | (uint32_t)op;
  };
  std::vector<uint32_t> w = {i_type(-128, 2, 0, 2, 0x13)}; // addi sp, sp, -128
  for (size_t i = 0; i + 1 < size && w.size() < 200; i += 2) {
    const uint8_t op = data[i], arg = data[i + 1];
    const bool stack = op & 0x80;
    const int rd = regs[op >> 3 & 3], rs = stack ? 2 : regs[op >> 5 & 3];
    const int32_t slot = (arg & 0x0C) - 8; // a few words, so that loads meet stores
    switch (op & 7) {
    case 0: w.push_back((CC_IMAGE_BASE & 0xFFFFF000u) | (uint32_t)rd << 7 | 0x37); break; // lui rd, image
    case 1: // addi rd, rs, k, or at the stack now and then sp moved up or down a few words
      if (stack && (arg & 0x13) == 0x13) w.push_back(i_type(arg & 0x20 ? 16 : -16, 2, 0, 2, 0x13));
      else w.push_back(i_type(stack ? slot : (int32_t)arg * 4 - 64, rs, 0, rd, 0x13));
      break;
    case 2: // lui t0, natives; jalr t1 or ra, native arg % 5; or lui t0, image; jalr ra, word arg % 64
      if (stack && (arg & 0xC0) == 0xC0) { // the same call through a reference word, jumped over after it
        w.push_back(5u << 7 | 0x17);                 // auipc t0, 0
        w.push_back(i_type(16, 5, 2, 5, 0x03));      // lw t0, 16(t0)
        w.push_back(i_type(0, 5, 0, 1, 0x67));       // jalr ra, 0(t0)
        w.push_back(8u >> 1 << 21 | 0x6F);           // j over the word
        w.push_back(CC_IMAGE_BASE + 4 * (arg % 64)); // which stores into the code may rewrite
        break;
      }
      if (stack) {
        w.push_back((CC_IMAGE_BASE & 0xFFFFF000u) | 5u << 7 | 0x37);
        w.push_back(i_type((int32_t)(CC_IMAGE_BASE & 0xFFF) + 4 * (arg % 64), 5, 0, 1, 0x67));
        break;
      }
      w.push_back((CC_NATIVE_BASE & 0xFFFFF000u) | 5u << 7 | 0x37);
      w.push_back(i_type(4 * (arg % CC_NATIVE_COUNT), 5, 0, arg & 8 ? 1 : 6, 0x67));
      break;
    case 3: // lw rd, k(rs), or at the stack lbu of a byte of a word
      w.push_back(stack && (arg & 1) ? i_type(slot + (arg >> 4 & 3), rs, 4, rd, 0x03)
                                     : i_type(stack ? slot : arg & 0x7C, rs, 2, rd, 0x03));
      break;
    case 4: { // sw rd, k(rs), or at the stack sb into a word or sw across two
      const bool part = stack && (arg & 1);
      const uint32_t k = (uint32_t)(stack ? slot + (part ? (arg >> 4 & 3) : 0) : arg & 0x7C) & 0xFFF;
      const uint32_t f3 = part && (arg & 0x40) ? 0 : 2;
      w.push_back((k >> 5) << 25 | (uint32_t)rd << 20 | (uint32_t)rs << 15 | f3 << 12 | (k & 31) << 7 | 0x23);
      if (!stack && (arg & 1)) // and the word beside it (or itself) read through the same register
        w.push_back(i_type((int32_t)k + (arg & 2 ? 4 : (arg & 0x80) ? 0 : -4), rs, 2, regs[arg >> 4 & 3], 0x03));
      break;
    }
    case 5: { // bne rd, rs, or beqz rd, forward or back a few words
      if (stack && (arg & 0xE0) == 0xE0) { // or a loop over a masked element and one at an index
        auto s_word = [](int32_t k, int rs2, int rs1, uint32_t f3) {
          const uint32_t u = (uint32_t)k & 0xFFF;
          return (u >> 5) << 25 | (uint32_t)rs2 << 20 | (uint32_t)rs1 << 15 | f3 << 12 | (u & 31) << 7 | 0x23;
        };
        // twice, so that the second time the loop's entry finds the segment the first found
        const int32_t base = slot, index = slot == 4 ? -8 : slot + 4, count = index == 4 ? -8 : index + 4;
        const int32_t at = ((int32_t)(op >> 5 & 3) - 1) * 4, from[4] = {0, 5, 13, 3};
        const uint32_t bases[4] = {0, CC_BUFFER_BASE, CC_BUFFER_BASE * 2, CC_IMAGE_BASE}; // or rd's value
        if (op >> 3 & 3) w.push_back((bases[op >> 3 & 3] & 0xFFFFF000u) | 6u << 7 | 0x37); // lui t1, a base
        w.push_back(s_word(base, op >> 3 & 3 ? 6 : rd, 2, 2));   // sw t1 or rd, base(sp)
        w.push_back(i_type(2, 0, 0, 5, 0x13));                    // li t0, 2
        w.push_back(s_word(count, 5, 2, 2));                      // sw t0, count(sp)
        const size_t again = w.size();
        w.push_back(i_type(from[arg & 3], 0, 0, 5, 0x13));        // li t0, from
        w.push_back(s_word(index, 5, 2, 2));                      // sw t0, index(sp)
        const size_t loop = w.size();
        w.push_back(i_type(base, 2, 2, 6, 0x03));                 // lw t1, base(sp)
        w.push_back(i_type(index, 2, 2, 11, 0x03));               // lw a1, index(sp)
        w.push_back(i_type(arg & 4 ? 7 : 3, 11, 7, 5, 0x13));     // andi t0, a1, mask
        w.push_back(i_type(2, 5, 1, 5, 0x13));                    // slli t0, t0, 2
        w.push_back(0x33u | 5u << 7 | 6u << 15 | 5u << 20);       // add t0, t1, t0
        w.push_back(i_type(0, 5, 2, 5, 0x03));                    // lw t0, 0(t0)
        w.push_back(i_type(2, 11, 1, 11, 0x13));                  // slli a1, a1, 2
        w.push_back(0x33u | 11u << 7 | 6u << 15 | 11u << 20);     // add a1, t1, a1
        w.push_back(arg & 8 ? s_word(at, 5, 11, 2) : i_type(at, 11, 2, 10, 0x03)); // sw t0 or lw a0, at(a1)
        w.push_back(i_type(index, 2, 2, 11, 0x03));               // lw a1, index(sp)
        w.push_back(i_type(arg & 3 ? -1 : arg & 0x10 ? 1 : -1, 11, 0, 11, 0x13)); // addi a1, a1, -1, or +-1 from 0
        w.push_back(s_word(index, 11, 2, 2));                     // sw a1, index(sp)
        auto bnez = [&w](int reg, size_t to) {
          const uint32_t u = (uint32_t)(-4 * (int32_t)(w.size() - to));
          w.push_back((u >> 12 & 1) << 31 | (u >> 5 & 0x3F) << 25 | (uint32_t)reg << 15 | 1u << 12 |
                      (u >> 1 & 0xF) << 8 | (u >> 11 & 1) << 7 | 0x63);
        };
        bnez(11, loop);                                           // bnez a1, loop
        w.push_back(i_type(count, 2, 2, 5, 0x03));                // lw t0, count(sp)
        w.push_back(i_type(-1, 5, 0, 5, 0x13));                   // addi t0, t0, -1
        w.push_back(s_word(count, 5, 2, 2));                      // sw t0, count(sp)
        bnez(5, again);                                           // bnez t0, again
        break;
      }
      const int32_t k = ((int32_t)(arg & 15) - 6) * 4;
      const uint32_t u = (uint32_t)(k == 0 ? 8 : k), other = stack ? 0 : (uint32_t)rs, f3 = stack ? 0 : 1;
      w.push_back((u >> 12 & 1) << 31 | (u >> 5 & 0x3F) << 25 | other << 20 | (uint32_t)rd << 15 | f3 << 12 |
                  (u >> 1 & 0xF) << 8 | (u >> 11 & 1) << 7 | 0x63);
      break;
    }
    case 6: // add, or slt rd, rd's partner, arg's register
      if (stack && (arg & 0xC0) == 0xC0) { // or a recursion to a depth of a0 & 7 through a reference word
        auto call = [&w, &i_type](uint32_t fn) { // auipc t0; lw t0 of the word; jalr ra; j over the word
          w.insert(w.end(), {5u << 7 | 0x17, i_type(16, 5, 2, 5, 0x03), i_type(0, 5, 0, 1, 0x67), 8u >> 1 << 21 | 0x6F,
                             CC_IMAGE_BASE + 4 * fn});
        };
        auto jump = [&w](size_t from, size_t to, uint32_t f3, int reg) { // beqz, bnez reg or j, patched in
          const uint32_t u = (uint32_t)(4 * ((int32_t)to - (int32_t)from));
          w[from] = f3 == 7 ? (u >> 20 & 1) << 31 | (u >> 1 & 0x3FF) << 21 | (u >> 11 & 1) << 20 | (u >> 12 & 0xFF) << 12 | 0x6F
                            : (u >> 12 & 1) << 31 | (u >> 5 & 0x3F) << 25 | (uint32_t)reg << 15 | f3 << 12 |
                                  (u >> 1 & 0xF) << 8 | (u >> 11 & 1) << 7 | 0x63;
        };
        // the compare into a0 (n < 1, n == 0, 0 < n with bnez, n < t1 of 1) and the first
        // instructions of the leaf and of the call's way: a word of the frame read, li or lui
        // (a0 written first), or a0 read or stored, or a read through a1 that may fault
        const uint32_t cmps[4] = {i_type(1, 10, 2, 10, 0x13), i_type(1, 10, 3, 10, 0x13), 0x33u | 10u << 7 | 2u << 12 | 10u << 20,
                                  0x33u | 10u << 7 | 10u << 15 | 2u << 12 | 6u << 20};
        const uint32_t leaves[4] = {i_type(4, 2, 2, 10, 0x03), i_type(arg & 0x3F, 0, 0, 10, 0x13), i_type(3, 10, 0, 10, 0x13),
                                    i_type(0, 11, 2, 10, 0x03)};
        const uint32_t deeps[4] = {i_type(4, 2, 2, 10, 0x03), (CC_IMAGE_BASE & 0xFFFFF000u) | 10u << 7 | 0x37,
                                   0x23u | 8u << 7 | 2u << 12 | 2u << 15 | 10u << 20, i_type(9, 0, 0, 10, 0x13)};
        const size_t over = w.size();
        w.push_back(0); // j over the function
        const uint32_t fn = (uint32_t)w.size();
        w.insert(w.end(), {i_type(-16, 2, 0, 2, 0x13), 0x23u | 1u << 20 | 2u << 15 | 2u << 12, // addi sp; sw ra, 0(sp)
                           0x23u | 4u << 7 | 2u << 12 | 2u << 15 | 10u << 20, i_type(1, 0, 0, 6, 0x13), // sw a0, 4(sp); li t1, 1
                           cmps[arg & 3]});
        const size_t branch = w.size();
        w.push_back(0);
        w.insert(w.end(), {leaves[arg >> 2 & 3], i_type(16, 2, 0, 2, 0x13), 0x00008067});
        jump(branch, w.size(), (arg & 3) == 2 ? 1 : 0, 10);
        w.insert(w.end(), {deeps[arg >> 4 & 3], i_type(4, 2, 2, 10, 0x03), i_type(-1, 10, 0, 10, 0x13)});
        call(fn);
        w.insert(w.end(), {i_type(0, 2, 2, 1, 0x03), i_type(16, 2, 0, 2, 0x13), 0x00008067}); // lw ra; addi sp; ret
        jump(over, w.size(), 7, 0);
        w.push_back(i_type(7, 10, 7, 10, 0x13)); // andi a0, a0, 7
        call(fn);
        break;
      }
      w.push_back(0x33u | (uint32_t)rd << 7 | (uint32_t)regs[op >> 5 & 3] << 15 | (uint32_t)regs[arg & 3] << 20 |
                  (stack ? 2u << 12 : 0));
      break;
    default: w.push_back(i_type(arg, 0, 0, rd, 0x13)); break; // li rd, k
    }
  }
  w.push_back(0x00008067); // ret
  std::vector<uint8_t> image(w.size() * 4 + 128);
  memcpy(image.data(), w.data(), w.size() * 4);
  for (size_t i = w.size() * 4; i < image.size(); i++) image[i] = (uint8_t)(i * 37);
  return image;
}
