// What the two halves of the c_uvo module share: the analysis taps' entries
// (c_uvo_taps.cpp) for the module's function table (c_uvo.cpp).
#pragma once

#include "pyhelp.h"

// Declares the Python-callable analysis taps once and lists them as ready-made method table rows,
// so the module table and the function definitions work from the same names. The functions take
// the METH_FASTCALL form: a borrowed array of arguments and its length, with no tuple.
PyObject* c_uvo_tap_source(PyObject*, PyObject* const* args, Py_ssize_t nargs);
PyObject* c_uvo_levels(PyObject*, PyObject* const* args, Py_ssize_t nargs);
PyObject* c_uvo_scope(PyObject*, PyObject* const* args, Py_ssize_t nargs);
PyObject* c_uvo_spectrum(PyObject*, PyObject* const* args, Py_ssize_t nargs);
PyObject* c_uvo_scope_draw(PyObject*, PyObject* const* args, Py_ssize_t nargs);
PyObject* c_uvo_beat(PyObject*, PyObject* const* args, Py_ssize_t nargs);
PyObject* c_uvo_beat_reset(PyObject*, PyObject* const* args, Py_ssize_t nargs);

// Builds one PyMethodDef row from a bare name: beat becomes the string "beat" and the function
// c_uvo_beat. The cast through void (*)(void) keeps compilers from warning about mismatched
// function types.
#define C_UVO_TAP(name, doc) {#name, (PyCFunction)(void (*)(void))c_uvo_##name, METH_FASTCALL, doc},
// Each row brings its own trailing comma; the closing null row must come from the table that uses
// this.
#define C_UVO_TAP_METHODS                                                                         \
  C_UVO_TAP(tap_source, "tap_source([source]) -> 0 output or 1 audio input")                      \
  C_UVO_TAP(levels, "levels() -> (left, right) peaks since the last call, 0.0 to 1.0")            \
  C_UVO_TAP(scope, "scope(n) -> (left, right): n samples of the last 256 frames")                  \
  C_UVO_TAP(spectrum, "spectrum(n) -> (left, right): n values 0..255, -80 dB to 0 dB")            \
  C_UVO_TAP(scope_draw, "scope_draw(image, right, gain, colour, erase, axis) -> peak")            \
  C_UVO_TAP(beat, "beat() -> (beats, bpm, confidence, last_ms, next_ms, onsets, rms, now_ms)")    \
  C_UVO_TAP(beat_reset, "beat_reset(): starts the beat tracker from scratch")
