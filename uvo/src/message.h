// The text entries of the engine: every wire text arrives through
// add_message, which sends ticks messages ("H...") to the sequencer and
// plays the others message by message.
#pragma once

#include <cstddef>

#include "parse.h"

// The engine's side of the entries, installed at engine start.
struct uvo_wire_link {
  uvo_wire_env env;                         // what the parser reads and calls
  void (*add_event)(const uvo_event* e);    // queues one parsed event
  // A text from a system-exclusive frame while a file or audio transfer runs
  // is payload: true when the transfer took it. Null: no transfer exists.
  bool (*transfer_payload)(const char* text);
  void (*out_of_memory)(const char* what);  // one allocation failure, by name
};

// Installs the link (copied); null installs the empty one, with which texts
// are parsed and dropped.
void uvo_wire_link_install(const uvo_wire_link* link);
// The environment of the installed link.
const uvo_wire_env* uvo_wire_env_in_force();

// The entry for every wire text. A text longer than UVO_MAX_MESSAGE_LEN is
// refused with one line on the diagnostic channel.
void add_message(const char* text, bool from_sysex);
void uvo_add_message(const char* text);
void uvo_add_message_from_sysex(const char* text);
// Parses every message of `text` and hands each event to add_event.
void play_message(const char* text);
// "H" tick "," period "," tag, then the messages it stores in the sequencer.
void add_ticks_message(const char* text);
// An event that carries ticks, written back as a ticks message and stored.
// A text that would exceed the message limit is refused, never cut.
bool add_ticks_event(const uvo_event* e);
