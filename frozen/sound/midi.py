"""MIDI for apps: incoming messages handed to subscribers once a frame, and
bytes sent out.

    import midi
    midi.add(lambda m: print(m))     # <midi note_on ch1 60 100>
    midi.send(midi.cc_bytes(74, 64))
"""
import sys

NOTE_OFF, NOTE_ON, POLY_TOUCH, CC = 128, 144, 160, 176
PROGRAM, TOUCH, BEND, SYSTEM = 192, 208, 224, 240
POLL_MAX = 32   # messages per frame: a subscriber that injects cannot hold the loop

_NAMES = {NOTE_OFF: 'note_off', NOTE_ON: 'note_on', CC: 'cc', PROGRAM: 'program',
          BEND: 'bend', TOUCH: 'touch', POLY_TOUCH: 'poly_touch'}


def _optional(name):
    try:
        return __import__(name)
    except ImportError:
        return None


_synth = _optional('c_uvo')
_port = _optional('c_midi')
if _port is not None:
    if hasattr(_port, 'start'):
        _port.start()
else:
    _port = _synth
_split = _synth is not None and _port is not None and _port is not _synth

_subs = []


class Message:
    __slots__ = ('data', 'kind', 'chan', 'a', 'b')

    def __init__(self, data):
        data = bytes(data)
        self.data = data
        first = data[0] if data else 0
        self.kind = first & 0xF0
        self.chan = (first & 0x0F) + 1
        self.a = data[1] if len(data) > 1 else 0
        self.b = data[2] if len(data) > 2 else None

    @property
    def cc(self):
        return (self.a, self.b) if self.kind == CC else None

    @property
    def note(self):
        if self.kind == NOTE_ON:
            return (self.a, self.b) if self.b else (self.a, 0)
        if self.kind == NOTE_OFF:
            return (self.a, 0)
        return None

    def __repr__(self):
        return '<midi %s ch%d %d %s>' % (_NAMES.get(self.kind, '%x' % self.kind), self.chan,
                                         self.a, '' if self.b is None else self.b)


def cc_bytes(controller, value, chan=1):
    return bytes((CC | ((chan - 1) & 15), controller & 127, value & 127))


def send(data):
    if _port is None or not hasattr(_port, 'midi_out'):
        return False
    _port.midi_out(bytes(data))
    return True


def inject(data):
    """Plays bytes as if they had come in."""
    if _split and hasattr(_port, 'midi_bytes'):
        _port.midi_bytes(bytes(data))
        return True
    if _synth is not None and hasattr(_synth, 'midi_bytes'):
        _synth.midi_bytes(bytes(data))
        return True
    return False


def take_hook():
    if _synth is not None and hasattr(_synth, 'midi_hook'):
        _synth.midi_hook()


def add(fn):
    if not _subs:
        take_hook()
    if fn not in _subs:
        _subs.append(fn)
    return fn


def remove(fn):
    if fn in _subs:
        _subs.remove(fn)


def subscribers():
    return list(_subs)


def _take():
    if _port is None or not hasattr(_port, 'midi_in'):
        return None
    data = _port.midi_in()
    if not data:
        return None
    if _split and hasattr(_synth, 'midi_bytes'):
        _synth.midi_bytes(data)
    return data


def poll():
    """Hands waiting messages to the subscribers, at most POLL_MAX a call."""
    for _ in range(POLL_MAX):
        data = _take()
        if data is None:
            return
        if _port is None or not _subs:
            continue
        if len(data) < 2 and (data[0] & 0xF0) != SYSTEM:
            continue
        m = Message(data)
        for fn in list(_subs):
            try:
                fn(m)
            except Exception as e:
                remove(fn)
                print('midi: callback removed after %r' % (e,))
                import traceback
                traceback.print_exc(file=sys.stdout)


def ports():
    if _port is None or not hasattr(_port, 'ports'):
        return None
    return _port.ports()
