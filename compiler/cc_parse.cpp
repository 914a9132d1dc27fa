// Parser: a single pass over the tokens that calls the emitters as each construct is
// recognised, plus the front-end entry cc_compile_unit.
//
// Every parse function that can recurse holds a nesting guard, so no source can run the
// host's native stack out; cc_error throws back to cc_compile_unit, the one boundary.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <pthread.h>

#include "cc.h"
#include "cc_internal.h"

cc_ctx cc;

namespace {

struct cc_abort {};

// Counts recursion into the statement and expression parsers.
struct nesting_guard {
  nesting_guard() {
    if (++cc.nesting > CC_NESTING_MAX) cc_error("nesting too deep");
  }
  ~nesting_guard() { cc.nesting--; }
};

int pad4(int n) { return (n + 3) & ~3; }

const char *name_of(const cc_var *v) { return cc.names + v->name; }

cc_var *find_var(const char *name) {
  for (int i = cc.nvars - 1; i >= 0; i--)
    if (strcmp(cc.names + cc.vars[i].name, name) == 0) return &cc.vars[i];
  return nullptr;
}

cc_var *must_find_var(const char *name) {
  cc_var *v = find_var(name);
  if (!v) cc_error("undefined variable: %s", name);
  return v;
}

cc_var *add_var(const char *name, int32_t value, int flags, bool global) {
  if (global && cc.nglobals == CC_VARS_MAX) cc_error("too many globals");
  if (cc.nvars == CC_VARS_MAX) cc_error("too many variables");
  cc_var *v = &cc.vars[cc.nvars++];
  *v = {cc_intern(name), value, flags};
  if (global) cc.nglobals++;
  return v;
}

// Copies the current name token and moves past it.
void take_name(char *out) {
  if (cc.tok.kind != TK_NAME) cc_expect(TK_NAME);
  memcpy(out, cc.tok.text, cc.tok.len + 1);
  cc_next_token();
}

int width_bytes(int flags) { return (flags & CC_T_CHAR) ? 1 : (flags & CC_T_SHORT) ? 2 : 4; }

// Reserves bytes in the globals area; returns their offset.
int32_t alloc_global(int64_t bytes) {
  int64_t off = cc.globals_size;
  cc.globals_size += (bytes + 3) & ~int64_t(3);
  if (cc.globals_size > CC_IMAGE_LIMIT) cc_error("program too big (globals)");
  return (int32_t)off;
}

// Reserves bytes of the frame for a local; returns its frame offset.
int32_t alloc_local(int64_t bytes) {
  int64_t off = cc.frame;
  if (off + bytes > CC_FRAME_MAX) cc_error("too many locals (a big array wants to be static)");
  cc.frame = (int)(off + bytes);
  if (cc.frame > cc.high_water) cc.high_water = cc.frame;
  return (int32_t)off;
}

// array-size = "[" (number | enum-constant) "]"
int32_t parse_array_size() {
  cc_expect('[');
  int64_t n;
  if (cc.tok.kind == TK_NUM) {
    n = cc.tok.num;
  } else if (cc.tok.kind == TK_NAME) {
    cc_var *v = find_var(cc.tok.text);
    if (!v || !(v->flags & CC_T_CONST)) cc_error("undefined constant: %s", cc.tok.text);
    n = v->value;
  } else {
    cc_error("array size expected");
  }
  if (n < 1 || n > CC_ARRAY_MAX) cc_error("bad array size");
  cc_next_token();
  cc_expect(']');
  return (int32_t)n;
}

int type_word_flags(int kind) { return kind == TK_CHAR ? CC_T_CHAR : kind == TK_SHORT ? CC_T_SHORT : 0; }

// Declared variables: any number of stars is a pointer to the base type; an array of
// pointers is an array of 4-byte elements.
int declared_flags(int base, int stars, bool array) {
  if (array) return CC_T_ARRAY | (stars ? 0 : base);
  return stars ? CC_T_PTR | base : base;
}

int64_t declared_bytes(int flags, int32_t count) {
  return flags & CC_T_ARRAY ? ((int64_t)count * width_bytes(flags) + 3) & ~int64_t(3) : 4;
}

int parse_expr(int min_level);
int parse_unary();
void parse_statement();

int binary_level(int kind) {
  switch (kind) {
  case '?': return 1;
  case TK_OROR: return 2;
  case TK_ANDAND: return 3;
  case '|': return 4;
  case '^': return 5;
  case '&': return 6;
  case TK_EQ: case TK_NE: return 7;
  case '<': case '>': case TK_LE: case TK_GE: return 8;
  case TK_SHL: case TK_SHR: return 9;
  case '+': case '-': return 10;
  case '*': case '/': case '%': return 11;
  }
  return 0;
}

// Pointer arithmetic is in bytes but keeps the pointer's element width, so *(s + i)
// reads what s points to.
int binary_type(int op, int left, int right) {
  if (op == '+') return (left & CC_T_PTR) ? left : (right & CC_T_PTR) ? right : 0;
  if (op == '-') return (left & CC_T_PTR) && !(right & CC_T_PTR) ? left : 0;
  return 0;
}

// a0 := the address of v[index]; the current token is "[".
int element_address(const cc_var *v) {
  if (!(v->flags & (CC_T_ARRAY | CC_T_PTR))) cc_error("%s is not an array or pointer", name_of(v));
  int width = v->flags & CC_T_WIDTH;
  cc_emit_value(v);
  cc_push();
  cc_expect('[');
  parse_expr(1);
  cc_expect(']');
  if (width & CC_T_SHORT) cc_emit(0x00151513);
  else if (!(width & CC_T_CHAR)) cc_emit(0x00251513);
  cc_pop(R_T0);
  cc_emit_op('+');
  return width;
}

void refuse_postfix(const char *name) {
  if (cc.tok.kind == TK_INC || cc.tok.kind == TK_DEC)
    cc_error("postfix ++/-- only as a statement; use ++%s", name);
}

// call = name "(" [expr ("," expr)*] ")"; the current token is "(".
void parse_call(const char *name) {
  int f = cc_find_func(name, true);
  cc_expect('(');
  int n = 0;
  if (cc.tok.kind != ')') {
    do {
      if (n == CC_MAX_ARGS) cc_error("more than 6 arguments");
      parse_expr(1);
      cc_push();
      n++;
    } while (cc_accept(','));
  }
  cc_expect(')');
  for (int j = n - 1; j >= 0; j--) cc_pop(R_A0 + j);
  cc_emit_table_load(R_T0, cc_reference(f, CC_REF_FUNCTION));
  cc_emit(0x000280E7);
}

// primary = number | string | name | name "[" expr "]" | call
int parse_primary() {
  if (cc.tok.kind == TK_NUM) {
    cc_emit_li(cc.tok.num);
    cc_next_token();
    return 0;
  }
  if (cc.tok.kind == TK_STR) {
    if (cc.strings_len + cc.tok.len + 1 > CC_STRINGS_MAX) cc_error("too many strings");
    int off = cc.strings_len;
    memcpy(cc.strings + off, cc.tok.text, cc.tok.len + 1);
    cc.strings_len += cc.tok.len + 1;
    cc_emit_table_load(R_A0, cc_reference(off, CC_REF_STRING));
    cc_next_token();
    return CC_T_PTR | CC_T_CHAR;
  }
  if (cc.tok.kind != TK_NAME) cc_error("not supported here: %s", "expected an expression");
  char name[CC_NAME_LEN + 1];
  take_name(name);
  if (cc.tok.kind == '(') {
    parse_call(name);
    return 0;
  }
  const cc_var *v = must_find_var(name);
  if (cc.tok.kind == '[') {
    int width = element_address(v);
    cc_emit_load_width(width, R_A0, 0);
    refuse_postfix(name);
    return width & CC_T_CHAR;
  }
  int type = cc_emit_value(v);
  refuse_postfix(name);
  return type;
}

// The variable named by the current token, which must be assignable.
const cc_var *assignable_var(char *name) {
  take_name(name);
  const cc_var *v = must_find_var(name);
  if (v->flags & (CC_T_CONST | CC_T_ARRAY)) cc_error("cannot assign to %s", name);
  return v;
}

// "++" name | "--" name: the new value, as the variable holds it.
int parse_prefix_step(int step) {
  char name[CC_NAME_LEN + 1];
  const cc_var *v = assignable_var(name);
  int type = cc_emit_value(v);
  cc_emit_addi(R_A0, R_A0, step);
  if (type == CC_T_CHAR) cc_emit(0x0FF57513); // andi a0, a0, 255: a char holds a byte
  cc_emit_assign(v, R_A0);
  return type;
}

// "&" name | "&" name "[" expr "]"
int parse_address_of() {
  char name[CC_NAME_LEN + 1];
  take_name(name);
  const cc_var *v = must_find_var(name);
  if (v->flags & CC_T_CONST) cc_error("cannot take the address of a constant");
  if (cc.tok.kind == '[') return CC_T_PTR | element_address(v);
  cc_emit_address(v);
  return CC_T_PTR | ((v->flags & CC_T_PTR) ? 0 : v->flags & CC_T_WIDTH);
}

// cast = "(" ("int" | "char" | "short" | "void") "*"* ")" unary; after the "(".
int parse_cast() {
  int base = type_word_flags(cc.tok.kind);
  cc_next_token();
  int stars = 0;
  while (cc_accept('*')) stars++;
  cc_expect(')');
  parse_unary();
  return stars ? CC_T_PTR | base : 0;
}

// unary = ("-" | "~" | "!" | "*") unary | ("++" | "--") name | "&" ... | cast
//       | "(" expr ")" | primary
int parse_unary() {
  nesting_guard guard;
  int kind = cc.tok.kind;
  switch (kind) {
  case '-': case '~': case '!': {
    cc_next_token();
    parse_unary();
    cc_emit(kind == '-' ? 0x40A00533 : kind == '~' ? 0xFFF54513 : 0x00153513);
    return 0;
  }
  case '*': {
    cc_next_token();
    int type = parse_unary();
    int width = (type & CC_T_PTR) ? type & CC_T_WIDTH : 0;
    cc_emit_load_width(width, R_A0, 0);
    return width & CC_T_CHAR;
  }
  case TK_INC: case TK_DEC:
    cc_next_token();
    return parse_prefix_step(kind == TK_INC ? 1 : -1);
  case '&':
    cc_next_token();
    return parse_address_of();
  case '(': {
    cc_next_token();
    int t = cc.tok.kind;
    if (t == TK_INT || t == TK_CHAR || t == TK_SHORT || t == TK_VOID) return parse_cast();
    int type = parse_expr(1);
    cc_expect(')');
    return type;
  }
  }
  return parse_primary();
}

// expr = unary (binary-op expr)* | expr "?" expr ":" expr, by precedence climbing.
int parse_expr(int min_level) {
  nesting_guard guard;
  int type = parse_unary();
  for (;;) {
    int op = cc.tok.kind, level = binary_level(op);
    if (level == 0 || level < min_level) return type;
    cc_next_token();
    if (op == '?') {
      int32_t skip = cc_emit_branch_placeholder();
      int middle = parse_expr(2);
      cc_expect(':');
      int32_t over = cc_emit_jal_placeholder();
      cc_patch_branch(skip, false);
      int last = parse_expr(1);
      cc_patch_branch(over, true);
      type = (middle & CC_T_PTR) ? middle : last;
      continue;
    }
    cc_push();
    int right = parse_expr(level + 1);
    cc_pop(R_T0);
    cc_emit_op(op);
    type = binary_type(op, type, right);
  }
}

bool starts_assignment(int kind) {
  return kind == '=' || kind == TK_COMPOUND || kind == TK_INC || kind == TK_DEC;
}

// The tail of an assignment to the element whose address is pushed:
// "=" expr | op= expr | "++" | "--"
void assign_pushed_element(int width) {
  int kind = cc.tok.kind;
  if (!starts_assignment(kind)) cc_expect('=');
  int op = cc.tok.op;
  cc_next_token();
  if (kind == '=') {
    parse_expr(1);
  } else {
    cc_reload_top(R_A0);
    cc_emit_load_width(width, R_A0, 0);
    if (kind == TK_COMPOUND) {
      cc_push();
      parse_expr(1);
      cc_pop(R_T0);
      cc_emit_op(op);
    } else {
      cc_emit_addi(R_A0, R_A0, kind == TK_INC ? 1 : -1);
    }
  }
  cc_pop(R_T0);
  cc_emit_store_width(width, R_T0, 0);
}

// The tail of an assignment to a scalar or pointer variable.
void assign_variable(const cc_var *v) {
  if (v->flags & (CC_T_CONST | CC_T_ARRAY)) cc_error("cannot assign to %s", name_of(v));
  int kind = cc.tok.kind, op = cc.tok.op;
  cc_next_token();
  if (kind == '=') {
    parse_expr(1);
  } else {
    cc_emit_value(v);
    if (kind == TK_COMPOUND) {
      cc_push();
      parse_expr(1);
      cc_pop(R_T0);
      cc_emit_op(op);
    } else {
      cc_emit_addi(R_A0, R_A0, kind == TK_INC ? 1 : -1);
    }
  }
  cc_emit_assign(v, R_A0);
}

// name-statement = call | name ["[" expr "]"] assignment-tail
void parse_name_statement() {
  char name[CC_NAME_LEN + 1];
  take_name(name);
  if (cc.tok.kind == '(') {
    parse_call(name);
  } else if (cc.tok.kind == '[') {
    int width = element_address(must_find_var(name));
    cc_push();
    assign_pushed_element(width);
  } else {
    if (!starts_assignment(cc.tok.kind)) cc_expect('=');
    assign_variable(must_find_var(name));
  }
  cc_expect(cc.terminator);
}

// pointer-statement = "*" unary assignment-tail
void parse_pointer_statement() {
  cc_next_token();
  int type = parse_unary();
  cc_push();
  assign_pushed_element((type & CC_T_PTR) ? type & CC_T_WIDTH : 0);
  cc_expect(cc.terminator);
}

// declaration = ("int" | "short" | "char") declarator ("," declarator)* ";"
// declarator = "*"* name ("[" size "]" | ["=" expr])
void parse_local_declaration() {
  int base = type_word_flags(cc.tok.kind);
  cc_next_token();
  do {
    int stars = 0;
    while (cc_accept('*')) stars++;
    char name[CC_NAME_LEN + 1];
    take_name(name);
    bool array = cc.tok.kind == '[';
    int32_t count = array ? parse_array_size() : 1;
    int flags = declared_flags(base, stars, array);
    const cc_var *v = add_var(name, alloc_local(declared_bytes(flags, count)), flags, false);
    if (array) continue;
    if (cc_accept('=')) {
      parse_expr(1);
      cc_emit_assign(v, R_A0);
    } else {
      cc_emit_assign(v, R_ZERO);
    }
  } while (cc_accept(','));
  cc_expect(cc.terminator);
}

// static-local = "static" ("int" | "short" | "char") "*"* name ["[" size "]"] ";"
void parse_static_local() {
  cc_next_token();
  int kind = cc.tok.kind;
  if (kind != TK_INT && kind != TK_SHORT && kind != TK_CHAR) cc_error("static needs int, short or char");
  int base = type_word_flags(kind);
  cc_next_token();
  int stars = 0;
  while (cc_accept('*')) stars++;
  char name[CC_NAME_LEN + 1];
  take_name(name);
  bool array = cc.tok.kind == '[';
  int32_t count = array ? parse_array_size() : 1;
  if (cc.tok.kind == '=') cc_error("a static starts at zero and cannot have an initialiser");
  int flags = declared_flags(base, stars, array) | CC_T_GLOBAL;
  add_var(name, alloc_global(declared_bytes(flags, count)), flags, false);
  cc_expect(cc.terminator);
}

// if = "if" "(" expr ")" statement ["else" statement]
// An else-if chain runs in this one loop, so a long chain (the form a switch takes
// here) costs no nesting; the jumps to its end are chained until the end is known.
void parse_if() {
  int32_t exits = -1;
  for (;;) {
    cc_next_token();
    cc_expect('(');
    parse_expr(1);
    cc_expect(')');
    int32_t skip = cc_emit_branch_placeholder();
    parse_statement();
    if (!cc_accept(TK_ELSE)) {
      cc_patch_branch(skip, false);
      break;
    }
    exits = cc_emit_jal_chained(exits);
    cc_patch_branch(skip, false);
    if (cc.tok.kind != TK_IF) {
      parse_statement();
      break;
    }
  }
  cc_patch_jal_chain(exits);
}

// while = "while" "(" expr ")" statement
void parse_while() {
  cc_next_token();
  int32_t top = cc.code_len;
  cc_expect('(');
  parse_expr(1);
  cc_expect(')');
  int32_t exit = cc_emit_branch_placeholder();
  parse_statement();
  cc_emit_jal_back(top);
  cc_patch_branch(exit, false);
}

// for = "for" "(" statement [expr] ";" [simple-statement] ")" statement
// Laid out as: init; C: cond; beq exit; jal body; S: step; jal C; body; jal S; exit.
void parse_for() {
  cc_next_token();
  cc_expect('(');
  int outer = cc.terminator;
  cc.terminator = ';';
  parse_statement();
  int32_t cond = cc.code_len;
  if (cc.tok.kind == ';') cc_emit_li(1);
  else parse_expr(1);
  cc_expect(';');
  int32_t exit = cc_emit_branch_placeholder();
  int32_t to_body = cc_emit_jal_placeholder();
  int32_t step = cc.code_len;
  if (cc.tok.kind == ')') {
    cc_next_token();
  } else {
    cc.terminator = ')';
    parse_statement();
    cc.terminator = ';';
  }
  cc_emit_jal_back(cond);
  cc_patch_branch(to_body, true);
  parse_statement();
  cc_emit_jal_back(step);
  cc_patch_branch(exit, false);
  cc.terminator = outer;
}

// return = "return" [expr] ";"
void parse_return() {
  cc_next_token();
  if (cc.tok.kind == cc.terminator) cc_emit_li(0);
  else parse_expr(1);
  cc_emit_return();
  cc_expect(cc.terminator);
}

void parse_statement() {
  nesting_guard guard;
  switch (cc.tok.kind) {
  case '*': return parse_pointer_statement();
  case ';': return cc_next_token();
  case '{':
    cc_next_token();
    while (!cc_accept('}')) parse_statement();
    return;
  case TK_INT: case TK_SHORT: case TK_CHAR: return parse_local_declaration();
  case TK_NAME: return parse_name_statement();
  case TK_RETURN: return parse_return();
  case TK_IF: return parse_if();
  case TK_WHILE: return parse_while();
  case TK_STATIC: return parse_static_local();
  case TK_FOR: return parse_for();
  }
  parse_expr(1);
  cc_expect(cc.terminator);
}

// enum = "enum" [tag] "{" (name ["=" ["-"] number] [","])* "}"
void parse_enum() {
  cc_next_token();
  if (cc.tok.kind == TK_NAME) cc_next_token();
  cc_expect('{');
  uint32_t value = 0;
  while (!cc_accept('}')) {
    char name[CC_NAME_LEN + 1];
    take_name(name);
    if (cc_accept('=')) {
      bool negative = cc_accept('-');
      if (cc.tok.kind != TK_NUM) cc_error("an enum value must be a number");
      value = negative ? 0u - (uint32_t)cc.tok.num : (uint32_t)cc.tok.num;
      cc_next_token();
    }
    add_var(name, (int32_t)value, CC_T_CONST, true);
    value++;
    cc_accept(',');
  }
}

// One parameter: the words int, void, char, short, "...", "*" and "[" [number] "]"
// in any order; the last name given names it. Returns false for an unnamed one.
bool parse_parameter(char *name, int *flags) {
  int elem = 0, stars = 0;
  bool named = false;
  for (;;) {
    switch (cc.tok.kind) {
    case TK_INT: case TK_VOID: case TK_ELLIPSIS: break;
    case TK_CHAR: case TK_SHORT: elem = type_word_flags(cc.tok.kind); break;
    case '*': stars++; break;
    case '[':
      cc_next_token();
      if (cc.tok.kind == TK_NUM) cc_next_token();
      if (cc.tok.kind != ']') cc_expect(']');
      stars++;
      break;
    case TK_NAME:
      memcpy(name, cc.tok.text, cc.tok.len + 1);
      named = true;
      break;
    case ',': case ')':
      *flags = stars == 0 ? 0 : stars == 1 ? CC_T_PTR | elem : CC_T_PTR;
      return named;
    default: cc_error("not supported here: %s", "bad parameter");
    }
    cc_next_token();
  }
}

// function = type "*"* name "(" parameters ")" (";" | "{" statement* "}")
void parse_function(const char *name) {
  int f = cc_find_func(name, true);
  cc_expect('(');
  int nparams = 0;
  if (!cc_accept(')')) {
    for (;;) {
      char pname[CC_NAME_LEN + 1];
      int flags;
      if (parse_parameter(pname, &flags)) add_var(pname, 4 * (nparams++ + 1), flags, false);
      if (cc_accept(',')) continue;
      cc_expect(')');
      break;
    }
  }
  if (!cc_accept(';')) {
    if (cc.tok.kind != '{') cc_expect('{');
    if (nparams > CC_MAX_ARGS) cc_error("more than 6 parameters");
    if (cc.funcs[f].code != -1) cc_error("function defined twice: %s", name);
    cc.funcs[f].code = cc.code_len;
    cc.funcs[f].params = nparams;
    cc.frame = cc.high_water = 4 + 4 * nparams;
    cc.depth = 0;
    cc.nreturns = 0;
    int32_t prologue = cc.code_len;
    cc_emit_prologue(nparams);
    cc_next_token();
    while (!cc_accept('}')) parse_statement();
    cc_emit_li(0);
    cc_emit_return();
    int size = (cc.high_water + 15) & ~15;
    cc_patch_imm12(prologue, -size);
    for (int i = 0; i < cc.nreturns; i++) cc_patch_imm12(cc.returns[i], size);
  }
  cc.nvars = cc.nglobals;
}

// global = type "*"* name ["[" size "]"] ";"
void parse_global(const char *name, int base, int stars) {
  if (cc.tok.kind == '=') cc_error("a global starts at zero and cannot have an initialiser");
  bool array = cc.tok.kind == '[';
  int32_t count = array ? parse_array_size() : 1;
  int flags = declared_flags(base, stars, array) | CC_T_GLOBAL;
  add_var(name, alloc_global(declared_bytes(flags, count)), flags, true);
  cc_expect(';');
}

// top = (enum ";" | ["static"] type "*"* name (global | function))*
void parse_top_level() {
  while (cc.tok.kind != TK_EOF) {
    if (cc.tok.kind == TK_ENUM) {
      parse_enum();
      cc_expect(';');
      continue;
    }
    cc_accept(TK_STATIC);
    int kind = cc.tok.kind;
    if (kind != TK_INT && kind != TK_CHAR && kind != TK_VOID && kind != TK_SHORT) {
      if (kind == TK_NAME) cc_error("%s: %s", "expected a declaration", cc.tok.text);
      cc_error("not supported here: %s", "expected a declaration");
    }
    int base = type_word_flags(kind);
    cc_next_token();
    int stars = 0;
    while (cc_accept('*')) stars++;
    char name[CC_NAME_LEN + 1];
    take_name(name);
    if (cc.tok.kind == '(') parse_function(name);
    else parse_global(name, base, stars);
  }
}

void *alloc_table(size_t bytes, bool *ok) {
  void *p = cc_alloc(bytes);
  if (!p) *ok = false;
  return p;
}

} // namespace

