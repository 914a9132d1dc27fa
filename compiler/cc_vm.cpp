// Interpreter loop: one flat dispatch, pc and registers in locals.
//
// Every step tests that the pc is inside the image, then reads the word at the pc and
// compares it with its entry in a small direct-mapped cache of decoded instructions (one
// per thread). Decoding depends on the word alone, so the entry is used exactly when the
// words are equal: a store into the image, through any segment, or a change the host
// makes, is seen by the next fetch with nothing to invalidate. The template pairs the code
// generator emits back to back run in one dispatch; a pair ending in a 32-bit word checks
// that word when it runs, and a compressed pair lies inside the compared word. a0 and t0
// live in host registers. The budget is tested after each jump or branch while it covers
// the longest straight run the image can hold, and at every step (one instruction at a
// time) once it does not, so a run stops after exactly its budget. Each handler ends in
// its own indirect jump (GNU computed goto), which predicts far better than one shared
// switch. Loads and stores try the stack, image and first buffer inline and walk the rest
// out of line; the first segment that holds the whole access wins.
#include <algorithm>
#include <bit>
#include <cstring>

#include "cc.h"
#include "cc_jit.h"
#include "cc_vm.h"

static_assert(std::endian::native == std::endian::little, "guest memory is read in host order");

const char cc_err_outside[] = "jumped outside the program";
const char cc_err_illegal[] = "illegal instruction";
const char cc_err_read[] = "bad memory read";
const char cc_err_write[] = "bad memory write";
const char cc_err_too_long[] = "ran too long (a loop that never ends?)";

#define CC_LIKELY(x) __builtin_expect(!!(x), 1)
#define CC_UNLIKELY(x) __builtin_expect(!!(x), 0)

void cc_vm_init(cc_vm *vm, uint8_t *stack, uint32_t stack_size, uint8_t *image, uint32_t image_size) {
  *vm = cc_vm{};
  vm->segments[0] = {CC_STACK_BASE, stack_size, stack, 1};
  vm->segments[1] = {CC_IMAGE_BASE, image_size, image, 1};
  vm->segment_count = 2;
}

bool cc_vm_map(cc_vm *vm, uint32_t base, void *host, uint32_t size, bool writable) {
  if (vm->segment_count >= CC_MAX_SEGMENTS) return false;
  vm->segments[vm->segment_count++] = {base, size, (uint8_t *)host, (uint8_t)writable};
  return true;
}

uint8_t *cc_mem_map(cc_vm *vm, uint32_t addr, uint32_t width, bool write) {
  for (int i = 0; i < vm->segment_count; i++) {
    const cc_segment &s = vm->segments[i];
    uint32_t off = addr - s.base;
    if (off >= s.size || s.size - off < width) continue;
    if (write && !s.writable) break;
    return s.host + off;
  }
  vm->error = write ? cc_err_write : cc_err_read;
  vm->fault = addr;
  return nullptr;
}

namespace {

// Immediates of the base instruction formats, sign-extended.
inline int32_t imm_i(uint32_t ins) { return (int32_t)ins >> 20; }
inline int32_t imm_s(uint32_t ins) { return ((int32_t)ins >> 25 << 5) | (ins >> 7 & 0x1F); }
inline int32_t imm_b(uint32_t ins) {
  return ((int32_t)(ins & 0x80000000) >> 19) | (ins << 4 & 0x800) | (ins >> 20 & 0x7E0) | (ins >> 7 & 0x1E);
}
inline int32_t imm_j(uint32_t ins) {
  return ((int32_t)(ins & 0x80000000) >> 11) | (ins & 0xFF000) | (ins >> 9 & 0x800) | (ins >> 20 & 0x7FE);
}

inline uint32_t load32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

} // namespace

int32_t cc_call_native(uint32_t index, const uint32_t *x) {
  int32_t a0 = (int32_t)x[10], a1 = (int32_t)x[11], a2 = (int32_t)x[12];
  switch (index) {
  case 0: return cc_isin(a0);
  case 1: return cc_icos(a0);
  case 2: return cc_fxmul(a0, a1, a2);
  case 3: return cc_irand();
  default: return cc_isqrt(a0);
  }
}

namespace {

int32_t div32(int32_t a, int32_t b) {
  if (b == 0) return -1;
  if (a == INT32_MIN && b == -1) return INT32_MIN;
  return a / b;
}

int32_t rem32(int32_t a, int32_t b) {
  if (b == 0) return a;
  if (a == INT32_MIN && b == -1) return 0;
  return a % b;
}

} // namespace

uint32_t cc_op_mul(uint32_t funct3, uint32_t a, uint32_t b) {
  switch (funct3) {
  case 0: return a * b;
  case 1: return (uint32_t)((int64_t)(int32_t)a * (int32_t)b >> 32);
  case 2: return (uint32_t)((int64_t)(int32_t)a * (int64_t)(uint64_t)b >> 32);
  case 3: return (uint32_t)((uint64_t)a * b >> 32);
  case 4: return (uint32_t)div32((int32_t)a, (int32_t)b);
  case 5: return b ? a / b : 0xFFFFFFFFu;
  case 6: return (uint32_t)rem32((int32_t)a, (int32_t)b);
  default: return b ? a % b : a;
  }
}

