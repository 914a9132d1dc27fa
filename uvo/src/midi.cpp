// The engine's MIDI entries for whole messages: input handed over by the
// host, output through the configuration's hook.
//
// Every message reaches midi_in_hook after the engine handled it. The engine
// acts only on channels whose synth exists; until synths and their MIDI
// mappings are part of the engine no channel is active, so handling a
// message is passing it on.
#include "engine.h"

void uvo_midi_message(uint8_t* bytes, uint16_t len, uint8_t is_sysex) {
  uvo_midi_in_fn hook = uvo_engine.config.midi_in_hook;
  if (hook) hook(bytes, len, is_sysex);
}

void uvo_midi_out(uint8_t* bytes, uint16_t len) {
  uvo_midi_out_fn hook = uvo_engine.config.midi_out_hook;
  if (hook) hook(bytes, len);
}