void cc_error(const char *fmt, ...) {
  int n = snprintf(cc.err, CC_ERROR_SIZE, "line %d: ", cc.line);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(cc.err + n, CC_ERROR_SIZE - n, fmt, ap);
  va_end(ap);
  throw cc_abort{};
}

// Index of the function named name; with add, a new entry (not yet defined) when missing.
int cc_find_func(const char *name, bool add) {
  for (int i = 0; i < cc.nfuncs; i++)
    if (strcmp(cc.names + cc.funcs[i].name, name) == 0) return i;
  if (!add) return -1;
  if (cc.nfuncs == CC_FUNCS_MAX) cc_error("too many functions");
  cc.funcs[cc.nfuncs] = {cc_intern(name), -1, 0};
  return cc.nfuncs++;
}

int cc_strings_offset() { return pad4(4 * cc.nrefs + cc.code_len); }
int cc_globals_offset() { return pad4(cc_strings_offset() + cc.strings_len); }
int32_t cc_function_offset(int func) {
  return cc.funcs[func].code < 0 ? -1 : 4 * cc.nrefs + cc.funcs[func].code;
}

void cc_free_tables() {
  void *tables[] = {cc.code, cc.strings, cc.names, cc.funcs, cc.vars, cc.refs, cc.patches};
  for (void *t : tables) cc_release(t);
  cc.code = cc.strings = nullptr;
  cc.names = nullptr;
  cc.funcs = nullptr;
  cc.vars = nullptr;
  cc.refs = nullptr;
  cc.patches = nullptr;
}

