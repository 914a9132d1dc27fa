// A uvo_wire_ops table that records what the parser asked of the engine, and
// the diagnostic lines it printed, for the wire tests.
#pragma once

#include <string>
#include <vector>

#include "parse.h"

struct WireRecorder {
  std::vector<std::string> calls;    // one line per engine call, e.g. "restart"
  std::vector<std::string> reports;  // diagnostic lines
  bool transfer_ok = false;          // what transfer_file answers

  static WireRecorder* current;

  WireRecorder();
  ~WireRecorder();
  // An environment with the given features and 1024 oscillators.
  uvo_wire_env env(uint8_t features = 0x77) const;
  // Every message of `text`, in order, as parse_message_at walks them.
  std::vector<uvo_event> parse_all(const std::string& text, uint8_t features = 0x77);
  // True when some report line contains `part`.
  bool reported(const std::string& part) const;
  bool called(const std::string& line) const;
};
