// The MIDI port layer over a backend: listing, selection, hot-plug, input
// through the engine's byte stream and output through a ring.
#include "midi_ports.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "uvo.h"

namespace {

constexpr uint32_t RING_BYTES = 1u << 16;  // a power of two; holds a whole frame and more

struct ports_state {
  const midi_backend* backend = nullptr;
  std::atomic<bool> open{false};
  std::mutex lock;  // lists and selection
  std::vector<midi_port_id> inputs, outputs;
  bool all_inputs = true;        // input -1: every readable port
  std::string chosen_in, chosen_out;  // by name, so a port that comes back is taken again
  std::vector<midi_port_id> connected_in;
  bool has_out = false;
  midi_port_id connected_out;
  uvo_midi_out_fn kept_out = nullptr;

  // The output ring: records of a 2-byte length and the bytes. Producers
  // (any thread, the audio one included) take a spin flag held only for a
  // copy; the reader thread drains.
  std::atomic_flag ring_busy = ATOMIC_FLAG_INIT;
  uint8_t ring[RING_BYTES];
  uint32_t head = 0, tail = 0;  // bytes written, bytes read (mod 2^32)
  std::atomic<uint32_t> dropped{0};
};

ports_state P;

void ring_lock() {
  while (P.ring_busy.test_and_set(std::memory_order_acquire)) {
  }
}
void ring_unlock() { P.ring_busy.clear(std::memory_order_release); }

void ring_put(const uint8_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) P.ring[(P.head + i) & (RING_BYTES - 1)] = b[i];
  P.head += n;
}
void ring_get(uint8_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) b[i] = P.ring[(P.tail + i) & (RING_BYTES - 1)];
  P.tail += n;
}

int index_of(const std::vector<midi_port_id>& list, const std::string& name) {
  for (size_t i = 0; i < list.size(); i++)
    if (list[i].name == name) return (int)i;
  return -1;
}

bool listed(const std::vector<midi_port_id>& list, const midi_port_id& p) {
  for (const midi_port_id& q : list)
    if (q == p) return true;
  return false;
}

// Brings the connections in line with the selection; the lists are fresh.
void apply_selection_locked() {
  const midi_backend* b = P.backend;
  std::vector<midi_port_id> want;
  if (P.all_inputs) {
    want = P.inputs;
  } else {
    int i = index_of(P.inputs, P.chosen_in);
    if (i >= 0) want.push_back(P.inputs[(size_t)i]);
  }
  std::vector<midi_port_id> kept;
  for (const midi_port_id& p : P.connected_in) {
    if (listed(want, p))
      kept.push_back(p);
    else if (listed(P.inputs, p))
      b->connect_in(p, false);  // (a port that vanished took its connection along)
  }
  for (const midi_port_id& p : want)
    if (!listed(kept, p) && b->connect_in(p, true)) kept.push_back(p);
  P.connected_in = kept;

  int o = P.chosen_out.empty() ? -1 : index_of(P.outputs, P.chosen_out);
  bool same = P.has_out && o >= 0 && P.outputs[(size_t)o] == P.connected_out;
  if (!same) {
    if (P.has_out && listed(P.outputs, P.connected_out)) b->connect_out(P.connected_out, false);
    P.has_out = false;
    if (o >= 0 && b->connect_out(P.outputs[(size_t)o], true)) {
      P.has_out = true;
      P.connected_out = P.outputs[(size_t)o];
    }
  }
}

void refresh_locked() {
  P.inputs.clear();
  P.outputs.clear();
  P.backend->list(true, &P.inputs);
  P.backend->list(false, &P.outputs);
}

}  // namespace

