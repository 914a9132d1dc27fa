// Fuzzes the compiler: any text in, an error text or a well-formed image out; each
// compiled function is also run briefly, so compiled code exercises the interpreter.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cc.h"
#include "cc_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text((const char *)data, size); // the compiler sees up to the first NUL
  cc_program prog;
  char err[CC_ERROR_SIZE];
  memset(err, 0x55, sizeof err);
  if (cc_compile(text.c_str(), &prog, err) != CC_OK) {
    if (!memchr(err, '\0', sizeof err) || err[0] == '\0') abort(); // always a text
    return 0;
  }
  if (prog.image_size < 4 || prog.image_size > CC_IMAGE_LIMIT || prog.image_size % 4) abort();
  for (int i = 0; i < prog.symbol_count; i++) {
    if (prog.entries[i] < 0 || (uint32_t)prog.entries[i] >= prog.image_size) abort();
    cc_vm vm;
    cc_vm_init(&vm, prog.stack, CC_CALL_STACK_SIZE, prog.image, prog.image_size);
    int32_t args[CC_MAX_ARGS] = {1, -1, 0x10000000, 7, 0, 3};
    cc_run(&vm, CC_IMAGE_BASE + prog.entries[i], args, CC_MAX_ARGS, 20000);
  }
  cc_program_free(&prog);
  return 0;
}
