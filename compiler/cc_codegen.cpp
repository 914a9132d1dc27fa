// Code generator: the emitters the parser calls, appending RV32IM words and the two
// compressed stack forms to the code buffer.
//
// Register use is fixed: every expression leaves its value in a0, t0 holds a left operand
// or an address, sp addresses the frame and a0..a5 carry arguments. Temporaries live in
// the frame above the locals (sp + frame + depth), so nothing is callee-saved.
#include "cc_internal.h"

namespace {

uint32_t itype(int opcode, int funct3, int rd, int rs1, int32_t imm) {
  return ((uint32_t)imm << 20) | (rs1 << 15) | (funct3 << 12) | (rd << 7) | opcode;
}

uint32_t stype(int funct3, int rs1, int rs2, int32_t imm) {
  uint32_t u = (uint32_t)imm;
  return ((u >> 5 & 0x7F) << 25) | (rs2 << 20) | (rs1 << 15) | (funct3 << 12) | ((u & 0x1F) << 7) |
         0x23;
}

bool fits_compressed(int base, int32_t off) { return base == R_SP && off >= 0 && off < 256 && off % 4 == 0; }

// B-type offset field of distance d (bits 12..1).
uint32_t btype_offset(int32_t d) {
  uint32_t u = (uint32_t)d;
  return ((u >> 12 & 1) << 31) | ((u >> 5 & 0x3F) << 25) | ((u >> 1 & 0xF) << 8) | ((u >> 11 & 1) << 7);
}

// J-type offset field of distance d (bits 20..1).
uint32_t jtype_offset(int32_t d) {
  uint32_t u = (uint32_t)d;
  return ((u >> 20 & 1) << 31) | ((u >> 1 & 0x3FF) << 21) | ((u >> 11 & 1) << 20) | (u & 0xFF000);
}

uint32_t read_word(int32_t at) {
  const uint8_t *b = cc.code + at;
  return b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
}

void write_word(int32_t at, uint32_t w) {
  uint8_t *b = cc.code + at;
  b[0] = (uint8_t)w;
  b[1] = (uint8_t)(w >> 8);
  b[2] = (uint8_t)(w >> 16);
  b[3] = (uint8_t)(w >> 24);
}

void note_frame_use(int top) {
  if (top > cc.high_water) cc.high_water = top;
}

} // namespace

void cc_emit(uint32_t word) {
  if (cc.code_len + 4 > CC_CODE_MAX) cc_error("program too big");
  write_word(cc.code_len, word);
  cc.code_len += 4;
}

void cc_emit_half(uint16_t half) {
  if (cc.code_len + 2 > CC_CODE_MAX) cc_error("program too big");
  cc.code[cc.code_len] = (uint8_t)half;
  cc.code[cc.code_len + 1] = (uint8_t)(half >> 8);
  cc.code_len += 2;
}

void cc_emit_addi(int rd, int rs1, int32_t imm) { cc_emit(itype(0x13, 0, rd, rs1, imm)); }

// width: 0 byte, 1 half, 2 word.
void cc_emit_store(int rs2, int base, int32_t imm, int width) { cc_emit(stype(width, base, rs2, imm)); }

// Load of the element width in flags: lbu for char, lh for short, else lw.
void cc_emit_load(int rd, int base, int32_t imm, int flags) {
  int funct3 = (flags & CC_T_CHAR) ? 4 : (flags & CC_T_SHORT) ? 1 : 2;
  if (funct3 == 2) return cc_emit_lw(rd, base, imm);
  cc_emit(itype(0x03, funct3, rd, base, imm));
}

void cc_emit_sw(int rs2, int base, int32_t off) {
  if (fits_compressed(base, off))
    return cc_emit_half((uint16_t)(0xC002 | (off >> 2 & 0xF) << 9 | (off >> 6 & 3) << 7 | rs2 << 2));
  cc_emit_store(rs2, base, off, 2);
}

void cc_emit_lw(int rd, int base, int32_t off) {
  if (fits_compressed(base, off))
    return cc_emit_half(
        (uint16_t)(0x4002 | (off >> 5 & 1) << 12 | rd << 7 | (off >> 2 & 7) << 4 | (off >> 6 & 3) << 2));
  cc_emit(itype(0x03, 2, rd, base, off));
}