namespace {

int compile_here(const char *text, char *err) {
  cc = cc_ctx{};
  cc.src = cc.p = text;
  cc.line = 1;
  cc.terminator = ';';
  cc.err = err;
  bool ok = true;
  cc.code = (uint8_t *)alloc_table(CC_CODE_MAX, &ok);
  cc.strings = (uint8_t *)alloc_table(CC_STRINGS_MAX, &ok);
  cc.names = (char *)alloc_table(CC_NAMES_MAX, &ok);
  cc.funcs = (cc_func *)alloc_table(sizeof(cc_func) * CC_FUNCS_MAX, &ok);
  cc.vars = (cc_var *)alloc_table(sizeof(cc_var) * CC_VARS_MAX, &ok);
  cc.refs = (cc_ref *)alloc_table(sizeof(cc_ref) * CC_REFS_MAX, &ok);
  cc.patches = (cc_patch *)alloc_table(sizeof(cc_patch) * CC_PATCHES_MAX, &ok);
  if (!ok) {
    cc_free_tables();
    snprintf(err, CC_ERROR_SIZE, "out of memory");
    return -1;
  }
  try {
    cc_next_token();
    parse_top_level();
  } catch (const cc_abort &) {
    cc_free_tables();
    return -1;
  }
  return 0;
}

struct compile_job {
  const char *text;
  char *err;
  int result;
};

void *compile_entry(void *arg) {
  compile_job *job = (compile_job *)arg;
  job->result = compile_here(job->text, job->err);
  return nullptr;
}

}  // namespace

// The parse recurses once per nesting level, so it runs on a thread with a
// stack of its own, large enough for the nesting guard's depth; the caller
// waits for it, so the one compile context is still used by one thread at a time.
int cc_compile_unit(const char *text, char *err) {
  compile_job job{text, err, -1};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    started = pthread_attr_setstacksize(&attr, CC_PARSE_STACK) == 0 &&
              pthread_create(&thread, &attr, compile_entry, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    snprintf(err, CC_ERROR_SIZE, "out of memory");
    return -1;
  }
  pthread_join(thread, nullptr);
  return job.result;
}
