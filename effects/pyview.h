// The effects modules' side of an image: any object with a buffer and int
// `w`, `h` and `stride`, flushed through its own `flush()`.
#pragma once
#include "pyhelp.h"
#include "effect_view.h"

// Builds v over o's buffer (held by buf). ValueError "image too small for its
// size" when the sizes do not fit the buffer; TypeError without a buffer.
bool fx_view_of(PyObject* o, bool writable, VpBuffer& buf, fx_view* v);
// Calls o.flush(); false with the exception set when it raised.
bool fx_flush(PyObject* o);
// The microseconds since t0 as an int.
PyObject* fx_elapsed(int64_t t0);
