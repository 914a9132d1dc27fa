// Interpreter loop: one flat dispatch over the opcode, pc and registers in locals.
//
// Every step tests one combined condition at fetch (budget used up, or pc outside the
// image), then decodes the word in place: the image is writable, so nothing is
// pre-decoded. Loads and stores try the stack and the image segments inline and walk
// the rest out of line; the first segment that holds the whole access wins.
#include <bit>
#include <cstring>

#include "cc.h"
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

int32_t call_native(uint32_t index, const uint32_t *x) {
  int32_t a0 = (int32_t)x[10], a1 = (int32_t)x[11], a2 = (int32_t)x[12];
  switch (index) {
  case 0: return cc_isin(a0);
  case 1: return cc_icos(a0);
  case 2: return cc_fxmul(a0, a1, a2);
  case 3: return cc_irand();
  default: return cc_isqrt(a0);
  }
}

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

// rd := rs1 op rs2 for OP with funct7 1 (the M extension).
uint32_t op_mul(uint32_t funct3, uint32_t a, uint32_t b) {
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

// rd := rs1 op rs2 for OP with another funct7; alt selects SUB and SRA.
inline uint32_t op_alu(uint32_t funct3, bool alt, uint32_t a, uint32_t b) {
  switch (funct3) {
  case 0: return alt ? a - b : a + b;
  case 1: return a << (b & 31);
  case 2: return (int32_t)a < (int32_t)b;
  case 3: return a < b;
  case 4: return a ^ b;
  case 5: return alt ? (uint32_t)((int32_t)a >> (b & 31)) : a >> (b & 31);
  case 6: return a | b;
  default: return a & b;
  }
}

} // namespace

