// Table of the native modules compiled into the executable.
#pragma once
#include "pyhelp.h"

struct vp_native_module {
  const char* name;          // import name
  PyObject* (*init)(void);   // its PyInit_ function
};

extern const vp_native_module vp_native_modules[];  // null-terminated
