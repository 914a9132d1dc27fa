"""A synth layer that records what the pattern apps send."""
import sys
import types

import pytest

from uiharness import fw  # noqa: F401 (fixture)


class Alloc:
    def __init__(self, layer, kind, **kw):
        self.layer = layer
        self.kind = kind
        self.muted = False
        self.live = True
        self.__dict__.update(kw)


class Synth(Alloc):
    def __init__(self, layer, polyphony=1, patch=None, **fields):
        Alloc.__init__(self, layer, 'synth', polyphony=polyphony)
        layer.numbers += 1
        self.number = layer.numbers
        self.config = dict(fields, patch=patch)
        self.sent = []

    def send(self, **fields):
        if 'patch_string' in fields or 'patch' in fields:
            self.config.update(fields)
        self.sent.append(fields)

    def all_off(self):
        self.sent.append({'note': 0, 'vel': 0})


class Seq(Alloc):
    def __init__(self, layer, count):
        Alloc.__init__(self, layer, 'seq', count=count)
        self.slots = {}

    def set(self, i, tick=0, period=0, **fields):
        assert 0 <= i < self.count
        self.slots[i] = (tick, period, [fields])

    def set_many(self, i, messages, tick=0, period=0):
        assert 0 <= i < self.count
        self.slots[i] = (tick, period, list(messages))

    def clear(self, i):
        assert 0 <= i < self.count
        self.slots.pop(i, None)

    def clear_all(self):
        self.slots.clear()

    def mute(self):
        self.muted = True

    def unmute(self):
        self.muted = False


class Group:
    def __init__(self, layer, name):
        self.layer = layer
        self.name = name
        self.synths, self.seqs = [], []
        self.fx_sent = {}
        self.vol = 1.0
        self.live = True
        layer.groups.append(self)

    def Synth(self, *a, **kw):
        s = Synth(self.layer, *a, **kw)
        self.synths.append(s)
        return s

    def Seq(self, count):
        s = Seq(self.layer, count)
        self.seqs.append(s)
        return s

    def fx(self, **fields):
        self.fx_sent.update(fields)

    def volume(self, v):
        self.vol = v

    def release(self):
        self.live = False


class Layer(types.ModuleType):
    def __init__(self):
        types.ModuleType.__init__(self, 'synth')
        self.numbers = 16
        self.groups = []
        self.sent = []
        self.bpm = 120.0
        self.tick = 1000
        self.current = None
        self.uvo = types.SimpleNamespace(FILTER_LPF=1)

    def Group(self, name):
        return Group(self, name)

    def tempo(self, new=None):
        if new is not None:
            self.bpm = float(new)
        return self.bpm

    def seq_tick(self):
        return self.tick

    def downbeat(self):
        return self.tick + 2

    def send(self, **fields):
        self.sent.append(fields)

    # the owner side the framework calls
    def owner(self, name, retag=None):
        prev, self.current = self.current, name
        return prev

    def release_app(self, name):
        return 0


@pytest.fixture
def layer(fw, monkeypatch):
    """A recording synth layer in place of the real one, and fresh app modules."""
    synth = Layer()
    monkeypatch.setitem(sys.modules, 'synth', synth)
    for name in ('kavel9001', 'pattern'):
        monkeypatch.delitem(sys.modules, name, raising=False)
    synth.fw = fw
    return synth
