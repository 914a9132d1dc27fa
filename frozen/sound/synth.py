"""The synthesizer for apps: synth numbers, oscillators, sequencer slots and
buses, each held by an owner tag so that quitting an app gives back
everything it took.

    import synth
    s = synth.Synth(4, patch=0)
    s.send(note=60, vel=1)

Messages are batched into few engine calls. Importing this module starts
the engine.
"""
import sys

_placeholder = None
if 'vorpa' not in sys.modules:
    # The package looks the start-up module up while it imports; it must not
    # import (and so run) it from here.
    _placeholder = type(sys)('vorpa')
    sys.modules['vorpa'] = _placeholder
try:
    import c_uvo
    import uvo
finally:
    if _placeholder is not None and sys.modules.get('vorpa') is _placeholder:
        del sys.modules['vorpa']
    del _placeholder

c_uvo.start()

FIRST_SYNTH = 17
FIRST_KIT = 384
LEAD = 2
BATCH = 2048
FADE_STEPS = 8

_DEFAULT_LIMITS = {'oscs': 1024, 'voices': 192, 'synths': 64, 'slots': 1024, 'buses': 16,
                   'pcm': 24, 'block': 256}


def _read_limits():
    got = dict(_DEFAULT_LIMITS)
    if hasattr(c_uvo, 'limits'):
        got.update(c_uvo.limits())
    return got


_LIMITS = _read_limits()
uvo.BLOCK_SIZE = _LIMITS['block']
if 'rate' in _LIMITS:
    uvo.SAMPLE_RATE = _LIMITS['rate']

_tempo = [108.0]
_master = [1.0]
_owned = []
_owner = None
_default_tag = None
_buses = {}        # tag -> bus
_bus_vol = {}      # tag -> its own level
_fx_buses = set()
_warned = [False]
_groups = {}
_cv = {}           # synth number -> its gate triggers
_anchor = [None]
_overloads = [None]


# ---------------------------------------------------------------------------
# Sending

def _text(m):
    # (The builder writes tuples as it writes lists.)
    return uvo.message(**m) if type(m) is dict else m


def wire(*texts):
    """Sends prepared wire texts (or message dicts) in few batches."""
    pending = []
    size = 0
    for t in texts:
        if t is None:
            continue
        t = _text(t)
        if not t:
            continue
        if not t.endswith('Z'):
            t += 'Z'   # else it would run into the next text
        if t.startswith('H'):
            # The engine reads a ticks message to the end of its text.
            if pending:
                uvo.send_raw(''.join(pending))
                pending, size = [], 0
            uvo.send_raw(t)
            continue
        if pending and size + len(t) > BATCH:
            uvo.send_raw(''.join(pending))
            pending, size = [], 0
        pending.append(t)
        size += len(t)
    if pending:
        uvo.send_raw(''.join(pending))


def send(**fields):
    if 'tempo' in fields and fields['tempo'] is not None:
        _tempo[0] = float(fields['tempo'])
    if 'volume' in fields and 'bus' not in fields:
        _master[0] = float(fields.pop('volume'))
        _apply_bus_volumes()
        if not fields:
            return
    wire(uvo.message(**fields))


# ---------------------------------------------------------------------------
# Clocks

def tempo(new=None):
    if new is not None:
        send(tempo=new)
    return _tempo[0]


def seq_tick():
    return c_uvo.seq_tick()


def ticks_ms():
    return c_uvo.ticks_ms()


def ms_ticks(ms):
    return max(1, int(ms * _tempo[0] * 48 / 60000 + 0.5))


def soon(offset=0):
    return seq_tick() + LEAD + offset


def downbeat():
    """A start tick shared by everything started while music plays."""
    playing = any(a.live and not a.muted and ((a.kind == 'seq' and a._events)
                                               or a.kind == 'ticks') for a in _owned)
    if not playing or _anchor[0] is None:
        _anchor[0] = soon()
    return _anchor[0]


# ---------------------------------------------------------------------------
# Owners and buses

def owner(name, retag=None):
    global _owner
    prev = _owner
    _owner = name
    if retag is not None:
        for a in _owned:
            if a.owner == retag:
                a.owner = name
        for g in _groups.values():
            if g.owner == retag:
                g.owner = name
    return prev


