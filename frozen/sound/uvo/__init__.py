"""Wire messages for the synthesizer, built from keyword arguments.

    import uvo
    uvo.send(osc=0, wave=uvo.SAW_DOWN, note=48, vel=1)

`message(**kw)` gives the text, `send(**kw)` sends it. Every text goes out
through `send_raw`, so one `override_send` sees all of them (the build-time
generators use that; they run without the engine). The engine module is
looked up when a text is sent, never at import.
"""
import math
import sys

# Oscillator waves.
SINE, PULSE, SAW_DOWN, SAW_UP, TRIANGLE, NOISE, KS, PCM = 0, 1, 2, 3, 4, 5, 6, 7
PCM_MIX = PCM
ALGO, PARTIAL, BYO_PARTIALS, INTERP_PARTIALS = 8, 9, 10, 11
AUDIO_IN0, AUDIO_IN1, AUDIO_EXT0, AUDIO_EXT1 = 12, 13, 14, 15
PCM_LEFT, PCM_RIGHT, WAVETABLE, SILENT, CUSTOM, WAVE_OFF = 17, 18, 19, 20, 21, 22

# Filter types.
FILTER_NONE, FILTER_LPF, FILTER_BPF, FILTER_HPF, FILTER_LPF24 = 0, 1, 2, 3, 4
FILTER_NOTCH, FILTER_PHASER = 5, 6

# Envelope types.
ENVELOPE_NORMAL, ENVELOPE_LINEAR, ENVELOPE_DX7, ENVELOPE_TRUE_EXPONENTIAL = 0, 1, 2, 3

# PCM play modes.
PCM_PLAY_STOP, PCM_PLAY, PCM_LOOP, PCM_LOOP_STOP, PCM_LOOP_FOREVER = 0, 1, 2, 3, 4
PCM_LOOP_ONCE_INTERNAL = 5

# Reset flags: values below RESET_SEQUENCER name one oscillator.
RESET_SEQUENCER = 4096
RESET_ALL_OSCS = 8192
RESET_TIMEBASE = 16384
RESET_UVO = 32768
RESET_EVENTS = 65536
RESET_ALL_NOTES = 131072
RESET_SYNTHS = 262144
RESET_PATCH = 524288
RESET_QUEUE = 1048576

# Synth flags.
SYNTH_FLAGS_NOTES_VIA_MIDI = 1
SYNTH_FLAGS_IGNORE_NOTE_OFFS = 2
SYNTH_FLAGS_NEGATE_PEDAL = 4
SYNTH_FLAGS_NO_NOTE_WARNINGS = 8

# Set from the engine's limits by the synth layer.
BLOCK_SIZE = 256
SAMPLE_RATE = 44100

override_send = None
log = False
mess = []
show_warnings = True

_KW_MAP_LIST = [
    ('ticks', 'HL'), ('osc', 'vI'), ('wave', 'wI'), ('note', 'nF'), ('vel', 'lF'),
    ('amp', 'aC'), ('freq', 'fC'), ('duty', 'dC'), ('feedback', 'bF'), ('reset', 'SI'),
    ('phase', 'PF'), ('sample_offset', 'poI'), ('fit', 'pFF'), ('fit_search', 'pSI'),
    ('pan', 'QC'), ('client', 'gI'), ('volume', 'VF'), ('pitch_bend', 'sF'),
    ('filter_freq', 'FC'), ('resonance', 'RF'), ('bp0', 'AL'), ('bp1', 'BL'), ('eg0', 'AL'),
    ('eg1', 'BL'), ('eg0_type', 'TI'), ('eg1_type', 'XI'), ('debug', 'DI'),
    ('chained_osc', 'cI'), ('mod_source', 'LL'), ('eq', 'xL'), ('filter_type', 'GI'),
    ('ratio', 'IF'), ('latency_ms', 'NI'), ('dist_clip', 'GCI'), ('dist_fold', 'GFI'),
    ('dist_crush', 'GHL'), ('dist_drive', 'GDC'), ('dist_mix', 'GMC'), ('algo_source', 'OL'),
    ('load_sample', 'zL'), ('transfer_file', 'zTL'), ('disk_sample', 'zFL'),
    ('algorithm', 'oI'), ('chorus', 'kL'), ('reverb', 'hL'), ('echo', 'ML'), ('patch', 'KI'),
    ('external_channel', 'WI'), ('portamento', 'mI'), ('tempo', 'jF'),
    ('sequencer_run', 'zYI'), ('external_midi_sync', 'zCI'), ('synth', 'iI'),
    ('pedal', 'ipI'), ('synth_flags', 'ifI'), ('num_voices', 'ivI'),
    ('oscs_per_voice', 'inI'), ('synth_level', 'iVF'), ('to_synth', 'itI'),
    ('grab_midi_notes', 'imI'), ('note_source_channel', 'iMI'), ('synth_delay', 'idI'),
    ('preset', 'pI'), ('num_partials', 'pI'), ('start_sample', 'zSL'), ('stop_sample', 'zOI'),
    ('bus', 'yI'), ('mode', 'wwI'), ('midi_cc', 'icL'), ('midi_note_cmd', 'ioL'),
    ('cv_trigger', 'igL'), ('note_output', 'iGL'), ('patch_string', 'uS'),
]

