// Translator: basic blocks of the image as x86-64 code, emitted with xbyak.
//
// A block is a straight run of instructions ending at a jump, a branch, an illegal word or
// after BLOCK_MAX instructions. On entry it takes its length from the budget in one
// subtraction; when fewer steps are left it hands the run to the interpreter, which stops
// at the exact step. A fault at instruction i gives back the steps of the instructions
// behind it, so the count at every stop is the interpreter's. Blocks reach one another
// through a table of host addresses, one entry per two bytes of the image, so a block is
// never patched once its pages are executable (they are written, then made read-execute).
//
// A call's block is also made from the reference word it reads its callee from, so
// that the call of the callee read there when translating needs no test of it.
//
// Host registers across blocks: rbx the run's context, r12d a0, r13d t0, r14d sp (the
// registers the code generator's templates live in), r15 the steps left, and rbp the
// stack's host bytes less its guest base, so that where one test has covered a run of
// stack accesses they are at rbp + r14 + offset. Every other guest
// register lives in the context. Within such a run, r8d..r11d, esi and edi hold stack
// words that are read again (a pushed temporary's pop is a move, and t0 or a0 read from
// one stays there until something may leave the block) and the words stored, which reach memory
// when something may read or see it (a store written over first never does; a word stored
// from another's register stays in that register until either changes); a block
// that loops to itself keeps the five words it reaches most in them across the jump
// back, their stores too, which reach memory when the loop is left. The test
// of a run that ends its block with a jump or branch covers the first words of the
// blocks it jumps to, so a jump to one of the batch goes past the target's test. A
// call is a host call that pushes its link beside the return address, and a return whose
// target is the innermost link is a host ret, so the host predicts it; any other return
// goes through the table, and every exit goes back to the entry's host stack. The test of
// a direct call's run covers its link's block too, which a return with sp as it was at
// the call enters past its test. A call within the function (recursion) goes past the
// callee's flag, and past its budget test when the calling block took the callee's first
// block's steps with its own; when that block ends with a branch, the steps of its nearer
// target (a leaf's return) are taken with them, and that way goes past its test too.
//
// A translated run needs segments that do not overlap, so the segment that holds an access
// is the one the interpreter's walk would find: each load or store tries the segment its
// last access hit, then the full walk (cc_mem_map); two word accesses whose addresses
// the block computes a constant apart (a[j] then a[j + 1]) share one test, and a loop's
// read of a masked element (a[j & 255]) is tested once for the whole range at the loop's
// entry, again after any store through a pointer into the stack; the loop's accesses at
// that range's base plus a stack word times 1 to 8 (a[j], a[j + 1]) take one test of
// the word at each iteration's start, failed, a copy of the iteration that tests each
// access; and no segment
// but the stack's may reach the stack's bytes, so that only an access through the stack's
// segment can meet a word a register holds. A store that lands in translated code stops the block. The blocks
// of one function (those its branches, jumps and calls' returns reach) share a flag, and
// a store (or the host) that writes over one drops them all; a block tests the flag when
// entered from elsewhere, so dropped code is left, jumps to it included, and made again
// from the new words when a translating run reaches it. A jump within the function, and a
// host call's return to it, goes past the flag: a store into the code leaves the run.
#include "cc_jit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "cc.h"

#if defined(__x86_64__)

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <xbyak/xbyak.h>

namespace {

constexpr int BLOCK_MAX = 64;                       // instructions in one block
constexpr size_t CODE_LIMIT = (size_t)256 << 20;    // host code bytes of one image
constexpr size_t BYTES_PER_INSN = 384;              // room an instruction's host code may take
constexpr size_t BYTES_PER_BLOCK = 256;
// Host stack a run's calls may take: each guest call made as a host call pushes its
// link and return address (16 bytes), so that the return it expects is a host ret.
constexpr int CALL_ROOM = 32768;
// The link of the frame under the first call. A return compares its target before the low
// bit is cleared, so any value may meet it: the entry function's own return address, whose
// match lands where the long way goes, on the exit of a finished run.
constexpr int32_t NO_LINK = (int32_t)CC_RETURN_SENTINEL;
// Guest bytes a frame test's offsets reach from sp at most, either way (12-bit offsets):
// a stack this far from both ends of the guest addresses is where sp plus an offset
// that passed the test cannot have wrapped.
constexpr uint32_t FRAME_MARGIN = 4096;
static_assert(CC_STACK_BASE >= FRAME_MARGIN, "the frame tests take the stack to start that far from 0");
// The frame tests' bounds are the stack's less this many bytes at its low end, so that a
// test whose words span no more is one compare of its last word's offset: a frame there
// takes the checked accesses.
constexpr uint32_t FRAME_LOW = 512;

// Why translated code came back to the host.
enum exit_reason : uint32_t {
  X_RETURN,  // the entry function returned; a0 holds the result
  X_ERROR,   // a refused access; cc_mem_map set the error and the fault address
  X_ILLEGAL, // an illegal instruction (counted)
  X_OUTSIDE, // the next pc lies outside the image
  X_INTERP,  // fewer steps left than the block at pc has
  X_MISS,    // no block at pc yet
  X_SMC,     // a store into translated code; pc is the next instruction
};

struct jit_segment {
  uint32_t base, size;
  // Offsets a four-byte read may start at (offset < read), whatever its width: a narrower
  // access in the last three bytes takes the full walk. 0 when none may.
  uint64_t read;
  uint64_t write;  // the same for writes: 0 for a read-only segment
  uint8_t *host;
  // The same bounds where the segment asks for more than the bytes: a read that held
  // stack words may be in memory behind (0 for the stack), a store (0 for the image,
  // which may hold translated code), a store that held words may be behind (0 for both).
  uint64_t read_held, write_plain, write_held;
  // Offsets two adjacent words may start at for a pair of accesses one test covers, one
  // of them a store that held words may be behind: write_held less 4 (0 for both).
  uint64_t pair;
};
// A site's hint is its segment's index times 8, the scale its accesses index by.
static_assert(sizeof(jit_segment) == 64 && CC_MAX_SEGMENTS * 8 <= 256, "a site's hint is its segment's index in a byte");
constexpr int HINT_SCALE = 8;

// A run's state, the translated code's only view of the host.
struct jit_ctx {
  uint32_t x[33];
  uint32_t pc;  // image offset of the exit
  uint64_t left;
  const void *exit;
  cc_vm *vm;
  jit_segment seg[CC_MAX_SEGMENTS];
  const uint8_t *image_host; // the image, whose words hold translated code where covers says so
  uint64_t image_len;
  const uint16_t *covers;    // per image word: the live blocks made from it
  uint32_t smc;              // image offset of the store into code the run left at
  uint64_t host_sp;          // the host stack at entry, which every exit goes back to
  uint64_t host_floor;       // below it a call jumps instead of pushing a frame
  // rbp: the stack's host bytes less its guest base, so that a stack word is at
  // rbp + sp + its offset once a frame test has passed; the bounds that test compares
  // with, less FRAME_LOW, which takes the stack to start at CC_STACK_BASE: 0 where it does
  // not, where it ends so near the top of the guest addresses that sp plus an offset may
  // wrap, or where it is too small.
  uint64_t stack_k;
  uint64_t frame_read, frame_write;
  // Host address less guest address of the range a loop's bounded read reaches, tested at
  // the loop's entry; 0 when that test failed or a store may have moved the range's base.
  uint64_t loop_delta;
  // What an iteration's start compares the loop's index word with (less the lowest value
  // it may hold) for its accesses to go straight to that range: 0 where none may.
  uint32_t loop_limit;
};

// One decoded instruction, exactly as the interpreter reads the word.
enum kind : uint8_t {
  K_ILLEGAL, K_LUI, K_AUIPC, K_JAL, K_JALR, K_BRANCH, K_LOAD, K_STORE, K_OPIMM, K_OP,
};
enum alu : uint8_t {
  A_ADD, A_SUB, A_SLL, A_SLT, A_SLTU, A_XOR, A_SRL, A_SRA, A_OR, A_AND,
  A_MUL, A_MULH, A_MULHSU, A_MULHU, A_DIV, A_DIVU, A_REM, A_REMU,
};
struct insn {
  uint32_t at;  // image offset
  kind k;
  uint8_t op;   // alu for OP/OP-IMM, funct3 for branches, loads and stores
  uint8_t rd, rs1, rs2, len;
  bool joined;  // a jal whose target's code follows it in the same block, or a call of native function `native`
  uint8_t native;
  int32_t imm;
  uint32_t callee; // a jalr's target when the block computes it from constants, else 0
};

int32_t imm_i(uint32_t w) { return (int32_t)w >> 20; }
int32_t imm_s(uint32_t w) { return ((int32_t)w >> 25 << 5) | (w >> 7 & 0x1F); }
int32_t imm_b(uint32_t w) {
  return ((int32_t)(w & 0x80000000) >> 19) | (w << 4 & 0x800) | (w >> 20 & 0x7E0) | (w >> 7 & 0x1E);
}
int32_t imm_j(uint32_t w) {
  return ((int32_t)(w & 0x80000000) >> 11) | (w & 0xFF000) | (w >> 9 & 0x800) | (w >> 20 & 0x7FE);
}

insn decode(uint32_t w, uint32_t at) {
  insn d{};
  d.at = at;
  d.len = 4;
  d.rd = (uint8_t)(w >> 7 & 31);
  d.rs1 = (uint8_t)(w >> 15 & 31);
  d.rs2 = (uint8_t)(w >> 20 & 31);
  const uint32_t f3 = w >> 12 & 7, f7 = w >> 25;
  d.op = (uint8_t)f3;
  d.imm = imm_i(w);
  if ((w & 3) != 3) { // quadrant 2 only: C.LWSP and C.SWSP
    d.len = 2;
    const uint32_t cf3 = w >> 13 & 7;
    if ((w & 3) != 2 || (cf3 != 2 && cf3 != 6)) return d.k = K_ILLEGAL, d;
    d.op = 2;
    d.rs1 = 2;
    if (cf3 == 2) {
      d.k = K_LOAD;
      d.imm = (int32_t)((w >> 12 & 1) << 5 | (w >> 4 & 7) << 2 | (w >> 2 & 3) << 6);
    } else {
      d.k = K_STORE;
      d.rs2 = (uint8_t)(w >> 2 & 31);
      d.imm = (int32_t)((w >> 9 & 0xF) << 2 | (w >> 7 & 3) << 6);
    }
    return d;
  }
  switch (w & 0x7F) {
  case 0x37: d.k = K_LUI; d.imm = (int32_t)(w & 0xFFFFF000u); break;
  case 0x17: d.k = K_AUIPC; d.imm = (int32_t)(w & 0xFFFFF000u); break;
  case 0x6F: d.k = K_JAL; d.imm = imm_j(w); break;
  case 0x67: d.k = K_JALR; break;
  case 0x63: d.k = f3 == 2 || f3 == 3 ? K_ILLEGAL : K_BRANCH; d.imm = imm_b(w); break;
  case 0x03: d.k = f3 == 3 || f3 >= 6 ? K_ILLEGAL : K_LOAD; break;
  case 0x23: d.k = f3 > 2 ? K_ILLEGAL : K_STORE; d.imm = imm_s(w); break;
  case 0x13: {
    const uint8_t i[8] = {A_ADD, A_SLL, A_SLT, A_SLTU, A_XOR, A_SRL, A_OR, A_AND};
    d.k = K_OPIMM;
    d.op = f3 == 5 && (w >> 30 & 1) ? (uint8_t)A_SRA : i[f3];
    if (f3 == 1 || f3 == 5) d.imm &= 31;
    break;
  }
  case 0x33: {
    const uint8_t plain[8] = {A_ADD, A_SLL, A_SLT, A_SLTU, A_XOR, A_SRL, A_OR, A_AND};
    d.k = K_OP;
    if (f7 == 1) d.op = (uint8_t)(A_MUL + f3);
    else if (f7 != 0 && f3 == 0) d.op = A_SUB;
    else if (f7 != 0 && f3 == 5) d.op = A_SRA;
    else d.op = plain[f3];
    break;
  }
  default: d.k = K_ILLEGAL; break;
  }
  return d;
}

bool ends_block(kind k) { return k == K_JAL || k == K_JALR || k == K_BRANCH || k == K_ILLEGAL; }

uint32_t load32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// The image bytes [lo, hi) one stretch of a block's code came from.
struct piece {
  uint32_t lo, hi;
};

struct block {
  uint32_t start, next;  // image offsets: the first instruction, the one after the last
  std::vector<piece> from; // a jal joins its target's code, so a block may have several
  std::vector<insn> ins;
};

uint8_t *pages_map(size_t size) {
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : (uint8_t *)p;
}

size_t page_round(size_t n) {
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  return (n + page - 1) / page * page;
}

// Makes the first used bytes read-execute and returns the rest to the system.
bool pages_seal(uint8_t *base, size_t mapped, size_t used) {
  const size_t keep = page_round(used);
  if (keep < mapped) munmap(base + keep, mapped - keep);
  return mprotect(base, keep, PROT_READ | PROT_EXEC) == 0;
}

// The code every translated block shares: entering and leaving.
struct core_code {
  using enter_fn = uint32_t (*)(jit_ctx *, const void *code, uint32_t pc);
  enter_fn enter = nullptr;
  const void *exit = nullptr;
};

#define CTX(field) ((int)offsetof(jit_ctx, field))
#define XREG(r) ((int)(offsetof(jit_ctx, x) + 4 * (r)))

const core_code *core() {
  static const core_code made = [] {
    core_code c;
    const size_t size = page_round(4096);
    uint8_t *buf = pages_map(size);
    if (!buf) return c;
    try {
      Xbyak::CodeGenerator g(size, buf);
      using namespace Xbyak::util;
      const uint8_t *enter = g.getCurr();
      g.push(rbx); g.push(rbp); g.push(r12); g.push(r13); g.push(r14); g.push(r15);
      g.sub(rsp, 8); // calls from blocks see a 16-byte aligned stack
      g.mov(rbx, rdi);
      g.mov(rbp, g.qword[rbx + CTX(stack_k)]);
      g.mov(g.qword[rbx + CTX(host_sp)], rsp);
      g.lea(rax, g.ptr[rsp - CALL_ROOM]);
      g.mov(g.qword[rbx + CTX(host_floor)], rax);
      g.mov(r12d, g.dword[rbx + XREG(10)]);
      g.mov(r13d, g.dword[rbx + XREG(5)]);
      g.mov(r14d, g.dword[rbx + XREG(2)]);
      g.mov(r15, g.qword[rbx + CTX(left)]);
      Xbyak::Label returned;
      g.push(NO_LINK);
      g.lea(rax, g.ptr[rip + returned]);
      g.push(rax);
      g.jmp(rsi);
      g.L(returned); // a return to the entry's own return address: the run is done
      g.mov(eax, (uint32_t)X_RETURN);
      const uint8_t *exit = g.getCurr(); // from any depth of calls
      g.mov(rsp, g.qword[rbx + CTX(host_sp)]);
      g.mov(g.dword[rbx + XREG(10)], r12d);
      g.mov(g.dword[rbx + XREG(5)], r13d);
      g.mov(g.dword[rbx + XREG(2)], r14d);
      g.mov(g.qword[rbx + CTX(left)], r15);
      g.mov(g.dword[rbx + CTX(pc)], edx);
      g.add(rsp, 8);
      g.pop(r15); g.pop(r14); g.pop(r13); g.pop(r12); g.pop(rbp); g.pop(rbx);
      g.ret();
      if (!pages_seal(buf, size, g.getSize())) return c;
      c.enter = (core_code::enter_fn)enter;
      c.exit = exit;
    } catch (const Xbyak::Error &) {
      munmap(buf, size);
    }
    return c;
  }();
  return made.enter ? &made : nullptr;
}

// The full walk behind an access whose hinted segment did not hold it; the segment that
// does becomes the site's hint.
uint8_t *mem_walk(cc_vm *vm, uint32_t addr, uint32_t width, uint32_t write, uint8_t *hint) {
  uint8_t *p = cc_mem_map(vm, addr, width, write != 0);
  for (int k = 0; p && k < vm->segment_count; k++) {
    const cc_segment &s = vm->segments[k];
    if (addr - s.base < s.size && (uintptr_t)p - (uintptr_t)s.host < s.size)
      __atomic_store_n(hint, (uint8_t)(k * HINT_SCALE), __ATOMIC_RELAXED);
  }
  return p;
}

// Emits the blocks of one batch into one buffer.
class emitter : public Xbyak::CodeGenerator {
 public:
  emitter(uint8_t *buf, size_t size, uint32_t ibase, uint32_t ilimit, const uint8_t *image, void *const *table,
          uint8_t *hints, size_t sites)
      : CodeGenerator(size, buf), ibase_(ibase), ilimit_(ilimit), image_(image), table_(table), hints_(hints),
        sites_(sites) {}

  // Blocks of this batch reach one another by direct jumps; a jump from a block whose
  // stack test covered the frame words the target's first stack test covers skips it,
  // and a jump within a function (region[k]: block k's) skips the target's flag too.
  void expect(const std::vector<block> &blocks, const std::vector<uint32_t> &region) {
    for (size_t k = 0; k < blocks.size(); k++) region_[blocks[k].start] = region[k];
    for (const block &b : blocks) starts_[b.start], own_[b.start] = frame_of(b, 0, group_end(b, 0)), at_[b.start] = &b;
    // Each pass lets a test cover its targets' tests as the last pass left them, so that
    // chains of jumps and calls this many long skip their tests.
    tested_ = own_;
    for (int pass = 0; pass < 3; pass++)
      for (const block &b : blocks) tested_[b.start] = tested_range(b, 0, group_end(b, 0));
    auto recursion = [this](const block &b) { // a call of a block of its own function
      const insn &d = b.ins.back();
      return direct_call(d) && region_[d.callee - ibase_] == region_[b.start];
    };
    for (const block &b : blocks)
      if (recursion(b) && !recursion(*at_[b.ins.back().callee - ibase_]))
        prepaid_at_[b.start] = (uint32_t)at_[b.ins.back().callee - ibase_]->ins.size();
    // Such a callee that ends with a branch of its function takes with its own steps those
    // of the branch's nearer target (a leaf's return), which pays nothing for others and is
    // no such callee itself; its callers pay them too. The other way pays the rest.
    std::set<uint32_t> callees;
    for (const auto &[at, n] : prepaid_at_) callees.insert(at_[at]->ins.back().callee - ibase_);
    for (uint32_t e : callees) {
      const block &b = *at_[e];
      const insn &d = b.ins.back();
      if (d.k != K_BRANCH) continue;
      const uint32_t to = d.at + (uint32_t)d.imm, next = d.at + 4;
      auto plain = [&](uint32_t t) { // a target of the function that pays nothing but its own steps
        return t != e && at_.count(t) && region_[t] == region_[e] && !prepaid_at_.count(t) && !callees.count(t);
      };
      uint32_t near = 0;
      for (uint32_t t : {to, next})
        if (plain(t) && (!near || at_[t]->ins.size() < at_[near]->ins.size())) near = t;
      if (!near) continue;
      const uint32_t other = near == to ? next : to;
      if (!at_.count(other) || region_[other] != region_[e] || other == e) continue;
      branch_pay_[e] = {near, (uint32_t)at_[near]->ins.size()};
    }
    for (auto &[at, n] : prepaid_at_) {
      const auto p = branch_pay_.find(at_[at]->ins.back().callee - ibase_);
      if (p != branch_pay_.end()) n += p->second.steps;
    }
  }