def _bus_message(bus, volume):
    return uvo.message(bus=bus, volume=volume, chorus=[0], reverb=[0], echo=[0], eq=[0, 0, 0])


def _bus_for(tag):
    if tag in _buses:
        return _buses[tag]
    held = set(_buses.values())
    for b in range(1, _LIMITS['buses']):
        if b not in held:
            _buses[tag] = b
            wire(_bus_message(b, _master[0] * _bus_vol.get(tag, 1.0)))
            return b
    if not _warned[0]:
        _warned[0] = True
        print('synth: no free bus (%d apps hold one); staying on bus 0' % (_LIMITS['buses'] - 1))
    return 0


def _free_bus(tag):
    b = _buses.pop(tag, None)
    _bus_vol.pop(tag, None)
    if b is not None:
        _fx_buses.discard(b)
        wire(_bus_message(b, 0))


def _apply_bus_volumes():
    wire(uvo.message(bus=0, volume=_master[0]),
         *[uvo.message(bus=b, volume=_master[0] * _bus_vol.get(t, 1.0)) for t, b in _buses.items()])


def _owns_anything(tag):
    return any(a.tag == tag for a in _owned) or tag in _groups


def release_app(name):
    n = 0
    for g in [g for g in _groups.values() if g.owner == name]:
        n += g.release()
    for a in [a for a in _owned if a.owner == name]:
        a.release()
        n += 1
    for tag in [t for t in _buses if not _owns_anything(t)]:
        _free_bus(tag)
    return n


def owned(tag=None):
    return [a for a in _owned if tag is None or a.tag == tag]


def tags():
    seen = []
    for a in _owned:
        if a.tag not in seen:
            seen.append(a.tag)
    return seen


def mute_tag(name):
    for a in owned(name):
        a.mute()


def unmute_tag(name):
    for a in owned(name):
        a.unmute()


def release_tag(name):
    n = 0
    for a in owned(name):
        a.release()
        n += 1
    _free_bus(name)
    return n


def bus_of(name):
    return _buses.get(name, 0)


def bus_volume(name, v=None):
    if v is None:
        return _bus_vol.get(name, 1.0)
    _bus_vol[name] = float(v)
    wire(uvo.message(bus=_bus_for(name), volume=_master[0] * float(v)))
    return float(v)


def master():
    return _master[0]


_AUDIO_IN_WAVE = r'w(%d|%d)(?!\d)' % (uvo.AUDIO_IN0, uvo.AUDIO_IN1)


def _listens(a):
    """True when the allocation plays the audio input."""
    if a.kind == 'oscs':
        return any(f.get('wave') in (uvo.AUDIO_IN0, uvo.AUDIO_IN1) for f in a._fields)
    if a.kind == 'synth' and a._config:
        import re   # here, not at start-up
        return bool(re.search(_AUDIO_IN_WAVE, str(a._config.get('patch_string', ''))))
    return False


def mixer():
    rows = []
    for tag, b in _buses.items():
        mine = owned(tag)
        g = _groups.get(tag)
        who = g.owner if g is not None else (mine[0].owner if mine else None)
        rows.append((tag, b, _bus_vol.get(tag, 1.0), who if mine or g else None,
                     bool(mine) and all(a.muted for a in mine), any(_listens(a) for a in mine)))
    rows.sort(key=lambda r: r[3] is None)
    return rows


# ---------------------------------------------------------------------------
# Allocations

class _Alloc:
    kind = ''

    def __init__(self, tag):
        if tag is None:
            tag = _default_tag if _default_tag is not None else 'untagged'
        self.tag = tag
        self.owner = _owner
        self.muted = False
        self.live = True
        _owned.append(self)

    def _check(self):
        if not self.live:
            raise ValueError('%s was released' % self.kind)

    def mute(self):
        self._check()
        if not self.muted:
            self.muted = True
            self._mute()

    def unmute(self):
        self._check()
        if self.muted:
            self.muted = False
            self._unmute()

    def release(self):
        if not self.live:
            return
        try:
            self._release()
        finally:
            self.live = False
            if self in _owned:
                _owned.remove(self)

    def _mute(self):
        pass

    def _unmute(self):
        pass

    def _release(self):
        pass

    def _resync(self):
        pass

    def describe(self):
        return self.kind

    def __repr__(self):
        return '<%s %s%s>' % (self.kind, self.describe(), '' if self.live else ' released')


