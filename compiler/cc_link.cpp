// Compile driver: runs the front end over the parameter enum and the source, then links
// the compile tables into one program image.
//
// Image layout (offsets from the image start, every region 4-byte aligned):
//   reference table  R words, the absolute guest address of each function, string, global
//   code             at 4R
//   strings          at cc_strings_offset()
//   globals          at cc_globals_offset(), all zero
// An image must end below the stack segment, so no global can alias the stack.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cc.h"
#include "cc_internal.h"
#include "cc_vm.h"

// Turns source text into a runnable cc_program and answers name lookups on the result. cc_compile
// has cc_compile_unit fill the shared cc tables, allocates the image, stack and symbol block, then
// writes the references, patches the code and copies it in. The tables must live until that last
// copy, and later failures go through fail, which frees both program and tables. Lookups need only
// the finished program.
const char *const cc_native_names[CC_NATIVE_COUNT] = {"isin", "icos", "fxmul", "irand", "isqrt"};

const char *const cc_param_names[CC_PARAM_COUNT] = {
    "P_OSC", "P_NOTE_ON", "P_RELEASED", "P_T",      "P_SR",       "P_STEP",        "P_PHASE",
    "P_FREQ", "P_NOTE",   "P_VEL",      "P_AMP0",   "P_AMP",      "P_AMP_INC",     "P_DUTY",
    "P_PAN",  "P_FEEDBACK", "P_FILTER_FREQ", "P_RESONANCE", "P_PRESET", "P_BUS",
};

// One line without a newline, so error line numbers still count from the user's own first line.
// The order must match cc_param_names; P_BUS is 19 and P_STATE jumps to 24.
const char cc_param_enum[] =
    "enum{P_OSC,P_NOTE_ON,P_RELEASED,P_T,P_SR,P_STEP,P_PHASE,P_FREQ,P_NOTE,P_VEL,P_AMP0,P_AMP,"
    "P_AMP_INC,P_DUTY,P_PAN,P_FEEDBACK,P_FILTER_FREQ,P_RESONANCE,P_PRESET,P_BUS,P_STATE=24};";

namespace {

void *(*alloc_fn)(size_t) = malloc;
void (*release_fn)(void *) = free;

void put_word(uint8_t *at, uint32_t w) {
  at[0] = (uint8_t)w;
  at[1] = (uint8_t)(w >> 8);
  at[2] = (uint8_t)(w >> 16);
  at[3] = (uint8_t)(w >> 24);
}

uint32_t get_word(const uint8_t *at) { return at[0] | at[1] << 8 | at[2] << 16 | (uint32_t)at[3] << 24; }

int native_index(const char *name) {
  for (int i = 0; i < CC_NATIVE_COUNT; i++)
    if (strcmp(cc_native_names[i], name) == 0) return i;
  return -1;
}

// Writes the reference table; false with the error text for an undefined function.
bool fill_references(uint8_t *image, char *err) {
  // Both bases depend on the final reference count and code length, so this runs only after
  // parsing has ended.
  uint32_t strings = CC_IMAGE_BASE + cc_strings_offset(), globals = CC_IMAGE_BASE + cc_globals_offset();
  for (int i = 0; i < cc.nrefs; i++) {
    const cc_ref &r = cc.refs[i];
    uint32_t addr;
    if (r.kind == CC_REF_STRING) {
      addr = strings + r.value;
    } else if (r.kind == CC_REF_GLOBAL) {
      // A function defined in the source wins over a native of the same name, since natives are
      // tried last.
      addr = globals + r.value;
    } else if (cc_function_offset(r.value) >= 0) {
      addr = CC_IMAGE_BASE + cc_function_offset(r.value);
    } else {
      const char *name = cc.names + cc.funcs[r.value].name;
      int n = native_index(name);
      if (n < 0) {
        snprintf(err, CC_ERROR_SIZE, "undefined function: %s", name);
        return false;
      }
      addr = CC_NATIVE_BASE + 4 * n;
    }
    put_word(image + 4 * i, addr);
  }
  return true;
}

// Points every auipc/lw pair at its reference-table word.
void apply_patches() {
  for (int k = 0; k < cc.npatches; k++) {
    int32_t c = cc.patches[k].code;
    // Distance from the auipc to its table word, negative because the table precedes the code:
    // with 10 references, reference 0 and code offset 2960 it is 0 - (40 + 2960) = -3000.
    int32_t d = 4 * cc.patches[k].ref - (4 * cc.nrefs + c);
    // lw sign-extends its 12-bit offset, so the upper part is rounded to the nearest 4096: -3000
    // gives -4096 here and +1096 in the lw.
    uint32_t hi = ((uint32_t)d + 2048) & 0xFFFFF000u;
    uint8_t *at = cc.code + c;
    put_word(at, (get_word(at) & 0xFFF) | hi);
    put_word(at + 4, (get_word(at + 4) & 0xFFFFF) | ((uint32_t)d - hi) << 20);
  }
}

// Copies the defined functions' names and entries into one block.
bool record_symbols(cc_program *prog) {
  int n = 0;
  size_t name_bytes = 0;
  for (int i = 0; i < cc.nfuncs; i++)
    if (cc.funcs[i].code >= 0) {
      n++;
      name_bytes += strlen(cc.names + cc.funcs[i].name) + 1;
    }
  // Pointers come first, then 4-byte entries, then bytes, so each array is aligned without
  // padding.
  size_t bytes = n * (sizeof(char *) + sizeof(int32_t) + 1) + name_bytes;
  // A request for zero bytes may return null, which would look like a failed allocation.
  uint8_t *block = (uint8_t *)cc_alloc(bytes ? bytes : 1);
  if (!block) return false;
  prog->symbols = (const char **)block;
  prog->entries = (int32_t *)(block + n * sizeof(char *));
  prog->params = (uint8_t *)(prog->entries + n);
  char *names = (char *)(prog->params + n);
  int k = 0;
  for (int i = 0; i < cc.nfuncs; i++) {
    if (cc.funcs[i].code < 0) continue;
    const char *name = cc.names + cc.funcs[i].name;
    size_t len = strlen(name) + 1;
    memcpy(names, name, len);
    prog->symbols[k] = names;
    prog->params[k] = (uint8_t)cc.funcs[i].params;
    prog->entries[k++] = cc_function_offset(i);
    names += len;
  }
  prog->symbol_count = n;
  return true;
}

int fail(cc_program *prog, int status) {
  cc_program_free(prog);
  cc_free_tables();
  return status;
}

} // namespace