namespace {

// Handlers of the dispatch loop, one per instruction the key below can tell apart.
enum handler : uint8_t {
  H_ILLEGAL, H_C_LWSP, H_C_SWSP, H_LUI, H_AUIPC, H_JAL, H_JALR,
  H_BEQ, H_BNE, H_BLT, H_BGE, H_BLTU, H_BGEU,
  H_LB, H_LH, H_LW, H_LBU, H_LHU, H_SB, H_SH, H_SW,
  H_ADDI, H_SLTI, H_SLTIU, H_XORI, H_ORI, H_ANDI, H_SLLI, H_SRLI, H_SRAI,
  H_ADD, H_SUB, H_SLL, H_SLT, H_SLTU, H_XOR, H_SRL, H_SRA, H_OR, H_AND,
  H_MUL, H_MULDIV,
  // Forms the code generator emits over a0 and t0, which the loop keeps in host registers.
  H_C_LWSP_A, H_C_LWSP_T, H_C_SWSP_A, H_LW_AA, H_LW_TT, H_LBU_AA, H_LH_AA, H_SW_AT, H_SB_AT, H_SH_AT,
  H_LI_A, H_ADDI_AS, H_AUIPC_T, H_BEQZ_A, H_BNEZ_A,
#define CC_I_FORMS_BUT_ADDI(X) X(SLTI) X(SLTIU) X(XORI) X(ORI) X(ANDI) X(SLLI) X(SRLI) X(SRAI)
#define CC_I_FORMS(X) X(ADDI) X(SLTI) X(SLTIU) X(XORI) X(ORI) X(ANDI) X(SLLI) X(SRLI) X(SRAI)
#define CC_R_FORMS(X) X(ADD) X(SUB) X(SLL) X(SLT) X(SLTU) X(XOR) X(SRL) X(SRA) X(OR) X(AND) X(MUL) X(MULDIV)
#define CC_ENUM_AA(n) H_##n##_AA,
#define CC_ENUM_ATA(n) H_##n##_ATA,
#define CC_ENUM_AAT(n) H_##n##_AAT,
  CC_I_FORMS(CC_ENUM_AA) CC_R_FORMS(CC_ENUM_ATA) CC_R_FORMS(CC_ENUM_AAT)
  // Pairs the templates emit back to back, run in one dispatch: c.lwsp t0 then an
  // operator or the element store; c.swsp a0 then c.lwsp a0; c.lwsp a0 then c.lwsp t0
  // or c.swsp a0.
// Name, the word after c.lwsp t0, and what the pair does once t0 is loaded.
#define CC_POP_OPS(X)                                                                        \
  X(ADD, 0x00A28533, SET_A(T + A))                                                           \
  X(SUB, 0x40A28533, SET_A(T - A))                                                           \
  X(MUL, 0x02A28533, SET_A(T * A))                                                           \
  X(DIV, 0x02A2C533, SET_A(cc_op_mul(4, T, A)))                                              \
  X(REM, 0x02A2E533, SET_A(cc_op_mul(6, T, A)))                                              \
  X(AND, 0x00A2F533, SET_A(T & A))                                                           \
  X(OR, 0x00A2E533, SET_A(T | A))                                                            \
  X(XOR, 0x00A2C533, SET_A(T ^ A))                                                           \
  X(SLL, 0x00A29533, SET_A(T << (A & 31)))                                                   \
  X(SRA, 0x40A2D533, SET_A((uint32_t)((int32_t)T >> (A & 31))))                              \
  X(SLT, 0x00A2A533, SET_A((int32_t)T < (int32_t)A))                                         \
  X(SGT, 0x00552533, SET_A((int32_t)A < (int32_t)T))                                         \
  X(SW, 0x00A2A023, addr = T; LOAD(4, true); memcpy(p, &A, 4))
#define CC_ENUM_POP(n, w, what) H_POP_##n,
  CC_POP_OPS(CC_ENUM_POP)
  H_PUSH_LOAD, H_LOAD_POP, H_LOAD_PUSH,
  // Runs of three: li a0, c.lwsp t0 and an operator or the store; the call
  // (auipc t0; lw t0; jalr ra, 0(t0)).
#define CC_ENUM_LI_POP(n, w, what) H_LI_POP_##n,
  CC_POP_OPS(CC_ENUM_LI_POP)
  H_CALL,
  // The index scale, c.lwsp t0 and add; a variable's ++ or -- (c.lwsp a0, addi, c.swsp a0).
  H_SCALE_POP_ADD, H_STEP_VAR,
  // The epilogue: c.lwsp ra, 0(sp); addi sp, sp, F; jalr zero, 0(ra).
  H_RETURN,
  // An operator with a constant right side: c.swsp a0, T; li a0; c.lwsp t0, T; the operator.
#define CC_ENUM_CONST(n, w, what) H_CONST_##n,
  CC_POP_OPS(CC_ENUM_CONST)
  // A whole binary operation over two stack slots: c.lwsp a0, X; c.swsp a0, T;
  // c.lwsp a0, Y; c.lwsp t0, T; the operator.
#define CC_ENUM_BINOP(n, w, what) H_BINOP_##n,
  CC_POP_OPS(CC_ENUM_BINOP)
  // The same followed by beqz a0 (the test of a loop or an if), and a jump behind it;
  // a push or a variable's ++ followed by a jump.
#define CC_ENUM_BINOP_BR(n, w, what) H_BINOP_BR_##n,
  CC_POP_OPS(CC_ENUM_BINOP_BR)
  H_PUSH_JUMP, H_STEP_VAR_JUMP,
  H_COUNT
};

// Dispatch key: the opcode (key bits 0..6), instruction bits 12..15 (7..10: funct3, and
// for a compressed instruction bits 13..15 are its funct3), bit 25 (11) and bit 30 (12).
inline uint32_t dispatch_key(uint32_t ins) {
  return (ins & 0x7F) | (ins >> 5 & 0x780) | (ins >> 14 & 0x800) | (ins >> 18 & 0x1000);
}

constexpr uint8_t handler_of(uint32_t key) {
  uint32_t op = key & 0x7F, f3 = key >> 7 & 7, b25 = key >> 11 & 1, b30 = key >> 12 & 1;
  if ((op & 3) != 3) {
    uint32_t cf3 = key >> 8 & 7; // quadrant 2 only: C.LWSP and C.SWSP
    return (op & 3) != 2 ? H_ILLEGAL : cf3 == 2 ? H_C_LWSP : cf3 == 6 ? H_C_SWSP : H_ILLEGAL;
  }
  switch (op) {
  case 0x37: return H_LUI;
  case 0x17: return H_AUIPC;
  case 0x6F: return H_JAL;
  case 0x67: return H_JALR;
  case 0x63: {
    const uint8_t b[8] = {H_BEQ, H_BNE, H_ILLEGAL, H_ILLEGAL, H_BLT, H_BGE, H_BLTU, H_BGEU};
    return b[f3];
  }
  case 0x03: {
    const uint8_t l[8] = {H_LB, H_LH, H_LW, H_ILLEGAL, H_LBU, H_LHU, H_ILLEGAL, H_ILLEGAL};
    return l[f3];
  }
  case 0x23: return f3 == 0 ? H_SB : f3 == 1 ? H_SH : f3 == 2 ? H_SW : H_ILLEGAL;
  case 0x13: {
    const uint8_t i[8] = {H_ADDI, H_SLLI, H_SLTI, H_SLTIU, H_XORI, H_SRLI, H_ORI, H_ANDI};
    return f3 == 5 && b30 ? (uint8_t)H_SRAI : i[f3];
  }
  case 0x33: {
    if (b25) return f3 == 0 ? H_MUL : H_MULDIV;
    const uint8_t r[8] = {H_ADD, H_SLL, H_SLT, H_SLTU, H_XOR, H_SRL, H_OR, H_AND};
    if (b30 && f3 == 0) return H_SUB;
    if (b30 && f3 == 5) return H_SRA;
    return r[f3];
  }
  }
  return H_ILLEGAL;
}

struct dispatch_table {
  uint8_t h[8192];
  constexpr dispatch_table() : h() {
    for (uint32_t k = 0; k < 8192; k++) h[k] = handler_of(k);
  }
};
constexpr dispatch_table dispatch;

// One decoded instruction. Decoding is a pure function of the word, so an entry is
// valid exactly when its word equals the word at the pc: every fetch compares them,
// and a store into the image (or any change the host makes) is seen at the next fetch.
// An all-zero entry is the decoding of the word 0 (illegal), so a zeroed cache is
// consistent.
struct decoded {
  uint32_t word;
  int32_t imm;
  uint8_t rd, rs1, rs2, f3; // rd 0 is sent to a scratch register past x31
  uint8_t h;                // enum handler
  uint8_t h1;               // handler of the first instruction alone (h unless h is a pair)
  int16_t imm2;             // a pair's second immediate
};

// A run of three keeps the words it was decoded from behind its first in rd..f3 (its
// registers are fixed), to compare before it runs.
inline uint32_t behind(const decoded *e) {
  uint32_t w;
  memcpy(&w, &e->rd, 4);
  return w;
}
static_assert(sizeof(decoded) == 16, "one entry per 16 bytes: the index is a shifted offset");

constexpr uint32_t SCRATCH = 32;

// Entries of the decode cache (direct-mapped by pc).
constexpr uint32_t CACHE_ENTRIES = 1024;

// One decode cache per thread, kept from run to run: an oscillator runs 16 times a
// block, and decoding its loop afresh each time cost a fifth of the run. Every entry is
// checked against the word at the pc before use, so an entry left by another program
// or an earlier image is simply decoded again. A run never starts another run on its
// own thread, so no two runs share one.
thread_local decoded thread_cache[CACHE_ENTRIES];

// The handler of the same instruction over the host copies of a0 and t0, when its
// registers take one of the forms the code generator emits, else h itself.
uint8_t specialise(handler h, const decoded &e) {
  constexpr uint8_t A = 10, T = 5, SP = 2;
  const bool aa = e.rd == A && e.rs1 == A, ata = e.rd == A && e.rs1 == T && e.rs2 == A,
             aat = e.rd == A && e.rs1 == A && e.rs2 == T;
  switch (h) {
  case H_C_LWSP: return e.rd == A ? H_C_LWSP_A : e.rd == T ? H_C_LWSP_T : h;
  case H_C_SWSP: return e.rs2 == A ? H_C_SWSP_A : h;
  case H_LW: return aa ? H_LW_AA : e.rd == T && e.rs1 == T ? H_LW_TT : h;
  case H_LBU: return aa ? H_LBU_AA : h;
  case H_LH: return aa ? H_LH_AA : h;
  case H_SW: return e.rs1 == T && e.rs2 == A ? H_SW_AT : h;
  case H_SB: return e.rs1 == T && e.rs2 == A ? H_SB_AT : h;
  case H_SH: return e.rs1 == T && e.rs2 == A ? H_SH_AT : h;
  case H_AUIPC: return e.rd == T ? H_AUIPC_T : h;
  case H_BEQ: return e.rs1 == A && e.rs2 == 0 ? H_BEQZ_A : h;
  case H_BNE: return e.rs1 == A && e.rs2 == 0 ? H_BNEZ_A : h;
  case H_ADDI:
    if (e.rd == A && e.rs1 == 0) return H_LI_A;
    if (e.rd == A && e.rs1 == SP) return H_ADDI_AS;
    return aa ? H_ADDI_AA : h;
#define CC_SPEC_I(n) case H_##n: return aa ? H_##n##_AA : h;
#define CC_SPEC_R(n) case H_##n: return ata ? H_##n##_ATA : aat ? H_##n##_AAT : h;
  CC_I_FORMS_BUT_ADDI(CC_SPEC_I)
  CC_R_FORMS(CC_SPEC_R)
#undef CC_SPEC_I
#undef CC_SPEC_R
  default: return h;
  }
}

// C.LWSP rd / C.SWSP rs2 in a 16-bit unit, with its offset.
bool is_c_lwsp(uint32_t u, uint32_t rd, int32_t *off) {
  if ((u & 0xE003) != 0x4002 || (u >> 7 & 31) != rd) return false;
  *off = (int32_t)((u >> 12 & 1) << 5 | (u >> 4 & 7) << 2 | (u >> 2 & 3) << 6);
  return true;
}
bool is_c_swsp(uint32_t u, uint32_t rs2, int32_t *off) {
  if ((u & 0xE003) != 0xC002 || (u >> 2 & 31) != rs2) return false;
  *off = (int32_t)((u >> 9 & 0xF) << 2 | (u >> 7 & 3) << 6);
  return true;
}

// jal zero (a plain jump) and beq a0, zero.
inline bool is_jump(uint32_t w) { return (w & 0xFFF) == 0x06F; }
inline bool is_beqz_a0(uint32_t w) { return (w & 0x01FFF07F) == 0x00050063; }

inline uint32_t word_in(const uint8_t *code, uint32_t from, uint32_t limit, uint32_t o) {
  return o >= from && o <= limit ? load32(code + o) : 0;
}

// The binary-operation run starting at o (c.lwsp a0, X; c.swsp a0, T; c.lwsp a0, Y;
// c.lwsp t0, T; an operator), or 0. slots gets T and Y, one byte each.
uint8_t binop_at(const uint8_t *code, uint32_t from, uint32_t limit, uint32_t o, uint16_t *slots) {
  uint32_t first = word_in(code, from, limit, o), second = word_in(code, from, limit, o + 4);
  int32_t x, t, y, pop;
  if (!is_c_lwsp(first & 0xFFFF, 10, &x) || !is_c_swsp(first >> 16, 10, &t) ||
      !is_c_lwsp(second & 0xFFFF, 10, &y) || !is_c_lwsp(second >> 16, 5, &pop) || pop != t)
    return 0;
  uint32_t op = word_in(code, from, limit, o + 8);
  *slots = (uint16_t)(t | y << 8);
#define CC_BINOP_CASE(n, w, what) if (op == (w)) return H_BINOP_##n;
  CC_POP_OPS(CC_BINOP_CASE)
#undef CC_BINOP_CASE
  return 0;
}

// The pair handler for the instruction h (decoded into e) and the 32-bit word after
// it, when the two are one of the template pairs; else h. The word of a compressed
// instruction holds its successor's first half, so the fetch's comparison covers both
// halves of a compressed pair; a pair ending in a 32-bit word compares that word when
// it runs.
uint8_t pair(uint8_t h, decoded *e, const uint8_t *code, uint32_t at, uint32_t limit) {
  auto word_at = [&](uint32_t o) { return word_in(code, at, limit, o); };
  uint32_t next = word_at(at + 2);
  int32_t off2;
  switch (h) {
  case H_LI_A:
    if (!is_c_lwsp(word_at(at + 4) & 0xFFFF, 5, &off2)) return h;
#define CC_LI_POP_CASE(n, w, what)                                                           \
  if (word_at(at + 6) == (w)) {                                                              \
    e->imm2 = (int16_t)off2;                                                                 \
    uint32_t b = word_at(at + 4);                                                            \
    memcpy(&e->rd, &b, 4);                                                                   \
    return H_LI_POP_##n;                                                                     \
  }
    CC_POP_OPS(CC_LI_POP_CASE)
#undef CC_LI_POP_CASE
    return h;
  case H_C_LWSP: {
    uint32_t addi = (e->word >> 16) | word_at(at + 4) << 16;
    if (e->rd != 1 || (addi & 0xFFFFF) != 0x10113 || word_at(at + 6) != 0x00008067) return h;
    e->imm2 = (int16_t)imm_i(addi);
    next = word_at(at + 4);
    memcpy(&e->rs2, &next, 2); // rd and rs1 (ra, sp) stay: the first runs alone from them
    return H_RETURN;
  }
  case H_SLLI_AA:
    if (!is_c_lwsp(word_at(at + 4) & 0xFFFF, 5, &off2) || word_at(at + 6) != 0x00A28533) return h;
    e->imm2 = (int16_t)off2;
    next = word_at(at + 4);
    memcpy(&e->rd, &next, 4);
    return H_SCALE_POP_ADD;
  case H_AUIPC_T: {
    uint32_t lw = word_at(at + 4);
    if ((lw & 0xFFFFF) != 0x2A283 || word_at(at + 8) != 0x000280E7) return h; // lw t0, off(t0)
    e->imm2 = (int16_t)imm_i(lw);
    memcpy(&e->rd, &lw, 4);
    return H_CALL;
  }
  case H_C_LWSP_T:
#define CC_POP_CASE(n, w, what) if (next == (w)) return H_POP_##n;
    CC_POP_OPS(CC_POP_CASE)
#undef CC_POP_CASE
    return h;
  case H_C_SWSP_A: {
    uint32_t li = (e->word >> 16) | word_at(at + 4) << 16;
    if ((li & 0xFFFFF) == 0x00513 && is_c_lwsp(word_at(at + 6) & 0xFFFF, 5, &off2) && off2 == e->imm) {
#define CC_CONST_CASE(n, w, what)                                                            \
  if (word_at(at + 8) == (w)) {                                                              \
    e->imm2 = (int16_t)imm_i(li);                                                            \
    uint32_t b = word_at(at + 4);                                                            \
    memcpy(&e->rd, &b, 4);                                                                   \
    return H_CONST_##n;                                                                      \
  }
      CC_POP_OPS(CC_CONST_CASE)
#undef CC_CONST_CASE
    }
  }
    if (is_jump(word_at(at + 2))) return H_PUSH_JUMP;
    if (!is_c_lwsp(e->word >> 16, 10, &off2)) return h;
    // A push before a whole binary operation runs alone, so that the operation runs as one.
    uint16_t binop_slots;
    if (binop_at(code, at, limit, at + 2, &binop_slots)) return h;
    e->imm2 = (int16_t)off2;
    return H_PUSH_LOAD;
  case H_C_LWSP_A: {
    uint16_t slots;
    if (uint8_t run = binop_at(code, at, limit, at, &slots)) {
      e->imm2 = (int16_t)slots;
      next = word_at(at + 4);
      memcpy(&e->rd, &next, 4); // h1, the first alone, reads only imm
      return is_beqz_a0(word_at(at + 12)) ? (uint8_t)(run - H_BINOP_ADD + H_BINOP_BR_ADD) : run;
    }
    uint32_t addi = (e->word >> 16) | word_at(at + 4) << 16, after = word_at(at + 6);
    if ((addi & 0xFFFFF) == 0x50513 && is_c_swsp(after & 0xFFFF, 10, &off2) && off2 == e->imm) {
      e->imm2 = (int16_t)imm_i(addi); // addi a0, a0, imm2, back to the same variable
      after = word_at(at + 4);
      memcpy(&e->rd, &after, 4);
      return is_jump(word_at(at + 8)) ? H_STEP_VAR_JUMP : H_STEP_VAR;
    }
    if (is_c_lwsp(e->word >> 16, 5, &off2)) {
      e->imm2 = (int16_t)off2;
      return H_LOAD_POP;
    }
    if (is_c_swsp(e->word >> 16, 10, &off2)) {
      e->imm2 = (int16_t)off2;
      return H_LOAD_PUSH;
    }
    return h;
  }
  default: return h;
  }
}

// Fills e from the word and returns its handler. OP is resolved from the whole
// funct7: 1 selects the M extension, any other nonzero value SUB and SRA.
uint8_t decode(uint32_t ins, decoded *e, const uint8_t *code, uint32_t at, uint32_t limit) {
  uint8_t h = dispatch.h[dispatch_key(ins)];
  uint32_t f3 = ins >> 12 & 7, f7 = ins >> 25;
  e->word = ins;
  e->rd = (uint8_t)(ins >> 7 & 31);
  e->rs1 = (uint8_t)(ins >> 15 & 31);
  e->rs2 = (uint8_t)(ins >> 20 & 31);
  e->f3 = (uint8_t)f3;
  e->imm = imm_i(ins);
  switch (h) {
  case H_C_LWSP:
    e->rs1 = 2;
    e->imm = (int32_t)((ins >> 12 & 1) << 5 | (ins >> 4 & 7) << 2 | (ins >> 2 & 3) << 6);
    break;
  case H_C_SWSP:
    e->rs1 = 2;
    e->rs2 = (uint8_t)(ins >> 2 & 31);
    e->imm = (int32_t)((ins >> 9 & 0xF) << 2 | (ins >> 7 & 3) << 6);
    break;
  case H_LUI:
  case H_AUIPC: e->imm = (int32_t)(ins & 0xFFFFF000u); break;
  case H_JAL: e->imm = imm_j(ins); break;
  case H_BEQ: case H_BNE: case H_BLT: case H_BGE: case H_BLTU: case H_BGEU: e->imm = imm_b(ins); break;
  case H_SB: case H_SH: case H_SW: e->imm = imm_s(ins); break;
  case H_SLLI: case H_SRLI: case H_SRAI: e->imm &= 31; break;
  case H_ADD: case H_SUB: case H_SLL: case H_SLT: case H_SLTU: case H_XOR: case H_SRL: case H_SRA:
  case H_OR: case H_AND: case H_MUL: case H_MULDIV: {
    const uint8_t plain[8] = {H_ADD, H_SLL, H_SLT, H_SLTU, H_XOR, H_SRL, H_OR, H_AND};
    if (f7 == 1) h = f3 == 0 ? H_MUL : H_MULDIV;
    else if (f7 != 0 && f3 == 0) h = H_SUB;
    else if (f7 != 0 && f3 == 5) h = H_SRA;
    else h = plain[f3];
    break;
  }
  default: break;
  }
  if (e->rd == 0) e->rd = SCRATCH;
  e->h1 = specialise((handler)h, *e);
  e->imm2 = 0;
  return pair(e->h1, e, code, at, limit);
}

} // namespace