def _numbers_held():
    return {a.number: a for a in _owned if a.kind in ('synth', 'adopted', 'oscs')}


def _take_number(number):
    held = _numbers_held()
    if number is None:
        # A number the engine already uses (a synth made at the prompt or by wire) is not free.
        for n in range(FIRST_SYNTH, _LIMITS['synths']):
            if n not in held and not c_uvo.get_synth_commands(n, False):
                return n
        raise MemoryError('no free UVO synth (%d in use, max %d)' % (len(held), _LIMITS['synths']))
    number = int(number)
    if number in held:
        raise ValueError("synth %d is held by '%s'" % (number, held[number].tag))
    return number


class Synth(_Alloc):
    kind = 'synth'
    _CONFIG_KEYS = ('patch', 'patch_string', 'num_voices')

    def __init__(self, polyphony=1, patch=None, tag=None, number=None, level=1.0, **fields):
        if not isinstance(polyphony, int) or not 1 <= polyphony <= 32:
            raise ValueError('polyphony must be 1..32')
        n = _take_number(number)
        _Alloc.__init__(self, tag)
        self.number = n
        self.polyphony = polyphony
        self.level = float(level)
        self.bus = _bus_for(self.tag)
        self._sent = False
        self._config = None
        self._flags = None
        if patch is not None:
            fields['patch'] = patch
        if fields:
            self.send(**fields)

    def _extra_flags(self, fields):
        return fields.get('synth_flags', 0) or 0

    def send(self, **fields):
        self._check()
        if not self._sent:
            fields.setdefault('num_voices', self.polyphony)
            fields.setdefault('bus', self.bus)
            if self.level != 1.0:
                fields.setdefault('synth_level', self.level)
        if any(k in fields for k in self._CONFIG_KEYS):
            self._config = {k: v for k, v in fields.items()
                            if k not in ('num_voices', 'bus', 'synth_flags', 'note', 'vel')}
            self._flags = int(self._extra_flags(fields)) | uvo.SYNTH_FLAGS_NO_NOTE_WARNINGS
            fields['synth_flags'] = self._flags
        self._sent = True
        fields['synth'] = self.number
        wire(uvo.message(**fields))

    def all_off(self):
        self._check()
        wire(uvo.message(synth=self.number, note=0, vel=0))

    def set_level(self, level):
        self._check()
        self.level = float(level)
        if not self.muted:
            wire(uvo.message(synth=self.number, synth_level=self.level))

    def _mute(self):
        wire(uvo.message(synth=self.number, note=0, vel=0),
             uvo.message(synth=self.number, synth_level=0))

    def _unmute(self):
        wire(uvo.message(synth=self.number, synth_level=self.level))

    def _release(self):
        if self.number in _cv:
            self.cv_gate_off()
        if self._sent:
            wire(uvo.message(synth=self.number, note=0, vel=0),
                 uvo.message(synth=self.number, num_voices=0))

    def _resync(self):
        if not self._sent:
            return
        f = dict(self._config or {})
        f.update(synth=self.number, num_voices=self.polyphony, bus=self.bus,
                 synth_level=0 if self.muted else self.level)
        if self._flags is not None:
            f['synth_flags'] = self._flags
        wire(uvo.message(**f), *cv_trigger_wires(self.number))

    def cv_gate(self, gate_cv=2, pitch_cv=0, scale=12.0, offset=24.0, high=2.5, low=1.0,
                vel=1.0, note=60):
        """Notes of this synth from a gate voltage (and a pitch voltage, in
        scale semitones per volt above note offset)."""
        self._check()
        if self.number in _cv:
            self.cv_gate_off()
        vel_t = uvo._number(vel, 'vel')
        if pitch_cv is None:
            on = [gate_cv, high, low, 'i%dn%sl%s' % (self.number, uvo._number(note, 'note'), vel_t)]
        else:
            # The engine reads pitch as 12 x (cv x scale + offs) + 69.
            on = [gate_cv, high, low, pitch_cv, scale / 12.0, (offset - 69) / 12.0,
                  'i%dn%%vl%s' % (self.number, vel_t)]
        off = [gate_cv, low, high, 'i%dn0l0' % self.number]
        _cv[self.number] = (gate_cv, [on, off])
        wire(*cv_trigger_wires(self.number))

    def cv_gate_off(self):
        got = _cv.pop(self.number, None)
        if got is None:
            return
        gate = got[0]
        # The engine removes the triggers of an input all at once: the other
        # synths' triggers on it go back in.
        wire(uvo.message(cv_trigger=[gate]),
             *[w for n, (g, _) in _cv.items() if g == gate for w in cv_trigger_wires(n)])

    def describe(self):
        return 'synth %d x%d' % (self.number, self.polyphony)


