// The engine's MIDI layer: whole messages and raw byte streams in, the
// channel messages it acts on, the system-exclusive frames that carry wire
// text, MIDI clock in and out, and output through the configuration's hook.
//
// A frame of this system is F0 00 03 45, the payload, F7. Real-time bytes
// (F8..FF) may come anywhere, inside a frame too: they are handled at once
// and the frame goes on. Every message reaches midi_in_hook after the engine
// handled it.
#include <cstring>
#include <mutex>

#include "engine_state.h"
#include "message.h"
#include "midi_layer.h"
#include "sequencer.h"
#include "synths.h"

namespace {

constexpr uint8_t FRAME_ID[3] = {0x00, 0x03, 0x45};

struct stream_state {
  std::mutex lock;             // one feeder at a time; taken before the engine lock
  uint8_t status = 0;          // running status, 0: none yet
  uint8_t data0 = 0;
  bool have_data0 = false;
  bool in_sysex = false;
  bool sysex_overflow = false; // the open frame grew past the buffer: it is dropped
  uint16_t sysex_len = 0;
  uint8_t sysex[MIDI_SYSEX_MAX + 1];  // and a NUL after the payload
};

stream_state S;

// Channel flags 1..16 and the clock; changed under the engine lock.
uint8_t active[17];
std::atomic<int> clock_mode{0};
std::atomic<bool> clock_parity{false};  // true: the next tick sends nothing

void send(const uint8_t* bytes, uint16_t len) {
  uvo_midi_out_fn hook = uvo_engine.config.midi_out_hook;
  if (hook) hook(const_cast<uint8_t*>(bytes), len);
}

void clock_out(uint32_t tick) { midi_clock_tick_out(tick); }
const uvo_sequencer_midi_out CLOCK_OUT = {clock_out, midi_send_start, midi_send_stop};

void channel_event(uvo_event* e, int channel) {
  e->synth = (uint8_t)channel;
  e->note_source_channel = (uint8_t)channel;
}

// The bank of a program change: the synth's bank number when set, else the
// bank of its current patch (0 for the kits and the patches past them).
int program_bank(int channel) {
  const synth_record* r = instrument_record(channel);
  if (!r) return 0;
  if (r->bank >= 0) return r->bank;
  if (r->patch == NO_PATCH || (r->patch >= 256 && r->patch <= 383)) return 0;
  return r->patch / 128;
}

void act_on_channel_message(const uint8_t* b, uint16_t len) {
  int channel = (b[0] & 0x0F) + 1;
  uint8_t kind = b[0] & 0xF0;
  uvo_event e = uvo_event_default();
  if (kind == 0xB0 && len >= 3) {
    if (b[1] == 64) {
      channel_event(&e, channel);
      e.pedal = b[2];
      add_event(&e);
    } else if (b[1] == 123) {
      channel_event(&e, channel);
      e.midi_note = 0;
      e.velocity = 0;
      add_event(&e);
    } else if (b[1] == 0 && instrument_record(channel)) {
      instrument_set_bank_number(channel, b[2]);
    }
  } else if (kind == 0xC0 && len >= 2) {
    channel_event(&e, channel);
    e.patch_number = (uint16_t)(program_bank(channel) * 128 + (b[1] & 0x7F));
    add_event(&e);
  } else if (kind == 0xE0 && len >= 3) {
    channel_event(&e, channel);
    e.pitch_bend = ((float)((b[2] & 0x7F) * 128 + (b[1] & 0x7F)) - 8192.0f) / 49152.0f;
    add_event(&e);
  } else if (b[0] == 0xFA && clock_mode == 1) {
    sequencer_start_at(engine_clock_us());
  } else if (b[0] == 0xFC && clock_mode == 1) {
    sequencer_stop();
  }
  if (len >= 2) midi_mappings_dispatch(kind, channel, b + 1, len - 1, -1, nullptr, nullptr);
}

void clock_tick_in() {
  engine_lock_guard hold;
  if (uvo_engine.running && clock_mode == 1) sequencer_external_tick();
}

// A complete frame (the bytes between F0 and F7).
void dispatch_frame(uint8_t* buf, uint16_t len) {
  if (len <= 3) return;
  if (memcmp(buf, FRAME_ID, 3) != 0) {
    uvo_midi_message(buf, len, 1);
    return;
  }
  buf[len] = 0;
  const char* payload = (const char*)buf + 3;
  if (payload[0] == 'z' && payload[1] == 'B') {
    uint8_t digit = payload[2] >= '0' && payload[2] <= '9' ? (uint8_t)(payload[2] - '0') : 0;
    uvo_sysex_fn hook = uvo_engine.config.sysex_hook;
    if (hook) hook(digit, 0, 0);
  } else if (payload[0] == 'z' && payload[1] == 'I' && payload[2] == 0) {
    static const uint8_t ok[] = {0xF0, 0x00, 0x03, 0x45, 'O', 'K', 0xF7};
    midi_out_bytes(ok, sizeof ok);
  } else {
    // A running transfer takes the frame's text as its payload.
    add_message(payload, true);
  }
}

// One byte; true when it completed a message (for the stop flag).
bool feed(uint8_t b) {
  stream_state& s = S;
  if (b >= 0xF8) {
    if (b == 0xF8) {
      clock_tick_in();
    } else {
      uint8_t one = b;
      uvo_midi_message(&one, 1, 0);
    }
    return true;
  }
  if (s.in_sysex) {
    if (b == 0xF7) {
      s.in_sysex = false;
      uint16_t len = s.sysex_len;
      s.sysex_len = 0;
      if (s.sysex_overflow) {
        s.sysex_overflow = false;
        return false;
      }
      dispatch_frame(s.sysex, len);
      return false;
    }
    if (s.sysex_len < MIDI_SYSEX_MAX)
      s.sysex[s.sysex_len++] = b;
    else
      s.sysex_overflow = true;
    return false;
  }
  if (b >= 0x80) {
    s.status = b;
    s.sysex_len = 0;
    s.have_data0 = false;
    if (b >= 0xF4 && b <= 0xF6) {
      uint8_t one = b;
      uvo_midi_message(&one, 1, 0);
      return true;
    }
    if (b == 0xF0) {
      s.in_sysex = true;
      s.sysex_overflow = false;
    }
    return false;
  }
  uint8_t st = s.status, kind = st & 0xF0;
  if (st == 0) return false;
  bool three = kind == 0x80 || kind == 0x90 || kind == 0xA0 || kind == 0xB0 || kind == 0xE0 ||
               st == 0xF2;
  bool two = st == 0xF1 || st == 0xF3 || kind == 0xC0 || kind == 0xD0;
  if (three) {
    if (!s.have_data0) {
      s.data0 = b;
      s.have_data0 = true;
      return false;
    }
    s.have_data0 = false;
    uint8_t m[3] = {st, s.data0, b};
    uvo_midi_message(m, 3, 0);
    return true;
  }
  if (two) {
    uint8_t m[2] = {st, b};
    uvo_midi_message(m, 2, 0);
    return true;
  }
  return false;
}

}  // namespace