int32_t cc_run(cc_vm *vm, uint32_t entry, const int32_t *args, int argc, uint64_t budget) {
  uint32_t regs[33] = {};
  regs[1] = CC_RETURN_SENTINEL;
  regs[2] = vm->segments[0].base + vm->segments[0].size - 16;
  for (int k = 0; k < argc && k < CC_MAX_ARGS; k++) regs[10 + k] = (uint32_t)args[k];
  if (vm->jit) return cc_jit_run(vm, regs, entry, budget);
  return cc_interpret(vm, regs, entry, budget);
}

int32_t cc_interpret(cc_vm *vm, const uint32_t *regs, uint32_t pc, uint64_t budget, uint32_t *stopped) {
  // Handler addresses in enum handler order (computed goto: each handler ends in its
  // own dispatch, which the branch predictor learns per handler).
#define AT(l) &&l
#define AT_AA(n) &&n##_aa,
#define AT_ATA(n) &&n##_ata,
#define AT_AAT(n) &&n##_aat,
#define AT_POP(n, w, what) &&POP_##n,
#define AT_LI_POP(n, w, what) &&LI_POP_##n,
#define AT_CONST(n, w, what) &&CONST_##n,
#define AT_BINOP(n, w, what) &&BINOP_##n,
#define AT_BINOP_BR(n, w, what) &&BINOP_BR_##n,
  static void *const jumps[] = {
      AT(illegal), AT(c_lwsp), AT(c_swsp), AT(lui), AT(auipc), AT(jal), AT(jalr),
      AT(beq), AT(bne), AT(blt), AT(bge), AT(bltu), AT(bgeu),
      AT(lb), AT(lh), AT(lw), AT(lbu), AT(lhu), AT(sb), AT(sh), AT(sw),
      AT(addi), AT(slti), AT(sltiu), AT(xori), AT(ori), AT(andi), AT(slli), AT(srli), AT(srai),
      AT(add), AT(sub), AT(sll), AT(slt), AT(sltu), AT(xor_), AT(srl), AT(sra), AT(or_), AT(and_),
      AT(mul), AT(muldiv),
      AT(c_lwsp_a), AT(c_lwsp_t), AT(c_swsp_a), AT(lw_aa), AT(lw_tt), AT(lbu_aa), AT(lh_aa), AT(sw_at),
      AT(sb_at), AT(sh_at), AT(li_a), AT(addi_as), AT(auipc_t), AT(beqz_a), AT(bnez_a),
      CC_I_FORMS(AT_AA) CC_R_FORMS(AT_ATA) CC_R_FORMS(AT_AAT)
      CC_POP_OPS(AT_POP) AT(push_load), AT(load_pop), AT(load_push),
      CC_POP_OPS(AT_LI_POP) AT(call3), AT(scale_pop_add), AT(step_var), AT(return3),
      CC_POP_OPS(AT_CONST) CC_POP_OPS(AT_BINOP) CC_POP_OPS(AT_BINOP_BR) AT(push_jump), AT(step_var_jump)
  };
  static_assert(sizeof jumps / sizeof jumps[0] == H_COUNT);
#undef AT_AA
#undef AT_ATA
#undef AT_AAT
#undef AT_POP
#undef AT_LI_POP
#undef AT_CONST
#undef AT_BINOP
#undef AT_BINOP_BR
#undef AT
  uint32_t x[33]; // x0..x31 and the scratch target of writes to x0
  memcpy(x, regs, sizeof x);
  x[0] = 0;
  decoded *cache = thread_cache;
  asm("" : "+r"(cache)); // one plain pointer, not a thread-local address at every fetch
  vm->error = nullptr;
  vm->fault = 0;
  vm->steps = 0;
  // The first three segments in locals (stores through host pointers cannot make the
  // compiler reload them), each with the size it admits reads and writes over. Writes
  // take the inline path only when all three are writable; otherwise an earlier
  // read-only segment must refuse them, which the full walk does.
  const cc_segment *seg = vm->segments;
  const int nseg = vm->segment_count;
  const uint32_t s0base = seg[0].base, s1base = seg[1].base;
  const uint32_t s2base = nseg > 2 ? seg[2].base : 0;
  uint8_t *const s0host = seg[0].host, *const s1host = seg[1].host;
  uint8_t *const s2host = nseg > 2 ? seg[2].host : nullptr;
  const uint64_t s0read = seg[0].size, s1read = seg[1].size, s2read = nseg > 2 ? seg[2].size : 0;
  const bool inline_writes = seg[0].writable && seg[1].writable && (nseg <= 2 || seg[2].writable);
  const uint64_t s0write = inline_writes ? s0read : 0, s1write = inline_writes ? s1read : 0,
                 s2write = inline_writes ? s2read : 0;
  const uint32_t ibase = s1base, isize = seg[1].size;
  uint8_t *const ihost = s1host;
  // Highest fetch offset: 4 bytes must remain in the image; base + offset wraps, so
  // the pc is kept as its offset in the image.
  const uint32_t ilimit = isize - 4;

  // a0 and t0 carry nearly every value the generated code computes; host copies of them
  // keep that chain out of memory. x[10] and x[5] are kept equal to them.
  uint32_t A = x[10], T = x[5];
  uint32_t at = pc - ibase, addr = 0, word = 0; // at: the pc's offset in the image
  uint64_t left = budget;
  // Between two jumps or branches a run takes at most one step per two bytes of the
  // image; while more than that is left, only those handlers test the budget.
  const uint64_t guard = (uint64_t)isize / 2 + 3;
  // A fetch at an offset of at least iend takes the slow path, which tests the offset
  // and then the budget: iend 0 sends every step there once few steps are left.
  uint32_t iend = budget >= guard ? isize - 3 : 0;
  const char *error = nullptr;
  uint8_t *p;
  decoded *e = cache;
  if (isize < 4) {
    error = budget == 0 ? cc_err_too_long : cc_err_outside;
    goto stop;
  }

// p := the host address of an access: the first three segments inline, in lookup
// order, the rest out of line; a refused access stops the run.
#define ACCESS(a, w, write)                                                                  \
  do {                                                                                       \
    if ((uint64_t)((a) - s0base) + (w) <= (write ? s0write : s0read)) {                      \
      p = s0host + ((a) - s0base);                                                           \
    } else if ((uint64_t)((a) - s1base) + (w) <= (write ? s1write : s1read)) {               \
      p = s1host + ((a) - s1base);                                                           \
    } else if ((uint64_t)((a) - s2base) + (w) <= (write ? s2write : s2read)) {               \
      p = s2host + ((a) - s2base);                                                           \
    } else {                                                                                 \
      p = cc_mem_map(vm, (a), (w), (write));                                                 \
      if (!p) {                                                                              \
        if (write) goto bad_write;                                                           \
        goto bad_read;                                                                       \
      }                                                                                      \
    }                                                                                        \
  } while (0)
// One step: the fetch test, the word against its cache entry, then the jump to the
// entry's handler (through the budget test once few steps are left).
#define NEXT()                                                                               \
  do {                                                                                       \
    if (CC_UNLIKELY(at >= iend)) goto slow_fetch;                                            \
    left--;                                                                                  \
    FETCH();                                                                                 \
  } while (0)
#define FETCH()                                                                              \
  do {                                                                                       \
    word = load32(ihost + at);                                                               \
    e = (decoded *)((char *)cache + (size_t)(at & (CACHE_ENTRIES - 1) * 2) * 8);            \
    if (CC_UNLIKELY(e->word != word)) goto redecode;                                         \
    goto *jumps[e->h];                                                                       \
  } while (0)
// The step after a jump or branch, which first tests that the budget still covers
// the longest run of steps without one.
#define NEXT_AFTER_JUMP()                                                                    \
  do {                                                                                       \
    if (CC_UNLIKELY(left < guard)) iend = 0;                                                 \
    NEXT();                                                                                  \
  } while (0)
// rd := v, in the register file and in the host copy when rd is a0 or t0.
#define SET_RD(v)                                                                            \
  do {                                                                                       \
    uint32_t v_ = (v);                                                                       \
    x[e->rd] = v_;                                                                           \
    A = e->rd == 10 ? v_ : A;                                                                \
    T = e->rd == 5 ? v_ : T;                                                                 \
  } while (0)
#define SET_A(v) x[10] = A = (v)
#define SET_T(v) x[5] = T = (v)
#define RS1 x[e->rs1]
#define RS2 x[e->rs2]
#define IMM ((uint32_t)e->imm)
#define LOAD(w, write) ACCESS(addr, w, write)

  NEXT();

redecode: // a pair is only started while the budget is tested at jumps alone
  e->h = decode(word, e, ihost, at, ilimit);
  goto *jumps[iend ? e->h : e->h1];
slow_fetch: // outside the image, or few steps left: one instruction at a time
  if (at > ilimit) goto outside;
  if (left == 0) goto out_of_steps;
  left--;
  word = load32(ihost + at);
  e = (decoded *)((char *)cache + (size_t)(at & (CACHE_ENTRIES - 1) * 2) * 8);
  if (e->word != word) goto redecode;
  goto *jumps[e->h1];

illegal:
  error = cc_err_illegal;
  goto stop;
// One step of an instruction len bytes long that does what.
#define STEP(len, what)                                                                      \
  do {                                                                                       \
    what;                                                                                    \
    at += (len);                                                                             \
    NEXT();                                                                                  \
  } while (0)
// Loads w bytes at base + IMM, then does set; stores w bytes of value there.
#define MEM_LOAD(base, w, len, set)                                                          \
  do {                                                                                       \
    addr = (base) + IMM;                                                                     \
    LOAD(w, false);                                                                          \
    STEP(len, set);                                                                          \
  } while (0)
#define MEM_STORE(base, w, len, value)                                                       \
  do {                                                                                       \
    addr = (base) + IMM;                                                                     \
    LOAD(w, true);                                                                           \
    uint32_t v_ = (value);                                                                   \
    STEP(len, memcpy(p, &v_, w));                                                            \
  } while (0)
c_lwsp: MEM_LOAD(x[2], 4, 2, SET_RD(load32(p)));
c_swsp: MEM_STORE(x[2], 4, 2, RS2);
lui: STEP(4, SET_RD(IMM));
auipc: STEP(4, SET_RD(ibase + at + IMM));
jal:
  SET_RD(ibase + at + 4);
  at += IMM;
  NEXT_AFTER_JUMP();
jalr: {
  uint32_t target = (RS1 + IMM) & ~1u;
  if (target == CC_RETURN_SENTINEL) {
    vm->steps = budget - left;
    return (int32_t)A;
  }
  if (CC_UNLIKELY(target - CC_NATIVE_BASE < 4 * CC_NATIVE_COUNT)) {
    SET_A((uint32_t)cc_call_native((target - CC_NATIVE_BASE) / 4, x));
    SET_RD(ibase + at + 4);
    at += 4;
  } else {
    SET_RD(ibase + at + 4);
    at = target - ibase;
  }
  NEXT_AFTER_JUMP();
}
#define BRANCH(cond)                                                                         \
  do {                                                                                       \
    uint32_t a = RS1, b = RS2;                                                               \
    (void)a, (void)b;                                                                        \
    at += (cond) ? IMM : 4;                                                                  \
    NEXT_AFTER_JUMP();                                                                       \
  } while (0)
beq: BRANCH(a == b);
bne: BRANCH(a != b);
blt: BRANCH((int32_t)a < (int32_t)b);
bge: BRANCH((int32_t)a >= (int32_t)b);
bltu: BRANCH(a < b);
bgeu: BRANCH(a >= b);
#define LOADOP(w, expr) MEM_LOAD(RS1, w, 4, SET_RD(expr))
lb: LOADOP(1, (uint32_t)(int32_t)(int8_t)p[0]);
lh: LOADOP(2, (uint32_t)(int32_t)(int16_t)(p[0] | p[1] << 8));
lw: LOADOP(4, load32(p));
lbu: LOADOP(1, p[0]);
lhu: LOADOP(2, (uint32_t)(p[0] | p[1] << 8));
#define STOREOP(w) MEM_STORE(RS1, w, 4, RS2)
sb: STOREOP(1);
sh: STOREOP(2);
sw: STOREOP(4);
#define ALU(expr) STEP(4, SET_RD(expr))
addi: ALU(RS1 + IMM);
slti: ALU((int32_t)RS1 < (int32_t)IMM);
sltiu: ALU(RS1 < IMM);
xori: ALU(RS1 ^ IMM);
ori: ALU(RS1 | IMM);
andi: ALU(RS1 & IMM);
slli: ALU(RS1 << IMM);
srli: ALU(RS1 >> IMM);
srai: ALU((uint32_t)((int32_t)RS1 >> IMM));
add: ALU(RS1 + RS2);
sub: ALU(RS1 - RS2);
sll: ALU(RS1 << (RS2 & 31));
slt: ALU((int32_t)RS1 < (int32_t)RS2);
sltu: ALU(RS1 < RS2);
xor_: ALU(RS1 ^ RS2);
srl: ALU(RS1 >> (RS2 & 31));
sra: ALU((uint32_t)((int32_t)RS1 >> (RS2 & 31)));
or_: ALU(RS1 | RS2);
and_: ALU(RS1 & RS2);
mul: ALU(RS1 * RS2);
muldiv: ALU(cc_op_mul(e->f3, RS1, RS2));

  // The same instructions over the host copies of a0 and t0.
c_lwsp_a: MEM_LOAD(x[2], 4, 2, SET_A(load32(p)));
c_lwsp_t: MEM_LOAD(x[2], 4, 2, SET_T(load32(p)));
c_swsp_a: MEM_STORE(x[2], 4, 2, A);
lw_aa: MEM_LOAD(A, 4, 4, SET_A(load32(p)));
lw_tt: MEM_LOAD(T, 4, 4, SET_T(load32(p)));
lbu_aa: MEM_LOAD(A, 1, 4, SET_A(p[0]));
lh_aa: MEM_LOAD(A, 2, 4, SET_A((uint32_t)(int32_t)(int16_t)(p[0] | p[1] << 8)));
sw_at: MEM_STORE(T, 4, 4, A);
sb_at: MEM_STORE(T, 1, 4, A);
sh_at: MEM_STORE(T, 2, 4, A);
#define ALU_A(expr) STEP(4, SET_A(expr))
li_a: ALU_A(IMM);
addi_as: ALU_A(x[2] + IMM);
auipc_t: STEP(4, SET_T(ibase + at + IMM));
beqz_a:
  at += A == 0 ? IMM : 4;
  NEXT_AFTER_JUMP();
bnez_a:
  at += A != 0 ? IMM : 4;
  NEXT_AFTER_JUMP();
#define I_OPS(a)                                                                             \
  ADDI_aa: ALU_A(a + IMM);                                                                   \
  SLTI_aa: ALU_A((int32_t)a < (int32_t)IMM);                                                 \
  SLTIU_aa: ALU_A(a < IMM);                                                                  \
  XORI_aa: ALU_A(a ^ IMM);                                                                   \
  ORI_aa: ALU_A(a | IMM);                                                                    \
  ANDI_aa: ALU_A(a & IMM);                                                                   \
  SLLI_aa: ALU_A(a << IMM);                                                                  \
  SRLI_aa: ALU_A(a >> IMM);                                                                  \
  SRAI_aa: ALU_A((uint32_t)((int32_t)a >> IMM));
  I_OPS(A)
#define R_OPS(s, a, b)                                                                       \
  ADD_##s: ALU_A(a + b);                                                                     \
  SUB_##s: ALU_A(a - b);                                                                     \
  SLL_##s: ALU_A(a << (b & 31));                                                             \
  SLT_##s: ALU_A((int32_t)a < (int32_t)b);                                                   \
  SLTU_##s: ALU_A(a < b);                                                                    \
  XOR_##s: ALU_A(a ^ b);                                                                     \
  SRL_##s: ALU_A(a >> (b & 31));                                                             \
  SRA_##s: ALU_A((uint32_t)((int32_t)a >> (b & 31)));                                        \
  OR_##s: ALU_A(a | b);                                                                      \
  AND_##s: ALU_A(a & b);                                                                     \
  MUL_##s: ALU_A(a * b);                                                                     \
  MULDIV_##s: ALU_A(cc_op_mul(e->f3, a, b));
  R_OPS(ata, T, A)
  R_OPS(aat, A, T)

  // Pairs. Each first checks that the second instruction is still there and inside the
  // image (an entry is shared by pcs 2 KiB apart), else runs the first one alone; the
  // second is counted as its own step, so a fault in it counts both.
#define PAIR_CHECK(ok)                                                                       \
  do {                                                                                       \
    if (CC_UNLIKELY(at + 2 >= iend || !(ok))) goto *jumps[e->h1];                             \
  } while (0)
// c.lwsp t0, off(sp), then the operator's step.
#define POP_THEN(off, what)                                                                  \
  addr = x[2] + (off);                                                                       \
  LOAD(4, false);                                                                            \
  SET_T(load32(p));                                                                          \
  left--;                                                                                    \
  what
#define POP_PAIR(n, w, what)                                                                 \
  POP_##n:                                                                                   \
  PAIR_CHECK(load32(ihost + at + 2) == (w));                                                 \
  POP_THEN(IMM, what);                                                                       \
  at += 6;                                                                                   \
  NEXT();
  CC_POP_OPS(POP_PAIR)
push_load:
  PAIR_CHECK(true);
  addr = x[2] + IMM;
  LOAD(4, true);
  memcpy(p, &A, 4);
  // A push that rewrote the second instruction: that one runs from a fresh fetch.
  if (CC_UNLIKELY((uintptr_t)p - ((uintptr_t)ihost + at - 2) < 6)) {
    at += 2;
    NEXT();
  }
  left--;
  addr = x[2] + (uint32_t)e->imm2;
  LOAD(4, false);
  SET_A(load32(p));
  at += 4;
  NEXT();
// c.lwsp a0, then a second stack access at imm2.
#define LOAD_A_THEN(write, what)                                                             \
  do {                                                                                       \
    PAIR_CHECK(true);                                                                        \
    addr = x[2] + IMM;                                                                       \
    LOAD(4, false);                                                                          \
    SET_A(load32(p));                                                                        \
    left--;                                                                                  \
    addr = x[2] + (uint32_t)e->imm2;                                                         \
    LOAD(4, write);                                                                          \
    what;                                                                                    \
    at += 4;                                                                                 \
    NEXT();                                                                                  \
  } while (0)
#define LI_POP(n, w, what)                                                                   \
  LI_POP_##n:                                                                                \
  if (CC_UNLIKELY(at + 6 >= iend || load32(ihost + at + 4) != behind(e) ||                   \
                  load32(ihost + at + 6) != (w)))                                            \
    goto *jumps[e->h1];                                                                      \
  SET_A(IMM);                                                                                \
  left--;                                                                                    \
  POP_THEN((uint32_t)e->imm2, what);                                                         \
  at += 10;                                                                                  \
  NEXT();
  CC_POP_OPS(LI_POP)
scale_pop_add:
  if (CC_UNLIKELY(at + 6 >= iend || load32(ihost + at + 4) != behind(e) ||
                  load32(ihost + at + 6) != 0x00A28533))
    goto *jumps[e->h1];
  SET_A(A << IMM);
  left--;
  POP_THEN((uint32_t)e->imm2, SET_A(T + A));
  at += 10;
  NEXT();
// The instruction at the pc, read afresh (the run before it may have stored over it), is
// a plain jump: it runs in the same dispatch. Behind a branch it runs only while the budget
// would let the loop skip the test (when; the branch's own test follows the jump).
#define THEN_JUMP(when)                                                                      \
  do {                                                                                       \
    if (CC_LIKELY((when) && at < iend)) {                                                    \
      const uint32_t j_ = load32(ihost + at);                                                \
      if (CC_LIKELY(is_jump(j_))) {                                                          \
        left--;                                                                              \
        at += imm_j(j_);                                                                     \
        NEXT_AFTER_JUMP();                                                                   \
      }                                                                                      \
    }                                                                                        \
  } while (0)
// c.lwsp a0, V; addi a0, a0, imm2; c.swsp a0, V; then tail.
#define STEP_VAR(tail)                                                                       \
  do {                                                                                       \
    if (CC_UNLIKELY(at + 6 >= iend || load32(ihost + at + 4) != behind(e))) goto *jumps[e->h1]; \
    addr = x[2] + IMM;                                                                       \
    LOAD(4, false);                                                                          \
    SET_A(load32(p));                                                                        \
    left--;                                                                                  \
    SET_A(A + (uint32_t)e->imm2);                                                            \
    left--;                                                                                  \
    addr = x[2] + IMM;                                                                       \
    LOAD(4, true);                                                                           \
    memcpy(p, &A, 4);                                                                        \
    at += 8;                                                                                 \
    tail;                                                                                    \
    NEXT();                                                                                  \
  } while (0)
step_var: STEP_VAR((void)0);
step_var_jump: STEP_VAR(THEN_JUMP(true));
push_jump: // c.swsp a0, V; a plain jump
  addr = x[2] + IMM;
  LOAD(4, true);
  memcpy(p, &A, 4);
  at += 2;
  THEN_JUMP(true);
  NEXT();
// c.swsp a0, T; li a0, imm2; c.lwsp t0, T (the value just pushed); the operator.
#define CONST_RUN(n, w, what)                                                                \
  CONST_##n: {                                                                               \
    if (CC_UNLIKELY(at + 8 >= iend || load32(ihost + at + 4) != behind(e) ||                 \
                    load32(ihost + at + 8) != (w)))                                          \
      goto *jumps[e->h1];                                                                    \
    addr = x[2] + IMM;                                                                       \
    LOAD(4, true);                                                                           \
    memcpy(p, &A, 4);                                                                        \
    if (CC_UNLIKELY((uintptr_t)p - ((uintptr_t)ihost + at - 2) < 14)) { /* over the rest */ \
      at += 2;                                                                               \
      NEXT();                                                                                \
    }                                                                                        \
    uint32_t pushed = A;                                                                     \
    left--;                                                                                  \
    SET_A((uint32_t)e->imm2);                                                                \
    left--;                                                                                  \
    SET_T(pushed); /* the word stored above: the pop cannot fault */                         \
    left--;                                                                                  \
    what;                                                                                    \
    at += 12;                                                                                \
    NEXT();                                                                                  \
  }
  CC_POP_OPS(CONST_RUN)