  // Emits block b; stale is its flag, nonzero once its words have changed.
  const uint8_t *emit(const block &b, const uint8_t *stale) {
    const uint8_t *start = getCurr();
    n_ = (uint32_t)b.ins.size();
    fixed_loads(b);
    find_pairs(b);
    find_dead_at_start(b);
    bounded_site_ = nullptr;
    kept_back_ = false;
    cold_.clear();
    labels_.clear();
    missed_ = nullptr;
    few_back_ = nullptr;
    eax_reg_ = -1;
    L(starts_[b.start]);
    Xbyak::Label &few = label(), &dropped = label(), &entered = entered_at_[b.start];
    start_ = b.start;
    const auto pays = prepaid_at_.find(b.start);
    const auto ahead = branch_pay_.find(b.start);
    prepaid_ = pays == prepaid_at_.end() ? 0 : pays->second;
    branch_paid_ = ahead == branch_pay_.end() ? branch_pay{} : ahead->second;
    prepaid_ += branch_paid_.steps;
    stale_ = stale;
    dropped_ = &dropped;
    few_ = &few;
    entered_ = &entered;
    sp_fixed_ = std::none_of(b.ins.begin(), b.ins.end(), writes_sp);
    choose_pins(b);
    cmp(byte[rip + stale], 0);
    jne(dropped, T_NEAR);
    L(entered);
    sub(r15, n_ + prepaid_);
    jb(few, T_NEAR);
    L(charged_[b.start]);
    bool ended = false;
    for (uint32_t i0 = 0; i0 < n_;) {
      uint32_t i1 = i0; // the group runs to the first instruction that writes sp
      while (i1 + 1 < n_ && !writes_sp(b.ins[i1])) i1++;
      ended = group(b, i0, i1);
      i0 = i1 + 1;
    }
    if (!ended) go(b.next);
    L(few);
    add(r15, n_ + prepaid_);
    leave(X_INTERP, b.start);
    L(dropped);
    leave(X_MISS, b.start);
    for (size_t k = 0; k < cold_.size(); k++) cold_[k]();
    return start;
  }

 private:
  uint32_t ibase_, ilimit_, n_ = 0, i_ = 0, site_ = 0;
  const uint8_t *image_;
  void *const *table_;
  uint8_t *hints_;   // per access site: the context offset of the segment its last access hit
  size_t sites_;     // the room for them
  uint8_t *new_site() {
    if (site_ >= sites_) throw std::length_error("access sites");
    return hints_ + site_++;
  }
  bool fast_sp_ = false; // the frame test passed: sp's accesses are at rbp + r14, checked at once
  uint32_t start_ = 0;   // the block being emitted: its start, whether it keeps sp, its labels
  bool sp_fixed_ = false;
  const uint8_t *stale_ = nullptr;
  Xbyak::Label *dropped_ = nullptr;
  Xbyak::Label *few_ = nullptr, *entered_ = nullptr, *loop_body_ = nullptr, *missed_ = nullptr;
  std::map<uint32_t, Xbyak::Label> starts_;
  // The stack words a run of instructions over one value of sp reaches: [lo, hi) from
  // sp, and whether it stores; none when lo > hi.
  struct frame_range {
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    bool stores = false;
    bool any() const { return lo <= hi; }
    void add(const frame_range &r) {
      if (!r.any()) return;
      lo = std::min(lo, r.lo), hi = std::max(hi, r.hi), stores = stores || r.stores;
    }
    bool covers(const frame_range &r) const { return lo <= r.lo && r.hi <= hi && (stores || !r.stores); }
  };
  // Per block of the batch: what its first group reaches, and what its first stack test
  // covers; past that test, at checked_, its code runs with the frame checked; at skip_, the flag
  // and the budget are tested and the run goes on at checked_.
  std::map<uint32_t, frame_range> own_, tested_;
  std::map<uint32_t, const block *> at_;
  // A block that calls a block of its own function whose own last call is not such a call
  // takes the callee's first block's steps from the budget with its own, and its call goes
  // past the callee's budget test, to charged_; every other way out gives them back.
  std::map<uint32_t, uint32_t> prepaid_at_;
  std::map<uint32_t, Xbyak::Label> charged_;
  uint32_t prepaid_ = 0; // the block being emitted's
  // A callee whose last branch's nearer target's steps it takes with its own (in prepaid_):
  // that target, entered past its budget test, and the steps.
  struct branch_pay {
    uint32_t target = 0, steps = 0;
  };
  std::map<uint32_t, branch_pay> branch_pay_;
  branch_pay branch_paid_;
  std::map<uint32_t, Xbyak::Label> checked_, skip_;
  // A function's blocks share one flag (a store into any of them drops them all), so a
  // jump between two of them goes past the target's flag: at entered_at_, its budget and
  // stack test; at skip_unflagged_, its budget alone.
  std::map<uint32_t, uint32_t> region_;
  std::map<uint32_t, Xbyak::Label> entered_at_, skip_unflagged_;
  frame_range covered_; // the current group's test, where fast_sp_ holds
  std::deque<Xbyak::Label> labels_;
  std::deque<std::function<void()>> cold_;
  std::vector<uint32_t> fixed_; // per instruction of the block: the image offset + 1 a load reads, or 0
  std::vector<bool> word_;      // per instruction: a word load of one of the block's own words
  bool callee_known_ = false;   // the block's last jalr goes to its callee whatever runs
  static bool own_word(const block &b, uint32_t at) {
    for (const piece &p : b.from)
      if (p.lo <= at && at + 4 <= p.hi) return true;
    return false;
  }
  // Words of the checked stack whose value a scratch register holds, so that reading one
  // again (the pop of a pushed temporary, a variable read twice) is a register move. A
  // word store goes to its register alone (dirty: memory may be behind it), so that a
  // store the block writes over again never reaches memory; dirty words are written back
  // before anything may read the stack's memory or see it: a leaving of the block (a
  // fault, a jump, a call), a stack read they overlap, an access through another register
  // that lands in the stack. Calls forget them all.
  static constexpr int HELD = 6;
  static_assert(HELD % 2 == 0, "the walk pushes the held words' registers around a call");
  int32_t held_at_[HELD] = {};
  bool held_[HELD] = {}, dirty_[HELD] = {};
  uint32_t held_age_[HELD] = {}, age_ = 0;
  // A word stored from the register of another held word (a variable pushed, a pinned
  // word copied to another) is that register's copy until either changes: copy_[k] is
  // the register that holds word k's value, or -1 when its own does. A source is no copy.
  int copy_[HELD] = {-1, -1, -1, -1, -1, -1};
  struct held_words {
    int32_t at[HELD];
    bool held[HELD], dirty[HELD];
    int copy[HELD];
  };
  held_words held_now() const {
    held_words h;
    std::copy(held_at_, held_at_ + HELD, h.at);
    std::copy(held_, held_ + HELD, h.held);
    std::copy(dirty_, dirty_ + HELD, h.dirty);
    std::copy(copy_, copy_ + HELD, h.copy);
    return h;
  }
  static int value_reg(const held_words &h, int k) { return h.copy[k] >= 0 ? h.copy[k] : k; }
  int value_reg(int k) const { return copy_[k] >= 0 ? copy_[k] : k; }
  void write_back(const held_words &h) {
    for (int k = 0; k < HELD; k++)
      if (h.held[k] && h.dirty[k]) mov(dword[rbp + r14 + h.at[k]], scratch(value_reg(h, k)));
  }
  // Word k's value into its own register.
  void own(int k) {
    if (copy_[k] < 0) return;
    mov(scratch(k), scratch(copy_[k]));
    copy_[k] = -1;
  }
  // Before register k changes or its word goes: the words that copy it take their own.
  void copies_go(int k) {
    for (int m = 0; m < HELD; m++)
      if (copy_[m] == k) own(m);
  }
  void own_all() {
    for (int m = 0; m < HELD; m++) own(m);
  }
  bool any_dirty() const {
    for (int k = 0; k < HELD; k++)
      if (held_[k] && dirty_[k]) return true;
    return false;
  }
  void flush() {
    write_back(held_now());
    std::fill(dirty_, dirty_ + HELD, false);
  }
  // A block that loops to itself keeps the words its iterations reach most in fixed
  // scratch registers across the jump back: loaded once before the loop, and loaded again
  // at the jump back only where the iteration lost them. Their stores stay in the
  // registers across the jump back too (the loop's start holds them as dirty), and reach
  // memory on every way out of the loop: the budget's at the jump back, the branch out, a
  // fault, a call, a store through a pointer into the stack.
  static constexpr int PINNED = 5;
  static_assert(PINNED < HELD, "the other words take the registers past the pinned ones");
  int32_t pin_at_[PINNED] = {};
  int pins_ = 0;          // pinned words of the block
  bool loops_ = false;    // a branch or jump of the block goes back to its start
  bool pin_on_ = false;   // the copy being emitted keeps them (the loop's fast one)
  Xbyak::Label *few_back_ = nullptr; // the jump back's budget exit, the pinned words stored first
  Xbyak::Label *body_start_ = nullptr; // past the budget's test at the loop's start
  // Bit r (t0, a0): the block writes r before anything reads it or may leave, so that the
  // jump back may leave r in a held word's register, but for the budget's exit.
  uint32_t dead_at_start_ = 0;
  void find_dead_at_start(const block &b) {
    dead_at_start_ = 0;
    for (int r : {5, 10})
      for (const insn &d : b.ins) {
        if (reads(d, r) || !stays(d) || ((d.k == K_LOAD || d.k == K_STORE) && d.rs1 != 2)) break;
        if (writes(d, r)) {
          dead_at_start_ |= 1u << r;
          break;
        }
      }
  }
  // The aliases a loop's last branch keeps for its jump back (their registers dead there).
  bool kept_back_ = false;
  // The held words but the pinned ones (a pinned register holds its word or nothing).
  held_words unpinned_now() const {
    held_words h = held_now();
    for (int k = 0; pin_on_ && k < pins_; k++) h.held[k] = false;
    return h;
  }
  bool loops_to(uint32_t pc) const { return pin_on_ && loop_body_ && pc == start_; }
  // The stores held before a jump or branch that may leave the block; the pinned words
  // stay in their registers when one of its ways is the loop's jump back.
  void flush_before(uint32_t a, uint32_t b) {
    if (!loops_to(a) && !loops_to(b)) {
      flush();
      return;
    }
    write_back(unpinned_now());
    for (int k = pins_; k < HELD; k++) dirty_[k] = false;
    for (int k = 0; k < pins_; k++) own(k); // the jump back wants them in their registers
  }
  const block *block_ = nullptr;
  uint32_t group_end_ = 0;
  // What the host flags say of a guest register the instruction before wrote, for a
  // branch of it against zero: F_ZERO, ZF set when it is 0; F_LESS and F_BELOW, it is 1
  // when the signed or unsigned compare found less, else 0.
  // F_NOT_LESS and F_NOT_BELOW: it is 0 when the compare found less, else 1.
  enum flag_kind : uint8_t { F_ZERO, F_LESS, F_BELOW, F_NOT_LESS, F_NOT_BELOW };
  int flag_reg_ = -1;
  flag_kind flag_kind_ = F_ZERO;
  int prev_flag_reg_ = -1;
  flag_kind prev_flag_kind_ = F_ZERO;
  void flags_of(int r, flag_kind k) { flag_reg_ = r, flag_kind_ = k; }
  // Bit r: guest register r holds 0 or 1 here (a compare's result, x0), so that snez of
  // it is itself (the && chain's snez of the compare before it).
  uint32_t bools_ = 1;
  bool held_bool_[HELD] = {}; // per held word: its store was of such a register
  bool load_bool_ = false; // the load just emitted read such a held word
  bool is_bool(int r) const { return bools_ >> r & 1; }
  void note_bool(const insn &d) {
    if (d.k == K_JALR) { // a native call may change any register
      bools_ = 1;
      return;
    }
    const bool loaded = load_bool_;
    load_bool_ = false;
    if (!writes(d, d.rd)) return;
    const bool small = d.imm == 0 || d.imm == 1;
    bool b = false;
    if (d.k == K_OP) {
      b = d.op == A_SLT || d.op == A_SLTU ||
          (d.op == A_AND && (is_bool(d.rs1) || is_bool(d.rs2))) ||
          ((d.op == A_OR || d.op == A_XOR || d.op == A_MUL) && is_bool(d.rs1) && is_bool(d.rs2));
    } else if (d.k == K_LOAD) {
      b = loaded;
    } else if (d.k == K_OPIMM) {
      b = d.op == A_SLT || d.op == A_SLTU || (d.op == A_AND && (is_bool(d.rs1) || small)) ||
          ((d.op == A_OR || d.op == A_XOR) && is_bool(d.rs1) && small);
    }
    bools_ = b ? bools_ | 1u << d.rd : bools_ & ~(1u << d.rd);
  }

  static Xbyak::Reg32 scratch(int k) {
    static const Xbyak::Reg32 regs[HELD] = {Xbyak::util::r8d,  Xbyak::util::r9d, Xbyak::util::r10d,
                                            Xbyak::util::r11d, Xbyak::util::esi, Xbyak::util::edi};
    return regs[k];
  }
  void forget() {
    settle();
    flush();
    std::fill(held_, held_ + HELD, false);
    std::fill(copy_, copy_ + HELD, -1);
  }
  // t0 or a0 read from a held word stays in the word's scratch register (alias_) while
  // only instructions that cannot leave the block follow, so that a pop or a variable
  // read once is no move; r13d or r12d is written when anything else comes, or when the
  // register is written. alias_[0] is t0's, alias_[1] a0's.
  using aliases = std::array<int, 2>;
  aliases alias_ = {-1, -1};
  static int alias_of(int r) { return r == 5 ? 0 : r == 10 ? 1 : -1; }
  static Xbyak::Reg32 home(int a) { return a == 0 ? Xbyak::util::r13d : Xbyak::util::r12d; }
  bool aliased(int k) const { return alias_[0] == k || alias_[1] == k; }
  // Writes the aliased registers' homes (as they were: a), for a way out of the block.
  void homes(const aliases &a) {
    for (int w = 0; w < 2; w++)
      if (a[w] >= 0) mov(home(w), scratch(a[w]));
  }
  void settle() {
    homes(alias_);
    alias_ = {-1, -1};
  }
  // The same for the aliases in scratch register k alone, before it takes another value;
  // an alias whose register the group writes again before anything reads it or may leave
  // the block goes with no move.
  void settle_reg(int k) {
    for (int w = 0; w < 2; w++) {
      if (alias_[w] != k) continue;
      if (!dead(w == 0 ? 5 : 10)) mov(home(w), scratch(k));
      alias_[w] = -1;
    }
  }
  bool dead(int r) const { return !reads(block_->ins[i_], r) && dead_after(r); }
  bool dead_after(int r) const {
    for (uint32_t i = i_ + 1; i <= group_end_; i++) {
      const insn &d = block_->ins[i];
      if (reads(d, r) || !stays(d) || ((d.k == K_LOAD || d.k == K_STORE) && d.rs1 != 2)) return false;
      if (writes(d, r)) return true;
    }
    return false;
  }
  static bool reads(const insn &d, int r) {
    switch (d.k) {
    case K_JALR: case K_LOAD: case K_OPIMM: return d.rs1 == r;
    case K_BRANCH: case K_STORE: case K_OP: return d.rs1 == r || d.rs2 == r;
    default: return false;
    }
  }
  static bool writes(const insn &d, int r) {
    return r != 0 && d.rd == r && d.k != K_STORE && d.k != K_BRANCH && d.k != K_ILLEGAL;
  }
  // No way out of the block in its code but an access's refusal or store into code,
  // which write r12d and r13d themselves; no call that may clobber the scratch registers.
  static bool stays(const insn &d) {
    switch (d.k) {
    case K_LUI: case K_AUIPC: case K_OPIMM: case K_LOAD: case K_STORE: return true;
    case K_JAL: return d.joined; // its target's code follows
    case K_OP: return d.op < A_DIV;
    default: return false;
    }
  }
  void before(const insn &d) {
    if (alias_[0] < 0 && alias_[1] < 0) return;
    if (d.k == K_OP && d.op == A_SLTU && d.rs1 == 0 && d.rs2 == d.rd && is_bool(d.rd)) return; // snez of itself
    if (d.k == K_BRANCH && (loops_to(d.at + (uint32_t)d.imm) || loops_to(d.at + 4)) && loops_) {
      for (int w = 0; w < 2; w++) { // the ways out write them home, the jump back leaves them
        if (alias_[w] < 0 || dead_at_start_ >> (w == 0 ? 5 : 10) & 1) continue;
        mov(home(w), scratch(alias_[w]));
        alias_[w] = -1;
      }
      kept_back_ = alias_[0] >= 0 || alias_[1] >= 0;
      return;
    }
    if (!stays(d)) {
      settle();
      return;
    }
    for (int w = 0; w < 2; w++) {
      const int r = w == 0 ? 5 : 10;
      if (alias_[w] < 0 || !writes(d, r)) continue;
      if (reads(d, r)) mov(home(w), scratch(alias_[w]));
      alias_[w] = -1;
    }
  }
  int held(int32_t at) const {
    for (int k = 0; k < HELD; k++)
      if (held_[k] && held_at_[k] == at) return k;
    return -1;
  }
  // A stack store of w bytes at at: the words it overlaps are held no more, a dirty one
  // written back first unless the store is a word store over all of it (replaced).
  void overwritten(int32_t at, int w, bool replaced) {
    for (int k = 0; k < HELD; k++) {
      if (!held_[k] || held_at_[k] >= at + w || at >= held_at_[k] + 4) continue;
      copies_go(k);
      if (dirty_[k] && !(replaced && held_at_[k] == at && w == 4)) mov(dword[rbp + r14 + held_at_[k]], scratch(value_reg(k)));
      held_[k] = dirty_[k] = false;
      copy_[k] = -1;
    }
  }
  // A stack read of w bytes at at from memory: the dirty words it overlaps go there first.
  void read_from_memory(int32_t at, int w) {
    for (int k = 0; k < HELD; k++)
      if (held_[k] && dirty_[k] && held_at_[k] < at + w && at < held_at_[k] + 4) {
        mov(dword[rbp + r14 + held_at_[k]], scratch(value_reg(k)));
        dirty_[k] = false;
      }
  }
  // The scratch register a pinned word keeps to, or -1.
  int pinned(int32_t at) const {
    for (int k = 0; pin_on_ && k < pins_; k++)
      if (pin_at_[k] == at) return k;
    return -1;
  }
  // The scratch register for the word at at: a pinned word's own, else the least recently
  // taken one if none is free, the pinned words' registers last.
  Xbyak::Reg32 hold(int32_t at) { return scratch(hold_index(at)); }
  int hold_index(int32_t at) {
    int pick = pinned(at);
    const int spare = pin_on_ ? pins_ : 0; // registers 0..spare-1 belong to the pinned words
    for (int k = spare; k < HELD && pick < 0; k++)
      if (!held_[k] && !aliased(k)) pick = k;
    for (int k = spare; k < HELD && pick < 0; k++)
      if (!held_[k]) pick = k;
    if (pick < 0) {
      pick = spare < HELD ? spare : 0;
      for (int k = pick + 1; k < HELD; k++)
        if (held_age_[k] < held_age_[pick]) pick = k;
    }
    settle_reg(pick);
    if (held_[pick]) copies_go(pick);
    if (held_[pick] && dirty_[pick]) mov(dword[rbp + r14 + held_at_[pick]], scratch(value_reg(pick)));
    copy_[pick] = -1;
    held_[pick] = true;
    held_bool_[pick] = false;
    dirty_[pick] = false;
    held_at_[pick] = at;
    held_age_[pick] = ++age_;
    return pick;
  }
  // Whether a later instruction of the group reaches the stack word at at through sp.
  bool reached_later(int32_t at) const {
    for (uint32_t i = i_ + 1; i <= group_end_; i++) {
      const insn &d = block_->ins[i];
      if (sp_access(d) && d.imm < at + 4 && at < d.imm + width(d)) return true;
    }
    return false;
  }
  // Whether a later word load of the group reads the stack word at at while it would
  // still be held.
  bool read_again(int32_t at) const {
    if (pinned(at) >= 0) return true; // by the next iteration if not by this one
    for (uint32_t i = i_ + 1; i <= group_end_; i++) {
      const insn &d = block_->ins[i];
      if (d.k == K_LOAD && d.rs1 == 2 && d.op == 2 && d.imm == at) return true;
      if (d.k == K_STORE && d.rs1 == 2 && d.imm < at + 4 && at < d.imm + width(d)) return false;
      if (d.k == K_JALR || (d.k == K_OP && d.op >= A_DIV)) return false;
    }
    return false;
  }