class DrumSynth(Synth):
    def __init__(self, kit=0, tag=None, **fields):
        self.kit = None
        patch = self._kit_patch(kit)
        self.kit = kit
        Synth.__init__(self, polyphony=fields.pop('polyphony', 1), tag=tag,
                       number=fields.pop('number', None), patch=patch, **fields)

    @staticmethod
    def _kit_patch(kit):
        kit = int(kit)
        if kit == 258:
            return 258
        if kit < 0 or kit % FIRST_KIT > 6:
            raise ValueError('no drum kit %d (kits 0..6 and 258)' % kit)
        return FIRST_KIT + kit % FIRST_KIT

    def _extra_flags(self, fields):
        if 'synth_flags' in fields:
            return fields['synth_flags']
        return uvo.SYNTH_FLAGS_NOTES_VIA_MIDI | uvo.SYNTH_FLAGS_IGNORE_NOTE_OFFS

    def set_kit(self, kit):
        patch = self._kit_patch(kit)
        self.kit = kit
        self.send(patch=patch)


def _catalogue():
    try:
        import kavel_sounds
    except ImportError:
        raise RuntimeError('no sample catalogue on this build (kavel_sounds)') from None
    return kavel_sounds.SOUNDS


def drum_hit_banks():
    return [row[3] for row in _catalogue() if row[0] is None]


def drum_hits(bank=None):
    """(name, preset, root note, bank) of every sample, or of one bank's."""
    out = []
    title = None
    for row in _catalogue():
        if row[0] is None:
            title = row[3]
        elif bank is None or title == bank:
            out.append((row[0], row[1], row[2], title))
    return out


def drum_hit_info(which):
    hits = drum_hits()
    if isinstance(which, int):
        for h in hits:
            if h[1] == which:
                return h
        raise ValueError('no sample with preset %d — synth.drum_hits() lists them' % which)
    name = str(which)
    for h in hits:
        if h[0] == name:
            return h
    found = [h for h in hits if name.lower() in h[0].lower()]
    if not found:
        raise ValueError('no sample called %r — synth.drum_hits() lists them' % name)
    if len(found) > 1:
        raise ValueError('%r matches %d samples (%s%s) — be more specific'
                         % (name, len(found), ', '.join(h[0] for h in found[:4]),
                            ', ...' if len(found) > 4 else ''))
    return found[0]


class DrumHitSynth(Synth):
    def __init__(self, which, tag=None, polyphony=1, **fields):
        info = drum_hit_info(which)
        Synth.__init__(self, polyphony=polyphony, tag=tag, number=fields.pop('number', None))
        self._use(info, fields)

    def _use(self, info, fields=None):
        self.sample, self.preset, self.root, self.bank = info
        self.send(patch_string='v0w%dp%dZ' % (uvo.PCM, self.preset), **(fields or {}))

    def set_sample(self, which):
        self._check()
        self._use(drum_hit_info(which))

    def note(self, pitch=0):
        return self.root + pitch

    def hit(self, pitch=0, vel=1, **fields):
        self.send(note=self.root + pitch, vel=vel, **fields)

    def describe(self):
        return 'synth %d %s' % (self.number, self.sample)


class Adopted(_Alloc):
    kind = 'adopted'

    def __init__(self, number, tag=None):
        n = _take_number(number)
        _Alloc.__init__(self, tag)
        self.number = n

    def send(self, **fields):
        self._check()
        fields['synth'] = self.number
        wire(uvo.message(**fields))

    def all_off(self):
        self._check()
        wire(uvo.message(synth=self.number, note=0, vel=0))

    def _mute(self):
        wire(uvo.message(synth=self.number, note=0, vel=0))

    _release = _mute

    def describe(self):
        return 'adopted synth %d' % self.number


