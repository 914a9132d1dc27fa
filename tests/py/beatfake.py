"""A synth layer that records what the pattern apps send, and the song-module
helpers they use (the real ones when the build has them)."""
import ast
import os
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


def _stand_in_beatexport(home):
    """Only for a build without the song-module helpers: the same calls, kept small."""
    m = types.ModuleType('beatexport')
    m.PRELUDE = 'TICK = 12\n_loop = 16 * TICK\n'
    m.DRUM_BODY = m.ROLL_BODY = '\ndef start(n=None, tempo=True, fade_in=0):\n    pass\n'
    m.TAIL = '\ndef release():\n    pass\n'

    def api_lines(name, first):
        return ['    import %s' % name, '    %s.start()            # tempo, pattern %s, playing'
                % (name, first)] + [''] * 14

    def name_ok(nm):
        return bool(nm) and not nm[0].isdigit() and all(c.isalnum() or c == '_' for c in nm)

    def read_song(path):
        try:
            with open(path, 'rb') as f:
                raw = f.read()
        except OSError as e:
            return None, 'cannot read: %s' % e
        try:
            if len(raw) > 1 << 20:
                raise ValueError('over 1 MiB')
            text = raw.decode('utf-8').split('\ndef ')[0]
            ns = {}
            for st in ast.parse(text).body:
                if isinstance(st, ast.Expr) and isinstance(st.value, ast.Constant):
                    continue
                if isinstance(st, ast.Import):
                    continue
                if isinstance(st, ast.Assign) and len(st.targets) == 1 \
                        and isinstance(st.targets[0], ast.Name):
                    try:
                        ns[st.targets[0].id] = ast.literal_eval(st.value)
                    except ValueError:
                        pass
                    continue
                raise ValueError('line %d' % st.lineno)
        except (ValueError, SyntaxError, UnicodeDecodeError) as e:
            return None, 'not a song module (%s)' % e
        if not isinstance(ns.get('PATTERNS'), dict):
            return None, 'no PATTERNS in it'
        return ns, None

    def autosave_path(app):
        return str(home / 'data' / (app + '_song.py'))

    def autosave(app, text):
        import pyvalues
        os.makedirs(str(home / 'data'), exist_ok=True)
        try:
            pyvalues.write(autosave_path(app), text)
        except OSError as e:
            print('%s: autosave failed: %s' % (app, e))
            return False
        return True

    m.api_lines, m.name_ok, m.read_song = api_lines, name_ok, read_song
    m.autosave_path, m.autosave = autosave_path, autosave
    return m


@pytest.fixture
def layer(fw, monkeypatch):
    """A recording synth layer in place of the real one, and fresh app modules."""
    synth = Layer()
    monkeypatch.setitem(sys.modules, 'synth', synth)
    try:
        import beatexport  # noqa: F401
    except ImportError:
        monkeypatch.setitem(sys.modules, 'beatexport', _stand_in_beatexport(fw.home))
    for name in ('kavel9001', 'pattern'):
        monkeypatch.delitem(sys.modules, name, raising=False)
    synth.fw = fw
    return synth