  // Finds the loads whose address the block computes from constants (a call's auipc and
  // lw of its callee's address) and that fall inside the image. A translated run's
  // segments are apart and the image is its segment 1, so no check can refuse them.
  // A word load from a fixed place among the block's own words (the reference word of the
  // call that ends it) reads the word it was made from: a store there drops the block.
  // The call's target is then known when translating (callee_known_).
  void fixed_loads(const block &b) {
    uint32_t known = 1, value[32] = {}; // bit r: guest register r holds value[r]
    uint32_t sure = 1, sure_value[32] = {}; // the same, counting the words of own_word
    fixed_.assign(b.ins.size(), 0);
    word_.assign(b.ins.size(), false);
    callee_known_ = false;
    for (size_t i = 0; i < b.ins.size(); i++) {
      const insn &d = b.ins[i];
      if (d.k == K_LOAD && (known >> d.rs1 & 1)) {
        const uint32_t at = value[d.rs1] + (uint32_t)d.imm - ibase_;
        const uint32_t w = (uint32_t)width(d);
        if (at <= ilimit_ + 4 - w) fixed_[i] = at + 1;
        word_[i] = d.op == 2 && d.rd != 0 && at <= ilimit_ && own_word(b, at);
      }
      if (d.k == K_JALR) { // a native call the block goes on after: it may change any register
        callee_known_ = i + 1 == b.ins.size() && d.callee && (sure >> d.rs1 & 1) &&
                        sure_value[d.rs1] + (uint32_t)d.imm == d.callee;
        known = sure = 1;
        continue;
      }
      if (d.k != K_STORE && d.k != K_BRANCH && d.k != K_ILLEGAL && d.rd != 0) {
        uint32_t v = 0;
        bool is = false;
        if (d.k == K_LUI) v = (uint32_t)d.imm, is = true;
        else if (d.k == K_AUIPC) v = ibase_ + d.at + (uint32_t)d.imm, is = true;
        else if (d.k == K_OPIMM && d.op == A_ADD && (sure >> d.rs1 & 1)) v = sure_value[d.rs1] + (uint32_t)d.imm, is = true;
        else if (word_[i]) v = load32(image_ + fixed_[i] - 1), is = true;
        sure_value[d.rd] = v;
        sure = is ? sure | 1u << d.rd : sure & ~(1u << d.rd);
      }
      if (d.k == K_STORE || d.k == K_BRANCH || d.k == K_ILLEGAL || d.rd == 0) continue;
      uint32_t v = 0;
      bool is_known = false;
      if (d.k == K_LUI) v = (uint32_t)d.imm, is_known = true;
      else if (d.k == K_AUIPC) v = ibase_ + d.at + (uint32_t)d.imm, is_known = true;
      else if (d.k == K_OPIMM && d.op == A_ADD && (known >> d.rs1 & 1)) v = value[d.rs1] + (uint32_t)d.imm, is_known = true;
      value[d.rd] = v;
      known = is_known ? known | 1u << d.rd : known & ~(1u << d.rd);
    }
  }

  // A value as a sum of at most two unknowns times constants plus a constant, all mod
  // 2^32; unknowns are the registers at the block's start, stack words as first read and
  // results nothing is known of. Two addresses whose unknown parts agree differ by their
  // constants, whatever the unknowns hold.
  struct linear {
    uint32_t c = 0, sym[2] = {0, 0}, k[2] = {0, 0}; // sym 0: no term
    bool same_terms(const linear &o) const {
      return sym[0] == o.sym[0] && sym[1] == o.sym[1] && k[0] == o.k[0] && k[1] == o.k[1];
    }
  };
  // Pairs of word accesses through registers other than sp, the second (pair_next_[i],
  // else 0) at pair_delta_[i] bytes from the first and no more than instructions that
  // cannot leave the block nor touch rcx between: one test covers both.
  std::vector<uint32_t> pair_next_;
  std::vector<int32_t> pair_delta_;
  std::vector<bool> pair_sp_between_; // a stack access between, which takes rcx without rbp
  void find_pairs(const block &b) {
    const size_t n = b.ins.size();
    pair_next_.assign(n, 0);
    pair_delta_.assign(n, 0);
    pair_sp_between_.assign(n, false);
    uint32_t fresh = 64;
    auto unknown = [&fresh] {
      linear l;
      l.sym[0] = fresh++, l.k[0] = 1;
      return l;
    };
    auto sum = [&unknown](const linear &a, const linear &z) {
      linear r;
      r.c = a.c + z.c;
      int m = 0;
      for (const linear *x : {&a, &z})
        for (int t = 0; t < 2 && x->sym[t]; t++) {
          int at = 0;
          while (at < m && r.sym[at] != x->sym[t]) at++;
          if (at == m && m == 2) return unknown();
          if (at == m) r.sym[m++] = x->sym[t];
          r.k[at] += x->k[t];
        }
      linear out; // zero terms dropped, the rest in order
      out.c = r.c;
      int o = 0;
      for (int t = 0; t < m; t++)
        if (r.k[t]) out.sym[o] = r.sym[t], out.k[o++] = r.k[t];
      if (o == 2 && out.sym[0] > out.sym[1]) std::swap(out.sym[0], out.sym[1]), std::swap(out.k[0], out.k[1]);
      return out;
    };
    auto scaled = [](linear a, uint32_t m) {
      a.c *= m;
      for (int t = 0; t < 2; t++) a.k[t] *= m;
      if (a.sym[0] && !a.k[0]) a.sym[0] = a.sym[1], a.k[0] = a.k[1], a.sym[1] = 0, a.k[1] = 0;
      if (a.sym[1] && !a.k[1]) a.sym[1] = 0;
      if (!a.sym[0]) a = linear{a.c, {0, 0}, {0, 0}};
      return a;
    };
    auto constant = [](uint32_t v) { return linear{v, {0, 0}, {0, 0}}; };
    // The block's values, and the addresses of its accesses through pointers (at), with
    // stores through pointers taken to reach the stack, or (apart) to reach none of it.
    struct values {
      std::map<int32_t, linear> frame; // stack words by offset from sp, while sp holds
      std::map<uint32_t, uint32_t> bound;  // unknowns known to lie in [0, bound]: and with a constant
      std::map<uint32_t, int32_t> word_of; // unknowns that are a stack word as first read
      std::map<uint32_t, int32_t> start_of; // those read before the block stored over them: as at its start
      bool plain = true;                   // no call, division or narrow store to the frame
      std::set<int32_t> stored;            // stack words the block stores
      std::vector<linear> at;
      std::vector<bool> known;
    };
    auto walk = [&](bool apart) {
      values o;
      o.at.resize(n);
      o.known.assign(n, false);
      std::map<int32_t, linear> &frame = o.frame;
      linear reg[32];
      for (uint32_t r = 1; r < 32; r++) reg[r].sym[0] = r, reg[r].k[0] = 1;
      for (size_t i = 0; i < n; i++) {
        const insn &d = b.ins[i];
        if ((d.k == K_LOAD || d.k == K_STORE) && d.rs1 != 2) {
          o.at[i] = sum(reg[d.rs1], constant((uint32_t)d.imm));
          o.known[i] = d.op == 2 && !fixed_[i];
        }
        linear v = unknown();
        switch (d.k) {
        case K_LUI: v = constant((uint32_t)d.imm); break;
        case K_AUIPC: v = constant(ibase_ + d.at + (uint32_t)d.imm); break;
        case K_JAL: v = constant(ibase_ + d.at + 4); break;
        case K_LOAD:
          if (d.rs1 == 2 && d.op == 2) {
            auto w = frame.find(d.imm);
            if (w == frame.end()) {
              w = frame.emplace(d.imm, unknown()).first;
              o.word_of[w->second.sym[0]] = d.imm;
              bool untouched = true;
              for (int32_t x : o.stored) untouched = untouched && (x >= d.imm + 4 || d.imm >= x + 4);
              if (untouched) o.start_of[w->second.sym[0]] = d.imm;
            }
            v = w->second;
          }
          break;
        case K_STORE:
          if (d.rs1 != 2) {
            if (!apart) frame.clear(); // it may land in the stack
            break;
          }
          o.plain = o.plain && d.op == 2;
          o.stored.insert(d.imm);
          for (auto w = frame.begin(); w != frame.end();)
            w = w->first < d.imm + width(d) && d.imm < w->first + 4 ? frame.erase(w) : std::next(w);
          if (d.op == 2) frame[d.imm] = reg[d.rs2];
          break;
        case K_OPIMM:
          if (d.op == A_ADD) v = sum(reg[d.rs1], constant((uint32_t)d.imm));
          else if (d.op == A_SLL) v = scaled(reg[d.rs1], 1u << d.imm);
          else if (d.op == A_AND && d.imm >= 0) o.bound[v.sym[0]] = (uint32_t)d.imm;
          break;
        case K_OP:
          if (d.op == A_ADD) v = sum(reg[d.rs1], reg[d.rs2]);
          else if (d.op == A_SUB) v = sum(reg[d.rs1], scaled(reg[d.rs2], UINT32_MAX));
          else if (d.op == A_SLL && !reg[d.rs2].sym[0]) v = scaled(reg[d.rs1], 1u << (reg[d.rs2].c & 31));
          else if (d.op == A_AND)
            for (int side : {d.rs1, d.rs2})
              if (!reg[side].sym[0] && reg[side].c <= INT32_MAX) o.bound[v.sym[0]] = reg[side].c;
          o.plain = o.plain && d.op < A_DIV;
          break;
        default: break;
        }
        if (d.k == K_JALR) { // a native call the block goes on after: any register, any memory
          for (uint32_t r = 1; r < 32; r++) reg[r] = unknown();
          frame.clear();
          o.plain = false;
          continue;
        }
        if (writes(d, d.rd)) reg[d.rd] = v;
        if (writes_sp(d)) frame.clear();
      }
      return o;
    };
    const values first = walk(false);
    const std::vector<linear> &at = first.at;
    const std::vector<bool> &known = first.known;
    const std::map<uint32_t, int32_t> &word_of = first.word_of;
    const std::map<uint32_t, uint32_t> &bound = first.bound;
    const std::set<int32_t> &stored = first.stored;
    const bool plain = first.plain;
    for (size_t i = 0; i < n; i++) {
      if (!known[i]) continue;
      bool sp_between = false;
      for (size_t j = i + 1; j < n; j++) {
        const insn &e = b.ins[j];
        if (known[j] && at[j].same_terms(at[i])) {
          const int32_t delta = (int32_t)(at[j].c - at[i].c);
          if (delta == 0 || delta == 4 || delta == -4) {
            pair_next_[i] = (uint32_t)j;
            pair_delta_[i] = delta;
            pair_sp_between_[i] = sp_between;
          }
          break;
        }
        const bool between =
            !writes_sp(e) && (e.k == K_LUI || e.k == K_AUIPC || e.k == K_OPIMM || in_regs(e) || sp_access(e));
        if (!between) break;
        sp_between = sp_between || sp_access(e);
      }
      if (pair_next_[i]) i = pair_next_[i]; // a second is no first
    }
    // The first word read of the block at a stack word it never stores (its base) plus a
    // constant plus a bounded unknown times 1 to 8 (an element of an array masked in
    // range, a[j & 255]), not in a pair: the loop tests the range once at its entry.
    bounded_ = UINT32_MAX;
    for (size_t i = 0; i < n && plain; i++) {
      const insn &d = b.ins[i];
      bool paired = pair_next_[i] != 0;
      for (size_t j = 0; j < i; j++) paired = paired || pair_next_[j] == i;
      const linear &a = at[i];
      if (!known[i] || d.k != K_LOAD || paired || !a.sym[1]) continue;
      for (int t = 0; t < 2; t++) {
        auto w = word_of.find(a.sym[t]);
        auto m = bound.find(a.sym[1 - t]);
        const uint32_t scale = a.k[1 - t];
        if (w == word_of.end() || m == bound.end() || a.k[t] != 1 || (scale != 1 && scale != 2 && scale != 4 && scale != 8))
          continue;
        const uint64_t span = (uint64_t)scale * m->second;
        bool kept = true; // the base word is never stored by the block
        for (int32_t x : stored) kept = kept && (x >= w->second + 4 || w->second >= x + 4);
        if (!kept || span > 0xFFFF) continue;
        bounded_ = (uint32_t)i, bounded_base_ = w->second, bounded_c_ = a.c, bounded_span_ = (uint32_t)span;
        break;
      }
      if (bounded_ != UINT32_MAX) break;
    }
    // The block's other accesses through pointers at the bounded read's base plus a
    // constant, or plus a constant and 1 to 8 times a stack word as the block starts with
    // it (a[j], a[j + 1]), lie in the range the loop's entry tests when that word lies
    // in [head_lo_, head_lo_ + head_count_): an iteration tests it at its start and, passed, takes
    // them all with no test. Any other store might reach the stack or code: none such, so
    // that no store of such an iteration reaches the stack, and its values are apart's.
    head_.assign(n, false);
    head_on_ = head_stores_ = head_word_ = false;
    if (bounded_ == UINT32_MAX) return;
    const values apart = walk(true);
    const std::map<uint32_t, int32_t> &start_of = apart.start_of;
    uint32_t base_sym = 0; // the bounded read's base there
    for (int t = 0; t < 2; t++) {
      const auto w = apart.word_of.find(apart.at[bounded_].sym[t]);
      if (w != apart.word_of.end() && w->second == bounded_base_ && apart.at[bounded_].k[t] == 1) base_sym = w->first;
    }
    if (!base_sym) return;
    int64_t lo = INT64_MIN, hi = INT64_MAX;
    uint32_t index = 0, scale = 0;
    int covered = 0;
    for (size_t i = 0; i < n; i++) {
      const insn &d = b.ins[i];
      if ((d.k != K_LOAD && d.k != K_STORE) || d.rs1 == 2 || (d.k == K_LOAD && fixed_[i])) continue;
      const linear &a = apart.at[i];
      const int base = a.sym[0] == base_sym && a.k[0] == 1 ? 0 : a.sym[1] == base_sym && a.k[1] == 1 ? 1 : -1;
      const int64_t off = (int32_t)(a.c - bounded_c_), room = (int64_t)bounded_span_ + 4 - width(d);
      bool fits = i == bounded_;
      if (!fits && base >= 0 && !a.sym[1 - base]) { // the base plus a constant
        fits = (uint32_t)(a.c - bounded_c_) <= room;
      } else if (!fits && base >= 0) {
        const uint32_t j = a.sym[1 - base];
        const int64_t k = a.k[1 - base];
        fits = start_of.count(j) && (k == 1 || k == 2 || k == 4 || k == 8) && (!index || (index == j && scale == k));
        if (fits) { // off + k * index in [0, room]
          index = j, scale = (uint32_t)k;
          lo = std::max(lo, -off >= 0 ? (-off + k - 1) / k : -(off / k));
          const int64_t top = room - off;
          hi = std::min(hi, top >= 0 ? top / k : -((-top + k - 1) / k));
        }
      }
      if (!fits && d.k == K_STORE) return;
      head_[i] = fits;
      covered += fits && i != bounded_;
      head_stores_ = head_stores_ || (fits && d.k == K_STORE);
    }
    if (!covered || (index && lo > hi)) return;
    head_on_ = true;
    head_word_ = index != 0;
    if (head_word_) head_at_ = start_of.at(index), head_lo_ = (uint32_t)lo, head_count_ = (uint32_t)(hi - lo + 1);
    else head_count_ = 1;
  }
  uint32_t bounded_ = UINT32_MAX; // the read, its base word, constant and the span of its words' starts
  int32_t bounded_base_ = 0;
  uint32_t bounded_c_ = 0, bounded_span_ = 0;
  std::vector<bool> head_;       // per instruction: an access the iteration's start tests
  bool head_on_ = false, head_stores_ = false, head_word_ = false; // a loop's iteration that may, with stores, through a word
  int32_t head_at_ = 0;          // the word's offset from sp
  uint32_t head_lo_ = 0, head_count_ = 0;
  uint8_t *bounded_site_ = nullptr;  // shared by the entry's test and the read's own way

  Xbyak::Label &label() { return labels_.emplace_back(); }

  // The words a block that jumps back to its own start pins: of the words it reaches
  // through sp by word loads and stores alone, the ones reached most.
  void choose_pins(const block &b) {
    pins_ = 0;
    loops_ = jumps_back(b);
    if (!sp_fixed_ || !loops_) return;
    std::map<int32_t, int> uses; // word: its word loads and stores
    for (const insn &d : b.ins)
      if (sp_access(d) && d.op == 2 && (d.k == K_STORE || d.rd != 0)) uses[d.imm]++;
    std::vector<std::pair<int, int32_t>> most;
    for (const auto &[at, n] : uses) {
      const bool alone = std::none_of(b.ins.begin(), b.ins.end(), [at = at](const insn &d) {
        return sp_access(d) && d.imm < at + 4 && at < d.imm + width(d) && !(d.op == 2 && d.imm == at);
      });
      if (alone) most.push_back({-n, at});
    }
    std::sort(most.begin(), most.end());
    for (size_t k = 0; k < most.size() && pins_ < PINNED; k++) pin_at_[pins_++] = most[k].second;
  }

  static bool jumps_back(const block &b) { // a branch or jump of b goes to its start
    for (const insn &d : b.ins)
      if ((d.k == K_BRANCH && (d.at + (uint32_t)d.imm == b.start || d.at + 4 == b.start)) ||
          (d.k == K_JAL && !d.joined && d.at + (uint32_t)d.imm == b.start))
        return true;
    return false;
  }
  static bool writes_sp(const insn &d) {
    return d.rd == 2 && d.k != K_STORE && d.k != K_BRANCH && d.k != K_ILLEGAL;
  }
  // The last instruction of the group that starts at i0: the first that writes sp.
  static uint32_t group_end(const block &b, uint32_t i0) {
    uint32_t i1 = i0;
    while (i1 + 1 < b.ins.size() && !writes_sp(b.ins[i1])) i1++;
    return i1;
  }
  static frame_range frame_of(const block &b, uint32_t i0, uint32_t i1) {
    frame_range r;
    for (uint32_t i = i0; i <= i1; i++) {
      const insn &d = b.ins[i];
      if (!sp_access(d)) continue;
      r.add({d.imm, d.imm + width(d), d.k == K_STORE});
    }
    return r;
  }
  // What the test of group i0..i1 covers: its own words and, when it ends the block with a
  // jump or branch that keeps sp, what the tests of its targets in the batch cover, so
  // that those jumps skip the targets' tests; a call of a function of the batch, what the
  // test of its link's block covers (a return with sp as it was skips it).
  frame_range tested_range(const block &b, uint32_t i0, uint32_t i1) const {
    frame_range r = frame_of(b, i0, i1);
    const insn &d = b.ins[i1];
    if (!r.any() || i1 + 1 != b.ins.size() || writes_sp(d)) return r;
    auto add = [&](uint32_t to) {
      const auto t = tested_.find(to);
      if (t != tested_.end()) r.add(t->second);
    };
    if (d.k == K_JALR && direct_call(d)) add(d.at + 4);
    if (d.k == K_BRANCH) add(d.at + 4);
    if (d.k == K_BRANCH || (d.k == K_JAL && !d.joined)) add(d.at + (uint32_t)d.imm);
    return r;
  }
  static bool sp_access(const insn &d) { return (d.k == K_LOAD || d.k == K_STORE) && d.rs1 == 2; }
  static int width(const insn &d) { return d.op == 0 || d.op == 4 ? 1 : d.op == 1 || d.op == 5 ? 2 : 4; }

