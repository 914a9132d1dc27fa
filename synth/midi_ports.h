// MIDI ports of the desktop: our client's input and output, the ports of
// other programs they connect to, and the thread that carries bytes both ways.
//
// The layer sits on a table of backend operations (the ALSA sequencer in
// midi_alsa.cpp; tests put a fake below it). Port names are "client:port".
// Received bytes go through the engine's byte stream, one message at a time
// under the engine lock. Output from the engine (replies, clock, note output)
// is copied into a ring that the backend's thread drains, so the audio thread
// never waits for a port: a full ring drops the message and counts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct midi_port_id {
  std::string name;  // "client:port"
  int client = 0, port = 0;
  bool operator==(const midi_port_id& o) const { return client == o.client && port == o.port; }
};

struct midi_backend {
  // Opens our client with its two ports and starts the reader thread, which
  // calls midi_ports_received with what arrives and midi_ports_changed when a
  // port appears or goes. False when there is no sequencer.
  bool (*open)();
  void (*close)();
  // Readable ports (we can receive from) or writable ones, ours left out.
  void (*list)(bool readable, std::vector<midi_port_id>* out);
  bool (*connect_in)(const midi_port_id& from, bool on);
  bool (*connect_out)(const midi_port_id& to, bool on);
  // Sends bytes of whole messages from our output port (reader thread only).
  void (*send)(const uint8_t* bytes, size_t len);
  // Tells the reader thread that the output ring has bytes (any thread, never blocks).
  void (*wake)();
};

// The ALSA sequencer backend.
const midi_backend* midi_alsa_backend();

// Opens the ports through `backend`; prints one line and stays without ports
// when it cannot. Installs the engine's MIDI output into the ring.
bool midi_ports_start(const midi_backend* backend);
void midi_ports_stop();
bool midi_ports_open();

// The port lists as last read (refreshed by midi_ports_refresh and on hot-plug).
void midi_ports_refresh();
std::vector<std::string> midi_ports_names(bool input);
// in: an index of the input list, anything else -1: every readable port,
// also those that appear later. out: an index of the output list, else -1:
// none (whoever subscribes to our output hears it).
void midi_ports_select(int in, int out);
int midi_ports_current(bool input);

// From the backend's reader thread.
void midi_ports_received(const uint8_t* bytes, size_t len);
void midi_ports_changed();
// Sends what the ring holds; the reader thread calls it when woken.
void midi_ports_drain();

// The engine's midi_out_hook: copies into the ring.
void midi_ports_out_hook(uint8_t* bytes, uint16_t len);
uint32_t midi_ports_dropped();