_KW_MAP = {kw: (code[:-1], code[-1]) for kw, code in _KW_MAP_LIST}
_KW_PRIORITY = {kw: i for i, (kw, _) in enumerate(_KW_MAP_LIST)}

_COEF_NAMES = ['const', 'note', 'vel', 'eg0', 'eg1', 'mod', 'bend', 'ext0', 'ext1', 'mod1']
_COEF_INDEX = dict((n, i) for i, n in enumerate(_COEF_NAMES))
_COEF_INDEX['mod0'] = _COEF_INDEX['mod']


_texts = {}   # float -> its text: patterns repeat a few values many times


def _number(x, key):
    # Plain decimals, never an exponent; NaN or infinity would read as letters.
    t = _texts.get(x)
    if t is not None:
        return t
    try:
        f = float(x)
    except (TypeError, ValueError):
        raise ValueError('%r is not a number for %s' % (x, key)) from None
    if not math.isfinite(f):
        raise ValueError('%s cannot be %r' % (key, f))
    t = ('%.6f' % f).rstrip('0').rstrip('.')
    if t in ('-0', ''):
        t = '0'
    if len(_texts) > 4096:
        _texts.clear()
    if type(x) is float or type(x) is int:
        _texts[x] = t
    return t


def _is_number(x):
    return not isinstance(x, (str, bytes)) and (isinstance(x, (int, float))
                                                or hasattr(x, '__float__'))


def _float(value, key):
    t = type(value)
    if t is int:
        return '%d' % value
    if t is float:
        return _number(value, key)
    if t is str:
        if value.startswith('%'):
            return value
        if not value.strip():
            return ''
        return _number(value, key)
    if _is_number(value):
        return _number(value, key)
    return str(value)


def _int(value, key):
    if type(value) is int:
        return '%d' % value
    if isinstance(value, str) and value.startswith('%'):
        return value
    try:
        if isinstance(value, float) and not math.isfinite(value):
            raise ValueError
        return '%d' % int(value)
    except (TypeError, ValueError, OverflowError):
        raise ValueError('%s needs an integer, not %r' % (key, value)) from None


def _string(value, key):
    return str(value)


def _element(v, key):
    # Whole numbers stay integers; every other number is written as floats are.
    if v is None:
        return ''
    if hasattr(v, '__index__') and not isinstance(v, (str, bytes)):
        return '%d' % v.__index__()
    if _is_number(v):
        return _number(v, key)
    return str(v)


def _list(value, key):
    if isinstance(value, (list, tuple)):
        return ','.join(_element(v, key) for v in value)
    return _element(value, key)


def _coefs(value, key):
    if isinstance(value, str):
        return ','.join(_float(v, key) for v in value.split(','))
    if isinstance(value, dict):
        out = [None] * len(_COEF_NAMES)
        for name, v in value.items():
            if name not in _COEF_INDEX:
                raise ValueError("'%s' is not a recognized CtrlCoef field %s" % (name, _COEF_NAMES))
            out[_COEF_INDEX[name]] = v
        value = out
    if isinstance(value, tuple):
        value = list(value)
    if isinstance(value, list):
        while value and value[-1] is None:
            value = value[:-1]
        return ','.join('' if v is None else _float(v, key) for v in value)
    return _float(value, key)