  // Instructions i0..i1, over one value of sp. When they access memory through sp, one
  // test at their start covers every such access: passed, they go straight to the
  // stack; failed, a copy with a test per access runs instead. True when i1 ended the block.
  bool group(const block &b, uint32_t i0, uint32_t i1) {
    const frame_range range = i0 == 0 ? tested_[b.start] : tested_range(b, i0, i1);
    const int32_t lo = range.lo, hi = range.hi;
    const bool stores = range.stores;
    auto body = [this, &b, i0, i1](bool tested) { // tested: after the stack test, which takes eax
      bool ended = false;
      forget();
      for (int k = 0; k < pins_ && pin_on_; k++) { // loaded before the loop's start, or kept by the jump back
        held_[k] = true;
        held_bool_[k] = false;
        dirty_[k] = true;
        copy_[k] = -1;
        held_at_[k] = pin_at_[k];
        held_age_[k] = ++age_;
      }
      flag_reg_ = -1;
      bools_ = 1;
      load_bool_ = false;
      pair_at_ = UINT32_MAX;
      offset_.r = -1;
      if (tested) eax_reg_ = -1;
      block_ = &b;
      group_end_ = i1;
      delta_in_rcx_ = false;
      sign_reg_ = -1;
      for (uint32_t i = i0; i <= i1; i++) {
        i_ = i;
        if (!keeps_rcx(b.ins[i])) delta_in_rcx_ = false;
        if (offset_.r >= 0 && offset_.at != i) offset_flush();
        if (fast_sp_ && writes_sp(b.ins[i])) flush(); // the held words' places move with sp
        uint32_t last = constant_operand(b, i, i1);
        if (!last) last = load_then_push(b, i, i1);
        if (!last) last = shift_then_add(b, i, i1);
        if (!last) last = compare_then_and(b, i, i1);
        if (!last && offset_.r >= 0) offset_flush();
        if (last) eax_reg_ = -1;
        else ended = one(b.ins[i]), last = i;
        last += folded_;
        folded_ = 0;
        for (uint32_t k = i; k <= last; k++) note_bool(b.ins[k]);
        i = last;
      }
      offset_flush();
      settle();
      flush();
      pin_on_ = false;
      return ended;
    };
    // A block that jumps back to its own start keeps sp, and so its test, when no instruction
    // of it writes sp: the jump skips the flag (a store into code has left the block) and
    // the stack test.
    auto loop_body = [this, i0] {
      if (i0 != 0 || !sp_fixed_) return;
      pin_on_ = fast_sp_ && pins_ > 0;
      for (int k = 0; k < pins_ && pin_on_; k++) mov(scratch(k), dword[rbp + r14 + pin_at_[k]]);
      if (pin_on_ && loops_ && bounded_ != UINT32_MAX) bounded_entry();
      // In a block that loops, the jump back lands on the budget's test, so that a branch
      // back is one jump.
      if (!loops_) {
        L(*(loop_body_ = &label()));
        return;
      }
      Xbyak::Label &body_start = *(body_start_ = &label());
      jmp(body_start, T_NEAR);
      align(32); // the loop's head and its first instructions in one fetch block
      L(*(loop_body_ = &label()));
      sub(r15, n_);
      jb(budget_back(), T_NEAR);
      L(body_start);
      if (pin_on_ && bounded_ != UINT32_MAX && head_on_) head_test();
    };
    if (lo > hi) {
      loop_body();
      const bool ended = body(false);
      loop_body_ = nullptr;
      return ended;
    }
    Xbyak::Label &checked = label(), &after = label();
    // The last word's offset less FRAME_LOW: a first word below the stack wraps it past
    // every bound. A wider span also takes the first word's offset, wrapped the same way.
    const int32_t span = hi - lo - 4; // -3 for a byte alone
    if (span <= (int32_t)FRAME_LOW) {
      lea(edx, ptr[r14 + (int32_t)((uint32_t)(hi - 4) - CC_STACK_BASE - FRAME_LOW)]);
    } else {
      lea(eax, ptr[r14 + (int32_t)((uint32_t)lo - CC_STACK_BASE)]);
      lea(rdx, ptr[rax + (span - (int32_t)FRAME_LOW)]);
    }
    cmp(rdx, qword[rbx + (stores ? CTX(frame_write) : CTX(frame_read))]);
    jae(checked, T_NEAR);
    if (i0 == 0) { // a jump that has tested the frame words enters at skip_, on the way to the body
      jmp(checked_[b.start], T_NEAR);
      L(skip_[b.start]);
      cmp(byte[rip + stale_], 0);
      jne(*dropped_, T_NEAR);
      L(skip_unflagged_[b.start]);
      sub(r15, n_ + prepaid_);
      jb(*few_, T_NEAR);
      L(checked_[b.start]);
    }
    fast_sp_ = true;
    covered_ = range;
    head_slow_ = nullptr;
    loop_body();
    head_fast_ = head_slow_ != nullptr;
    bool ended = body(true);
    head_fast_ = false;
    if (head_slow_) { // the iteration whose start found its index out of range, each access tested
      Xbyak::Label &over = label();
      if (!ended) jmp(over, T_NEAR);
      L(*head_slow_);
      pin_on_ = true;
      ended = body(true);
      L(over);
    }
    fast_sp_ = false;
    loop_body_ = nullptr;
    L(after);
    cold_.push_back([this, &checked, &after, body] {
      L(checked);
      if (!body(true)) jmp(after, T_NEAR);
    });
    return ended;
  }

  static bool mapped(int r) { return r == 10 || r == 5 || r == 2; }
  // An operation of registers with a host register of their own, which takes no rcx.
  static bool in_regs(const insn &e) {
    return e.k == K_OP && e.rs1 != 0 && e.rs2 != 0 && mapped(e.rs1) && mapped(e.rs2) && e.op != A_SLL &&
           e.op != A_SRL && e.op != A_SRA && e.op < A_MULH;
  }
  Xbyak::Reg32 host(int r) const {
    const int a = alias_of(r);
    return a >= 0 && alias_[a] >= 0 ? scratch(alias_[a]) : r == 10 ? r12d : r == 5 ? r13d : r14d;
  }

  // dst := guest register r.
  void get(const Xbyak::Reg32 &dst, int r) {
    if (r == 0) xor_(dst, dst);
    else if (mapped(r)) {
      if (dst != host(r)) mov(dst, host(r));
    }
    else mov(dst, dword[rbx + XREG(r)]);
  }
  // Guest register r := src (writes to x0 vanish).
  void put(int r, const Xbyak::Reg32 &src) {
    if (r == 0) return;
    if (mapped(r)) mov(host(r), src);
    else mov(dword[rbx + XREG(r)], src);
  }
  void put_imm(int r, uint32_t v) {
    if (r == 0) return;
    if (mapped(r)) mov(host(r), v);
    else mov(dword[rbx + XREG(r)], v);
  }
  // An operand for guest register r as the right side of an operation.
  Xbyak::Operand rhs(int r, const Xbyak::Reg32 &scratch) {
    if (r == 0 || !mapped(r)) {
      get(scratch, r);
      return scratch;
    }
    return host(r);
  }

  void leave(exit_reason why, uint32_t pc) {
    mov(eax, (uint32_t)why);
    mov(edx, pc);
    jmp(qword[rbx + CTX(exit)]);
  }
  // Steps of the instructions behind the current one go back to the budget.
  void give_back() {
    if (n_ - 1 - i_ + prepaid_) add(r15, n_ - 1 - i_ + prepaid_);
  }
  // Continue at image offset pc; from_start: at its block's start, its flag tested.
  void go(uint32_t pc, bool from_start = false) {
    if (kept_back_) homes(alias_); // a loop's branch kept them for its jump back alone
    const bool back = pc == start_ && loop_body_ && !from_start;
    write_back(back ? unpinned_now() : held_now());
    if (pc > ilimit_) {
      leave(X_OUTSIDE, pc);
      return;
    }
    if (back) {
      for (int k = 0; k < pins_ && pin_on_; k++) // memory has every other stack store
        if (!held_[k]) mov(scratch(k), dword[rbp + r14 + pin_at_[k]]);
        else own(k);
      if (!loops_) {
        sub(r15, n_);
        jb(budget_back(), T_NEAR);
      }
      jmp(*loop_body_, T_NEAR);
      return;
    }
    if (pc == start_ && !from_start) {
      jmp(*entered_, T_NEAR);
      return;
    }
    if (Xbyak::Label *in_batch = batch_entry(pc, from_start)) {
      jmp(*in_batch, T_NEAR);
      return;
    }
    mov(edx, pc);
    mov(rax, (uint64_t)(uintptr_t)(table_ + pc / 2));
    through_table(qword[rax]);
  }

  // On at the table entry's code, edx holding its pc; an empty entry leaves the run there.
  void through_table(const Xbyak::Address &entry) {
    if (!missed_) {
      missed_ = &label();
      cold_.push_back([this] {
        L(*missed_);
        mov(eax, (uint32_t)X_MISS);
        jmp(qword[rbx + CTX(exit)]);
      });
    }
    mov(rax, entry);
    test(rax, rax);
    jz(*missed_, T_NEAR);
    jmp(rax);
  }

  // rcx := host address of the w bytes load or store d reaches, or a stop with the error.
  // The walk may call out and clobber the caller-saved registers but the scratch ones.
  // Segments do not overlap in a translated run, so the one that holds the access is the
  // one the interpreter's walk finds: the site's hint is tried first. The stack's segment
  // is the first, the image's the second: a store given stack_store goes there when its
  // bytes are the stack's (rcx set), and every store into the image is tested for code,
  // both found by the bounds the hinted segment gives such accesses (0 for those two), as
  // a read that dirty held words may be behind finds the stack.
  void access(const insn &d, bool write, Xbyak::Label *stack_store = nullptr, uint8_t *site = nullptr) {
    const int w = width(d);
    Xbyak::Label &walk = label(), &back = label(), &full_walk = label();
    const held_words h = held_now();
    const bool dirty = !write && any_dirty();
    const int field = write ? (stack_store ? (int)offsetof(jit_segment, write_held) : (int)offsetof(jit_segment, write_plain))
                            : dirty ? (int)offsetof(jit_segment, read_held) : (int)offsetof(jit_segment, read);
    uint8_t *hint = site ? site : new_site();
    address(d, ecx);
    movzx(edx, byte[rip + hint]);
    sub(ecx, dword[rbx + rdx * HINT_SCALE + CTX(seg) + (int)offsetof(jit_segment, base)]);
    cmp(rcx, qword[rbx + rdx * HINT_SCALE + CTX(seg) + field]);
    jae(walk, T_NEAR);
    add(rcx, qword[rbx + rdx * HINT_SCALE + CTX(seg) + (int)offsetof(jit_segment, host)]);
    Xbyak::Label *checked = write ? &label() : nullptr; // the image may hold translated code
    L(back);
    const uint32_t i = i_;
    Xbyak::Label &back_hinted = label();
    cold_.push_back([this, &walk, &back, &back_hinted, &full_walk, checked, stack = dirty, stack_store, h, hint, w,
                     write, d, i, alias = alias_] {
      i_ = i;
      const aliases later = alias_;
      alias_ = alias; // t0 and a0 as they were at the access
      Xbyak::Label &refused = label();
      L(walk); // the hinted segment's own bounds, where it asked for more
      if (stack || write) { // a read of the stack sees the dirty words
        const Xbyak::RegExp seg = rbx + rdx * HINT_SCALE + CTX(seg);
        if (stack) test(edx, edx);
        else cmp(edx, HINT_SCALE);
        if (stack_store) ja(full_walk, T_NEAR);
        else jne(full_walk, T_NEAR);
        cmp(rcx, qword[seg + (write ? (int)offsetof(jit_segment, write) : (int)offsetof(jit_segment, read))]);
        jae(full_walk, T_NEAR);
        add(rcx, qword[seg + (int)offsetof(jit_segment, host)]);
        if (stack) {
          write_back(h);
          jmp(back, T_NEAR);
        } else {
          if (stack_store) {
            test(edx, edx);
            jz(*stack_store, T_NEAR);
          }
          jmp(*checked, T_NEAR);
        }
      }
      L(full_walk);
      write_back(h); // the access may fault, or read the stack
      for (int k = 0; k < HELD; k++) push(scratch(k).cvt64()); // an even count: the call's stack stays aligned
      address(d, esi); // the registers it reads are as they were
      mov(rdi, qword[rbx + CTX(vm)]);
      mov(edx, w);
      mov(ecx, write ? 1 : 0);
      mov(r8, (uint64_t)(uintptr_t)hint);
      mov(rax, (uint64_t)(uintptr_t)&mem_walk);
      call(rax);
      for (int k = HELD; k-- > 0;) pop(scratch(k).cvt64());
      test(rax, rax);
      jz(refused, T_NEAR);
      mov(rcx, rax);
      if (write) { // a store into a word no block was made from costs this test alone
        L(*checked);
        mov(rax, rcx);
        sub(rax, qword[rbx + CTX(image_host)]);
        cmp(rax, qword[rbx + CTX(image_len)]);
        jae(back_hinted, T_NEAR);
        lea(edx, ptr[rax + w - 1]); // the covers of its first and last words, the held words' registers kept
        shr(edx, 2);
        shr(eax, 2);
        add(rdx, rdx);
        add(rdx, qword[rbx + CTX(covers)]);
        add(rax, rax);
        add(rax, qword[rbx + CTX(covers)]);
        movzx(edx, word[rdx]);
        or_(dx, word[rax]);
        jz(back_hinted, T_NEAR);
        mov(rax, rcx);
        sub(rax, qword[rbx + CTX(image_host)]);
        mov(dword[rbx + CTX(smc)], eax);
        store_value(d); // into code: the store goes through, then the run leaves
        write_back(h);
        homes(alias);
        give_back();
        leave(X_SMC, d.at + d.len);
      } else {
        jmp(back, T_NEAR);
      }
      L(refused);
      homes(alias);
      give_back();
      mov(eax, (uint32_t)X_ERROR);
      jmp(qword[rbx + CTX(exit)]);
      if (write) { // back with edx 0 when the bytes are the stack's, as the hint's offset is
        L(back_hinted);
        mov(rax, rcx);
        sub(rax, qword[rbx + CTX(seg) + (int)offsetof(jit_segment, host)]);
        mov(edx, dword[rbx + CTX(seg) + (int)offsetof(jit_segment, size)]);
        cmp(rax, rdx);
        sbb(edx, edx);
        not_(edx);
        if (stack_store) {
          test(edx, edx);
          jz(*stack_store, T_NEAR);
        }
        jmp(back, T_NEAR);
      }
      alias_ = later;
    });
  }

  // Stores rs2 at [at]: rcx, or rbp + r14 + imm on the checked stack.
  void store_value(const insn &d, const Xbyak::RegExp &at) {
    const int w = width(d);
    Xbyak::Reg32 v = edx;
    if (d.rs2 == 0) xor_(edx, edx);
    else if (mapped(d.rs2)) v = host(d.rs2);
    else mov(edx, dword[rbx + XREG(d.rs2)]);
    if (w == 1) mov(byte[at], v.cvt8());
    else if (w == 2) mov(word[at], v.cvt16());
    else mov(dword[at], v);
  }
  void store_value(const insn &d) { store_value(d, rcx); }

  // to := the guest address d reaches.
  void address(const insn &d, const Xbyak::Reg32 &to) {
    if (d.rs1 == 0) mov(to, (uint32_t)d.imm);
    else if (mapped(d.rs1) && d.imm == 0) mov(to, host(d.rs1));
    else if (mapped(d.rs1)) lea(to, ptr[host(d.rs1).cvt64() + d.imm]);
    else {
      mov(to, dword[rbx + XREG(d.rs1)]);
      if (d.imm) add(to, d.imm);
    }
  }

  // The guest address d reaches, zero-extended in a 64-bit register: rs1's own when it
  // has one and the offset is 0, else eax.
  Xbyak::Reg64 guest_address(const insn &d) {
    if (d.rs1 != 0 && mapped(d.rs1) && d.imm == 0) return host(d.rs1).cvt64();
    address(d, eax);
    return rax;
  }

  void load(const insn &d) {
    Xbyak::RegExp at = rcx;
    const bool stack_word = fast_sp_ && d.rs1 == 2 && d.op == 2 && d.rd != 0;
    if (stack_word && held(d.imm) >= 0) {
      load_bool_ = held_bool_[held(d.imm)];
      const int v = value_reg(held(d.imm));
      if (alias_of(d.rd) >= 0) alias_[alias_of(d.rd)] = v; // before() left no alias
      else put(d.rd, scratch(v));
      return;
    }
    if (stack_word && alias_of(d.rd) >= 0 && read_again(d.imm)) { // read into the word's register
      read_from_memory(d.imm, 4);
      const int k = hold_index(d.imm);
      mov(scratch(k), dword[rbp + r14 + d.imm]);
      alias_[alias_of(d.rd)] = k;
      return;
    }
    if (fast_sp_ && d.rs1 == 2) {
      read_from_memory(d.imm, width(d));
      at = rbp + r14 + d.imm;
    } else if (word_[i_]) {
      put_imm(d.rd, load32(image_ + fixed_[i_] - 1));
      return;
    } else if (fixed_[i_]) {
      mov(rcx, (uint64_t)(uintptr_t)(image_ + fixed_[i_] - 1));
    } else if (head_access(d) || pair_first(d, false) || pair_second(d) || bounded_read(d)) {
      return;
    } else {
      access(d, false);
    }
    const Xbyak::Reg32 dst = load_at(d, at);
    if (stack_word && read_again(d.imm)) mov(hold(d.imm), dst);
  }
  Xbyak::Reg32 load_at(const insn &d, const Xbyak::RegExp &at) {
    Xbyak::Reg32 dst = d.rd != 0 && mapped(d.rd) ? host(d.rd) : eax;
    switch (d.op) {
    case 0: movsx(dst, byte[at]); break;
    case 1: movsx(dst, word[at]); break;
    case 4: movzx(dst, byte[at]); break;
    case 5: movzx(dst, word[at]); break;
    default: mov(dst, dword[at]); break;
    }
    if (dst == eax) put(d.rd, eax), eax_reg_ = d.rd;
    return dst;
  }

  // At the loop's entry (memory holds the base word): the host address less the guest
  // address of the words the bounded read may reach, when they lie in one segment without
  // wrapping, else 0. Its site is the read's own way's, whose walk mends the hint.
  void bounded_entry() {
    bounded_site_ = new_site();
    Xbyak::Label &failed = label(), &done = label();
    const Xbyak::RegExp seg = rbx + rdx * HINT_SCALE + CTX(seg);
    if (head_on_) mov(dword[rbx + CTX(loop_limit)], 0);
    mov(eax, dword[rbp + r14 + bounded_base_]);
    if (bounded_c_) add(eax, bounded_c_); // the lowest address, as the guest computes it
    lea(rcx, ptr[rax + bounded_span_]);
    shr(rcx, 32);
    jnz(failed, T_NEAR);
    movzx(edx, byte[rip + bounded_site_]);
    mov(ecx, eax);
    sub(ecx, dword[seg + (int)offsetof(jit_segment, base)]);
    lea(rcx, ptr[rcx + bounded_span_]); // the last word's offset
    cmp(rcx, qword[seg + (int)offsetof(jit_segment, read_held)]);
    jae(failed, T_NEAR);
    if (head_on_) { // the iterations' other accesses may go there too; stores where no held word is behind
      Xbyak::Label &read_only = label();
      if (head_stores_) {
        cmp(rcx, qword[seg + (int)offsetof(jit_segment, write_held)]);
        jae(read_only, T_NEAR);
      }
      mov(dword[rbx + CTX(loop_limit)], head_count_);
      L(read_only);
    }
    sub(rcx, bounded_span_);
    add(rcx, qword[seg + (int)offsetof(jit_segment, host)]);
    sub(rcx, rax);
    mov(qword[rbx + CTX(loop_delta)], rcx);
    jmp(done, T_NEAR);
    L(failed);
    mov(qword[rbx + CTX(loop_delta)], 0);
    L(done);
  }
  // The bounded read in the loop: no test but the delta's; a guest register holds a value
  // zero-extended (every write of one is 32 bits wide), the address wraps as the guest's.
  bool bounded_read(const insn &d) {
    if (!pin_on_ || !loops_ || i_ != bounded_ || !bounded_site_) return false;
    Xbyak::Label &alone = label(), &back = label();
    mov(rcx, qword[rbx + CTX(loop_delta)]);
    test(rcx, rcx);
    jz(alone, T_NEAR);
    load_at(d, rcx + guest_address(d));
    L(back);
    cold_access(d, alone, back, bounded_site_, false);
    return true;
  }

