// Lexer: turns the source text into one current token at a time (cc.tok).
//
// The text is NUL-terminated and the lexer never reads past that NUL: a literal or an
// escape that the text cuts short simply ends there. A block comment cut short is an error,
// since it would silently swallow the rest of the program.
#include <cstdio>
#include <cstring>

#include "cc_internal.h"

namespace {

struct keyword {
  const char *word;
  int kind;
};

// Looked up in this order; `const` is skipped before the table is consulted.
const keyword keywords[] = {
    {"int", TK_INT},       {"int32_t", TK_INT},  {"char", TK_CHAR},     {"uint8_t", TK_CHAR},
    {"short", TK_SHORT},   {"int16_t", TK_SHORT}, {"void", TK_VOID},    {"if", TK_IF},
    {"else", TK_ELSE},     {"while", TK_WHILE},  {"for", TK_FOR},       {"static", TK_STATIC},
    {"enum", TK_ENUM},     {"return", TK_RETURN},
};

const char *const refused[] = {"break", "continue", "struct", "switch", "unsigned"};

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

// A line ends at LF, at CR LF (counted at its LF) and at a CR alone, so a file saved with
// old Mac line ends still reports errors on their own lines.
bool is_line_end(const char *p) { return *p == '\n' || (*p == '\r' && p[1] != '\n'); }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void skip_space_and_comments() {
  const char *&p = cc.p;
  for (;;) {
    char c = *p;
    if (is_line_end(p)) {
      cc.line++;
      p++;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      p++;
    } else if (c == '/' && p[1] == '/') {
      while (*p && !is_line_end(p)) p++;
    } else if (c == '/' && p[1] == '*') {
      int start = cc.line;
      p += 2;
      while (*p && !(p[0] == '*' && p[1] == '/')) {
        if (is_line_end(p)) cc.line++;
        p++;
      }
      if (!*p) {
        cc.line = start; // the error points at the comment's start
        cc_error("unterminated comment");
      }
      p += 2;
    } else {
      return;
    }
  }
}

// One character of a literal, with escapes. At the end of the text nothing is consumed
// and 0 is given, so a quote or backslash as the last byte stays inside the text.
int read_literal_char() {
  const char *&p = cc.p;
  if (*p == '\0') return 0;
  if (is_line_end(p)) cc.line++;
  if (*p != '\\') return (unsigned char)*p++;
  p++;
  switch (*p) {
  case '\0': return 0;
  case 'n': p++; return 10;
  case 'r': p++; return 13;
  case 't': p++; return 9;
  case '0': p++; return 0;
  case '\n':
  case '\r':
    if (is_line_end(p)) cc.line++;
    return (unsigned char)*p++;
  default: return (unsigned char)*p++;
  }
}

// A number as an unsigned 32-bit value with base detection as strtoul does it: "0x"
// before a hex digit is hex, another leading 0 octal. A value beyond 32 bits is an error
// rather than a silently different number.
uint32_t read_number() {
  const char *&p = cc.p;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  uint64_t v = 0;
  for (;;) {
    int d = hex_value(*p);
    if (d < 0 || d >= base) break;
    v = v * base + d;
    if (v > 0xFFFFFFFFu) cc_error("number too big for 32 bits");
    p++;
  }
  return (uint32_t)v;
}

void read_name() {
  const char *start = cc.p;
  while (is_name_char(*cc.p)) cc.p++;
  size_t n = cc.p - start;
  if (n > CC_NAME_LEN) cc_error("name too long");
  memcpy(cc.tok.text, start, n);
  cc.tok.text[n] = '\0';
  cc.tok.len = (int)n;
  cc.tok.kind = TK_NAME;
  for (const keyword &k : keywords)
    if (strcmp(cc.tok.text, k.word) == 0) {
      cc.tok.kind = k.kind;
      return;
    }
  if (strcmp(cc.tok.text, "float") == 0 || strcmp(cc.tok.text, "double") == 0)
    cc_error("no floats: this compiler is integer only");
  for (const char *w : refused)
    if (strcmp(cc.tok.text, w) == 0) cc_error("'%s' is not supported", w);
}

void read_string() {
  cc.p++; // opening quote
  int n = 0;
  while (*cc.p && *cc.p != '"') {
    int c = read_literal_char();
    if (n == CC_STRING_LEN) cc_error("string too long");
    cc.tok.text[n++] = (char)c;
  }
  if (*cc.p == '"') cc.p++;
  cc.tok.text[n] = '\0';
  cc.tok.len = n;
  cc.tok.kind = TK_STR;
}

void read_char_literal() {
  cc.p++; // opening quote
  int c = read_literal_char();
  if (*cc.p == '\'') cc.p++;
  cc.tok.kind = TK_NUM;
  cc.tok.num = (int8_t)c; // the byte, sign-extended
}

// Operators of two or three characters, or a single character.
void read_operator() {
  const char *&p = cc.p;
  char c = p[0], d = p[1];
  cc.tok.kind = (unsigned char)c;
  if (c == '.' && d == '.' && p[2] == '.') {
    cc.tok.kind = TK_ELLIPSIS;
    p += 3;
    return;
  }
  if ((c == '<' || c == '>') && d == c) {
    int op = c == '<' ? TK_SHL : TK_SHR;
    if (p[2] == '=') {
      cc.tok.kind = TK_COMPOUND;
      cc.tok.op = op;
      p += 3;
    } else {
      cc.tok.kind = op;
      p += 2;
    }
    return;
  }
  if (d == '=' && strchr("+-*/%&|^", c)) {
    cc.tok.kind = TK_COMPOUND;
    cc.tok.op = (unsigned char)c;
    p += 2;
    return;
  }
  static const struct { char a, b; int kind; } pairs[] = {
      {'+', '+', TK_INC}, {'-', '-', TK_DEC}, {'=', '=', TK_EQ},     {'!', '=', TK_NE},
      {'<', '=', TK_LE},  {'>', '=', TK_GE},  {'&', '&', TK_ANDAND}, {'|', '|', TK_OROR},
  };
  for (const auto &pr : pairs)
    if (c == pr.a && d == pr.b) {
      cc.tok.kind = pr.kind;
      p += 2;
      return;
    }
  p++;
}

} // namespace