adopt = Adopted


class Oscs(_Alloc):
    kind = 'oscs'

    def __init__(self, count, tag=None, oneshot=False):
        if not isinstance(count, int) or not 1 <= count <= _LIMITS['oscs']:
            raise ValueError('count must be 1..%d' % _LIMITS['oscs'])
        n = _take_number(None)
        _Alloc.__init__(self, tag)
        self.number = n
        self.count = count
        self.oneshot = oneshot
        self.bus = _bus_for(self.tag)
        self._fields = [{} for _ in range(count)]
        self._define()

    def _define(self, *then):
        wire(uvo.message(synth=self.number, num_voices=1, oscs_per_voice=self.count,
                         synth_flags=uvo.SYNTH_FLAGS_NO_NOTE_WARNINGS, bus=self.bus), *then)

    def _index(self, i):
        if not isinstance(i, int) or not 0 <= i < self.count:
            raise IndexError('osc %s of %d' % (i, self.count))
        return i

    def send(self, i, **fields):
        self._check()
        i = self._index(i)
        if not self.oneshot:
            self._fields[i].update(fields)
        if not self.muted:
            wire(uvo.message(synth=self.number, osc=i, **fields))

    def _off(self, i):
        return uvo.message(synth=self.number, osc=i, vel=0, wave=uvo.WAVE_OFF)

    def off(self, i):
        self._check()
        wire(self._off(self._index(i)))

    def all_off(self):
        self._check()
        wire(*self._offs())

    def _offs(self):
        return [self._off(i) for i in range(self.count)]

    def _ons(self):
        return [uvo.message(synth=self.number, osc=i, **f) for i, f in enumerate(self._fields) if f]

    def _mute(self):
        wire(*self._offs())

    def _unmute(self):
        wire(*self._ons())

    def _release(self):
        wire(*self._offs(), uvo.message(synth=self.number, num_voices=0))

    def _resync(self):
        self._define(*(self._offs() if self.muted else self._ons()))

    def describe(self):
        return 'oscs x%d (synth %d)' % (self.count, self.number)


class Seq(_Alloc):
    kind = 'seq'

    def __init__(self, count, tag=None):
        pool = _LIMITS['slots']
        if not isinstance(count, int) or count < 1:
            raise ValueError('count must be 1..%d' % pool)
        blocks = sorted((a.base, a.base + a.count) for a in _owned if a.kind == 'seq')
        base = 0
        for lo, hi in blocks:
            if base + count <= lo:
                break
            base = max(base, hi)
        if base + count > pool:
            raise MemoryError('no room for %d sequencer slots (pool is %d)' % (count, pool))
        _Alloc.__init__(self, tag)
        self.base = base
        self.count = count
        self._events = {}

    def slot(self, i):
        if not isinstance(i, int) or not 0 <= i < self.count:
            raise IndexError('slot %s of %d' % (i, self.count))
        return self.base + i

    def _clear_text(self, i):
        return 'H0,0,%dZ' % (self.base + i)

    def _write(self, i, messages, tick, period, store=True):
        s = self.slot(i)
        if not messages:
            raise ValueError('set_many needs at least one message')
        ticks = [tick % period if period else tick, period, s]
        first = messages[0]
        if type(first) is dict and 'ticks' not in first:
            # "H" leads every message, so it can go in front of the rest.
            text = 'H' + uvo._list(ticks, 'ticks') + uvo.message(**first)
        else:
            first = dict(first)
            first['ticks'] = ticks
            text = _text(first)
        text += ''.join([_text(m) for m in messages[1:]])
        if store:
            self._events[i] = text
        else:
            self._events.pop(i, None)
        if not self.muted:
            wire(self._clear_text(i), text)

    def set(self, i, tick=0, period=0, **fields):
        self._check()
        self._write(i, [fields], tick, period)

    def set_many(self, i, messages, tick=0, period=0):
        self._check()
        self._write(i, list(messages), tick, period)

    def oneshot(self, i, tick, **fields):
        self._check()
        self._write(i, [fields], tick, 0, store=False)

    def clear(self, i):
        self._check()
        self.slot(i)
        self._events.pop(i, None)
        wire(self._clear_text(i))

    def clear_all(self):
        self._check()
        self._events.clear()
        wire(*[self._clear_text(i) for i in range(self.count)])

    def _mute(self):
        wire(*[self._clear_text(i) for i in range(self.count)])

    def _unmute(self):
        wire(*[t for i in sorted(self._events) for t in (self._clear_text(i), self._events[i])])

    def _release(self):
        self._events.clear()
        self._mute()

    def _resync(self):
        if not self.muted:
            self._unmute()

    def describe(self):
        return 'seq %d..%d' % (self.base, self.base + self.count - 1)


