// JSON tokenizer and lookups (see json.h).
//
// Token starts grow strictly in document order, so the token that follows a
// container's subtree is found by a binary search for its end: looking up a
// key or an item skips whole values instead of walking through them.
#include "mesh/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

int32_t surf_json_capacity(int32_t len) { return len / 2 + 64; }

namespace {

bool is_primitive_start(char c) { return c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n'; }

bool is_primitive_end(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ']' || c == '}';
}

// Adds a token under the current parent; -1 when the array is full.
int32_t add_token(surf_json_ctx* ctx, int32_t kind, int32_t start, int32_t end, int32_t parent) {
  if (ctx->count >= ctx->cap) return -1;
  int32_t t = ctx->count++;
  ctx->tokens[t] = surf_json_token{kind, start, end, 0, parent};
  if (parent >= 0) ctx->tokens[parent].size++;
  return t;
}

// After a value is read under a key, the key is complete: back to its object.
int32_t after_value(const surf_json_ctx* ctx, int32_t parent) {
  if (parent >= 0 && ctx->tokens[parent].kind == SURF_JSON_STRING) return ctx->tokens[parent].parent;
  return parent;
}

// The index of the first token that starts at or after offset (count if none).
int32_t first_at(const surf_json_ctx* ctx, int32_t from, int32_t offset) {
  int32_t lo = from, hi = ctx->count;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (ctx->tokens[mid].start < offset)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The index of the token after t and everything nested in it.
int32_t skip(const surf_json_ctx* ctx, int32_t t) {
  const surf_json_token& k = ctx->tokens[t];
  if (k.kind == SURF_JSON_OBJECT || k.kind == SURF_JSON_ARRAY) return first_at(ctx, t + 1, k.end);
  if (k.kind == SURF_JSON_STRING && k.size > 0 && t + 1 < ctx->count) return skip(ctx, t + 1);  // a key
  return t + 1;
}

// What the C conversion gives for a number beyond double: zero when it is
// tiny, an infinity with its sign when it is huge.
double out_of_range(const char* first, const char* last) {
  bool negative = *first == '-';
  long double w = 0;
  bool tiny;
  if (std::from_chars(first, last, w).ec == std::errc{}) {
    tiny = std::fabs(w) < 1;
  } else {
    tiny = false;  // beyond long double too: only an "e-" exponent makes it small
    for (const char* p = first; p + 1 < last; p++)
      if ((*p == 'e' || *p == 'E') && p[1] == '-') tiny = true;
  }
  if (tiny) return negative ? -0.0 : 0.0;
  return negative ? -HUGE_VAL : HUGE_VAL;
}

bool valid(const surf_json_ctx* ctx, int32_t tok) { return tok >= 0 && tok < ctx->count; }

}  // namespace

bool surf_json_tokenize(surf_json_ctx* ctx) {
  const char* s = ctx->json;
  int32_t len = ctx->len;
  int32_t parent = -1;
  ctx->count = 0;
  ctx->last_array = -1;
  if (len <= 0) return false;
  int32_t i = 0;
  while (i < len) {
    char c = s[i];
    if (c == '"') {
      int32_t j = i + 1;
      while (j < len && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
      if (j >= len) return false;  // also a backslash as the last byte
      int32_t t = add_token(ctx, SURF_JSON_STRING, i + 1, j, parent);
      if (t < 0) return false;
      if (parent >= 0 && ctx->tokens[parent].kind == SURF_JSON_OBJECT)
        parent = t;  // a key: its value comes next
      else
        parent = after_value(ctx, parent);
      i = j + 1;
    } else if (c == '{' || c == '[') {
      int32_t t = add_token(ctx, c == '{' ? SURF_JSON_OBJECT : SURF_JSON_ARRAY, i, -1, parent);
      if (t < 0) return false;
      parent = t;
      i++;
    } else if (c == '}' || c == ']') {
      int32_t kind = c == '}' ? SURF_JSON_OBJECT : SURF_JSON_ARRAY;
      if (parent < 0 || ctx->tokens[parent].kind != kind) return false;
      ctx->tokens[parent].end = i + 1;
      parent = after_value(ctx, ctx->tokens[parent].parent);
      i++;
    } else if (is_primitive_start(c)) {
      int32_t j = i;
      while (j < len && !is_primitive_end(s[j])) j++;
      if (add_token(ctx, SURF_JSON_PRIMITIVE, i, j, parent) < 0) return false;
      parent = after_value(ctx, parent);
      i = j;
    } else {
      i++;
    }
  }
  return parent == -1 && ctx->count > 0 && ctx->tokens[0].kind == SURF_JSON_OBJECT;
}

int32_t surf_json_get(surf_json_ctx* ctx, int32_t tok, const char* key) {
  if (!valid(ctx, tok) || ctx->tokens[tok].kind != SURF_JSON_OBJECT) return -1;
  size_t n = std::strlen(key);
  int32_t end = ctx->tokens[tok].end;
  for (int32_t i = tok + 1; i < ctx->count && ctx->tokens[i].start < end; i = skip(ctx, i)) {
    const surf_json_token& k = ctx->tokens[i];
    if (k.kind != SURF_JSON_STRING || k.parent != tok) continue;
    if ((size_t)(k.end - k.start) != n || std::memcmp(ctx->json + k.start, key, n) != 0) continue;
    if (i + 1 >= ctx->count || ctx->tokens[i + 1].parent != i) return -1;
    return i + 1;
  }
  return -1;
}

int32_t surf_json_item(surf_json_ctx* ctx, int32_t tok, int32_t i) {
  if (!valid(ctx, tok) || ctx->tokens[tok].kind != SURF_JSON_ARRAY) return -1;
  if (i < 0 || i >= ctx->tokens[tok].size) return -1;
  int32_t at = tok + 1, k = 0;
  if (ctx->last_array == tok && ctx->last_i <= i) {
    at = ctx->last_item;
    k = ctx->last_i;
  }
  for (; k < i; k++) at = skip(ctx, at);
  if (at >= ctx->count) return -1;
  ctx->last_array = tok;
  ctx->last_i = i;
  ctx->last_item = at;
  return at;
}

int32_t surf_json_array_size(const surf_json_ctx* ctx, int32_t tok) {
  if (!valid(ctx, tok) || ctx->tokens[tok].kind != SURF_JSON_ARRAY) return 0;
  return ctx->tokens[tok].size;
}

bool surf_json_number(const surf_json_ctx* ctx, int32_t tok, double* out) {
  if (!valid(ctx, tok) || ctx->tokens[tok].kind != SURF_JSON_PRIMITIVE) return false;
  const char* first = ctx->json + ctx->tokens[tok].start;
  const char* last = ctx->json + ctx->tokens[tok].end;
  double v = 0;
  auto r = std::from_chars(first, last, v);
  if (r.ec == std::errc::invalid_argument) {
    v = 0;  // as the C conversion of a text with no number in front
  } else if (r.ec == std::errc::result_out_of_range) {
    v = out_of_range(first, last);
  }
  *out = v;
  return true;
}

double surf_json_double(const surf_json_ctx* ctx, int32_t tok, double def) {
  double v;
  return surf_json_number(ctx, tok, &v) ? v : def;
}

int64_t surf_json_int(const surf_json_ctx* ctx, int32_t tok, int64_t def) {
  double v;
  if (!surf_json_number(ctx, tok, &v)) return def;
  constexpr double limit = 4611686018427387904.0;  // 2^62
  if (std::isnan(v)) return -1;
  if (v > limit) return (int64_t)limit;
  if (v < -limit) return -(int64_t)limit;
  return (int64_t)v;
}

bool surf_json_text_is(const surf_json_ctx* ctx, int32_t tok, const char* text) {
  if (!valid(ctx, tok)) return false;
  const surf_json_token& t = ctx->tokens[tok];
  if (t.kind != SURF_JSON_STRING && t.kind != SURF_JSON_PRIMITIVE) return false;
  size_t n = std::strlen(text);
  return (size_t)(t.end - t.start) == n && std::memcmp(ctx->json + t.start, text, n) == 0;
}
