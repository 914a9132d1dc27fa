// Shared fixture of the synthesizer engine tests: a started engine whose
// diagnostics are captured, and small helpers to send events and render.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine_state.h"
#include "osc_render.h"

namespace uvo_test {

inline std::string& captured() {
  static std::string text;
  return text;
}

inline void capture(const char* text) { captured() += text; }

// Bytes as "90 3C 64".
inline std::string hex(const uint8_t* b, size_t n) {
  std::string s;
  char t[4];
  for (size_t i = 0; i < n; i++) {
    snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
    s += t;
  }
  return s;
}

// A note-on (or other settings) for one oscillator, built from a cleared event.
inline uvo_event osc_event(uint16_t osc) {
  uvo_event e = uvo_event_default();
  e.osc = osc;
  return e;
}

inline void send(const uvo_event& e) { add_event(&e); }

inline void render(int blocks = 1) {
  for (int i = 0; i < blocks; i++) uvo_render_block();
}

inline osc_state* osc(uint32_t n) { return osc_get(n); }
inline osc_mod_state* mod(uint32_t n) { return uvo_engine.mods[n]; }

// Starts the engine with a configuration (the defaults, with `tweak` applied)
// and captures its diagnostics; stops it afterwards.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    uvo_stop();
    uvo_set_diagnostic_sink(nullptr);
    uvo_set_allocator(nullptr);
  }

  // (Re)starts the engine from the defaults with `tweak` applied.
  void start(void (*tweak)(uvo_config&) = nullptr) {
    uvo_stop();
    captured().clear();
    uvo_set_diagnostic_sink(capture);
    uvo_config c;
    uvo_default_config(&c);
    if (tweak) tweak(c);
    uvo_start(&c);
  }

  // Diagnostics printed since the last call, then cleared.
  std::string diagnostics() {
    uvo_flush_diagnostics();
    std::string s = captured();
    captured().clear();
    return s;
  }
};

}  // namespace uvo_test