class Ticks(_Alloc):
    kind = 'ticks'

    def __init__(self, fn, ahead=48, tag=None):
        if ahead <= LEAD:
            raise ValueError('ahead must be more than %d ticks' % LEAD)
        _Alloc.__init__(self, tag)
        self.fn = fn
        self.ahead = ahead
        self.next = soon()

    def poll(self):
        if not self.live or self.muted:
            return
        now = seq_tick()
        hi = now + self.ahead
        if hi > self.next:
            lo = max(self.next, now + LEAD)
            self.next = hi
            self.fn(lo, hi)

    def _unmute(self):
        self.next = soon()

    def _resync(self):
        self.next = max(self.next, soon())

    def _release(self):
        self.fn = None

    def describe(self):
        return 'ticks %s' % getattr(self.fn, '__name__', 'handler')


class Group:
    """Allocations under one name, on one bus of their own."""

    def __init__(self, name):
        base = str(name)
        name, k = base, 2
        while name in _groups:
            name = '%s %d' % (base, k)
            k += 1
        self.name = name
        self.owner = _owner
        self.live = True
        _groups[name] = self
        self._fader = None

    def _check(self):
        if not self.live:
            raise ValueError('group was released')

    def bus(self):
        self._check()
        return _bus_for(self.name)

    def _stop_fade(self):
        if self._fader is not None and self._fader.live:
            self._fader.clear_all()

    def volume(self, v):
        self._check()
        self._stop_fade()
        bus_volume(self.name, v)

    def fx(self, **fields):
        b = self.bus()
        _fx_buses.add(b)
        wire(uvo.message(bus=b, **fields))

    def fade(self, ms, to=0.0):
        b = self.bus()
        if self._fader is None or not self._fader.live:
            self._fader = Seq(FADE_STEPS, tag=self.name)
            self._fader.owner = self.owner
        self._stop_fade()
        v0 = _bus_vol.get(self.name, 1.0)
        to = float(to)
        span = ms_ticks(ms)
        now = seq_tick()
        for k in range(FADE_STEPS):
            part = (k + 1) / FADE_STEPS
            self._fader.oneshot(k, now + LEAD + int(span * part), bus=b,
                                volume=_master[0] * (v0 + (to - v0) * part))
        _bus_vol[self.name] = to

    def _made(self, a):
        a.owner = self.owner
        return a

    def Synth(self, *args, **kw):
        self._check()
        return self._made(Synth(*args, tag=self.name, **kw))

    def DrumSynth(self, *args, **kw):
        self._check()
        return self._made(DrumSynth(*args, tag=self.name, **kw))

    def DrumHitSynth(self, *args, **kw):
        self._check()
        return self._made(DrumHitSynth(*args, tag=self.name, **kw))

    def adopt(self, number):
        self._check()
        return self._made(Adopted(number, tag=self.name))

    def Oscs(self, *args, **kw):
        self._check()
        return self._made(Oscs(*args, tag=self.name, **kw))

    def Seq(self, *args, **kw):
        self._check()
        return self._made(Seq(*args, tag=self.name, **kw))

    def Ticks(self, *args, **kw):
        self._check()
        return self._made(Ticks(*args, tag=self.name, **kw))

    def owned(self):
        return owned(self.name)

    def mute(self):
        mute_tag(self.name)

    def unmute(self):
        unmute_tag(self.name)

    def release(self):
        if not self.live:
            return 0
        self.live = False
        n = 0
        for a in owned(self.name):
            a.release()
            n += 1
        _groups.pop(self.name, None)
        _free_bus(self.name)
        self._fader = None
        return n