  // At an iteration's start: the index word's value less head_lo_ below the limit, or on
  // to the copy of the iteration whose accesses test themselves (head_slow_).
  Xbyak::Label *head_slow_ = nullptr;
  bool head_fast_ = false;    // emitting the iteration that passed
  bool delta_in_rcx_ = false; // rcx holds loop_delta, from the access before
  void head_test() {
    head_slow_ = &label();
    if (!head_word_) {
      cmp(dword[rbx + CTX(loop_limit)], 0);
      je(*head_slow_, T_NEAR);
      return;
    }
    Xbyak::Reg32 index = eax;
    if (const int k = pinned(head_at_); k >= 0) index = scratch(k); // the pinned words are in their registers
    else mov(eax, dword[rbp + r14 + head_at_]);
    if (head_lo_) {
      lea(eax, ptr[index.cvt64() + (int32_t)(0u - head_lo_)]);
      index = eax;
    }
    cmp(index, dword[rbx + CTX(loop_limit)]);
    jae(*head_slow_, T_NEAR);
  }
  // An access the iteration's start tested: at the guest address plus the delta.
  bool head_access(const insn &d) {
    if (!head_fast_ || !head_[i_]) return false;
    if (!delta_in_rcx_) mov(rcx, qword[rbx + CTX(loop_delta)]);
    delta_in_rcx_ = true;
    // read and pushed to a stack word at once: into the word's register, which rd aliases
    const int k = d.k == K_LOAD && d.op == 2 ? push_target(d.rd, i_ + 1) : -1;
    const Xbyak::RegExp at = rcx + guest_address(d);
    if (d.k == K_STORE) {
      store_value(d, at);
    } else if (k >= 0) {
      mov(scratch(k), dword[at]);
      pushed(d.rd, k, false);
      folded_ = 1;
    } else {
      load_at(d, at);
    }
    return true;
  }
  // Instructions that leave rcx as it is between two such accesses.
  bool keeps_rcx(const insn &d) const {
    if (!head_fast_) return false;
    switch (d.k) {
    case K_LUI: case K_AUIPC: case K_OPIMM: return true;
    case K_JAL: return d.joined;
    case K_OP: return in_regs(d);
    case K_LOAD: case K_STORE: return sp_access(d) ? fast_sp_ : head_[i_];
    default: return false;
    }
  }

  // A pair's first access tests both words in one: passed, rcx holds the host address of
  // the lower and the second is one access; failed, the first goes its own way (a cold
  // copy, with the same site, whose walk mends the hint) and rcx is 0, so that the second
  // goes its own way too, after what lies between: a fault stops at the same instruction.
  uint32_t pair_at_ = UINT32_MAX; // the pending second's index, and its offset from rcx
  int32_t pair_off_ = 0;
  struct emit_state {
    held_words h;
    aliases a;
    uint32_t i;
    bool pin_on;
  };
  emit_state state_now() const { return {held_now(), alias_, i_, pin_on_}; }
  void state_set(const emit_state &s) {
    sign_reg_ = -1;
    std::copy(s.h.at, s.h.at + HELD, held_at_);
    std::copy(s.h.held, s.h.held + HELD, held_);
    std::copy(s.h.dirty, s.h.dirty + HELD, dirty_);
    std::copy(s.h.copy, s.h.copy + HELD, copy_);
    alias_ = s.a;
    i_ = s.i;
    pin_on_ = s.pin_on;
  }
  // Emits the access in cold code as it stands now, then on at back; the state is
  // as it was after.
  void cold_access(const insn &d, Xbyak::Label &from, Xbyak::Label &back, uint8_t *site, bool zero_rcx) {
    cold_.push_back([this, d, &from, &back, site, zero_rcx, s = state_now()] {
      const emit_state later = state_now();
      state_set(s);
      L(from);
      if (d.k == K_STORE) {
        plain_store(d, site);
      } else {
        access(d, false, nullptr, site);
        load_at(d, rcx);
      }
      if (zero_rcx) xor_(ecx, ecx);
      jmp(back, T_NEAR);
      state_set(later);
    });
  }
  bool pair_first(const insn &d, bool write) {
    const uint32_t second = pair_next_[i_];
    if (!second || second > group_end_ || (pair_sp_between_[i_] && !fast_sp_)) return false;
    const insn &e = block_->ins[second];
    const int32_t delta = pair_delta_[i_], lo = std::min(0, delta);
    const bool stores = write || e.k == K_STORE;
    uint8_t *site = new_site();
    Xbyak::Label &failed = label(), &joined = label();
    insn low = d;
    low.imm += lo;
    address(low, ecx);
    movzx(edx, byte[rip + site]);
    const Xbyak::RegExp seg = rbx + rdx * HINT_SCALE + CTX(seg);
    sub(ecx, dword[seg + (int)offsetof(jit_segment, base)]);
    if (delta == 0) {
      cmp(rcx, qword[seg + (stores ? (int)offsetof(jit_segment, write_held) : (int)offsetof(jit_segment, read_held))]);
    } else if (stores) {
      cmp(rcx, qword[seg + (int)offsetof(jit_segment, pair)]);
    } else {
      lea(rax, ptr[rcx + 4]);
      cmp(rax, qword[seg + (int)offsetof(jit_segment, read_held)]);
    }
    jae(failed, T_NEAR);
    add(rcx, qword[seg + (int)offsetof(jit_segment, host)]);
    if (write) store_value(d, rcx - lo);
    else load_at(d, rcx - lo);
    L(joined);
    cold_access(d, failed, joined, site, true);
    pair_at_ = second;
    pair_off_ = delta - lo;
    return true;
  }
  bool pair_second(const insn &d) {
    if (pair_at_ != i_) return false;
    pair_at_ = UINT32_MAX;
    Xbyak::Label &alone = label(), &back = label();
    test(rcx, rcx);
    jz(alone, T_NEAR);
    if (d.k == K_STORE) store_value(d, rcx + pair_off_);
    else load_at(d, rcx + pair_off_);
    L(back);
    cold_access(d, alone, back, nullptr, false);
    return true;
  }

  void store(const insn &d) {
    if (fast_sp_ && d.rs1 == 2) { // the stack never holds code in a translated run
      if (width(d) < 4) {
        overwritten(d.imm, width(d), false);
        store_value(d, rbp + r14 + d.imm);
        return;
      }
      overwritten(d.imm, 4, true);
      if (pinned(d.imm) < 0 && (d.rs2 == 0 || mapped(d.rs2)) && !reached_later(d.imm)) {
        // nothing after it in the group could read it from a register or write it over
        if (d.rs2 == 0) mov(dword[rbp + r14 + d.imm], 0);
        else mov(dword[rbp + r14 + d.imm], host(d.rs2));
        return;
      }
      const int k = hold_index(d.imm);
      const Xbyak::Reg32 r = scratch(k);
      const int a = alias_of(d.rs2), from = a >= 0 ? alias_[a] : -1;
      if (from >= 0 && from != k && held_[from] && copy_[from] < 0) copy_[k] = from; // the value stays where it is
      else if (d.rs2 == 0) xor_(r, r);
      else if (mapped(d.rs2)) mov(r, host(d.rs2));
      else mov(r, dword[rbx + XREG(d.rs2)]);
      dirty_[k] = true;
      held_bool_[k] = is_bool(d.rs2);
      return;
    }
    if (head_access(d)) return; // it reaches neither the stack nor code
    const bool kept = std::any_of(held_, held_ + HELD, [](bool h) { return h; });
    if (kept) {
      own_all(); // the store may reach the stack, whose held words are loaded again after it
      // t0 and a0 go home, but for one the group writes again before anything else may
      // read it, which the store alone reads from its register (loaded again after it)
      for (int w = 0; w < 2; w++) {
        if (alias_[w] < 0 || dead_after(w == 0 ? 5 : 10)) continue;
        mov(home(w), scratch(alias_[w]));
        alias_[w] = -1;
      }
      std::fill(held_bool_, held_bool_ + HELD, false); // the store may reach them, and they are loaded again
    }
    if (!pair_first(d, true) && !pair_second(d)) plain_store(d); // a pair never reaches the stack nor the image
    if (kept) alias_ = {-1, -1};
  }
  void plain_store(const insn &d, uint8_t *site = nullptr) {
    if (std::none_of(held_, held_ + HELD, [](bool h) { return h; })) {
      access(d, true, nullptr, site);
      store_value(d);
      return;
    }
    // The held words stay: a store into the stack's segment (edx holds its offset in the
    // context, 0) has the dirty ones written back before it and every one loaded after it.
    // The aliases left are of registers written again before they are read.
    Xbyak::Label &stack = label(), &after = label();
    access(d, true, &stack, site);
    store_value(d);
    L(after);
    const bool moves_base = pin_on_ && loops_ && bounded_site_; // the bounded read's base may change
    cold_.push_back([this, &stack, &after, d, h = held_now(), a = alias_, moves_base, limit = moves_base && head_on_] {
      const aliases later = alias_;
      alias_ = a; // as it was at the store
      L(stack);
      write_back(h);
      store_value(d);
      if (moves_base) mov(qword[rbx + CTX(loop_delta)], 0);
      if (limit) mov(dword[rbx + CTX(loop_limit)], 0);
      for (int k = 0; k < HELD; k++)
        if (h.held[k]) mov(scratch(k), dword[rbp + r14 + h.at[k]]);
      jmp(after, T_NEAR);
      alias_ = later;
    });
  }

  // w := w op v, for the operations x86 has in one instruction.
  void alu(uint8_t op, const Xbyak::Reg32 &w, const Xbyak::Operand &v) {
    switch (op) {
    case A_ADD: add(w, v); break;
    case A_SUB: sub(w, v); break;
    case A_XOR: xor_(w, v); break;
    case A_OR: or_(w, v); break;
    case A_AND: and_(w, v); break;
    case A_MUL: imul(w, v); break;
    default: break;
    }
  }

  // The register an operation writing rd computes in: rd's own host register when it has
  // one, else eax (then stored).
  Xbyak::Reg32 work(int rd) const { return mapped(rd) ? host(rd) : eax; }

  void op_imm(const insn &d) {
    if (d.rd == 0) return;
    const uint32_t imm = (uint32_t)d.imm;
    if (d.rs1 == 0 && (d.op == A_ADD || d.op == A_OR || d.op == A_XOR)) { // li
      put_imm(d.rd, imm);
      return;
    }
    const Xbyak::Reg32 w = work(d.rd);
    if ((d.op == A_SLT || d.op == A_SLTU) && d.rs1 != 0 && mapped(d.rs1)) { // compared before w is written
      // x < 0 right after the add that made x (i--, then j >= 0): the add's sign flag
      const bool sign = d.op == A_SLT && imm == 0 && sign_reg_ >= 0 && host(d.rs1) == scratch(sign_reg_) &&
                        getSize() == sign_at_;
      if (!sign) cmp(host(d.rs1), imm);
      if (!sign && compare_left_to_targets(d)) return leave_to_targets(d);
      set_less(d, sign);
      if (const int k = push_target(d.rd, i_ + 1 + folded_); k >= 0) {
        movzx(scratch(k), al);
        pushed(d.rd, k, true);
        folded_++;
        return;
      }
      movzx(w, al);
      if (w == eax) put(d.rd, eax);
      return;
    }
    const bool branch_next = i_ + 1 < n_ && block_->ins[i_ + 1].k == K_BRANCH; // may want the add's flags
    if (d.op == A_ADD && imm && d.rs1 != 0 && mapped(d.rs1) && host(d.rs1) != w && !branch_next) {
      if (offset_then_shift(d)) return;
      if (d.rs1 != d.rd) // then pushed (n - 1 as an argument): the sum goes into the word's register
        if (const int k = push_target(d.rd, i_ + 1 + folded_); k >= 0) {
          lea(scratch(k), ptr[host(d.rs1).cvt64() + (int32_t)imm]); // push_target may have moved rs1 home
          pushed(d.rd, k, false);
          folded_++;
          return;
        }
      lea(w, ptr[host(d.rs1).cvt64() + (int32_t)imm]);
      if (w == eax) put(d.rd, eax);
      return;
    }
    if (d.op == A_SLL && imm >= 1 && imm <= 3 && d.rs1 != 0 && mapped(d.rs1) && host(d.rs1) != w) { // no flags
      lea(w, ptr[host(d.rs1).cvt64() * (1 << imm)]);
      if (w == eax) put(d.rd, eax);
      return;
    }
    if (d.op == A_AND && imm == 0xFF && d.rs1 != 0 && !branch_next) { // the and's flags not wanted
      if (mapped(d.rs1)) movzx(w, host(d.rs1).cvt8());
      else movzx(w, byte[rbx + XREG(d.rs1)]);
      if (w == eax) put(d.rd, eax);
      return;
    }
    get(w, d.rs1);
    switch (d.op) {
    case A_SLL: shl(w, (int)imm); break;
    case A_SRL: shr(w, (int)imm); break;
    case A_SRA: sar(w, (int)imm); break;
    case A_SLT: case A_SLTU:
      cmp(w, imm);
      set_less(d);
      movzx(w, al);
      break;
    case A_ADD: if (imm) add(w, imm), flags_of(d.rd, F_ZERO); break;
    case A_XOR: xor_(w, imm); flags_of(d.rd, F_ZERO); break;
    case A_OR: or_(w, imm); flags_of(d.rd, F_ZERO); break;
    case A_AND: and_(w, imm); flags_of(d.rd, F_ZERO); break;
    default: break;
    }
    if (w == eax) put(d.rd, eax);
  }

  // al := what slt or sltu d found of the flags; with xori rd, rd, 1 next (>= and its
  // kind), its opposite, and the xori goes.
  // sign: the flags are an add's whose result is compared with 0, so that its sign alone
  // decides (the overflow flag is the add's), and a branch does not take them.
  void set_less(const insn &d, bool sign = false) {
    const insn *x = i_ + 1 <= group_end_ ? &block_->ins[i_ + 1] : nullptr;
    const bool invert = x && x->k == K_OPIMM && x->op == A_XOR && x->imm == 1 && x->rs1 == d.rd && x->rd == d.rd;
    if (sign) {
      if (invert) setns(al);
      else sets(al);
      flag_reg_ = -1;
      folded_ += invert;
      return;
    }
    if (d.op == A_SLT && invert) setge(al);
    else if (d.op == A_SLT) setl(al);
    else if (invert) setae(al);
    else setb(al);
    flags_of(d.rd, d.op == A_SLT ? (invert ? F_NOT_LESS : F_LESS) : (invert ? F_NOT_BELOW : F_BELOW));
    folded_ += invert;
  }
  uint32_t folded_ = 0; // instructions after the one emitted that came with it
  int sign_reg_ = -1;    // the held register whose sign the flags hold while the code is sign_at_ long
  size_t sign_at_ = 0;

  // An operation of t0 or a0 that cannot fault, then sw of it to a stack word (pushed):
  // the word is held, and written by the operation itself, which r then aliases. The
  // word's register, or -1; then pushed(r, k, ...) once it is written.
  int push_target(int r, uint32_t at) {
    if (!fast_sp_ || at > group_end_ || alias_of(r) < 0) return -1;
    const insn &st = block_->ins[at];
    if (st.k != K_STORE || st.rs1 != 2 || st.op != 2 || st.rs2 != r) return -1;
    overwritten(st.imm, 4, true);
    return hold_index(st.imm);
  }
  void pushed(int r, int k, bool is_bool01) {
    alias_[alias_of(r)] = k;
    dirty_[k] = true;
    held_bool_[k] = is_bool01;
  }
  int eax_reg_ = -1;       // the guest register whose value eax holds, or -1

  // li rd, k, then (a stack load of another register that cannot fault), then rd := r op
  // rd: the operation takes k as its right side, and rd is never written with k, since
  // nothing between can stop the run. The index of the operation when emitted, else 0.
  uint32_t constant_operand(const block &b, uint32_t i, uint32_t end) {
    const insn &li = b.ins[i];
    if (li.k != K_OPIMM || li.rs1 != 0 || li.rd == 0 || (li.op != A_ADD && li.op != A_OR && li.op != A_XOR))
      return 0;
    uint32_t at = i + 1;
    const bool between = at <= end && fast_sp_ && b.ins[at].k == K_LOAD && b.ins[at].rs1 == 2 &&
                         b.ins[at].rd != li.rd && b.ins[at].rd != 2;
    if (between) at++;
    if (at > end) return 0;
    const insn &d = b.ins[at];
    if (d.k != K_OP || d.rd != li.rd || d.rs2 != li.rd || d.rs1 == li.rd ||
        !(d.op <= A_AND || d.op == A_MUL))
      return 0;
    before(li); // rd's alias goes: rd is written
    if (between) {
      i_ = i + 1;
      one(b.ins[i + 1]);
    }
    i_ = at;
    flag_reg_ = -1;
    before(d);
    const uint32_t k = (uint32_t)li.imm;
    if (d.op == A_MUL) {
      if (d.rs1 == 0) put_imm(d.rd, 0);
      else {
        const Xbyak::Reg32 w = work(d.rd);
        if (mapped(d.rs1)) imul(w, host(d.rs1), (int)k);
        else imul(w, dword[rbx + XREG(d.rs1)], (int)k);
        if (w == eax) put(d.rd, eax);
      }
      return at;
    }
    insn e = d;
    e.k = K_OPIMM;
    e.imm = (int32_t)k;
    if (d.op == A_SUB) e.op = A_ADD, e.imm = (int32_t)(0u - k);
    if (d.op == A_SLL || d.op == A_SRL || d.op == A_SRA) e.imm &= 31;
    op_imm(e);
    return at;
  }

  // addi r, r, k (unless a branch that may test the add's flags follows) or slli r, r, 1..3
  // of t0 or a0 while it aliases a held word's register: one lea into r's own register.
  bool add_to_alias(const insn &d) {
    const int a = alias_of(d.rd);
    if (d.k != K_OPIMM || d.rs1 != d.rd || a < 0 || alias_[a] < 0) return false;
    const bool add = d.op == A_ADD && d.imm != 0 && !(i_ + 1 < n_ && block_->ins[i_ + 1].k == K_BRANCH);
    const bool scale = d.op == A_SLL && d.imm >= 1 && d.imm <= 3;
    if (!add && !scale) return false;
    prev_flag_reg_ = flag_reg_ = -1;
    const int k = alias_[a];
    // and stored back to the word read (i++): the word's register changes, r aliasing it
    const insn *st = fast_sp_ && i_ + 1 <= group_end_ ? &block_->ins[i_ + 1] : nullptr;
    if (st && st->k == K_STORE && st->rs1 == 2 && st->op == 2 && st->rs2 == d.rd && held_[k] &&
        held_at_[k] == st->imm && copy_[k] < 0) {
      bool alone = true;
      for (int m = 0; m < HELD; m++)
        alone = alone && (m == k || !held_[m] || held_at_[m] >= st->imm + 4 || st->imm >= held_at_[m] + 4);
      if (alone) {
        copies_go(k);
        if (alias_[1 - a] == k) {
          mov(home(1 - a), scratch(k));
          alias_[1 - a] = -1;
        }
        if (add) {
          CodeGenerator::add(scratch(k), d.imm); // its sign in the flags while nothing is emitted after it
          sign_reg_ = k, sign_at_ = getSize();
        }
        else lea(scratch(k), ptr[scratch(k).cvt64() * (1 << d.imm)]);
        dirty_[k] = true;
        held_bool_[k] = false;
        held_age_[k] = ++age_;
        folded_ = 1;
        return true;
      }
    }
    if (add) lea(home(a), ptr[scratch(k).cvt64() + d.imm]);
    else lea(home(a), ptr[scratch(k).cvt64() * (1 << d.imm)]);
    alias_[a] = -1;
    return true;
  }

