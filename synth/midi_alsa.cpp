// The ALSA sequencer backend of the MIDI port layer: client "Vorpa 2" with
// ports "in" and "out", one reader thread that turns sequencer events into
// bytes (and back for output), and the system announce port for hot-plug.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "midi_ports.h"

namespace {

// Implements the midi_backend function table on one sequencer client, with all handles in the
// shared state A. alsa_open fills A and then starts the reader, which polls the sequencer and an
// eventfd. Each pass calls midi_ports_drain, which hands queued output to alsa_send, and then
// passes waiting events through handle to midi_ports_received. Announcements go to
// midi_ports_changed, so relisting and reconnecting also happen on the reader thread. The handles
// have no lock of their own, so the reader must be joined before they are freed.
constexpr size_t CODER_BYTES = 16400;  // a whole system-exclusive frame

struct alsa_state {
  snd_seq_t* seq = nullptr;
  int client = -1, in_port = -1, out_port = -1;
  snd_midi_event_t* decoder = nullptr;
  snd_midi_event_t* encoder = nullptr;
  int wake_fd = -1;
  std::atomic<bool> quit{false};
  std::thread reader;
};

alsa_state A;

// Also serves a half-finished open: null and -1 mark what was never created, and resetting them
// makes a second call harmless.
void close_all() {
  if (A.decoder) snd_midi_event_free(A.decoder);
  if (A.encoder) snd_midi_event_free(A.encoder);
  if (A.seq) snd_seq_close(A.seq);
  if (A.wake_fd >= 0) close(A.wake_fd);
  A.decoder = A.encoder = nullptr;
  A.seq = nullptr;
  A.wake_fd = -1;
}

void handle(snd_seq_event_t* ev) {
  switch (ev->type) {
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_EXIT:
      // Only the system client's notices count as port changes; the same event types from another
      // client go on to the decoder.
      if (ev->source.client == SND_SEQ_CLIENT_SYSTEM) {
        midi_ports_changed();
        return;
      }
      break;
    default:
      break;
  }
  // One static buffer is enough because only the reader thread calls handle.
  static uint8_t buf[CODER_BYTES];
  long n = snd_midi_event_decode(A.decoder, buf, sizeof buf, ev);
  if (n > 0) midi_ports_received(buf, (size_t)n);
}

void reader() {
  int nfds = snd_seq_poll_descriptors_count(A.seq, POLLIN);
  std::vector<pollfd> fds((size_t)nfds + 1);
  snd_seq_poll_descriptors(A.seq, fds.data(), (unsigned)nfds, POLLIN);
  fds[(size_t)nfds] = {A.wake_fd, POLLIN, 0};
  while (!A.quit) {
    // The 200 ms timeout bounds how long a missed wake can delay output or quitting. After an
    // error revents means nothing, so the loop starts over.
    if (poll(fds.data(), fds.size(), 200) < 0) continue;
    if (fds[(size_t)nfds].revents & POLLIN) {
      uint64_t count;
      // Reading resets the eventfd to zero, so several wakes cost one pass. It comes before the
      // drain: a message queued after the drain raises the descriptor again instead of losing its
      // wake.
      if (read(A.wake_fd, &count, sizeof count) < 0) {
      }
    }
    midi_ports_drain();
    snd_seq_event_t* ev;
    while (snd_seq_event_input(A.seq, &ev) >= 0 && ev) handle(ev);
  }
}

bool alsa_open() {
  if (access("/dev/snd/seq", R_OK | W_OK) != 0) return false;  // (alsa-lib would print its own failure)
  if (snd_seq_open(&A.seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
    A.seq = nullptr;
    return false;
  }
  snd_seq_set_client_name(A.seq, "Vorpa 2");
  A.client = snd_seq_client_id(A.seq);
  unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
  // Capabilities are seen from the other clients' side: they write to "in" and read from "out".
  A.in_port = snd_seq_create_simple_port(A.seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, type);
  A.out_port = snd_seq_create_simple_port(A.seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, type);
  A.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (A.in_port < 0 || A.out_port < 0 || A.wake_fd < 0 ||
      snd_midi_event_new(CODER_BYTES, &A.decoder) < 0 || snd_midi_event_new(CODER_BYTES, &A.encoder) < 0) {
    close_all();
    return false;
  }
  snd_midi_event_no_status(A.decoder, 1);  // whole status bytes out: the engine's stream reads them
  // Ports coming and going arrive from the system's announce port.
  snd_seq_connect_from(A.seq, A.in_port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
  // A previous alsa_close leaves quit true, so it must be cleared before the thread starts.
  A.quit = false;
  A.reader = std::thread(reader);
  return true;
}

void alsa_close() {
  A.quit = true;
  if (A.wake_fd >= 0) {
    uint64_t one = 1;
    if (write(A.wake_fd, &one, sizeof one) < 0) {
    }
  }
  // The write above ends the poll early. This must not run on the reader thread, which cannot join
  // itself.
  if (A.reader.joinable()) A.reader.join();
  close_all();
}

void alsa_list(bool readable, std::vector<midi_port_id>* out) {
  if (!A.seq) return;
  unsigned want = readable ? SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                           : SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
  snd_seq_client_info_t* ci;
  snd_seq_port_info_t* pi;
  snd_seq_client_info_alloca(&ci);
  snd_seq_port_info_alloca(&pi);
  // -1 makes the query begin with the first client; the port query below restarts the same way for
  // each client.
  snd_seq_client_info_set_client(ci, -1);
  while (snd_seq_query_next_client(A.seq, ci) >= 0) {
    int c = snd_seq_client_info_get_client(ci);
    if (c == A.client || c == SND_SEQ_CLIENT_SYSTEM) continue;
    snd_seq_port_info_set_client(pi, c);
    snd_seq_port_info_set_port(pi, -1);
    while (snd_seq_query_next_port(A.seq, pi) >= 0) {
      unsigned caps = snd_seq_port_info_get_capability(pi);
      // Both wanted bits are required: a port that can be read but not subscribed to is left out.
      if ((caps & want) != want || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
      midi_port_id p;
      // midi_ports finds a chosen port again by this "client:port" name, so changing the format
      // affects selection.
      p.name = std::string(snd_seq_client_info_get_name(ci)) + ":" + snd_seq_port_info_get_name(pi);
      p.client = c;
      p.port = snd_seq_port_info_get_port(pi);
      out->push_back(p);
    }
  }
}

bool alsa_connect_in(const midi_port_id& from, bool on) {
  int r = on ? snd_seq_connect_from(A.seq, A.in_port, from.client, from.port)
             : snd_seq_disconnect_from(A.seq, A.in_port, from.client, from.port);
  return r >= 0;
}

// alsa_send addresses subscribers only, so this subscription decides where output goes.
bool alsa_connect_out(const midi_port_id& to, bool on) {
  int r = on ? snd_seq_connect_to(A.seq, A.out_port, to.client, to.port)
             : snd_seq_disconnect_to(A.seq, A.out_port, to.client, to.port);
  return r >= 0;
}

void alsa_send(const uint8_t* bytes, size_t len) {
  snd_seq_event_t ev;
  for (size_t i = 0; i < len; i++) {
    snd_seq_ev_clear(&ev);
    // The encoder keeps partial messages between bytes and calls, returning 1 once an event is
    // complete. For 0x90 0x3C 0x64 the first two bytes give 0 and the third yields the note-on.
    if (snd_midi_event_encode_byte(A.encoder, bytes[i], &ev) != 1) continue;
    snd_seq_ev_set_source(&ev, A.out_port);
    snd_seq_ev_set_subs(&ev);
    // Bypasses the sequencer queues, so the event is delivered at once.
    snd_seq_ev_set_direct(&ev);
    snd_seq_event_output_direct(A.seq, &ev);
  }
}

// Output producers, the audio thread included, call this, so the eventfd is non-blocking: a full
// counter makes the write fail instead of wait.
void alsa_wake() {
  uint64_t one = 1;
  if (write(A.wake_fd, &one, sizeof one) < 0) {
  }  // a full counter already wakes the reader
}

// The entries are positional and must follow the member order of midi_backend.
const midi_backend ALSA = {alsa_open, alsa_close, alsa_list, alsa_connect_in, alsa_connect_out,
                           alsa_send, alsa_wake};

}  // namespace

const midi_backend* midi_alsa_backend() { return &ALSA; }