void *cc_alloc(size_t size) { return alloc_fn(size); }
void cc_release(void *p) {
  if (p) release_fn(p);
}

// Blocks still held are released by whichever function is set then, so change the pair only when
// none are outstanding.
void cc_set_allocator(void *(*alloc)(size_t), void (*release)(void *)) {
  alloc_fn = alloc ? alloc : malloc;
  release_fn = release ? release : free;
}

int cc_compile(const char *source, cc_program *out, char *err) {
  *out = cc_program{};
  // Builds the table now, so a running program never pays for its first use.
  cc_sine_table();
  size_t prefix = sizeof cc_param_enum - 1, n = strlen(source);
  char *text = (char *)cc_alloc(prefix + n + 1);
  if (!text) {
    snprintf(err, CC_ERROR_SIZE, "no memory to compile");
    return CC_ERR_NOMEM_COMPILE;
  }
  memcpy(text, cc_param_enum, prefix);
  memcpy(text + prefix, source, n + 1);
  int r = cc_compile_unit(text, err);
  cc_release(text);
  // A failed cc_compile_unit has already freed its tables or never made them, and out is still
  // empty.
  if (r < 0) return CC_ERR_SOURCE;

  // Rounds up in 64 bits: 5 bytes of globals take 8.
  int64_t size = cc_globals_offset() + ((cc.globals_size + 3) & ~int64_t(3));
  if (size < 4) size = 4;
  if (size > CC_IMAGE_LIMIT) {
    snprintf(err, CC_ERROR_SIZE, "program too big (globals)");
    return fail(out, CC_ERR_SOURCE);
  }
  out->image = (uint8_t *)cc_alloc((size_t)size);
  out->stack = (uint8_t *)cc_alloc(CC_CALL_STACK_SIZE);
  if (!out->image || !out->stack || !record_symbols(out)) {
    snprintf(err, CC_ERROR_SIZE, "no memory for the program");
    return fail(out, CC_ERR_NOMEM_PROGRAM);
  }
  memset(out->image, 0, (size_t)size);
  memset(out->stack, 0, CC_CALL_STACK_SIZE);
  if (!fill_references(out->image, err)) return fail(out, CC_ERR_SOURCE);
  // Patching edits cc.code in place, so it must precede the copy into the image.
  apply_patches();
  memcpy(out->image + 4 * cc.nrefs, cc.code, cc.code_len);
  memcpy(out->image + cc_strings_offset(), cc.strings, cc.strings_len);
  out->image_size = (uint32_t)size;
  out->code_size = (uint32_t)cc.code_len;
  out->globals_size = (uint32_t)cc.globals_size;
  cc_free_tables();
  return CC_OK;
}

void cc_program_free(cc_program *prog) {
  cc_release(prog->image);
  cc_release(prog->stack);
  // Frees entries, params and the name text too, as they share this block.
  cc_release(prog->symbols);
  *prog = cc_program{};
}

namespace {

int symbol_index(const cc_program *prog, const char *name) {
  for (int i = 0; i < prog->symbol_count; i++)
    if (strcmp(prog->symbols[i], name) == 0) return i;
  return -1;
}

}  // namespace

// Gives an offset from the image start, without CC_IMAGE_BASE, or -1 when the name is not defined.
int32_t cc_program_find(const cc_program *prog, const char *name) {
  int i = symbol_index(prog, name);
  return i < 0 ? -1 : prog->entries[i];
}

int cc_program_params(const cc_program *prog, const char *name) {
  int i = symbol_index(prog, name);
  return i < 0 ? -1 : prog->params[i];
}