  // addi r, s, k (s aliasing a held word's register) with shift_then_add's pattern next,
  // the stack load between it alias-only: the add waits for that lea, which adds k too.
  struct offset_wait {
    int r = -1, from = -1; // r := scratch(from) + k, not yet emitted
    int32_t k = 0;
    uint32_t at = 0;       // the slli that takes it
  } offset_;
  bool offset_then_shift(const insn &d) {
    const int r = d.rd, a = alias_of(d.rs1);
    if (alias_of(r) < 0 || a < 0 || alias_[a] < 0 || !fast_sp_ || i_ + 2 > group_end_) return false;
    const insn &sh = block_->ins[i_ + 1];
    if (sh.k != K_OPIMM || sh.op != A_SLL || sh.imm < 1 || sh.imm > 3 || sh.rd != r || sh.rs1 != r) return false;
    uint32_t at = i_ + 2;
    const insn &ld = block_->ins[at];
    if (ld.k == K_LOAD && ld.rs1 == 2 && ld.op == 2 && ld.rd != r && alias_of(ld.rd) >= 0 && held(ld.imm) >= 0) at++;
    else if (ld.k == K_LOAD) return false;
    if (at > group_end_) return false;
    const insn &e = block_->ins[at];
    const int q = e.rs1 == r ? e.rs2 : e.rs1;
    if (e.k != K_OP || e.op != A_ADD || e.rd != r || (e.rs1 != r && e.rs2 != r) || q == r || q == 0 || !mapped(q))
      return false;
    offset_ = {r, alias_[a], d.imm, i_ + 1};
    alias_[alias_of(r)] = -1; // r is written
    return true;
  }
  void offset_flush() { // not taken after all: the add as it stood
    if (offset_.r < 0) return;
    lea(home(alias_of(offset_.r)), ptr[scratch(offset_.from).cvt64() + offset_.k]);
    offset_.r = -1;
  }

  // slli r, r, 1..3, maybe a stack load of another register q, then add r, q, r (an
  // element's address), r t0 or a0 and q one with a host register: one lea. The add's
  // index when emitted, else 0.
  uint32_t shift_then_add(const block &b, uint32_t i, uint32_t end) {
    const insn &sh = b.ins[i];
    if (sh.k != K_OPIMM || sh.op != A_SLL || sh.imm < 1 || sh.imm > 3 || sh.rd != sh.rs1 || alias_of(sh.rd) < 0)
      return 0;
    const int r = sh.rd;
    uint32_t at = i + 1;
    const bool between = at <= end && fast_sp_ && b.ins[at].k == K_LOAD && b.ins[at].rs1 == 2 &&
                         b.ins[at].rd != r && b.ins[at].rd != 2 && b.ins[at].rd != 0;
    if (between) at++;
    if (at > end) return 0;
    const insn &d = b.ins[at];
    const int q = d.rs1 == r ? d.rs2 : d.rs1;
    if (d.k != K_OP || d.op != A_ADD || d.rd != r || (d.rs1 != r && d.rs2 != r) || q == r || q == 0 || !mapped(q))
      return 0;
    prev_flag_reg_ = flag_reg_ = -1;
    if (between) {
      i_ = i + 1;
      one(b.ins[i + 1]); // reads neither r nor its alias's register away: q is another
    }
    i_ = at;
    const int k = push_target(r, at + 1);
    const bool waits = offset_.r == r && offset_.at == i;
    const Xbyak::Reg64 index = waits ? scratch(offset_.from).cvt64() : host(r).cvt64(), base = host(q).cvt64();
    const int32_t disp = waits ? (int32_t)((uint32_t)offset_.k << sh.imm) : 0;
    offset_.r = -1;
    alias_[alias_of(r)] = -1; // r is written
    lea(k >= 0 ? scratch(k) : home(alias_of(r)), ptr[base + index * (1 << sh.imm) + disp]);
    prev_flag_reg_ = flag_reg_ = -1;
    if (k < 0) return at;
    pushed(r, k, false);
    i_ = at + 1;
    return at + 1;
  }

  // slt or sltu a, then t0 or a0 read from held words (no code) and snez of a 0 or 1 into
  // itself (none), then and a, a, x of such an x, then beqz or bnez a last in the block
  // (an && of two compares): the compare sets al, a test of al with x the flags, and a
  // is written on the branch's ways alone (lazy_bool_), as 0 or 1. The and's index, else 0.
  int lazy_bool_ = -1;
  uint32_t compare_then_and(const block &b, uint32_t i, uint32_t end) {
    const insn &d = b.ins[i];
    const int a = d.rd;
    if (!fast_sp_ || d.k != K_OP || (d.op != A_SLT && d.op != A_SLTU) || a == 0 || d.rs1 == 0 || i + 2 > end)
      return 0;
    const insn &x1 = b.ins[i + 1];
    if (x1.k == K_OPIMM && x1.op == A_XOR && x1.rs1 == a && x1.rd == a) return 0; // set_less's >=
    uint32_t bools = bools_ | 1u << a;
    uint32_t m = i + 1;
    for (; m < end; m++) {
      const insn &e = b.ins[m];
      if (e.k == K_LOAD && e.rs1 == 2 && e.op == 2 && e.rd != a && alias_of(e.rd) >= 0 && held(e.imm) >= 0) {
        bools = held_bool_[held(e.imm)] ? bools | 1u << e.rd : bools & ~(1u << e.rd);
        continue;
      }
      if (e.k == K_OP && e.op == A_SLTU && e.rs1 == 0 && e.rs2 == e.rd && e.rd != 0 && (bools >> e.rd & 1)) continue;
      break;
    }
    const insn &e = b.ins[m], &br = b.ins[end];
    const int x = e.rs1 == a ? e.rs2 : e.rs1;
    if (m + 1 != end || e.k != K_OP || e.op != A_AND || e.rd != a || (e.rs1 != a && e.rs2 != a) || x == a || x == 0 ||
        !(bools >> x & 1) || br.k != K_BRANCH || (br.op != 0 && br.op != 1) || br.rs1 != a || br.rs2 != 0 ||
        end + 1 != b.ins.size())
      return 0;
    flag_reg_ = -1;
    if (mapped(d.rs1)) cmp(host(d.rs1), rhs(d.rs2, ecx)); // t0 and a0 where they are
    else {
      get(eax, d.rs1);
      cmp(eax, rhs(d.rs2, ecx));
    }
    if (alias_of(a) >= 0) alias_[alias_of(a)] = -1; // a is written
    set_less(d);
    for (uint32_t k = i + 1; k < m; k++) {
      if (b.ins[k].k != K_LOAD) continue; // a snez of a 0 or 1 into itself
      i_ = k;
      one(b.ins[k]); // t0 or a0 takes the held word's register
    }
    i_ = m;
    before(e);
    if (mapped(x)) test(host(x).cvt8(), al);
    else test(byte[rbx + XREG(x)], al);
    flags_of(a, F_ZERO);
    lazy_bool_ = a;
    lazy_left_ = false;
    return m;
  }

  // lw r, x(sp) then sw r, y(sp), r t0 or a0 and x not held (a variable pushed): the word
  // is read into the register that holds y, which r aliases. The store's index, else 0.
  uint32_t load_then_push(const block &b, uint32_t i, uint32_t end) {
    const insn &ld = b.ins[i];
    if (!fast_sp_ || i + 1 > end || ld.k != K_LOAD || ld.rs1 != 2 || ld.op != 2 || alias_of(ld.rd) < 0 ||
        held(ld.imm) >= 0)
      return 0;
    const insn &st = b.ins[i + 1];
    if (st.k != K_STORE || st.rs1 != 2 || st.op != 2 || st.rs2 != ld.rd) return 0;
    before(ld);
    flag_reg_ = -1;
    read_from_memory(ld.imm, 4);
    overwritten(st.imm, 4, true);
    const int k = hold_index(st.imm);
    mov(scratch(k), dword[rbp + r14 + ld.imm]); // memory still holds x as the load reads it
    dirty_[k] = true;
    alias_[alias_of(ld.rd)] = k;
    i_ = i + 1;
    return i + 1;
  }

  void op_reg(const insn &d) {
    if (d.rd == 0) return;
    switch (d.op) {
    case A_SLL: case A_SRL: case A_SRA: {
      const Xbyak::Reg32 w = work(d.rd);
      get(ecx, d.rs2);
      get(w, d.rs1);
      if (d.op == A_SLL) shl(w, cl);
      else if (d.op == A_SRL) shr(w, cl);
      else sar(w, cl);
      if (w != eax) return;
      break;
    }
    case A_MULH: case A_MULHSU: case A_MULHU:
      get(eax, d.rs1);
      get(ecx, d.rs2);
      if (d.op != A_MULHU) movsxd(rax, eax);
      if (d.op == A_MULH) movsxd(rcx, ecx);
      imul(rax, rcx);
      if (d.op == A_MULHU) shr(rax, 32);
      else sar(rax, 32);
      break;
    case A_DIV: case A_DIVU: case A_REM: case A_REMU:
      forget(); // the call takes the scratch registers
      mov(edi, (uint32_t)(d.op - A_MUL));
      get(esi, d.rs1);
      get(edx, d.rs2);
      mov(rax, (uint64_t)(uintptr_t)&cc_op_mul);
      call(rax);
      break;
    case A_SLT: case A_SLTU: { // compared before rd is written, so any may be the same
      const Xbyak::Reg32 w = work(d.rd);
      if (d.rs1 == 0 && d.op == A_SLTU && is_bool(d.rs2)) { // snez of a 0 or 1: itself
        if (d.rs2 == d.rd) return;
        get(w, d.rs2);
        if (w != eax) return;
        break;
      }
      if (d.rs1 == 0 && d.op == A_SLTU) { // snez
        Xbyak::Reg32 v = ecx;
        if (d.rs2 != 0 && mapped(d.rs2)) v = host(d.rs2);
        else get(ecx, d.rs2);
        test(v, v);
        setne(al);
        movzx(w, al);
        flags_of(d.rd, F_ZERO);
      } else {
        Xbyak::Reg32 a = eax;
        if (d.rs1 != 0 && mapped(d.rs1)) a = host(d.rs1);
        else get(eax, d.rs1);
        cmp(a, rhs(d.rs2, ecx));
        if (compare_left_to_targets(d)) return leave_to_targets(d);
        set_less(d);
        movzx(w, al);
      }
      if (w != eax) return;
      break;
    }
    default: {
      // rd's register is written first, so not when it is the right side alone, unless
      // the sides may change places
      int a = d.rs1, b = d.rs2;
      const bool swaps = d.op == A_ADD || d.op == A_XOR || d.op == A_OR || d.op == A_AND || d.op == A_MUL;
      if (swaps && b == d.rd && a != d.rd) std::swap(a, b);
      if (d.op == A_SUB && b == d.rd && a != d.rd && mapped(d.rd)) { // rd := a - rd
        neg(host(d.rd));
        add(host(d.rd), rhs(a, ecx));
        flags_of(d.rd, F_ZERO);
        return;
      }
      const Xbyak::Reg32 w = b == d.rd && a != d.rd ? eax : work(d.rd);
      get(w, a);
      alu(d.op, w, rhs(b, ecx));
      if (d.op != A_MUL) flags_of(d.rd, F_ZERO);
      if (w != eax) return;
      break;
    }
    }
    put(d.rd, eax);
  }

  // The conditions a branch takes, in pairs whose second is the first's opposite.
  enum cond : uint8_t { C_E, C_NE, C_L, C_GE, C_B, C_AE };
  void jump_if(cond c, Xbyak::Label &to) {
    switch (c) {
    case C_E: je(to, T_NEAR); break;
    case C_NE: jne(to, T_NEAR); break;
    case C_L: jl(to, T_NEAR); break;
    case C_GE: jge(to, T_NEAR); break;
    case C_B: jb(to, T_NEAR); break;
    default: jae(to, T_NEAR); break;
    }
  }
  // The budget's exit at the jump back: the pinned words are stored first.
  Xbyak::Label &budget_back() {
    if (!pin_on_) return *few_;
    if (!few_back_) {
      few_back_ = &label();
      std::array<int32_t, PINNED> at;
      std::copy(pin_at_, pin_at_ + PINNED, at.begin());
      cold_.push_back([this, l = few_back_, few = few_, at, n = pins_] {
        L(*l);
        for (int k = 0; k < n; k++) mov(dword[rbp + r14 + at[k]], scratch(k));
        jmp(*few, T_NEAR);
      });
    }
    return *few_back_;
  }
  // The label go(pc) would do no more than jump to, or null.
  Xbyak::Label *plain_jump(uint32_t pc) {
    if (pc == start_ && loop_body_) { // back, when every pinned word is in its register and no other is dirty
      if (!loops_) return nullptr;
      for (int k = 0; k < HELD; k++)
        if (pin_on_ && k < pins_ ? !held_[k] || copy_[k] >= 0 : held_[k] && dirty_[k]) return nullptr;
      if (!kept_back_) return loop_body_;
      // the budget's test of the jump back, whose exit writes the kept registers home
      Xbyak::Label &stub = label();
      cold_.push_back([this, &stub, a = alias_, body = body_start_, exit = &budget_back()] {
        L(stub);
        sub(r15, n_);
        jae(*body, T_NEAR);
        homes(a);
        jmp(*exit, T_NEAR);
      });
      return &stub;
    }
    if (pc > ilimit_ || any_dirty() || kept_back_) return nullptr;
    if (pc == start_) return entered_;
    return batch_entry(pc, false);
  }
  // Where a jump to the batch's block at pc goes: past its stack test when the test this
  // group passed covers the words it covers (sp as it was then), else its stack test; past
  // its flag when it is of this block's function (a store into the function's code has
  // left the run, and a host call returns only to a run that never left), else its start;
  // or null.
  Xbyak::Label *batch_entry(uint32_t pc, bool from_start) {
    auto in_batch = starts_.find(pc);
    if (in_batch == starts_.end()) return nullptr;
    const frame_range &t = tested_[pc];
    const bool covered = fast_sp_ && !from_start && !writes_sp(block_->ins[i_]) && t.any() && covered_.covers(t);
    if (region_[pc] == region_[start_]) return covered ? &skip_unflagged_[pc] : &entered_at_[pc];
    return covered ? &skip_[pc] : &in_batch->second;
  }

  // The steps a block of the batch takes at its budget test, its prepaid ones included.
  uint32_t charge_of(uint32_t pc) const {
    uint32_t n = (uint32_t)at_.at(pc)->ins.size();
    if (const auto p = prepaid_at_.find(pc); p != prepaid_at_.end()) n += p->second;
    if (const auto p = branch_pay_.find(pc); p != branch_pay_.end()) n += p->second.steps;
    return n;
  }
  // Past the budget test of the batch's block at pc, of this block's function: past its
  // stack test too when the test this group passed covers it (as batch_entry finds).
  Xbyak::Label &paid_entry(uint32_t pc) { return paid_covered(pc) ? checked_[pc] : charged_[pc]; }
  bool paid_covered(uint32_t pc) const {
    const auto t = tested_.find(pc);
    return fast_sp_ && !writes_sp(block_->ins[i_]) && t != tested_.end() && t->second.any() &&
           covered_.covers(t->second);
  }
  // slt or sltu of r, then beqz or bnez of r last in a block whose branch's nearer target is
  // paid: the compare's flags go straight to the jumps, and r is left unwritten when both
  // targets' first instruction writes it, reads it not and cannot leave (a word read of a
  // frame the branch's test covered), the other way's budget exit writing it.
  bool compare_left_to_targets(const insn &d) const {
    if (!branch_paid_.steps || i_ + 2 != n_ || d.rd == 0 || d.rd == 2) return false;
    const insn &br = block_->ins[i_ + 1];
    if (br.k != K_BRANCH || (br.op != 0 && br.op != 1) || br.rs1 != d.rd || br.rs2 != 0) return false;
    return written_first(br.at + (uint32_t)br.imm, d.rd) && written_first(br.at + 4, d.rd);
  }
  bool written_first(uint32_t pc, int r) const {
    const auto t = at_.find(pc);
    if (t == at_.end() || region_.at(pc) != region_.at(start_) || jumps_back(*t->second)) return false;
    const insn &f = t->second->ins[0];
    if (!writes(f, r) || reads(f, r)) return false;
    switch (f.k) {
    case K_LUI: case K_OPIMM: return true;
    case K_OP: return f.op < A_DIV;
    case K_LOAD: return f.rs1 == 2 && f.op == 2 && paid_covered(pc);
    default: return false;
    }
  }
  bool lazy_left_ = false; // lazy_bool_ is such a compare's, which the targets write
  void leave_to_targets(const insn &d) {
    flags_of(d.rd, d.op == A_SLT ? F_LESS : F_BELOW);
    lazy_bool_ = d.rd;
    lazy_left_ = true;
  }

  void branch(const insn &d) {
    flush_before(d.at + (uint32_t)d.imm, d.at + 4); // stores leave the flags as they are
    cond c;
    if (d.rs2 == 0 && (d.op == 0 || d.op == 1) && d.rs1 != 0 && d.rs1 == prev_flag_reg_) {
      // beqz or bnez of what the instruction before computed: its flags decide
      const cond of_kind[5] = {C_NE, C_L, C_B, C_GE, C_AE};
      const cond when_set = of_kind[prev_flag_kind_];
      c = d.op == 1 ? when_set : (cond)(when_set ^ 1);
    } else {
      if (d.rs1 != 0 && mapped(d.rs1) && d.rs2 == 0) test(host(d.rs1), host(d.rs1));
      else if (d.rs1 != 0 && mapped(d.rs1)) cmp(host(d.rs1), rhs(d.rs2, ecx));
      else {
        get(eax, d.rs1);
        cmp(eax, rhs(d.rs2, ecx));
      }
      const cond of[8] = {C_E, C_NE, C_E, C_E, C_L, C_GE, C_B, C_AE};
      c = of[d.op];
    }
    const uint32_t to = d.at + (uint32_t)d.imm, next = d.at + 4;
    // A register the flags alone hold (lazy_bool_): 1 on the way its bnez takes, else 0,
    // written on each way but the loop's jump back when the loop writes it first.
    const int lazy = d.rs1 == prev_flag_reg_ ? lazy_bool_ : -1;
    const bool left = lazy >= 0 && lazy_left_;
    lazy_bool_ = -1;
    lazy_left_ = false;
    auto value = [&](bool taken) { return (uint32_t)((d.op == 1) == taken); };
    auto way = [&](uint32_t pc, bool taken) {
      if (lazy >= 0) put_imm(lazy, value(taken));
      go(pc);
    };
    auto jump = [&](uint32_t pc, bool taken) -> Xbyak::Label * {
      if (lazy < 0) return plain_jump(pc);
      if (!loops_to(pc) || !loops_ || !(dead_at_start_ >> lazy & 1)) return nullptr;
      if (!plain_jump(pc)) return nullptr;
      // back, with the budget's exit writing the register too
      Xbyak::Label &stub = label();
      cold_.push_back([this, &stub, a = kept_back_ ? alias_ : aliases{-1, -1}, body = body_start_,
                       exit = &budget_back(), lazy, v = value(taken)] {
        L(stub);
        sub(r15, n_);
        jae(*body, T_NEAR);
        homes(a);
        put_imm(lazy, v);
        jmp(*exit, T_NEAR);
      });
      return &stub;
    };
    if (branch_paid_.steps && i_ + 1 == n_) { // the nearer target's steps are paid: past its budget test
      if (lazy >= 0 && !left) { // the and's register from its test's flags, which the jumps then take
        setne(al);
        movzx(eax, al);
        put(lazy, eax);
      }
      const uint32_t near = branch_paid_.target, other = near == to ? next : to;
      jump_if(near == to ? c : (cond)(c ^ 1), paid_entry(near));
      // the other way: its steps less those paid, or what was paid over them given back
      const int64_t rest = (int64_t)charge_of(other) - branch_paid_.steps;
      if (rest > 0) {
        Xbyak::Label &few = label();
        sub(r15, (uint32_t)rest);
        jb(few, T_NEAR);
        cold_.push_back([this, &few, rest, other, paid = branch_paid_.steps, lazy = left ? lazy : -1,
                         v = value(other == to)] {
          L(few);
          if (lazy >= 0) put_imm(lazy, v);
          add(r15, (uint32_t)rest + paid);
          leave(X_INTERP, other);
        });
      } else if (rest < 0) {
        add(r15, (uint32_t)-rest);
      }
      jmp(paid_entry(other), T_NEAR);
    } else if (Xbyak::Label *t = jump(to, true)) { // straight to a target that is a jump away
      jump_if(c, *t);
      way(next, false);
    } else if (Xbyak::Label *n = jump(next, false)) {
      jump_if((cond)(c ^ 1), *n);
      way(to, true);
    } else {
      Xbyak::Label &taken = label();
      jump_if(c, taken);
      way(next, false);
      L(taken);
      way(to, true);
    }
    if (kept_back_) alias_ = {-1, -1};
    kept_back_ = false;
  }

