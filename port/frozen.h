// Frozen Python modules: bytecode and source compiled in at build time.
#pragma once
#include <cstddef>

struct vp_frozen_module {
  const char* name;        // dotted module name; "pkg" for pkg/__init__.py
  int is_package;          // 1 when the entry is a package's __init__, 2 for package data
  const char* code;        // marshalled code object
  size_t code_len;         // bytes
  const char* source;      // UTF-8 source, kept for tracebacks
  size_t source_len;       // bytes
};

// The importer and path set-up, run once before any user code.
extern const vp_frozen_module vp_frozen_boot;
// Sorted by name, terminated by an entry with a null name.
extern const vp_frozen_module vp_frozen_table[];
extern const size_t vp_frozen_count;
