// Executable entry: repair the console, then hand the command line to the
// interpreter host. With no arguments the system starts by importing `vorpa`.
#include "console_repair.h"
#include "port.h"

int main(int argc, char** argv) {
  stdio_repair();
  port_keep_argv(argc, argv);
  if (argc > 1) return port_main(argc, argv);
  port_system_start();
  char heap_opt[] = "-X", heap_val[] = "heapsize=64m", cmd_opt[] = "-c", cmd[] = "import vorpa";
  char* args[] = {argv[0], heap_opt, heap_val, cmd_opt, cmd, nullptr};
  return port_main(5, args);
}