// c.lwsp a0, X; c.swsp a0, T; c.lwsp a0, Y; c.lwsp t0, T (the value just pushed); the
// operator. imm2 holds T and Y. When all three slots lie in the first segment (the
// stack, always first in lookup order), one bounds test covers them.
#define BINOP_STEPS(load_x, store_t, load_y)                                                 \
  load_x;                                                                                    \
  left--;                                                                                    \
  store_t;                                                                                   \
  if (CC_UNLIKELY((uintptr_t)p - ((uintptr_t)ihost + at) < 12)) { /* over the rest */       \
    at += 4;                                                                                 \
    NEXT();                                                                                  \
  }                                                                                          \
  pushed = A;                                                                                \
  left--;                                                                                    \
  load_y;                                                                                    \
  left--;                                                                                    \
  SET_T(pushed); /* the word stored above: the pop cannot fault */                           \
  left--
#define BINOP_BODY(label, w, what, tail)                                                     \
  label: {                                                                                   \
    if (CC_UNLIKELY(at + 8 >= iend || load32(ihost + at + 4) != behind(e) ||                 \
                    load32(ihost + at + 8) != (w)))                                          \
      goto *jumps[e->h1];                                                                    \
    const uint32_t slots = (uint16_t)e->imm2, xo = IMM, to = slots & 0xFF, yo = slots >> 8;  \
    const uint32_t frame = x[2] - s0base;                                                    \
    uint32_t pushed;                                                                         \
    if (CC_LIKELY((uint64_t)frame + std::max(xo, std::max(to, yo)) + 4 <= s0write)) {        \
      uint8_t *const f = s0host + frame;                                                     \
      BINOP_STEPS(SET_A(load32(f + xo)), p = f + to; memcpy(p, &A, 4), SET_A(load32(f + yo)));  \
    } else {                                                                                 \
      BINOP_STEPS(addr = x[2] + xo; LOAD(4, false); SET_A(load32(p)),                        \
                  addr = x[2] + to; LOAD(4, true); memcpy(p, &A, 4),                         \
                  addr = x[2] + yo; LOAD(4, false); SET_A(load32(p)));                       \
    }                                                                                        \
    what;                                                                                    \
    at += 12;                                                                                \
    tail;                                                                                    \
    NEXT();                                                                                  \
  }
