// The FM peer of the synthesizer benchmarks: hexter, a DSSI plugin of six
// operators a voice, loaded from Debian's hexter package with dlopen on the
// calling thread (benchmark-only: never linked). Its first built-in program
// plays; without the plugin or dssi.h `ok` stays false.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "uvo.h"

#ifdef UVO_BENCH_HEXTER
#include <dlfcn.h>
#include <dssi.h>
#endif

namespace hexter_bench {

constexpr const char* kPlugin = "/usr/lib/dssi/hexter.so";

#ifdef UVO_BENCH_HEXTER
struct peer {
  void* lib = nullptr;
  const DSSI_Descriptor* d = nullptr;
  LADSPA_Handle h = nullptr;
  std::vector<float> controls;
  float out[UVO_BLOCK_FRAMES] = {};
  std::vector<snd_seq_event_t> queued;
  bool ok = false;

  explicit peer(int polyphony) {
    lib = dlopen(kPlugin, RTLD_NOW | RTLD_LOCAL);
    auto entry = lib ? (DSSI_Descriptor_Function)dlsym(lib, "dssi_descriptor") : nullptr;
    d = entry ? entry(0) : nullptr;
    if (!d || !d->run_synth) return;
    const LADSPA_Descriptor* l = d->LADSPA_Plugin;
    h = l->instantiate(l, UVO_SAMPLE_RATE);
    if (!h) return;
    controls.assign(l->PortCount, 0.0f);
    for (unsigned long p = 0; p < l->PortCount; p++) {
      LADSPA_PortDescriptor pd = l->PortDescriptors[p];
      if (LADSPA_IS_PORT_AUDIO(pd)) {
        l->connect_port(h, p, out);
        continue;
      }
      // A control's default as its hint says; the ones hexter uses are these.
      const LADSPA_PortRangeHint& r = l->PortRangeHints[p];
      LADSPA_PortRangeHintDescriptor hd = r.HintDescriptor;
      float v = r.LowerBound;
      if (LADSPA_IS_HINT_DEFAULT_440(hd)) v = 440;
      else if (LADSPA_IS_HINT_DEFAULT_0(hd)) v = 0;
      else if (LADSPA_IS_HINT_DEFAULT_1(hd)) v = 1;
      else if (LADSPA_IS_HINT_DEFAULT_MAXIMUM(hd)) v = r.UpperBound;
      else if (LADSPA_IS_HINT_DEFAULT_MIDDLE(hd)) v = (r.LowerBound + r.UpperBound) / 2;
      controls[p] = v;
      l->connect_port(h, p, &controls[p]);
    }
    if (d->configure) {
      char n[16];
      snprintf(n, sizeof n, "%d", polyphony);
      char* err = d->configure(h, "polyphony", n);
      if (err) {
        printf("# hexter: polyphony %d refused: %s\n", polyphony, err);
        free(err);
        return;
      }
    }
    if (l->activate) l->activate(h);
    if (d->select_program) d->select_program(h, 0, 0);
    ok = true;
  }
  ~peer() {
    if (h) {
      const LADSPA_Descriptor* l = d->LADSPA_Plugin;
      if (l->deactivate) l->deactivate(h);
      l->cleanup(h);
    }
    if (lib) dlclose(lib);
  }
  peer(const peer&) = delete;
  peer& operator=(const peer&) = delete;

  void note(int key, int velocity) {
    snd_seq_event_t e{};
    e.type = velocity ? SND_SEQ_EVENT_NOTEON : SND_SEQ_EVENT_NOTEOFF;
    e.data.note.channel = 0;
    e.data.note.note = (unsigned char)key;
    e.data.note.velocity = (unsigned char)velocity;
    queued.push_back(e);
  }
  void block() {
    d->run_synth(h, UVO_BLOCK_FRAMES, queued.data(), queued.size());
    queued.clear();
  }
  // The largest magnitude of one block: whether the notes still sound.
  float peak() {
    block();
    float m = 0;
    for (float s : out) m = s > m ? s : (-s > m ? -s : m);
    return m;
  }
};
#endif

}  // namespace hexter_bench
