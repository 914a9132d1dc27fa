"""The audio and MIDI devices in use, kept in the settings by name.

    audiodev.lists()               # outputs, inputs, MIDI ins, MIDI outs
    audiodev.choose(audiodev.AUDIO_OUT, 1)
"""
import prefs

try:
    import c_uvo
except ImportError:
    c_uvo = None

AUDIO_OUT, AUDIO_IN, MIDI_IN, MIDI_OUT, SETTINGS = 0, 1, 2, 3, 4
KEYS = ('audio_out', 'audio_in', 'midi_in', 'midi_out')
WORDS = ('audio out', 'audio in', 'MIDI in', 'MIDI out')
NONE_WORDS = ('the system default', 'off', 'every port', 'every port')

try:
    import c_macmenu
except ImportError:
    c_macmenu = None


def lists():
    if c_uvo is None or not hasattr(c_uvo, 'audio_devices'):
        return [], [], [], []
    outs, ins = c_uvo.audio_devices()
    m_in, m_out = c_uvo.midi_ports() if hasattr(c_uvo, 'midi_ports') else ([], [])
    return list(outs), list(ins), list(m_in), list(m_out)


def _saved(kind):
    v = prefs.get(KEYS[kind])
    return v if isinstance(v, str) else None


def _resolve(kind, names, complain=False):
    raw = prefs.get(KEYS[kind])
    if raw is None or raw == '':
        return -1
    if isinstance(raw, str) and raw in names:
        return names.index(raw)
    if complain:
        print("%s: no '%s' here, using %s" % (WORDS[kind], raw, NONE_WORDS[kind]))
    return -1


def _input_on():
    return prefs.get('audio_in') is not None


def _apply(complain):
    names = lists()
    on = _input_on()
    want = (_resolve(AUDIO_OUT, names[0], complain),
            _resolve(AUDIO_IN, names[1], complain and on), on)
    # A change restarts the device: the same choice again is left alone.
    if tuple(c_uvo.audio_device()) != want:
        c_uvo.audio_device(*want)
    if hasattr(c_uvo, 'midi_port'):
        ports = (_resolve(MIDI_IN, names[2], complain), _resolve(MIDI_OUT, names[3], complain))
        if tuple(c_uvo.midi_port()) != ports:
            c_uvo.midi_port(*ports)


def apply_saved():
    if c_uvo is None or not hasattr(c_uvo, 'audio_device'):
        return
    _apply(True)


def choose(kind, index):
    if c_uvo is None or not hasattr(c_uvo, 'audio_device'):
        return
    names = lists()[kind]
    if index is None or index < 0 or index >= len(names):
        prefs.set(KEYS[kind], None if kind == AUDIO_IN else '')
        what = NONE_WORDS[kind]
    else:
        prefs.set(KEYS[kind], names[index])
        what = names[index]
    _apply(False)
    prefs.save()
    print('%s: %s' % (WORDS[kind], what))


def state():
    names = lists()
    return {WORDS[k]: (prefs.get(KEYS[k]), _resolve(k, names[k])) for k in range(4)}


def install():
    if c_macmenu is None:
        return False
    return bool(c_macmenu.install(state()))


def poll():
    if c_macmenu is None:
        return
    taken = c_macmenu.take()
    if taken is None:
        return
    if taken == SETTINGS:
        import ui
        ui.run('settings')
    else:
        choose(*taken)