// beqz a0 behind the operation, read afresh; not taken, the jump behind it.
#define THEN_BEQZ()                                                                          \
  do {                                                                                       \
    if (CC_UNLIKELY(at >= iend)) break;                                                      \
    const uint32_t b_ = load32(ihost + at);                                                  \
    if (CC_UNLIKELY(!is_beqz_a0(b_))) break;                                                 \
    left--;                                                                                  \
    if (A == 0) {                                                                            \
      at += imm_b(b_);                                                                       \
      NEXT_AFTER_JUMP();                                                                     \
    }                                                                                        \
    at += 4;                                                                                 \
    THEN_JUMP(left >= guard);                                                                \
    NEXT_AFTER_JUMP();                                                                       \
  } while (0)
#define BINOP_RUN(n, w, what) BINOP_BODY(BINOP_##n, w, what, (void)0)
#define BINOP_BR_RUN(n, w, what) BINOP_BODY(BINOP_BR_##n, w, what, THEN_BEQZ())
  CC_POP_OPS(BINOP_RUN)
  CC_POP_OPS(BINOP_BR_RUN)
// The jump that ends a run of three to target, len bytes long: the return to the host,
// a native function (its result in a0) or code; link is done once the run goes on.
#define GO(target, len, ...)                                                                 \
  do {                                                                                       \
    uint32_t to_ = (target);                                                                 \
    if (to_ == CC_RETURN_SENTINEL) {                                                         \
      vm->steps = budget - left;                                                             \
      return (int32_t)A;                                                                     \
    }                                                                                        \
    __VA_ARGS__;                                                                             \
    if (CC_UNLIKELY(to_ - CC_NATIVE_BASE < 4 * CC_NATIVE_COUNT)) {                           \
      SET_A((uint32_t)cc_call_native((to_ - CC_NATIVE_BASE) / 4, x));                        \
      at += (len);                                                                           \
    } else {                                                                                 \
      at = to_ - ibase;                                                                      \
    }                                                                                        \
    NEXT_AFTER_JUMP();                                                                       \
  } while (0)