# ---------------------------------------------------------------------------
# Inspection

def limits():
    return dict(_LIMITS)


def live():
    return True


def patch(*messages):
    return ''.join(_text(m) for m in messages)


def uvo_state(number):
    try:
        return list(c_uvo.get_synth_commands(number, True))
    except Exception:
        return []


def bus_line(number):
    lines = [t for t in uvo_state(number) if t.startswith('y')]
    return lines[-1] if lines else None


def fx_level(number, code='k'):
    line = bus_line(number)
    if not line or code not in line[1:]:
        return None
    rest = line[line.index(code, 1) + len(code):]
    num = ''
    for ch in rest:
        if ch.isdigit() or ch in '.-':
            num += ch
        else:
            break
    try:
        return float(num)
    except ValueError:
        return None


def in_use():
    synths = [a for a in _owned if a.kind in ('synth', 'adopted', 'oscs')]
    return {
        'synths': len(synths),
        'voices': sum(getattr(a, 'polyphony', 1) for a in synths),
        'oscs': sum(a.count for a in _owned if a.kind == 'oscs'),
        'slots': sum(a.count for a in _owned if a.kind == 'seq'),
        'buses': len(_buses),
    }


def report():
    u = in_use()
    L = _LIMITS
    lines = ['  synths %d/%d   voices %d/%d   oscs %d/%d   slots %d/%d   buses %d/%d'
             % (u['synths'], L['synths'], u['voices'], L['voices'], u['oscs'], L['oscs'],
                u['slots'], L['slots'], u['buses'], L['buses'] - 1)]
    for a in _owned:
        b = _buses.get(a.tag)
        lines.append('  %-14s %s%s%s' % (a.tag, a.describe(),
                                         '  bus %d @%.2f' % (b, _bus_vol.get(a.tag, 1.0))
                                         if b else '', '  (muted)' if a.muted else ''))
    if not _owned:
        lines.append('  nothing allocated')
    return '\n'.join(lines)


def cv_triggers():
    return {n: list(t) for n, (g, t) in _cv.items()}


def cv_trigger_wires(number):
    got = _cv.get(number)
    if got is None:
        return []
    return [uvo.message(cv_trigger=t) for t in got[1]]


# ---------------------------------------------------------------------------
# Polls

def tick_poll():
    global _owner
    for a in [a for a in _owned if a.kind == 'ticks']:
        if not a.live:
            continue
        prev = _owner
        _owner = a.owner
        try:
            a.poll()
        except Exception:
            print("tick handler '%s' raised, dropped:" % a.tag)
            import traceback
            traceback.print_exc(file=sys.stdout)
            a.release()
        finally:
            _owner = prev


def overload_poll():
    if not hasattr(c_uvo, 'overloads'):
        return None
    count, load = c_uvo.overloads()
    last = _overloads[0]
    _overloads[0] = count
    if last is None or count == last:
        return None
    n = resync()
    return ('UVO overloaded (render load %.2f, too much polyphony) and reset itself; '
            '%d synths, sequences and oscillators restored. Effects racks are not.' % (load, n))


def resync():
    n = 0
    for kinds in (('synth', 'adopted'), ('oscs',), ('seq',), ('ticks',)):
        for a in list(_owned):
            if a.kind in kinds and a.live:
                a._resync()
                n += 1
    _apply_bus_volumes()
    return n


def reset():
    global _owner, _default_tag
    for a in _owned:
        a.live = False
    del _owned[:]
    for g in _groups.values():
        g.live = False
    _groups.clear()
    _owner = _default_tag = None
    _buses.clear()
    _bus_vol.clear()
    _fx_buses.clear()
    _master[0] = 1.0
    _anchor[0] = None
    _cv.clear()
    wire(*[uvo.message(cv_trigger=[cv]) for cv in range(3)])
    wire(uvo.message(reset=uvo.RESET_SEQUENCER))
    wire(*[uvo.message(synth=n, num_voices=0) for n in range(FIRST_SYNTH, _LIMITS['synths'])])
    wire(_bus_message(0, 1.0))
