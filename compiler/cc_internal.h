// Compile context shared by the lexer, the parser, the code generator and the linker.
//
// There is no syntax tree: the parser calls the emitters as it recognises each construct,
// so code comes out in source order in one pass. All state lives in one static context
// that cc_compile_unit resets; its tables are allocated at the start of every compile and
// freed at the end (cc_free_tables), whether the compile succeeds or fails. An error
// anywhere (cc_error) unwinds straight back to cc_compile_unit.
#pragma once

#include <cstddef>
#include <cstdint>

// Table capacities.
constexpr int CC_CODE_MAX = 65536;     // bytes of code
constexpr int CC_STRINGS_MAX = 4096;   // bytes of string literals with their NULs
constexpr int CC_NAMES_MAX = 8192;     // bytes of NUL-terminated names
constexpr int CC_FUNCS_MAX = 128;
constexpr int CC_VARS_MAX = 256;       // visible variables, and also globals with constants
constexpr int CC_REFS_MAX = 512;
constexpr int CC_PATCHES_MAX = 2400;
constexpr int CC_RETURNS_MAX = 64;     // epilogues per function
constexpr int CC_NAME_LEN = 62;        // longest name
constexpr int CC_STRING_LEN = 254;     // longest string literal after escapes
constexpr int CC_FRAME_MAX = 1999;     // highest frame offset a local or temporary may use
constexpr int CC_ARRAY_MAX = 16777216; // most elements of an array
// Deepest recursion of the statement and expression parsers: past every
// program the code, temporaries and frame limits allow (32768 two-byte loads
// through pointers, three levels each in parentheses), so those limits speak
// first; it only stops texts like a million parentheses, which emit nothing.
constexpr int CC_NESTING_MAX = 1 << 17;
constexpr size_t CC_PARSE_STACK = (size_t)512 << 20;  // bytes of stack the parse runs on

// Kind flags of a variable, also the tracked type of an expression value.
enum cc_type_flags {
  CC_T_CHAR = 0x01,
  CC_T_PTR = 0x02,
  CC_T_ARRAY = 0x04,
  CC_T_GLOBAL = 0x08, // storage in the globals area
  CC_T_CONST = 0x10,  // enum constant; value is the constant
  CC_T_SHORT = 0x20,
};
constexpr int CC_T_WIDTH = CC_T_CHAR | CC_T_SHORT; // element width bits

enum cc_ref_kind { CC_REF_FUNCTION = 0, CC_REF_STRING = 1, CC_REF_GLOBAL = 2 };

// Token kinds: 1..255 are single characters by their byte value.
enum cc_token_kind {
  TK_EOF = 256,
  TK_NAME,
  TK_NUM,
  TK_STR,
  TK_INT, TK_CHAR, TK_SHORT, TK_VOID, TK_IF, TK_ELSE, TK_WHILE, TK_FOR,
  TK_STATIC, TK_ENUM, TK_RETURN,
  TK_EQ, TK_NE, TK_LE, TK_GE, TK_SHL, TK_SHR, TK_ANDAND, TK_OROR, TK_INC, TK_DEC,
  TK_ELLIPSIS,
  TK_COMPOUND, // compound assignment; the operator is in cc_token.op
};

struct cc_token {
  int kind;
  int32_t num;                   // TK_NUM
  int op;                        // TK_COMPOUND: the operator ('+', TK_SHL, ...)
  int len;                       // TK_NAME and TK_STR: bytes in text
  char text[CC_STRING_LEN + 2];  // name or string bytes, NUL-terminated
};

struct cc_var {
  int name;     // offset in the names pool
  int32_t value; // frame offset, globals offset or constant value
  int flags;    // cc_type_flags
};

struct cc_func {
  int name;         // offset in the names pool
  int32_t code;     // code offset of the definition, -1 while only declared or called
  int params;       // named parameters of the definition
};

struct cc_ref {
  int32_t value; // function index, string-area offset or globals offset
  int kind;      // cc_ref_kind
};

struct cc_patch {
  int32_t code; // code offset of an auipc/lw pair
  int ref;      // reference-table index it loads
};

struct cc_ctx {
  // Source and lexer.
  const char *src;
  const char *p;
  int line;
  cc_token tok;
  // Tables (allocated per compile).
  uint8_t *code;
  uint8_t *strings;
  char *names;
  cc_func *funcs;
  cc_var *vars;
  cc_ref *refs;
  cc_patch *patches;
  int32_t returns[CC_RETURNS_MAX];
  // Counters.
  int code_len, strings_len, names_len;
  int nfuncs, nvars, nglobals, nrefs, npatches, nreturns;
  int64_t globals_size; // bytes; 64-bit so no sum of sizes can wrap
  int frame;            // next free frame byte; 0 holds the return address
  int depth;            // bytes of expression temporaries in use
  int high_water;       // highest frame byte used, for the frame size
  int nesting;          // current recursion depth of the parser
  int terminator;       // ';', or ')' while the step of a for is parsed
  char *err;            // caller's CC_ERROR_SIZE buffer
};

extern cc_ctx cc;

void *cc_alloc(size_t size);
void cc_release(void *p);

// cc_parse.cpp
// Compiles one whole text into the tables; 0 on success, or -1 with the error text in err.
int cc_compile_unit(const char *text, char *err);
void cc_free_tables();
[[noreturn]] void cc_error(const char *fmt, ...);
int cc_find_func(const char *name, bool add);
int cc_strings_offset();
int cc_globals_offset();
int32_t cc_function_offset(int func);

// cc_lex.cpp
void cc_next_token();
const char *cc_token_text(int kind, char *buf);
void cc_expect(int kind);
bool cc_accept(int kind);
int cc_intern(const char *name);

// cc_codegen.cpp
enum cc_reg { R_ZERO = 0, R_RA = 1, R_SP = 2, R_T0 = 5, R_A0 = 10 };
void cc_emit(uint32_t word);
void cc_emit_half(uint16_t half);
void cc_emit_addi(int rd, int rs1, int32_t imm);
void cc_emit_store(int rs2, int base, int32_t imm, int width);
void cc_emit_load(int rd, int base, int32_t imm, int flags);
void cc_emit_sw(int rs2, int base, int32_t off);
void cc_emit_lw(int rd, int base, int32_t off);
void cc_emit_li(int32_t value);
void cc_emit_op(int op);
void cc_emit_table_load(int rd, int ref);
int cc_reference(int32_t value, int kind);
void cc_push();
void cc_pop(int reg);
void cc_reload_top(int reg);
void cc_emit_address(const cc_var *v);
int cc_emit_value(const cc_var *v);
void cc_emit_assign(const cc_var *v, int reg);
void cc_emit_load_width(int flags, int base, int32_t off);
void cc_emit_store_width(int flags, int base, int32_t off);
void cc_emit_return();
int32_t cc_emit_branch_placeholder(); // beq a0, zero, 0
int32_t cc_emit_jal_placeholder();    // jal zero, 0
void cc_emit_jal_back(int32_t target);
void cc_patch_branch(int32_t at, bool jal);
int32_t cc_emit_jal_chained(int32_t chain); // a jal placeholder linked to chain; returns the new chain
void cc_patch_jal_chain(int32_t chain);     // points every jal of the chain at the end of the code
void cc_patch_imm12(int32_t at, int32_t imm);
void cc_emit_prologue(int nparams);