return3: { // c.lwsp ra, 0(sp); addi sp, sp, imm2; jalr zero, 0(ra)
  uint16_t was, now;
  memcpy(&was, &e->rs2, 2);
  if (CC_UNLIKELY(at + 6 >= iend || (memcpy(&now, ihost + at + 4, 2), now != was) ||
                  load32(ihost + at + 6) != 0x00008067))
    goto *jumps[e->h1];
  addr = x[2] + IMM;
  LOAD(4, false);
  x[1] = load32(p);
  left--;
  x[2] += (uint32_t)e->imm2;
  left--;
  GO(x[1] & ~1u, 10);
}
call3: { // auipc t0; lw t0, imm2(t0); jalr ra, 0(t0)
  if (CC_UNLIKELY(at + 8 >= iend || load32(ihost + at + 4) != behind(e) ||
                  load32(ihost + at + 8) != 0x000280E7))
    goto *jumps[e->h1];
  SET_T(ibase + at + IMM);
  left--;
  addr = T + (uint32_t)e->imm2;
  LOAD(4, false);
  SET_T(load32(p));
  left--;
  GO(T & ~1u, 12, x[1] = ibase + at + 12);
}
load_pop: LOAD_A_THEN(false, SET_T(load32(p)));
load_push: LOAD_A_THEN(true, memcpy(p, &A, 4));

