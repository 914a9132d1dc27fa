// Interpreter host: runs the Python command line with the system's module path.
#pragma once

// Runs the interpreter's command line (script, -c, -m, -i, -v, -O, -X, -h,
// --version) and returns the process exit status: 0 after a normal end, the
// SystemExit code, or 1 after an uncaught exception or a bad option.
int port_main(int argc, char** argv);

// Heap size asked for with "-X heapsize=", in bytes (for memory reports only).
void port_set_heap_size(long long bytes);

// Parses the value of "-X heapsize=": digits, an optional "w" (a count of
// 4-byte words scaled to this machine's word size), then an optional K or M.
// Returns the size in bytes, or -1 when the text is not of that form.
long long port_parse_heap_size(const char* text);

// The system's own start (no arguments): `vorpa` is the executable's own
// whatever the starting folder holds, and `site` (the site folders and their
// .pth files) is run by the system after its first frame, not before any code.
void port_system_start();

// Keeps the command line the executable was started with, for a restart.
void port_keep_argv(int argc, char** argv);
// Whether Python asked (`_vorpa.restart_at_eof(True)`) that the end of the
// prompt's input start the executable again.
bool port_restart_asked();
// Whether the command-line prompt follows the program (-i, MICROPYINSPECT,
// or no program at all); `_vorpa.prompt_follows()` tells Python.
void port_set_prompt_follows(bool follows);
// Starts the executable again with the kept command line; returns only on failure.
void port_restart();
