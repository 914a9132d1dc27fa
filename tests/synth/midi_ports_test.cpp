// The MIDI port layer on a fake backend: listing, selection, hot-plug,
// input through the engine's byte stream and the output ring. The ALSA
// backend itself needs a sequencer (the Python peer test covers it).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "midi_ports.h"
#include "uvo.h"

namespace {

// State behind the fake backend. A test stages plugged ports in readable and writable, then reads
// back what the port layer did from the links, the sent messages and the wake count. SetUp
// replaces the whole value, so nothing carries over between cases.
struct Fake {
  bool has_sequencer = true;
  std::vector<midi_port_id> readable, writable;
  std::vector<std::string> in_links, out_links;  // connected, by name
  std::vector<std::vector<uint8_t>> sent;
  int wakes = 0;
} F;

midi_port_id port(int client, int p, const std::string& name) {
  midi_port_id id;
  id.client = client;
  id.port = p;
  id.name = name;
  return id;
}

// Repeating a connect or disconnect changes nothing, so the size of a link list is the number of
// distinct connected names.
void toggle(std::vector<std::string>& links, const std::string& name, bool on) {
  auto it = std::find(links.begin(), links.end(), name);
  if (on && it == links.end()) links.push_back(name);
  if (!on && it != links.end()) links.erase(it);
}

// The entries are positional. The two connect lambdas take the same arguments, so swapping them
// would still compile but would cross inputs with outputs.
const midi_backend FAKE = {
    [] { return F.has_sequencer; },
    [] {},
    [](bool readable, std::vector<midi_port_id>* out) { *out = readable ? F.readable : F.writable; },
    [](const midi_port_id& p, bool on) {
      toggle(F.in_links, p.name, on);
      return true;
    },
    [](const midi_port_id& p, bool on) {
      toggle(F.out_links, p.name, on);
      return true;
    },
    [](const uint8_t* b, size_t n) { F.sent.emplace_back(b, b + n); },
    [] { F.wakes++; },
};

std::vector<std::vector<uint8_t>> heard;
void hear(uint8_t* b, uint16_t n, uint8_t) { heard.emplace_back(b, b + n); }
std::string printed;
void sink(const char* t) { printed += t; }

class MidiPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    F = Fake{};
    F.readable = {port(20, 0, "Keys:Keys MIDI 1"), port(14, 0, "Midi Through:Midi Through Port-0")};
    F.writable = {port(14, 0, "Midi Through:Midi Through Port-0"), port(24, 0, "Synth:Synth in")};
    heard.clear();
    uvo_config c;
    uvo_default_config(&c);
    c.midi_in_hook = hear;
    uvo_set_diagnostic_sink(sink);
    uvo_start(&c);
  }
  void TearDown() override {
    midi_ports_stop();
    uvo_stop();
    uvo_set_diagnostic_sink(nullptr);
  }
};

// Index -1 for the input means that no single port is chosen, which here goes with every readable
// port being connected.
TEST_F(MidiPorts, ListsAndConnectsEveryInputAtFirst) {
  ASSERT_TRUE(midi_ports_start(&FAKE));
  EXPECT_EQ(midi_ports_names(true),
            (std::vector<std::string>{"Keys:Keys MIDI 1", "Midi Through:Midi Through Port-0"}));
  EXPECT_EQ(midi_ports_names(false).size(), 2u);
  EXPECT_EQ(F.in_links.size(), 2u);
  EXPECT_TRUE(F.out_links.empty()) << "no output until one is chosen";
  EXPECT_EQ(midi_ports_current(true), -1);
  EXPECT_EQ(midi_ports_current(false), -1);
  F.readable.push_back(port(28, 0, "Pads:Pads 1"));  // plugged in later
  midi_ports_changed();
  EXPECT_EQ(F.in_links.size(), 3u);
}

TEST_F(MidiPorts, SelectionConnectsTheChosenPortsOnly) {
  ASSERT_TRUE(midi_ports_start(&FAKE));
  struct Case {
    int in, out;
    std::vector<std::string> ins, outs;
    int cur_in, cur_out;
  };
  // The cases run in sequence on one started layer, so each also checks that the links of the case
  // before are undone: the second starts with Keys linked and must end with Midi Through alone.
  // With two ports, 7 and -5 are out of range and bring back every input, while 99 leaves no
  // output.
  const Case cases[] = {
      {0, 1, {"Keys:Keys MIDI 1"}, {"Synth:Synth in"}, 0, 1},
      {1, 0, {"Midi Through:Midi Through Port-0"}, {"Midi Through:Midi Through Port-0"}, 1, 0},
      {7, -1, {"Midi Through:Midi Through Port-0", "Keys:Keys MIDI 1"}, {}, -1, -1},
      {-5, 99, {"Midi Through:Midi Through Port-0", "Keys:Keys MIDI 1"}, {}, -1, -1},
  };
  for (const Case& c : cases) {
    midi_ports_select(c.in, c.out);
    // Inputs are compared sorted because the order of connecting is not part of the check.
    std::vector<std::string> ins = F.in_links, want = c.ins;
    std::sort(ins.begin(), ins.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ins, want) << c.in;
    EXPECT_EQ(F.out_links, c.outs) << c.out;
    EXPECT_EQ(midi_ports_current(true), c.cur_in);
    EXPECT_EQ(midi_ports_current(false), c.cur_out);
  }
}