  // A jalr: the return to the host, a native function or code. A joined one (a call of
  // a native function when translated) goes on in the block after the native function;
  // its other ways out give back the steps of the instructions behind it.
  void jalr(const insn &d, bool in_eax) { // in_eax: eax holds rs1 (the return's ra, just loaded)
    forget();
    Xbyak::Label &ret = label(), &native = label(), &other = label();
    const uint32_t link = ibase_ + d.at + 4;
    Xbyak::Label &after = label();
    // The target before its low bit is cleared: the callee and the link compared with are
    // even, so an odd one goes the long way, to the same code.
    auto target = [this, &d, &in_eax] {
      if (!in_eax) get(eax, d.rs1);
      if (d.imm) add(eax, d.imm);
      in_eax = d.imm == 0;
    };
    const auto known = starts_.find(d.callee - ibase_);
    if (direct_call(d)) { // the callee seen when translating
      Xbyak::Label &not_known = label();
      if (!callee_known_) {
        if (d.imm == 0 && d.rs1 != 0 && mapped(d.rs1)) {
          cmp(host(d.rs1), d.callee);
        } else {
          target();
          cmp(eax, d.callee);
        }
        jne(not_known, T_NEAR);
      }
      cmp(rsp, qword[rbx + CTX(host_floor)]);
      jbe(not_known, T_NEAR);
      put_imm(d.rd, link);
      push((int32_t)link);
      // A return with sp as it was goes on past the test of the link's block when this
      // group's test covered it: the sp of the call waits beside the link, and is still in
      // the red zone under the host stack once the host ret has popped both.
      const frame_range &t = tested_[link - ibase_];
      const bool skips = fast_sp_ && !writes_sp(d) && t.any() && covered_.covers(t);
      if (skips) mov(dword[rsp + 4], r14d);
      // A call within the function (recursion) goes past the flag, as its jumps do, and
      // past the budget's test of the callee's first block when this block paid for it.
      const uint32_t callee = d.callee - ibase_;
      if (prepaid_) call(charged_[callee]);
      else if (region_[callee] == region_[start_]) call(entered_at_[callee]);
      else call(known->second);
      if (skips) { // sp as it was: one jump past the test; moved: on to the test
        cmp(r14d, dword[rsp - 4]);
        je(region_[link - ibase_] == region_[start_] ? skip_unflagged_[link - ibase_] : skip_[link - ibase_], T_NEAR);
      }
      after_call(link - ibase_);
      L(not_known);
    }
    target();
    if (d.rd == 0 && !d.joined) { // the return the innermost host call expects
      Xbyak::Label &not_back = label();
      cmp(eax, dword[rsp + 8]);
      jne(not_back, T_NEAR);
      Xbyak::CodeGenerator::ret(8);
      L(not_back);
    }
    and_(eax, ~1u);
    if (d.joined) { // the native function seen when translating, else the full test
      cmp(eax, CC_NATIVE_BASE + 4 * d.native);
      jne(other, T_NEAR);
      native_known(d.native);
      put_imm(d.rd, link);
      L(after);
    } else {
      L(other);
    }
    auto rest = [this, &ret, &native, &after, rd = (int)d.rd, link, joined = d.joined, at = d.at] {
      cmp(eax, CC_RETURN_SENTINEL);
      je(ret, T_NEAR);
      lea(ecx, ptr[rax - (int32_t)CC_NATIVE_BASE]);
      cmp(ecx, 4 * CC_NATIVE_COUNT);
      jb(native, T_NEAR);
      to_code(rd, link);
      L(ret);
      give_back();
      mov(eax, (uint32_t)X_RETURN);
      jmp(qword[rbx + CTX(exit)]);
      L(native); // a0 := the function of a0..a2, then rd, then on after the call
      native_call();
      put_imm(rd, link);
      if (joined) {
        jmp(after, T_NEAR);
      } else {
        give_back(); // what the block paid for its callee
        go(at + 4);
      }
    };
    if (!d.joined) {
      rest();
      return;
    }
    const uint32_t i = i_;
    cold_.push_back([this, &other, rest, i] {
      i_ = i;
      L(other);
      rest();
    });
  }

  // rd := link, then on at guest address eax, through the table. A call (rd set) is a
  // host call while the host stack has room; its return lands on a jump to the link's block.
  void to_code(int rd, uint32_t link) {
    Xbyak::Label &inside = label(), &plain = label();
    put_imm(rd, link);
    give_back();
    sub(eax, ibase_);
    cmp(eax, ilimit_);
    jbe(inside, T_NEAR);
    mov(edx, eax);
    mov(eax, (uint32_t)X_OUTSIDE);
    jmp(qword[rbx + CTX(exit)]);
    L(inside);
    mov(edx, eax);
    mov(rcx, (uint64_t)(uintptr_t)table_);
    if (rd != 0) {
      cmp(rsp, qword[rbx + CTX(host_floor)]);
      jbe(plain, T_NEAR);
      mov(rax, qword[rcx + rdx * 4]);
      test(rax, rax);
      jz(plain, T_NEAR);
      push((int32_t)link);
      call(rax);
      after_call(link - ibase_);
    }
    L(plain);
    through_table(qword[rcx + rdx * 4]);
  }

  // A call made as a direct host call: of the batch's block the block computed from constants.
  bool direct_call(const insn &d) const {
    return d.k == K_JALR && d.rd != 0 && !d.joined && d.callee && starts_.count(d.callee - ibase_);
  }

  // Where a host call's return lands: on at the link's block before its stack test, with
  // nothing kept of this block's state; its flag is tested unless it is of this function.
  void after_call(uint32_t pc) { go(pc, true); }

  // a0 := native function ecx / 4 (ecx: the target's offset from the first) of a0..a2.
  // isin, icos and fxmul, the oscillators' daily bread, are inline; the others are called.
  void native_call() {
    Xbyak::Label &not_sine = label(), &not_fxmul = label(), &done = label();
    cmp(ecx, 8);
    jae(not_sine, T_NEAR);
    mov(eax, r12d); // isin(a), or icos(a) as isin(a + 16384)
    cmp(ecx, 4);
    lea(edx, ptr[rax + 16384]);
    cmovae(eax, edx);
    sine_of_eax();
    jmp(done, T_NEAR);
    L(not_sine);
    cmp(ecx, 12);
    jae(not_fxmul, T_NEAR);
    fxmul();
    jmp(done, T_NEAR);
    L(not_fxmul);
    shr(ecx, 2);
    mov(edi, ecx);
    call_native_edi();
    L(done);
  }

  // a0 := native function index of a0..a2, the function known when translating.
  void native_known(uint32_t index) {
    if (index < 2) {
      mov(eax, r12d);
      if (index == 1) add(eax, 16384);
      sine_of_eax();
    } else if (index == 2) {
      fxmul();
    } else {
      mov(edi, index);
      call_native_edi();
    }
  }

  void sine_of_eax() {
    shr(eax, 6);
    and_(eax, 1023);
    mov(rcx, (uint64_t)(uintptr_t)cc_sine_table());
    movsx(r12d, word[rcx + rax * 2]);
  }
  void fxmul() { // (a * b) >> (shift & 63) in 64 bits
    movsxd(rax, r12d);
    movsxd(rcx, dword[rbx + XREG(11)]);
    imul(rax, rcx);
    mov(ecx, dword[rbx + XREG(12)]);
    sar(rax, cl);
    mov(r12d, eax);
  }
  void call_native_edi() {
    mov(dword[rbx + XREG(10)], r12d);
    lea(rsi, ptr[rbx + XREG(0)]);
    mov(rax, (uint64_t)(uintptr_t)&cc_call_native);
    call(rax);
    mov(r12d, eax);
  }

  // Emits one instruction; true when it ended the block.
  bool one(const insn &d) {
    // eax keeps a loaded register's value across an addi of sp (r14d's add alone), and
    // across nothing else
    const int was = eax_reg_, kept = d.k == K_OPIMM && d.op == A_ADD && d.rd == 2 && d.rs1 == 2 ? was : -1;
    eax_reg_ = -1;
    if (add_to_alias(d)) return false;
    before(d);
    prev_flag_reg_ = flag_reg_;
    prev_flag_kind_ = flag_kind_;
    flag_reg_ = -1;
    switch (d.k) {
    case K_ILLEGAL:
      flush();
      leave(X_ILLEGAL, d.at);
      return true;
    case K_LUI: put_imm(d.rd, (uint32_t)d.imm); return false;
    case K_AUIPC: // not when the load after it reads through it from a fixed place into it
      if (d.rd != 2 && i_ + 1 < n_ && fixed_[i_ + 1] && block_->ins[i_ + 1].rd == d.rd &&
          block_->ins[i_ + 1].rs1 == d.rd)
        return false;
      put_imm(d.rd, ibase_ + d.at + (uint32_t)d.imm);
      return false;
    case K_JAL:
      put_imm(d.rd, ibase_ + d.at + 4);
      if (d.joined) return false;
      flush_before(d.at + (uint32_t)d.imm, d.at + (uint32_t)d.imm);
      go(d.at + (uint32_t)d.imm);
      return true;
    case K_JALR: jalr(d, d.rs1 != 0 && was == d.rs1); return !d.joined;
    case K_BRANCH: branch(d); return true;
    case K_LOAD: load(d); return false;
    case K_STORE: store(d); return false;
    case K_OPIMM:
      op_imm(d);
      eax_reg_ = kept;
      return false;
    case K_OP: op_reg(d); return false;
    }
    return false;
  }
};

} // namespace

namespace {

struct made_block {
  uint32_t start;         // image offset
  std::vector<piece> from;
  uint8_t *stale;      // the flag the block tests on entry, its function's
  uint32_t region;     // the function's blocks: its place in cc_jit::regions
  const void *code;
};

// Host code lives in a few arenas, reserved inaccessible: a batch's pages are made
// writable, filled, then read-execute for good, and the pages it did not use go back;
// the batch's data pages before them stay writable, never executable.
struct arena {
  uint8_t *base;
  size_t size, used;
};

} // namespace

struct cc_jit {
  const uint8_t *image;
  uint32_t size, ibase, ilimit;
  void **table = nullptr;          // size / 2 + 1 entries, null where no block starts
  std::mutex lock;                 // translation, the snapshot and the lists below
  std::vector<arena> arenas;
  std::vector<made_block> made;
  std::vector<std::vector<uint32_t>> regions; // per function of a batch: its made blocks
  // The table and the counts share one zeroed mapping, whose pages cost nothing until
  // code is reached there (a calloc may clear them all, when the heap serves it).
  uint8_t *zeroed = nullptr;
  size_t zeroed_size = 0;
  uint16_t *covers = nullptr;      // per image word: live blocks made from it (stuck at the top)
  uint8_t *drops = nullptr;        // per half-word: times a block starting there was dropped
  uint8_t *misses = nullptr;       // per half-word: times a run reached it untranslated
  std::vector<std::vector<uint32_t>> index; // per watched page: the made blocks from its bytes
  std::vector<uint32_t> slot;      // per page: 1 + its snapshot's place in snap, or 0
  std::vector<uint32_t> watched;   // the pages with a snapshot, in order of their slots
  std::vector<uint8_t> snap;       // the bytes of those pages translated code was made from
  uint32_t code_lo = UINT32_MAX, code_hi = 0; // image offsets: every block's bytes lie between
  size_t code_bytes = 0;
  std::atomic<uint32_t> blocks{0}, handoffs{0}, dropped{0};
};