// a0 := value: one addi when it fits 12 bits, else always lui plus addi.
void cc_emit_li(int32_t value) {
  if (value >= -2048 && value <= 2047) return cc_emit_addi(R_A0, R_ZERO, value);
  uint32_t hi = ((uint32_t)value + 2048) & 0xFFFFF000u;
  cc_emit(hi | R_A0 << 7 | 0x37);
  cc_emit_addi(R_A0, R_A0, (int32_t)((uint32_t)value - hi));
}

// a0 := t0 op a0 for a binary operator token.
void cc_emit_op(int op) {
  switch (op) {
  case '+': return cc_emit(0x00A28533);
  case '-': return cc_emit(0x40A28533);
  case '*': return cc_emit(0x02A28533);
  case '/': return cc_emit(0x02A2C533);
  case '%': return cc_emit(0x02A2E533);
  case '&': return cc_emit(0x00A2F533);
  case '|': return cc_emit(0x00A2E533);
  case '^': return cc_emit(0x00A2C533);
  case TK_SHL: return cc_emit(0x00A29533);
  case TK_SHR: return cc_emit(0x40A2D533);
  case '<': return cc_emit(0x00A2A533);
  case '>': return cc_emit(0x00552533);
  case TK_EQ: cc_emit(0x00A2C533); return cc_emit(0x00153513);
  case TK_NE: cc_emit(0x00A2C533); return cc_emit(0x00A03533);
  case TK_LE: cc_emit(0x00552533); return cc_emit(0x00154513);
  case TK_GE: cc_emit(0x00A2A533); return cc_emit(0x00154513);
  case TK_ANDAND: cc_emit(0x005032B3); cc_emit(0x00A03533); return cc_emit(0x00A2F533);
  case TK_OROR: cc_emit(0x005032B3); cc_emit(0x00A03533); return cc_emit(0x00A2E533);
  }
}

// rd := word ref of the reference table: auipc rd, 0; lw rd, 0(rd), fixed up at link time.
void cc_emit_table_load(int rd, int ref) {
  if (cc.npatches == CC_PATCHES_MAX) cc_error("program too big (patches)");
  cc.patches[cc.npatches++] = {cc.code_len, ref};
  cc_emit(rd << 7 | 0x17);
  cc_emit(itype(0x03, 2, rd, rd, 0));
}

// Index of the reference-table entry of (value, kind), adding it when new.
int cc_reference(int32_t value, int kind) {
  for (int i = 0; i < cc.nrefs; i++)
    if (cc.refs[i].value == value && cc.refs[i].kind == kind) return i;
  if (cc.nrefs == CC_REFS_MAX) cc_error("too many globals, calls and strings");
  cc.refs[cc.nrefs] = {value, kind};
  return cc.nrefs++;
}

void cc_push() {
  int off = cc.frame + cc.depth;
  if (off > CC_FRAME_MAX) cc_error("expression too deep");
  cc_emit_sw(R_A0, R_SP, off);
  cc.depth += 4;
  note_frame_use(cc.frame + cc.depth);
}

void cc_pop(int reg) {
  cc.depth -= 4;
  cc_emit_lw(reg, R_SP, cc.frame + cc.depth);
}

// reg := the top temporary, which stays pushed.
void cc_reload_top(int reg) { cc_emit_lw(reg, R_SP, cc.frame + cc.depth - 4); }

// a0 := the address of a variable (not a constant).
void cc_emit_address(const cc_var *v) {
  if (v->flags & CC_T_GLOBAL) return cc_emit_table_load(R_A0, cc_reference(v->value, CC_REF_GLOBAL));
  cc_emit_addi(R_A0, R_SP, v->value);
}

static bool is_char_scalar(int flags) { return (flags & (CC_T_CHAR | CC_T_PTR | CC_T_ARRAY)) == CC_T_CHAR; }

