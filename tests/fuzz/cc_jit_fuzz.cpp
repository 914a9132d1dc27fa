// Fuzzes the translator against the interpreter: a mutated source is compiled and each of
// its functions run both ways with the same arguments and budget, on copies of the same
// memory. Any difference in the result, the error text, the fault address, the step count
// or the memory after is a crash.
#include <cstdlib>
#include <string>

#include "cc_jit_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text((const char *)data, size); // the compiler sees up to the first NUL
  uint64_t budget = 1; // from the text, so that it ends inside blocks as often as not
  for (size_t i = 0; i < size; i++) budget = (budget * 31 + data[i]) % 4999;
  cc_program prog;
  char err[CC_ERROR_SIZE];
  if (cc_compile(text.c_str(), &prog, err) != CC_OK) return 0;
  std::vector<uint32_t> roots;
  for (int i = 0; i < prog.symbol_count; i++) roots.push_back(CC_IMAGE_BASE + (uint32_t)prog.entries[i]);
  const int32_t args[CC_MAX_ARGS] = {1, -1, 0x10000000, 7, 0, 3};
  for (uint32_t entry : roots) {
    for (uint64_t b : {budget, (uint64_t)20000}) {
      outcome a = run_way(prog.image, prog.image_size, CC_CALL_STACK_SIZE, false, entry, roots, args, b, false);
      outcome t = run_way(prog.image, prog.image_size, CC_CALL_STACK_SIZE, false, entry, roots, args, b, true);
      if (!a.same_stop(t) || !a.same_memory(t)) abort();
    }
  }
  cc_program_free(&prog);
  return 0;
}