namespace {

constexpr uint32_t WATCH_PAGE = 4096;           // image bytes of one snapshot page
constexpr size_t ARENA_SIZE = (size_t)16 << 20; // host address space one arena reserves
constexpr size_t BATCH_ROOM = (size_t)16 << 20; // the most host code one batch may take
constexpr uint8_t REWRITES = 4; // drops after which the code at a start stays interpreted
constexpr size_t CREATE_ROOM = (size_t)2 << 20; // host code made up front: what lies beyond runs lazily
constexpr uint8_t HOT = 2;      // a translating run translates a block the second time it reaches it
constexpr uint64_t SLICE_STEPS = 65536; // steps interpreted before a run looks for translated code again

uint8_t *arena_take(cc_jit *j, size_t room) {
  if (j->arenas.empty() || j->arenas.back().size - j->arenas.back().used < room) {
    const size_t size = std::max(ARENA_SIZE, room);
    void *p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    j->arenas.push_back({(uint8_t *)p, size, 0});
  }
  arena &a = j->arenas.back();
  uint8_t *at = a.base + a.used;
  return mprotect(at, room, PROT_READ | PROT_WRITE) == 0 ? at : nullptr;
}

void arena_return(uint8_t *at, size_t len) {
  if (!len) return;
  madvise(at, len, MADV_DONTNEED);
  mprotect(at, len, PROT_NONE);
}

// Makes the first used bytes of the code's room read-execute and returns the rest; the
// data pages before it stay writable.
bool arena_seal(cc_jit *j, uint8_t *data, size_t data_room, uint8_t *at, size_t room, size_t used) {
  const size_t keep = page_round(used);
  arena_return(at + keep, room - keep);
  if (mprotect(at, keep, PROT_READ | PROT_EXEC) != 0) {
    arena_return(data, data_room + keep);
    return false;
  }
  j->arenas.back().used += data_room + keep;
  j->code_bytes += keep;
  return true;
}

// The pages of image bytes [a, b).
uint32_t page_lo(uint32_t a) { return a / WATCH_PAGE; }
uint32_t page_hi(const cc_jit *j, uint32_t b) { return std::min((b + WATCH_PAGE - 1) / WATCH_PAGE, (uint32_t)j->slot.size()); }
uint32_t page_len(const cc_jit *j, uint32_t page) { return std::min(WATCH_PAGE, j->size - page * WATCH_PAGE); }

// Takes a snapshot of the page, made from the image as it is now.
void watch(cc_jit *j, uint32_t page) {
  if (j->slot[page]) return;
  j->watched.push_back(page);
  j->slot[page] = (uint32_t)j->watched.size();
  const uint8_t *from = j->image + (size_t)page * WATCH_PAGE;
  j->snap.insert(j->snap.end(), from, from + page_len(j, page));
  j->snap.resize(j->watched.size() * WATCH_PAGE);
}

uint8_t *snap_of(cc_jit *j, uint32_t page) { return &j->snap[(size_t)(j->slot[page] - 1) * WATCH_PAGE]; }

void cover(cc_jit *j, const std::vector<piece> &from, int by) {
  for (const piece &p : from)
    for (uint32_t w = p.lo / 4; p.lo < p.hi && w <= (p.hi - 1) / 4; w++) {
      uint16_t &c = j->covers[w];
      if (c != UINT16_MAX) c = (uint16_t)(c + by);
    }
}

// Records block m as live: its words covered, its pages watched and indexed.
void keep_block(cc_jit *j, made_block m) {
  const uint32_t id = (uint32_t)j->made.size();
  cover(j, m.from, 1);
  for (const piece &p : m.from) {
    j->code_lo = std::min(j->code_lo, p.lo);
    j->code_hi = std::max(j->code_hi, p.hi);
    for (uint32_t page = page_lo(p.lo); page < page_hi(j, p.hi); page++) {
      watch(j, page);
      std::vector<uint32_t> &ids = j->index[page];
      if (ids.empty() || ids.back() != id) ids.push_back(id);
    }
  }
  __atomic_store_n(&j->table[m.start / 2], const_cast<void *>(m.code), __ATOMIC_RELEASE);
  j->made.push_back(std::move(m));
}

// Drops the blocks made from image bytes [a, b): the table forgets them and their flags
// turn back whatever still jumps to them. Only the written pages' blocks are looked at.
void drop(cc_jit *j, uint32_t a, uint32_t b) {
  for (uint32_t page = page_lo(a); page < page_hi(j, b); page++) {
    std::vector<uint32_t> &ids = j->index[page];
    size_t kept = 0;
    for (uint32_t id : ids) {
      made_block &m = j->made[id];
      bool touched = false;
      for (const piece &p : m.from) touched = touched || (p.lo < b && a < p.hi);
      if (touched && !*m.stale) { // the whole function goes: its blocks jump to one another unflagged
        for (uint32_t other : j->regions[m.region]) {
          made_block &o = j->made[other];
          void *expected = const_cast<void *>(o.code);
          __atomic_compare_exchange_n(&j->table[o.start / 2], &expected, nullptr, false,
                                      __ATOMIC_RELEASE, __ATOMIC_RELAXED);
          cover(j, o.from, -1);
          uint8_t &n = j->drops[o.start / 2];
          if (n < UINT8_MAX) n++;
          j->dropped++;
        }
        __atomic_store_n(m.stale, 1, __ATOMIC_RELEASE);
      }
      if (!*m.stale) ids[kept++] = id;
    }
    ids.resize(kept);
  }
}

// Brings the snapshot of image bytes [a, b) up to the image, dropping the blocks of every
// byte that changed.
void sync_range(cc_jit *j, uint32_t a, uint32_t b) {
  for (uint32_t page = page_lo(a); page < page_hi(j, b); page++) {
    if (!j->slot[page]) continue;
    const uint32_t base = page * WATCH_PAGE, len = page_len(j, page);
    const uint32_t lo = std::max(a, base) - base, hi = std::min(b, base + len) - base;
    const uint8_t *code = j->image + base;
    uint8_t *was = snap_of(j, page);
    if (memcmp(code + lo, was + lo, hi - lo) == 0) continue;
    for (uint32_t i = lo; i < hi;) {
      if (code[i] == was[i]) {
        i++;
        continue;
      }
      uint32_t k = i;
      while (k < hi && code[k] != was[k]) k++;
      drop(j, base + i, base + k);
      memcpy(was + i, code + i, k - i);
      i = k;
    }
  }
}

// The same for every watched page: what the host wrote between runs.
void sync(cc_jit *j) {
  for (size_t k = 0; k < j->watched.size(); k++) {
    const uint32_t page = j->watched[k];
    if (memcmp(j->image + (size_t)page * WATCH_PAGE, &j->snap[k * WATCH_PAGE], page_len(j, page)) != 0)
      sync_range(j, page * WATCH_PAGE, page * WATCH_PAGE + page_len(j, page));
  }
}

// The target of the jalr last in ins when the block computes it from constants: a call
// loads its callee's address from the image's reference table (auipc, lw, jalr). The
// word is read now; a target it no longer holds at run time is only a wasted block.
// word, when given: the image offset + 1 of the word the target was loaded from, or 0.
bool jalr_target(const cc_jit *j, const std::vector<insn> &ins, uint32_t *target, uint32_t *word = nullptr) {
  uint32_t known[32] = {}, value[32] = {}, from[32] = {};
  known[0] = 1;
  for (const insn &d : ins) {
    if (d.k == K_JALR && &d == &ins.back()) {
      if (!known[d.rs1]) return false;
      *target = (value[d.rs1] + (uint32_t)d.imm) & ~1u;
      if (word) *word = from[d.rs1];
      return true;
    }
    if (d.k == K_JALR) { // a joined native call: every register is unknown after it
      std::fill(known + 1, known + 32, 0);
      continue;
    }
    uint32_t v = 0, w = 0;
    bool is_known = false;
    if (d.k == K_LUI) v = (uint32_t)d.imm, is_known = true;
    else if (d.k == K_AUIPC) v = j->ibase + d.at + (uint32_t)d.imm, is_known = true;
    else if (d.k == K_OPIMM && d.op == A_ADD && known[d.rs1]) v = value[d.rs1] + (uint32_t)d.imm, is_known = true, w = from[d.rs1];
    else if (d.k == K_LOAD && d.op == 2 && known[d.rs1]) {
      const uint32_t at = value[d.rs1] + (uint32_t)d.imm - j->ibase;
      if (at <= j->size - 4) v = load32(j->image + at), is_known = true, w = at + 1;
    } else if (d.k == K_STORE || d.k == K_BRANCH) {
      continue;
    }
    if (d.rd != 0) known[d.rd] = is_known, value[d.rd] = v, from[d.rd] = w;
  }
  return false;
}

// Translates blocks reachable from the image offsets in work (through calls of known
// functions too when calls is set), as many as most bytes of host code and the code limit
// let it, and leaves the rest in work. False when memory ran out or the limit is reached.
bool translate_batch(cc_jit *j, std::vector<uint32_t> &work, size_t most, bool calls) {
  const core_code *c = core();
  if (!c || j->code_bytes >= CODE_LIMIT) return false;
  std::vector<block> blocks;
  std::unordered_set<uint32_t> seen;
  size_t insns = 0;
  // Host code of the blocks so far, at most; the next block may add up to one more.
  auto room_for = [&] { return page_round(insns * BYTES_PER_INSN + blocks.size() * BYTES_PER_BLOCK + 4096); };
  const size_t next = BLOCK_MAX * BYTES_PER_INSN + BYTES_PER_BLOCK;
  while (!work.empty() && blocks.size() < 65536) {
    if (room_for() + next > most || j->code_bytes + room_for() + next > CODE_LIMIT) break;
    const uint32_t at = work.back();
    work.pop_back();
    if (at % 2 || at > j->ilimit || j->drops[at / 2] >= REWRITES || j->table[at / 2] ||
        !seen.insert(at).second)
      continue;
    block b{at, at, {}, {}};
    uint32_t o = at, lo = at;
    while (o <= j->ilimit && b.ins.size() < (size_t)BLOCK_MAX) {
      insn d = decode(load32(j->image + o), o);
      o += d.len;
      // A jump goes on in the same block (one exit fewer) unless its target is already in it.
      const uint32_t to = d.at + (uint32_t)d.imm;
      if (d.k == K_JAL && b.ins.size() + 1 < (size_t)BLOCK_MAX && to <= j->ilimit && to != d.at) {
        bool inside = to >= lo && to < o;
        for (const piece &p : b.from) inside = inside || (to >= p.lo && to < p.hi);
        if (!inside) {
          d.joined = true;
          b.ins.push_back(d);
          b.from.push_back({lo, o});
          if (d.rd != 0) work.push_back(o);
          lo = o = to;
          continue;
        }
      }
      b.ins.push_back(d);
      // A call of a native function goes on after it in the same block.
      uint32_t callee;
      if (d.k == K_JALR && b.ins.size() < (size_t)BLOCK_MAX && o <= j->ilimit && jalr_target(j, b.ins, &callee) &&
          callee - CC_NATIVE_BASE < 4 * CC_NATIVE_COUNT) {
        b.ins.back().joined = true;
        b.ins.back().native = (uint8_t)((callee - CC_NATIVE_BASE) / 4);
        continue;
      }
      if (ends_block(d.k)) break;
    }
    b.next = o;
    b.from.push_back({lo, o});
    const insn &last = b.ins.back();
    if (last.k == K_BRANCH || last.k == K_JAL) work.push_back(last.at + (uint32_t)last.imm);
    uint32_t callee, word;
    if (last.k == K_JALR && jalr_target(j, b.ins, &callee, &word)) {
      b.ins.back().callee = callee;
      if (calls) work.push_back(callee - j->ibase);
      // The block is made from the word the callee was read from too, so that the call
      // needs no test of it: a store there drops the block.
      if (word && last.rd != 0 && callee - j->ibase <= j->ilimit) b.from.push_back({word - 1, word + 3});
    }
    if (last.k == K_BRANCH || last.k == K_JALR || (last.k == K_JAL && last.rd != 0) || !ends_block(last.k))
      work.push_back(o);
    insns += b.ins.size();
    blocks.push_back(std::move(b));
  }
  if (blocks.empty()) return true;
  // A function's blocks: those a block reaches by a branch, a jump, running on or the
  // return of a call it makes (not the callee), found as sets joined along those edges.
  std::vector<uint32_t> region(blocks.size());
  {
    std::unordered_map<uint32_t, uint32_t> at_start;
    for (uint32_t k = 0; k < blocks.size(); k++) region[k] = k, at_start[blocks[k].start] = k;
    std::function<uint32_t(uint32_t)> root = [&](uint32_t k) { return region[k] == k ? k : region[k] = root(region[k]); };
    auto join = [&](uint32_t k, uint32_t to) {
      auto t = at_start.find(to);
      if (t != at_start.end()) region[root(k)] = root(t->second);
    };
    for (uint32_t k = 0; k < blocks.size(); k++) {
      const insn &last = blocks[k].ins.back();
      if (last.k == K_BRANCH || (last.k == K_JAL && last.rd == 0 && !last.joined)) join(k, last.at + (uint32_t)last.imm);
      if (last.k == K_BRANCH || (last.k == K_JALR && last.rd != 0) || (last.k == K_JAL && last.rd != 0) ||
          !ends_block(last.k))
        join(k, blocks[k].next);
    }
    // Every root is found before any entry is renumbered: a walk through a renumbered one
    // would take its number for a block.
    std::vector<uint32_t> roots(blocks.size());
    for (uint32_t k = 0; k < blocks.size(); k++) roots[k] = root(k);
    std::unordered_map<uint32_t, uint32_t> number; // root: the region's place among the batch's
    for (uint32_t k = 0; k < blocks.size(); k++) region[k] = number.emplace(roots[k], (uint32_t)number.size()).first->second;
  }
  const uint32_t regions = *std::max_element(region.begin(), region.end()) + 1;
  // The batch's data, in writable pages of the arena just before its code, which reads
  // them relative to its own address: the access sites' hints (an access may be emitted
  // three times: a loop's iteration tested at its start, the one that is not, the copy for
  // a failed stack test; a loop's entry takes one more), then one flag per function.
  const size_t room = room_for(), sites = insns * 3 + blocks.size(), data_room = page_round(sites + blocks.size());
  uint8_t *data = arena_take(j, data_room + room);
  if (!data) return false;
  uint8_t *buf = data + data_room;
  std::vector<const void *> made;
  std::vector<std::vector<uint32_t>> members(regions); // per function: its blocks' places in j->made
  size_t used = 0;
  try {
    emitter e(buf, room, j->ibase, j->ilimit, j->image, j->table, data, sites);
    e.expect(blocks, region);
    for (size_t k = 0; k < blocks.size(); k++) made.push_back(e.emit(blocks[k], data + sites + region[k]));
    used = e.getSize();
    j->made.reserve(j->made.size() + blocks.size());
    j->regions.reserve(j->regions.size() + regions);
    for (size_t k = 0; k < blocks.size(); k++) members[region[k]].push_back((uint32_t)(j->made.size() + k));
  } catch (const std::exception &) { // the code did not fit, or memory ran out
    arena_return(data, data_room + room);
    return false;
  }
  if (!arena_seal(j, data, data_room, buf, room, used)) return false;
  const uint32_t first = (uint32_t)j->regions.size();
  for (std::vector<uint32_t> &m : members) j->regions.push_back(std::move(m));
  for (size_t k = 0; k < blocks.size(); k++)
    keep_block(j, {blocks[k].start, std::move(blocks[k].from), data + sites + region[k], first + region[k], made[k]});
  j->blocks += (uint32_t)blocks.size();
  return true;
}

// Translates what is reachable from the image offsets in work, batch by batch, until
// room bytes of host code are made; false when memory ran out or the code limit is
// reached (the code left runs interpreted).
bool translate(cc_jit *j, std::vector<uint32_t> work, size_t room, bool calls) {
  sync(j); // before new pages are watched as they are now
  try {
    bool ok = true;
    for (size_t made = 0; ok && !work.empty() && made < room;) {
      const size_t before = j->code_bytes;
      ok = translate_batch(j, work, std::min(BATCH_ROOM, room - made), calls);
      if (j->code_bytes == before) break; // not one more block fits
      made += j->code_bytes - before;
    }
    return ok;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

bool env_off() {
  const char *v = getenv("VORPA_CC_INTERP");
  return v && v[0] && strcmp(v, "0") != 0;
}

} // namespace

bool cc_jit_available() { return !env_off() && core() != nullptr; }

cc_jit *cc_jit_create(const uint8_t *image, uint32_t image_size, const uint32_t *entries, int count) {
  if (!cc_jit_available() || image_size < 4 || image_size > CC_IMAGE_LIMIT) return nullptr;
  cc_jit *j;
  try {
    j = new cc_jit;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  j->image = image;
  j->size = image_size;
  j->ibase = CC_IMAGE_BASE;
  j->ilimit = image_size - 4;
  const size_t halves = image_size / 2 + 1, words = image_size / 4 + 2;
  j->zeroed_size = page_round(halves * sizeof(void *) + words * sizeof(uint16_t) + halves * 2);
  void *z = mmap(nullptr, j->zeroed_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (z == MAP_FAILED) {
    delete j;
    return nullptr;
  }
  j->zeroed = (uint8_t *)z;
  j->table = (void **)j->zeroed;
  j->covers = (uint16_t *)(j->table + halves);
  j->drops = (uint8_t *)(j->covers + words);
  j->misses = j->drops + halves;
  std::vector<uint32_t> roots;
  try {
    const uint32_t pages = (image_size + WATCH_PAGE - 1) / WATCH_PAGE;
    j->index.resize(pages);
    j->slot.assign(pages, 0);
    for (int k = 0; k < count; k++) roots.push_back(entries[k] - CC_IMAGE_BASE);
  } catch (const std::bad_alloc &) {
    cc_jit_free(j);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(j->lock);
  translate(j, roots, CREATE_ROOM, true);
  return j;
}

void cc_jit_free(cc_jit *jit) {
  if (!jit) return;
  for (const arena &a : jit->arenas) munmap(a.base, a.size);
  munmap(jit->zeroed, jit->zeroed_size);
  delete jit;
}

cc_jit_stats cc_jit_get_stats(const cc_jit *jit) {
  cc_jit_stats s{};
  if (!jit) return s;
  s.blocks = jit->blocks.load();
  s.code_bytes = (uint32_t)std::min<size_t>(jit->code_bytes, UINT32_MAX);
  s.handoffs = jit->handoffs.load();
  s.dropped = jit->dropped.load();
  return s;
}

namespace {

void set_code_range(jit_ctx &ctx, cc_jit *j) {
  ctx.image_host = j->image;
  ctx.image_len = j->size;
  ctx.covers = j->covers;
}

bool overlaps(const uint8_t *a, uint64_t an, const uint8_t *b, uint64_t bn) {
  return an && bn && a < b + bn && b < a + an;
}

// No segment but the image reaches the translated code's bytes, so only stores through
// the image (or the full walk) need the test for stores into code.
bool apart(const cc_vm *vm, const cc_jit *j) {
  if (j->code_lo >= j->code_hi) return true;
  const uint8_t *code = j->image + j->code_lo;
  for (int k = 0; k < vm->segment_count; k++)
    if (k != 1 && overlaps(vm->segments[k].host, vm->segments[k].size, code, j->code_hi - j->code_lo)) return false;
  return true;
}

// No segment but the stack's reaches its bytes: a loop keeps stack words in registers
// across stores through other segments.
bool stack_apart(const cc_vm *vm) {
  const cc_segment &stack = vm->segments[0];
  for (int k = 1; k < vm->segment_count; k++)
    if (overlaps(vm->segments[k].host, vm->segments[k].size, stack.host, stack.size)) return false;
  return true;
}

// No two segments share a guest address.
bool disjoint(const cc_vm *vm) {
  for (int a = 0; a < vm->segment_count; a++)
    for (int b = a + 1; b < vm->segment_count; b++) {
      const cc_segment &x = vm->segments[a], &y = vm->segments[b];
      // One range starts inside the other (addresses wrap as the walk's offsets do).
      if (y.base - x.base < x.size || x.base - y.base < y.size) return false;
    }
  return true;
}

// Whether this run may go through the translated code: its image is the one translated,
// unchanged where it was translated, its segments apart in guest addresses, and no
// segment but the image reaching the code's bytes.
bool usable(cc_jit *j, const cc_vm *vm, uint32_t at, jit_ctx &ctx) {
  if (vm->segment_count < 2 || !disjoint(vm) || !stack_apart(vm)) return false;
  const cc_segment &img = vm->segments[1];
  if (img.base != j->ibase || img.size != j->size || img.host != j->image) return false;
  if (at % 2 || at > j->ilimit) return false;
  std::unique_lock<std::mutex> hold(j->lock, std::defer_lock);
  if (vm->translates) hold.lock();
  else if (!hold.try_lock()) return false;
  sync(j);
  if (!apart(vm, j)) return false;
  set_code_range(ctx, j);
  return true;
}

} // namespace

int32_t cc_jit_run(cc_vm *vm, const uint32_t *regs, uint32_t pc, uint64_t budget) {
  cc_jit *j = vm->jit;
  uint32_t at = pc - CC_IMAGE_BASE;
  jit_ctx ctx{};
  if (!usable(j, vm, at, ctx)) return cc_interpret(vm, regs, pc, budget);
  const core_code *c = core();
  memcpy(ctx.x, regs, sizeof ctx.x);
  ctx.x[0] = 0;
  ctx.left = budget;
  ctx.exit = c->exit;
  ctx.vm = vm;
  for (int k = 0; k < vm->segment_count; k++) {
    const cc_segment &s = vm->segments[k];
    const uint64_t words = s.size >= 4 ? s.size - 3 : 0;
    const uint64_t writes = s.writable ? words : 0;
    const uint64_t held_writes = k <= 1 ? 0 : writes;
    ctx.seg[k] = {s.base, s.size, words, writes, s.host, k == 0 ? 0 : words, k == 1 ? 0 : writes, held_writes,
                  held_writes > 4 ? held_writes - 4 : 0};
  }
  const cc_segment &stack = vm->segments[0];
  ctx.stack_k = (uint64_t)(uintptr_t)stack.host - stack.base;
  if (stack.base == CC_STACK_BASE && (uint64_t)stack.base + stack.size <= ((uint64_t)1 << 32) - FRAME_MARGIN) {
    ctx.frame_read = ctx.seg[0].read > FRAME_LOW ? ctx.seg[0].read - FRAME_LOW : 0;
    ctx.frame_write = ctx.seg[0].write > FRAME_LOW ? ctx.seg[0].write - FRAME_LOW : 0;
  }
  vm->error = nullptr;
  vm->fault = 0;
  vm->steps = 0;
  bool long_run = false; // a slice of this run was interpreted to its end
  const uint64_t slice = std::max<uint64_t>(SLICE_STEPS, (uint64_t)j->size + 8);
  for (;;) {
    if (at % 2 || at > j->ilimit) break;
    const void *code = __atomic_load_n(&j->table[at / 2], __ATOMIC_ACQUIRE);
    if (!code) {
      // Code is translated once it is reached again, or once the run has proved long;
      // until then a slice of the run is interpreted, and the run goes on from its end.
      if (vm->translates && (long_run || __atomic_add_fetch(&j->misses[at / 2], 1, __ATOMIC_RELAXED) >= HOT)) {
        std::lock_guard<std::mutex> hold(j->lock);
        const bool done = translate(j, {at}, BATCH_ROOM, false) && j->table[at / 2] && apart(vm, j);
        set_code_range(ctx, j);
        if (done) continue;
      }
      if (ctx.left <= slice) break;
      j->handoffs++;
      uint32_t stopped[34];
      const int32_t r = cc_interpret(vm, ctx.x, CC_IMAGE_BASE + at, slice, stopped);
      if (vm->error != cc_err_too_long) {
        vm->steps += budget - ctx.left;
        return r;
      }
      ctx.left -= slice;
      memcpy(ctx.x, stopped, sizeof ctx.x);
      at = stopped[33] - CC_IMAGE_BASE;
      vm->error = nullptr;
      vm->steps = 0;
      long_run = true;
      std::unique_lock<std::mutex> hold(j->lock, std::defer_lock); // the slice's stores into code
      if (vm->translates) hold.lock();
      else if (!hold.try_lock()) break;
      sync(j);
      continue;
    }
    const uint32_t why = c->enter(&ctx, code, at);
    at = ctx.pc;
    switch (why) {
    case X_RETURN: vm->steps = budget - ctx.left; return (int32_t)ctx.x[10];
    case X_ERROR: vm->steps = budget - ctx.left; return 0;
    case X_ILLEGAL:
      vm->error = cc_err_illegal;
      vm->steps = budget - ctx.left;
      return 0;
    case X_OUTSIDE: // a used-up budget is reported first
      vm->error = ctx.left == 0 ? cc_err_too_long : cc_err_outside;
      vm->steps = budget - ctx.left;
      return 0;
    case X_MISS: continue;
    case X_SMC: { // drop what the store wrote over, then go on at the next instruction
      std::unique_lock<std::mutex> hold(j->lock, std::defer_lock);
      if (vm->translates) hold.lock();
      else if (!hold.try_lock()) break;
      sync_range(j, ctx.smc, std::min(ctx.smc + 4, j->size));
      continue;
    }
    default: break;
    }
    break;
  }
  // The interpreter finishes the run from the exit's pc with the steps left.
  j->handoffs++;
  const uint64_t used = budget - ctx.left;
  int32_t r = cc_interpret(vm, ctx.x, CC_IMAGE_BASE + at, ctx.left);
  vm->steps += used;
  return r;
}

#else // no translator on this host: the interpreter runs every program

struct cc_jit {};
bool cc_jit_available() { return false; }
cc_jit *cc_jit_create(const uint8_t *, uint32_t, const uint32_t *, int) { return nullptr; }
void cc_jit_free(cc_jit *) {}
cc_jit_stats cc_jit_get_stats(const cc_jit *) { return {}; }
int32_t cc_jit_run(cc_vm *vm, const uint32_t *regs, uint32_t pc, uint64_t budget) {
  return cc_interpret(vm, regs, pc, budget);
}

#endif
