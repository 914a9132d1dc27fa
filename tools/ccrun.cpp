// ccrun: compiles a C-subset file and calls one of its functions under the interpreter.
//
//   ccrun [--image OUT] [--steps N] FILE FUNCTION [INT ...]
//
// Prints the result as a decimal integer. A compile or link error prints its text
// (status 1), a run error its text and fault address (status 3), bad usage status 2.
// --image writes the linked program image; --steps sets the step budget.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cc.h"
#include "cc_jit.h"
#include "cc_vm.h"
#include "tool_args.h"
#include "tool_files.h"

namespace {

int usage() {
  fprintf(stderr, "usage: ccrun [--image OUT] [--steps N] FILE FUNCTION [INT ...]\n");
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  const char *image_path = nullptr;
  uint64_t budget = CC_CALL_BUDGET;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
    if (i + 1 >= argc) return usage();
    if (strcmp(argv[i], "--image") == 0) {
      image_path = argv[i + 1];
    } else if (strcmp(argv[i], "--steps") == 0) {
      int64_t n;
      if (!arg_int(argv[i + 1], 0, INT64_MAX, &n)) return usage();
      budget = (uint64_t)n;
    } else {
      return usage();
    }
  }
  if (argc - i < 2 || argc - i - 2 > CC_MAX_ARGS) return usage();
  const char *path = argv[i], *function = argv[i + 1];
  int32_t args[CC_MAX_ARGS];
  int nargs = argc - i - 2;
  for (int k = 0; k < nargs; k++) {
    int64_t v;  // any size, truncated to 32 bits
    if (!arg_int(argv[i + 2 + k], INT64_MIN, INT64_MAX, &v)) return usage();
    args[k] = (int32_t)(uint32_t)(uint64_t)v;
  }

  std::string source;
  if (!read_file(path, &source)) {
    fprintf(stderr, "ccrun: cannot read %s\n", path);
    return 2;
  }
  cc_program prog;
  char err[CC_ERROR_SIZE];
  if (cc_compile(source.c_str(), &prog, err) != CC_OK) {
    printf("%s\n", err);
    return 1;
  }
  if (image_path && !write_file(image_path, prog.image, prog.image_size)) {
    fprintf(stderr, "ccrun: cannot write %s\n", image_path);
    cc_program_free(&prog);
    return 2;
  }
  int32_t entry = cc_program_find(&prog, function);
  if (entry < 0) {
    printf("no function %s in this program\n", function);
    cc_program_free(&prog);
    return 1;
  }
  int wanted = cc_program_params(&prog, function);
  if (nargs < wanted) {
    fprintf(stderr, "ccrun: %s takes %d argument%s, %d given\n", function, wanted, wanted == 1 ? "" : "s", nargs);
    cc_program_free(&prog);
    return usage();
  }
  cc_vm vm;
  cc_vm_init(&vm, prog.stack, CC_CALL_STACK_SIZE, prog.image, prog.image_size);
  uint32_t at = CC_IMAGE_BASE + (uint32_t)entry;
  vm.jit = cc_jit_create(prog.image, prog.image_size, nullptr, 0); // translates as the run goes; null: interpreted
  vm.translates = true;
  int32_t result = cc_run(&vm, at, args, nargs, budget);
  cc_jit_free(vm.jit);
  int status = 0;
  if (vm.error && vm.fault) {
    printf("%s at 0x%08x\n", vm.error, vm.fault);
    status = 3;
  } else if (vm.error) {
    printf("%s\n", vm.error);
    status = 3;
  } else {
    printf("%d\n", result);
  }
  cc_program_free(&prog);
  return status;
}