_ARG_HANDLERS = {'I': _int, 'F': _float, 'S': _string, 'L': _list, 'C': _coefs}
_ENTRIES = {kw: (_KW_PRIORITY[kw], prefix, _ARG_HANDLERS[kind])
            for kw, (prefix, kind) in _KW_MAP.items()}


_made = {}   # (keyword, value) pairs -> their text: patterns repeat messages


def message(**kw):
    """The wire text of the keywords, in the table's order, ending with "Z"."""
    try:
        memo = tuple(kw.items())
        text = _made.get(memo)
    except TypeError:   # a list or dict value
        memo = text = None
    if text is not None:
        return text
    if show_warnings:
        if 'patch_string' in kw:
            if 'patch' not in kw and 'synth' not in kw:
                print("'patch_string' is only valid with a 'patch' or to define a new "
                      "'synth' or 'voices'.")
            if not isinstance(kw['patch_string'], str):
                raise ValueError("'patch_string' should be a wire command string, not '"
                                 + str(kw['patch_string']) + "'.")
        if 'num_partials' in kw:
            if 'preset' in kw:
                raise ValueError("You cannot use 'num_partials' and 'preset' in the same message.")
            if kw.get('wave') != BYO_PARTIALS:
                raise ValueError("'num_partials' must be used with 'wave'=BYO_PARTIALS.")
    parts = []
    entries = _ENTRIES
    for key, value in kw.items():
        entry = entries.get(key)
        if entry is None:
            raise ValueError('Unknown keyword ' + key)
        if value is None:
            if key != 'ticks':
                raise ValueError('No arg for key ' + key)
            continue
        parts.append((entry[0], entry[1] + entry[2](value, key)))
    parts.sort()   # by table position: no two keywords share one
    text = ''.join([p[1] for p in parts]) + 'Z'
    if memo is not None and 'patch_string' not in kw and 'num_partials' not in kw:
        if len(_made) > 8192:
            _made.clear()
        _made[memo] = text
    return text


def _engine():
    c_uvo = sys.modules.get('c_uvo')
    if c_uvo is None:
        import c_uvo
    return c_uvo


def send_raw(m):
    """Sends a prepared wire text (through override_send when it is set)."""
    if log:
        mess.append(m)
    if override_send is not None:
        override_send(m)
    else:
        _engine().send_wire(m)


def send(**kw):
    send_raw(message(**kw))


def log_patch():
    global log
    log = True
    del mess[:]


def retrieve_patch():
    global log
    log = False
    text = ''.join(mess)
    del mess[:]
    return text


_store = None   # the override_send and log to restore while a store is open


def _discard(m):
    pass


def start_store_patch():
    """Collects the messages sent from now on, instead of sending them, until
    stop_store_patch(patch) stores them as that memory patch."""
    global override_send, _store
    if _store is not None:
        raise RuntimeError('a patch is being stored already: stop_store_patch() ends it')
    _store = (override_send, log)
    override_send = _discard
    log_patch()


def stop_store_patch(patch):
    global override_send, log, _store
    if _store is None:
        raise RuntimeError('no patch is being stored: start_store_patch() begins one')
    saved, was_logging = _store
    _store = None
    override_send = saved
    try:
        text = retrieve_patch()
        log = False
        send_raw('u' + str(int(patch)) + text)
    finally:
        override_send = saved
        log = was_logging


def reset(osc=None, **kw):
    if osc is not None:
        send(reset=osc, **kw)
    else:
        send(reset=RESET_ALL_OSCS | RESET_SEQUENCER, **kw)


def _fields(key, values, empty):
    return ','.join('' if empty(v) else _number(v, key) for v in values)


def chorus(level=-1, max_delay=-1, freq=-1, amp=-1):
    send(chorus=_fields('chorus', (level, max_delay, freq, amp), lambda v: v < 0))


def reverb(level=-1, liveness=-1, damping=-1, xover_hz=-1):
    send(reverb=_fields('reverb', (level, liveness, damping, xover_hz), lambda v: v < 0))


def echo(level=None, delay_ms=None, max_delay_ms=None, feedback=None, filter_coef=None):
    send(echo=_fields('echo', (level, delay_ms, max_delay_ms, feedback, filter_coef),
                      lambda v: v is None))