out_of_steps:
  left = 0;
  error = cc_err_too_long;
  goto keep_state;
outside: // a used-up budget is reported first
  error = left == 0 ? cc_err_too_long : cc_err_outside;
  if (left) goto stop;
keep_state: // the budget ran out before the instruction at the pc: where another run goes on
  if (stopped) {
    memcpy(stopped, x, sizeof x);
    stopped[33] = ibase + at;
  }
  goto stop;
bad_read:
  error = cc_err_read;
  vm->fault = addr;
  goto stop;
bad_write:
  error = cc_err_write;
  vm->fault = addr;
stop:
  vm->steps = budget - left;
  vm->error = error;
  return 0;
#undef ACCESS
#undef NEXT
#undef NEXT_AFTER_JUMP
#undef FETCH
#undef SET_RD
#undef SET_A
#undef SET_T
#undef STEP
#undef MEM_LOAD
#undef MEM_STORE
#undef ALU_A
#undef I_OPS
#undef R_OPS
#undef PAIR_CHECK
#undef POP_PAIR
#undef LOAD_A_THEN
#undef LI_POP
#undef POP_THEN
#undef CONST_RUN
#undef BINOP_RUN
#undef BINOP_BR_RUN
#undef BINOP_BODY
#undef THEN_BEQZ
#undef THEN_JUMP
#undef STEP_VAR
#undef BINOP_STEPS
#undef GO
#undef RS1
#undef RS2
#undef LOAD
#undef BRANCH
#undef LOADOP
#undef STOREOP
#undef ALU
#undef IMM
}
