// A small JSON tokenizer for the glTF loader: one pass over the text into a
// flat array of tokens, with lookups of object keys and array items.
//
// Tokens are kept in document order, so everything nested in a value follows
// it directly and starts before the value's end. The tokenizer checks only
// what the loader relies on (strings end, brackets match, the root is an
// object); separators and unknown characters are skipped.
#pragma once

#include <cstdint>

enum {
  SURF_JSON_OBJECT = 1,
  SURF_JSON_ARRAY = 2,
  SURF_JSON_STRING = 3,
  SURF_JSON_PRIMITIVE = 4,  // a number or a bare word such as true, false, null
};

struct surf_json_token {
  int32_t kind;    // SURF_JSON_...
  int32_t start;   // offset of the first character (a string: after its opening quote)
  int32_t end;     // offset after the last character (a string: its closing quote); -1 while open
  int32_t size;    // direct children (an object: its keys; a key: 1 once its value is read)
  int32_t parent;  // index of the enclosing token, -1 for the root
};

// The parser's context: the text, its tokens and the binary chunk they index.
struct surf_json_ctx {
  const char* json;         // not NUL-terminated
  int32_t len;              // bytes of json
  surf_json_token* tokens;  // owned by the caller
  int32_t cap;              // tokens allocated
  int32_t count;            // tokens used
  const uint8_t* bin;       // BIN chunk data, null when the file has none
  uint32_t bin_len;         // bytes of bin, 0 without one
  // The last item found, so walking an array in order does not rescan it.
  int32_t last_array, last_i, last_item;
};

// Tokens a text of len bytes may need at most (the loader allocates these).
int32_t surf_json_capacity(int32_t len);
// Tokenizes ctx->json into ctx->tokens (cap entries). False for an empty
// text, an unterminated string, an unmatched bracket, an unclosed container,
// running out of tokens, or a root that is not an object.
bool surf_json_tokenize(surf_json_ctx* ctx);

// Index of the value of the first key of the object whose text is exactly
// key; -1 when tok is not an object or has no such key.
int32_t surf_json_get(surf_json_ctx* ctx, int32_t tok, const char* key);
// Index of item i of the array; -1 when tok is not an array or i is not in 0..size-1.
int32_t surf_json_item(surf_json_ctx* ctx, int32_t tok, int32_t i);
// Item count of an array token (0 for anything else, -1 included).
int32_t surf_json_array_size(const surf_json_ctx* ctx, int32_t tok);

// The number a primitive token reads as: its characters (only those) converted
// like a C decimal floating-point number, 0 when no prefix converts, infinity
// on overflow. False (and *out untouched) for any other token.
bool surf_json_number(const surf_json_ctx* ctx, int32_t tok, double* out);
// The number, or def when the token is missing or not a primitive.
double surf_json_double(const surf_json_ctx* ctx, int32_t tok, double def);
// The same truncated toward zero as an integer: NaN reads as -1 and
// magnitudes beyond 2^62 are clamped, so every use can range-check it.
int64_t surf_json_int(const surf_json_ctx* ctx, int32_t tok, int64_t def);
// True when the token is a string or primitive whose text is exactly text.
bool surf_json_text_is(const surf_json_ctx* ctx, int32_t tok, const char* text);