TEST_F(MidiPorts, AVanishedPortIsTakenAgainWhenItReturns) {
  ASSERT_TRUE(midi_ports_start(&FAKE));
  midi_ports_select(0, -1);
  // A copy, since the erase below shifts the next port into this slot.
  midi_port_id keys = F.readable[0];
  F.readable.erase(F.readable.begin());
  F.in_links.clear();  // the sequencer dropped the connection with the port
  midi_ports_changed();
  // A chosen port that is gone also reads as -1, but unlike the unchosen state it does not connect
  // the remaining inputs.
  EXPECT_EQ(midi_ports_current(true), -1);
  EXPECT_TRUE(F.in_links.empty()) << "the other port is not taken in its place";
  F.readable.push_back(keys);
  midi_ports_changed();
  // Keys was chosen at index 0 and comes back at the end of the list, so the choice follows the
  // port and not its index.
  EXPECT_EQ(midi_ports_current(true), 1);
  EXPECT_EQ(F.in_links, (std::vector<std::string>{"Keys:Keys MIDI 1"}));
}

TEST_F(MidiPorts, AMessageSplitAcrossReadsArrivesWhole) {
  ASSERT_TRUE(midi_ports_start(&FAKE));
  // The first read stops inside a note-on; the second supplies its last byte, 0x64, and opens a
  // system exclusive message that the third ends. The hook gets that one without its 0xF0 and
  // 0xF7.
  const uint8_t a[] = {0x90, 0x3C}, b[] = {0x64, 0xF0, 0x7D, 0x01}, c[] = {0x02, 0x03, 0xF7};
  midi_ports_received(a, sizeof a);
  EXPECT_TRUE(heard.empty());
  midi_ports_received(b, sizeof b);
  midi_ports_received(c, sizeof c);
  EXPECT_EQ(heard, (std::vector<std::vector<uint8_t>>{{0x90, 0x3C, 0x64}, {0x7D, 0x01, 0x02, 0x03}}));
}

TEST_F(MidiPorts, OutputGoesThroughTheRingAndAFullRingDrops) {
  ASSERT_TRUE(midi_ports_start(&FAKE));
  uint8_t ok[] = {0xF0, 0x00, 0x03, 0x45, 'O', 'K', 0xF7};
  uvo_midi_out(ok, sizeof ok);
  EXPECT_TRUE(F.sent.empty()) << "sent by the reader thread";
  EXPECT_EQ(F.wakes, 1);
  midi_ports_drain();
  ASSERT_EQ(F.sent.size(), 1u);
  EXPECT_EQ(F.sent[0], std::vector<uint8_t>(ok, ok + sizeof ok));
  F.sent.clear();
  std::vector<uint8_t> big(16000, 0x11);
  // Drops are compared as a difference, so the test does not rely on the counter starting at zero.
  uint32_t before = midi_ports_dropped();
  for (int i = 0; i < 5; i++) {
    // The first byte numbers the frame, so the last loop proves that frames 0 to 3 survive and the
    // newest is the one dropped.
    big[0] = (uint8_t)i;
    uvo_midi_out(big.data(), (uint16_t)big.size());
  }
  EXPECT_EQ(midi_ports_dropped() - before, 1u) << "four frames fit the ring";
  midi_ports_drain();
  ASSERT_EQ(F.sent.size(), 4u);
  for (int i = 0; i < 4; i++) EXPECT_EQ(F.sent[(size_t)i][0], i);
}

TEST_F(MidiPorts, AnotherThreadsOutputArrivesInOrderWhileTheReaderDrains) {
  ASSERT_TRUE(midi_ports_start(&FAKE));
  std::atomic<bool> done{false};
  uint32_t before = midi_ports_dropped();
  std::thread producer([&] {
    for (int i = 0; i < 3000; i++) {
      // The counter is split into two 7-bit data bytes: 300 becomes 44 and 2, and 44 + 128 * 2
      // gives 300 again. The largest, 2999, has a high part of 23.
      uint8_t m[3] = {0x90, (uint8_t)(i % 128), (uint8_t)(i / 128)};
      uvo_midi_out(m, 3);
    }
    done = true;
  });
  while (!done) midi_ports_drain();
  producer.join();
  // Picks up messages queued after the loop's last drain but before it saw the flag.
  midi_ports_drain();
  // The producer may outrun the reader, so drops are allowed as long as each message is either
  // sent or counted as dropped.
  EXPECT_EQ(F.sent.size() + (midi_ports_dropped() - before), 3000u);
  // Strictly rising numbers rule out duplicates and reordering but accept the gaps that drops
  // leave.
  for (size_t k = 1; k < F.sent.size(); k++)
    EXPECT_LT(F.sent[k - 1][1] + 128 * F.sent[k - 1][2], F.sent[k][1] + 128 * F.sent[k][2]);
}

// The fake still lists two readable ports, so the empty name list comes from the failed start. A
// selection made afterwards must not reach the backend.
TEST_F(MidiPorts, WithoutASequencerThereAreNoPorts) {
  F.has_sequencer = false;
  printed.clear();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(midi_ports_start(&FAKE));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "MIDI: no ALSA sequencer; no MIDI ports\n");
  EXPECT_TRUE(midi_ports_names(true).empty());
  midi_ports_select(0, 0);
  EXPECT_EQ(midi_ports_current(true), -1);
  EXPECT_TRUE(F.in_links.empty());
}

}  // namespace
