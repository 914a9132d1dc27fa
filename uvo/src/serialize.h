// The event serializer: a uvo_event back as text, either as a wire message
// the parser reads again or as a one-line debug description.
//
// The wire form writes each set field as its letter and number in a fixed
// order and ends with "Z"; an event with nothing set is an empty text. It is
// how events that carry ticks become sequencer messages again.
#pragma once

#include <cstddef>

#include "event.h"

// Writes `e` into `text` (at most `capacity` bytes, always NUL-terminated
// when capacity > 0) and returns the length written. wire 1 gives the wire
// form, 0 the debug form. Text beyond the capacity is cut.
size_t uvo_event_to_wire(const uvo_event* e, char* text, size_t capacity, int wire);
// The length the form needs (without the NUL), so a caller can make room
// instead of cutting.
size_t uvo_event_text_length(const uvo_event* e, int wire);
// Prints the debug form and a newline on the diagnostic channel; nothing for null.
void uvo_event_print(const uvo_event* e);

// The wire's number form: fixed point with the fewest of 0, 1 or 2 digits
// after the point that hold the value exactly in single precision, else 3
// (60, 0.5, 0.25, 0.333). Returns what snprintf returns.
int format_float_short(char* buf, size_t capacity, float v);