int32_t cc_run(cc_vm *vm, uint32_t entry, const int32_t *args, int argc, uint64_t budget) {
  uint32_t x[32] = {};
  vm->error = nullptr;
  vm->fault = 0;
  vm->steps = 0;
  // Segments 0 and 1 in locals: stores through host pointers cannot make the compiler
  // reload them.
  const uint32_t s0base = vm->segments[0].base, s0size = vm->segments[0].size;
  uint8_t *const s0host = vm->segments[0].host;
  const bool s0write = vm->segments[0].writable;
  const uint32_t ibase = vm->segments[1].base, isize = vm->segments[1].size;
  uint8_t *const ihost = vm->segments[1].host;
  const bool iwrite = vm->segments[1].writable;
  // Highest fetch offset: 4 bytes must remain in the image. An image under 4 bytes
  // admits no fetch at all; base + offset wraps, so the test is on the offset.
  const uint32_t ilimit = isize - 4;

  x[1] = CC_RETURN_SENTINEL;
  x[2] = s0base + s0size - 16;
  for (int k = 0; k < argc && k < CC_MAX_ARGS; k++) x[10 + k] = (uint32_t)args[k];
  uint32_t pc = entry;
  uint64_t left = budget;
  const char *error = nullptr;
  uint32_t fault = 0;
  if (isize < 4) {
    error = budget == 0 ? cc_err_too_long : cc_err_outside;
    goto stop;
  }

// Host address of an access, or null: stack and image inline, the rest out of line.
#define MAP(addr, w, write)                                                                  \
  ((addr) - s0base < s0size && s0size - ((addr) - s0base) >= (w)                             \
       ? ((write) && !s0write ? nullptr : s0host + ((addr) - s0base))                        \
   : (addr) - ibase < isize && isize - ((addr) - ibase) >= (w)                               \
       ? ((write) && !iwrite ? nullptr : ihost + ((addr) - ibase))                           \
       : cc_mem_map(vm, (addr), (w), (write)))

  for (;;) {
    uint32_t off = pc - ibase;
    if (CC_UNLIKELY(left == 0 || off > ilimit)) {
      error = left == 0 ? cc_err_too_long : cc_err_outside;
      break;
    }
    left--;
    x[0] = 0;
    uint32_t ins = load32(ihost + off);
    uint32_t rd = ins >> 7 & 31, rs1 = ins >> 15 & 31, rs2 = ins >> 20 & 31, funct3 = ins >> 12 & 7;

    if (CC_UNLIKELY((ins & 3) != 3)) {
      // Compressed: only C.LWSP and C.SWSP (quadrant 2, funct3 2 and 6).
      uint32_t f3 = ins >> 13 & 7;
      if ((ins & 3) != 2 || (f3 != 2 && f3 != 6)) {
        error = cc_err_illegal;
        goto stop;
      }
      if (f3 == 2) {
        uint32_t a = x[2] + ((ins >> 12 & 1) << 5 | (ins >> 4 & 7) << 2 | (ins >> 2 & 3) << 6);
        const uint8_t *p = MAP(a, 4, false);
        if (CC_UNLIKELY(!p)) {
          error = cc_err_read, fault = a;
          goto stop;
        }
        x[rd] = load32(p);
      } else {
        uint32_t a = x[2] + ((ins >> 9 & 0xF) << 2 | (ins >> 7 & 3) << 6);
        uint8_t *p = MAP(a, 4, true);
        if (CC_UNLIKELY(!p)) {
          error = cc_err_write, fault = a;
          goto stop;
        }
        memcpy(p, &x[ins >> 2 & 31], 4);
      }
      pc += 2;
      continue;
    }

    switch (ins & 0x7F) {
    case 0x37: // LUI
      x[rd] = ins & 0xFFFFF000u;
      pc += 4;
      break;
    case 0x17: // AUIPC
      x[rd] = pc + (ins & 0xFFFFF000u);
      pc += 4;
      break;
    case 0x6F: // JAL
      x[rd] = pc + 4;
      pc += (uint32_t)imm_j(ins);
      break;
    case 0x67: { // JALR
      uint32_t target = (x[rs1] + (uint32_t)imm_i(ins)) & ~1u;
      if (target == CC_RETURN_SENTINEL) {
        vm->steps = budget - left;
        return (int32_t)x[10];
      }
      if (target - CC_NATIVE_BASE < 4 * CC_NATIVE_COUNT) {
        x[10] = (uint32_t)call_native((target - CC_NATIVE_BASE) / 4, x);
        x[rd] = pc + 4;
        pc += 4;
      } else {
        x[rd] = pc + 4;
        pc = target;
      }
      break;
    }
    case 0x63: { // BEQ, BNE, BLT, BGE, BLTU, BGEU
      uint32_t a = x[rs1], b = x[rs2];
      bool taken;
      switch (funct3) {
      case 0: taken = a == b; break;
      case 1: taken = a != b; break;
      case 4: taken = (int32_t)a < (int32_t)b; break;
      case 5: taken = (int32_t)a >= (int32_t)b; break;
      case 6: taken = a < b; break;
      case 7: taken = a >= b; break;
      default: error = cc_err_illegal; goto stop;
      }
      pc += taken ? (uint32_t)imm_b(ins) : 4;
      break;
    }
    case 0x03: { // LB, LH, LW, LBU, LHU
      uint32_t a = x[rs1] + (uint32_t)imm_i(ins);
      uint32_t w = funct3 & 3;
      if (funct3 == 3 || funct3 > 5) {
        error = cc_err_illegal;
        goto stop;
      }
      w = 1u << w;
      const uint8_t *p = MAP(a, w, false);
      if (CC_UNLIKELY(!p)) {
        error = cc_err_read, fault = a;
        goto stop;
      }
      switch (funct3) {
      case 0: x[rd] = (uint32_t)(int32_t)(int8_t)p[0]; break;
      case 1: { int16_t h; memcpy(&h, p, 2); x[rd] = (uint32_t)(int32_t)h; break; }
      case 2: x[rd] = load32(p); break;
      case 4: x[rd] = p[0]; break;
      default: { uint16_t h; memcpy(&h, p, 2); x[rd] = h; break; }
      }
      pc += 4;
      break;
    }
    case 0x23: { // SB, SH, SW
      if (funct3 > 2) {
        error = cc_err_illegal;
        goto stop;
      }
      uint32_t a = x[rs1] + (uint32_t)imm_s(ins), w = 1u << funct3;
      uint8_t *p = MAP(a, w, true);
      if (CC_UNLIKELY(!p)) {
        error = cc_err_write, fault = a;
        goto stop;
      }
      memcpy(p, &x[rs2], w);
      pc += 4;
      break;
    }
    case 0x13: { // ADDI, SLTI, SLTIU, XORI, ORI, ANDI, SLLI, SRLI, SRAI
      uint32_t a = x[rs1], imm = (uint32_t)imm_i(ins);
      switch (funct3) {
      case 0: x[rd] = a + imm; break;
      case 1: x[rd] = a << (imm & 31); break;
      case 2: x[rd] = (int32_t)a < (int32_t)imm; break;
      case 3: x[rd] = a < imm; break;
      case 4: x[rd] = a ^ imm; break;
      case 5: x[rd] = (ins >> 30 & 1) ? (uint32_t)((int32_t)a >> (imm & 31)) : a >> (imm & 31); break;
      case 6: x[rd] = a | imm; break;
      default: x[rd] = a & imm; break;
      }
      pc += 4;
      break;
    }
    case 0x33: { // OP and the M extension
      uint32_t funct7 = ins >> 25;
      x[rd] = funct7 == 1 ? op_mul(funct3, x[rs1], x[rs2]) : op_alu(funct3, funct7 != 0, x[rs1], x[rs2]);
      pc += 4;
      break;
    }
    default:
      error = cc_err_illegal;
      goto stop;
    }
  }
stop:
  vm->steps = budget - left;
  vm->error = error;
  vm->fault = fault;
  return 0;
#undef MAP
}