bool midi_ports_start(const midi_backend* backend) {
  std::lock_guard<std::mutex> hold(P.lock);
  if (P.open) return true;
  if (!backend || !backend->open()) {
    fprintf(stderr, "MIDI: no ALSA sequencer; no MIDI ports\n");
    return false;
  }
  P.backend = backend;
  P.open = true;
  P.all_inputs = true;
  P.chosen_in.clear();
  P.chosen_out.clear();
  P.connected_in.clear();
  P.has_out = false;
  P.head = P.tail = 0;
  refresh_locked();
  apply_selection_locked();
  uvo_hook_install(uvo_config_in_force()->midi_out_hook, midi_ports_out_hook, P.kept_out);
  return true;
}

void midi_ports_stop() {
  const midi_backend* b;
  {
    std::lock_guard<std::mutex> hold(P.lock);
    if (!P.open) return;
    P.open = false;
    b = P.backend;
  }
  b->close();  // joins the reader thread, which may be waiting for the lock above
  std::lock_guard<std::mutex> hold(P.lock);
  P.connected_in.clear();
  P.has_out = false;
  P.inputs.clear();
  P.outputs.clear();
}

bool midi_ports_open() {
  std::lock_guard<std::mutex> hold(P.lock);
  return P.open;
}

void midi_ports_refresh() {
  std::lock_guard<std::mutex> hold(P.lock);
  if (!P.open) return;
  refresh_locked();
  apply_selection_locked();
}

std::vector<std::string> midi_ports_names(bool input) {
  std::lock_guard<std::mutex> hold(P.lock);
  std::vector<std::string> out;
  for (const midi_port_id& p : input ? P.inputs : P.outputs) out.push_back(p.name);
  return out;
}

void midi_ports_select(int in, int out) {
  std::lock_guard<std::mutex> hold(P.lock);
  if (!P.open) return;
  refresh_locked();
  P.all_inputs = in < 0 || (size_t)in >= P.inputs.size();
  P.chosen_in = P.all_inputs ? "" : P.inputs[(size_t)in].name;
  P.chosen_out = out < 0 || (size_t)out >= P.outputs.size() ? "" : P.outputs[(size_t)out].name;
  apply_selection_locked();
}

// The chosen port's place in the list; -1 for "every input", "no output", or
// while the chosen port is away.
int midi_ports_current(bool input) {
  std::lock_guard<std::mutex> hold(P.lock);
  if (!P.open) return -1;
  if (input) return P.all_inputs ? -1 : index_of(P.inputs, P.chosen_in);
  return P.chosen_out.empty() ? -1 : index_of(P.outputs, P.chosen_out);
}

void midi_ports_received(const uint8_t* bytes, size_t len) {
  while (len > 0) {
    uint32_t n = len > UINT32_MAX ? UINT32_MAX : (uint32_t)len;
    midi_parse_bytes(bytes, n, false);
    bytes += n;
    len -= n;
  }
}

void midi_ports_changed() { midi_ports_refresh(); }

void midi_ports_out_hook(uint8_t* bytes, uint16_t len) {
  if (P.kept_out) P.kept_out(bytes, len);
  if (len == 0) return;
  ring_lock();
  bool fits = P.open && RING_BYTES - (P.head - P.tail) >= 2u + len;
  if (fits) {
    uint8_t n[2] = {(uint8_t)(len & 0xFF), (uint8_t)(len >> 8)};
    ring_put(n, 2);
    ring_put(bytes, len);
  }
  ring_unlock();
  if (!fits) {
    P.dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (P.backend && P.backend->wake) P.backend->wake();
}

void midi_ports_drain() {
  static uint8_t msg[RING_BYTES];  // the reader thread's own
  for (;;) {
    ring_lock();
    if (P.head == P.tail) {
      ring_unlock();
      return;
    }
    uint8_t n[2];
    ring_get(n, 2);
    uint32_t len = n[0] | (uint32_t)n[1] << 8;
    ring_get(msg, len);
    ring_unlock();
    P.backend->send(msg, len);
  }
}

uint32_t midi_ports_dropped() { return P.dropped.load(std::memory_order_relaxed); }