void uvo_midi_message(uint8_t* bytes, uint16_t len, uint8_t is_sysex) {
  engine_lock_guard hold;
  if (!is_sysex && len > 0 && bytes[0] >= 0x80 && uvo_engine.running &&
      active[(bytes[0] & 0x0F) + 1])
    act_on_channel_message(bytes, len);
  uvo_midi_in_fn hook = uvo_engine.config.midi_in_hook;
  if (hook) hook(bytes, len, is_sysex);
}

uint32_t midi_parse_bytes(const uint8_t* bytes, uint32_t len, bool stop_after_message) {
  std::lock_guard<std::mutex> hold(S.lock);
  for (uint32_t i = 0; i < len; i++)
    if (feed(bytes[i]) && stop_after_message) return i + 1;
  return len;
}

void uvo_process_single_midi_byte(uint8_t byte, uint8_t flag) {
  midi_parse_bytes(&byte, 1, flag != 0);
}

void uvo_midi_out(uint8_t* bytes, uint16_t len) { send(bytes, len); }
void midi_out_bytes(const uint8_t* bytes, uint16_t len) { send(bytes, len); }

void midi_stream_reset() {
  std::lock_guard<std::mutex> hold(S.lock);
  S.status = S.data0 = 0;
  S.have_data0 = S.in_sysex = S.sysex_overflow = false;
  S.sysex_len = 0;
}

void midi_channels_reset() { memset(active, 0, sizeof active); }

void midi_channel_set_active(int channel, bool on) {
  if (channel >= 1 && channel <= 16) active[channel] = on;
}

bool midi_channel_active(int channel) { return channel >= 1 && channel <= 16 && active[channel]; }

void midi_channel_update(int synth) {
  midi_channel_set_active(synth, instrument_record(synth) != nullptr || midi_mapping_has_any(synth));
}

void midi_set_clock_mode(int mode) {
  engine_lock_guard hold;
  clock_mode = mode;
  sequencer_set_midi_out(mode == 2 ? &CLOCK_OUT : nullptr);
}

int midi_clock_mode() { return clock_mode; }
bool midi_clock_is_sending() { return clock_mode == 2; }

// 48 sequencer ticks per quarter note, 24 clock pulses: every other tick.
void midi_clock_tick_out(uint32_t) {
  if (clock_mode != 2) return;
  bool skip = clock_parity;
  clock_parity = !skip;
  if (skip) return;
  static const uint8_t tick = 0xF8;
  send(&tick, 1);
}

void midi_send_start() {
  if (clock_mode != 2) return;
  static const uint8_t start = 0xFA;
  send(&start, 1);
  clock_parity = false;
}

void midi_send_stop() {
  if (clock_mode != 2) return;
  static const uint8_t stop = 0xFC;
  send(&stop, 1);
}

void midi_debug() {
  uvo_printf("midi_debug: clock mode %d, active channels", clock_mode.load());
  for (int c = 1; c <= 16; c++)
    if (active[c]) uvo_printf(" %d", c);
  uvo_printf("\n");
}