// Reads the next token into cc.tok.
void cc_next_token() {
  for (;;) {
    skip_space_and_comments();
    char c = *cc.p;
    if (c == '\0') {
      cc.tok.kind = TK_EOF;
      return;
    }
    if (c == '#') cc_error("no preprocessor: use enum { NAME = 1 }; for constants");
    if (is_name_start(c)) {
      read_name();
      if (cc.tok.kind == TK_NAME && strcmp(cc.tok.text, "const") == 0) continue;
      return;
    }
    if (is_digit(c)) {
      cc.tok.num = (int32_t)read_number();
      cc.tok.kind = TK_NUM;
      if (*cc.p == '.') cc_error("no floats: this compiler is integer only");
      return;
    }
    if (c == '\'') return read_char_literal();
    if (c == '"') return read_string();
    return read_operator();
  }
}

// Text of a token kind for messages; buf holds at least 4 bytes.
const char *cc_token_text(int kind, char *buf) {
  switch (kind) {
  case TK_EOF: return "end of file";
  case TK_NAME: return "a name";
  case TK_NUM: return "a number";
  }
  if (kind > 255) return "a keyword or operator";
  snprintf(buf, 4, "'%c'", (char)kind);
  return buf;
}

// Fails with the expectation error unless the current token is of the given kind.
void cc_expect(int kind) {
  if (cc.tok.kind == kind) {
    cc_next_token();
    return;
  }
  char want[4], got[4];
  if (cc.tok.kind == TK_NAME)
    cc_error("expected %s, got '%s'", cc_token_text(kind, want), cc.tok.text);
  cc_error("expected %s, got %s", cc_token_text(kind, want), cc_token_text(cc.tok.kind, got));
}

// Takes the current token when it is of the given kind.
bool cc_accept(int kind) {
  if (cc.tok.kind != kind) return false;
  cc_next_token();
  return true;
}

// Offset of name in the names pool, adding it the first time.
int cc_intern(const char *name) {
  size_t n = strlen(name) + 1;
  for (int off = 0; off < cc.names_len; off += (int)strlen(cc.names + off) + 1)
    if (memcmp(cc.names + off, name, n) == 0) return off;
  if (cc.names_len + (int)n > CC_NAMES_MAX) cc_error("too many names");
  memcpy(cc.names + cc.names_len, name, n);
  cc.names_len += (int)n;
  return cc.names_len - (int)n;
}