// a0 := the value of a variable; returns the tracked type of that value.
int cc_emit_value(const cc_var *v) {
  if (v->flags & CC_T_CONST) {
    cc_emit_li(v->value);
    return 0;
  }
  if (v->flags & CC_T_ARRAY) {
    cc_emit_address(v);
    return CC_T_PTR | (v->flags & CC_T_WIDTH);
  }
  bool byte = is_char_scalar(v->flags);
  if (v->flags & CC_T_GLOBAL) {
    cc_emit_address(v);
    if (byte) cc_emit(itype(0x03, 4, R_A0, R_A0, 0));
    else cc_emit_lw(R_A0, R_A0, 0);
  } else if (byte) {
    cc_emit(itype(0x03, 4, R_A0, R_SP, v->value));
  } else {
    cc_emit_lw(R_A0, R_SP, v->value);
  }
  if (v->flags & CC_T_PTR) return CC_T_PTR | (v->flags & CC_T_WIDTH);
  return byte ? CC_T_CHAR : 0;
}

// Stores register reg (a0 or zero) into a scalar or pointer variable.
void cc_emit_assign(const cc_var *v, int reg) {
  int width = is_char_scalar(v->flags) ? 0 : 2;
  if (v->flags & CC_T_GLOBAL) {
    cc_emit_table_load(R_T0, cc_reference(v->value, CC_REF_GLOBAL));
    return width ? cc_emit_sw(reg, R_T0, 0) : cc_emit_store(reg, R_T0, 0, 0);
  }
  if (width) return cc_emit_sw(reg, R_SP, v->value);
  cc_emit_store(reg, R_SP, v->value, 0);
}

// a0 := the element of width flags at base + off.
void cc_emit_load_width(int flags, int base, int32_t off) { cc_emit_load(R_A0, base, off, flags); }

// Element of width flags at base + off := a0.
void cc_emit_store_width(int flags, int base, int32_t off) {
  int width = (flags & CC_T_CHAR) ? 0 : (flags & CC_T_SHORT) ? 1 : 2;
  if (width == 2) return cc_emit_sw(R_A0, base, off);
  cc_emit_store(R_A0, base, off, width);
}

// Epilogue: reload ra, release the frame (patched at the end of the function), return.
void cc_emit_return() {
  if (cc.nreturns == CC_RETURNS_MAX) cc_error("too many returns in one function");
  cc_emit_half(0x4082);
  cc.returns[cc.nreturns++] = cc.code_len;
  cc_emit(0x00010113);
  cc_emit(0x00008067);
}

// Prologue: reserve the frame (patched later), save ra, store the parameters.
void cc_emit_prologue(int nparams) {
  cc_emit(0x00010113);
  cc_emit_half(0xC006);
  for (int j = 0; j < nparams; j++) cc_emit_sw(R_A0 + j, R_SP, 4 * (j + 1));
}

int32_t cc_emit_branch_placeholder() {
  int32_t at = cc.code_len;
  cc_emit(0x00050063);
  return at;
}

int32_t cc_emit_jal_placeholder() {
  int32_t at = cc.code_len;
  cc_emit(0x0000006F);
  return at;
}

// jal zero back to an earlier code offset.
void cc_emit_jal_back(int32_t target) { cc_emit(jtype_offset(target - cc.code_len) | 0x6F); }

// Points the placeholder at the current end of the code. A distance the instruction
// cannot encode is refused rather than truncated into a jump elsewhere.
void cc_patch_branch(int32_t at, bool jal) {
  int32_t d = cc.code_len - at;
  if (!jal && d > 4094) cc_error("body too big for a branch (move part of it into a function)");
  write_word(at, read_word(at) | (jal ? jtype_offset(d) : btype_offset(d)));
}

// Until it is patched, a chained placeholder holds the code offset of the previous one
// (all ones for none) instead of its instruction.
int32_t cc_emit_jal_chained(int32_t chain) {
  int32_t at = cc_emit_jal_placeholder();
  write_word(at, (uint32_t)chain);
  return at;
}

void cc_patch_jal_chain(int32_t chain) {
  while (chain >= 0) {
    int32_t next = (int32_t)read_word(chain);
    write_word(chain, 0x0000006F);
    cc_patch_branch(chain, true);
    chain = next;
  }
}

// ORs a 12-bit immediate into bits 20..31 of the word at `at`.
void cc_patch_imm12(int32_t at, int32_t imm) { write_word(at, read_word(at) | ((uint32_t)imm & 0xFFF) << 20); }
