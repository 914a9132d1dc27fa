"""Song modules: the Python text a pattern app exports, that plays its
patterns on the synthesizer's sequencer once imported; the same text is the
app's autosave.

A song is read back by parsing the part before its first function, never by
running it: only plain `NAME = value` lines, docstrings and `import synth`
may stand there.
"""
import ast
import errno
import keyword

import appdata
import fs

MAX_SONG = 1 << 20

PRELUDE = '''
TICK = 12                 # sequencer ticks per sixteenth note
_loop = 16 * TICK         # the current pattern's loop
_phase = 0                # the tick of step 0
_snd = _seq = _chans = None
_playing = False
_transpose = 0
_volume = 1.0
'''

DRUM_BODY = '''
def _alloc():
    global _snd, _seq, _chans
    if _snd is not None:
        return
    _snd = synth.Group(__name__)
    _chans = [_snd.Synth(1, patch_string='v0w7p%dZ' % ch[1]) for ch in CHANNELS]
    _seq = _snd.Seq(16)
    _seq.mute()


def _length(n):
    return LENGTHS.get(n, 16)


def _write(n):
    length = _length(n)
    _seq.clear_all()
    rows = PATTERNS[n]
    for step in range(length):
        msgs = []
        for c, ch in enumerate(CHANNELS):
            row = rows[c] if c < len(rows) else ()
            v = row[step] if step < len(row) else 0
            if not v:
                continue
            m = dict(synth=_chans[c].number, note=ch[2] + _transpose,
                     vel=ch[3] * (1.5 if v == 2 else 1.0), pan=ch[4])
            if ch[5] is not None:
                m.update(filter_type=synth.uvo.FILTER_LPF, filter_freq=ch[5], resonance=ch[6])
            msgs.append(m)
        if msgs:
            shuffle = int(TICK * 0.5 * SHUFFLE) if step % 2 else 0
            _seq.set_many(step, msgs, tick=_phase + step * TICK + shuffle, period=_loop)
'''

ROLL_BODY = '''
_PARAM_MAP = {0: (False, 0.0, 1.0, 0.0), 1: (True, 20.0, 8000.0, 0.0),
              2: (True, 0.5, 16.0, 0.0), 3: (False, 0.0, 1.0, 0.0), 4: (True, 0.0, 9.9, 0.1)}


def _alloc():
    global _snd, _seq, _chans
    if _snd is not None:
        return
    _snd = synth.Group(__name__)
    _chans = [_snd.Synth(5, patch=p) for p in VOICES]
    _seq = _snd.Seq(STEPS)
    _seq.mute()


def _length(n):
    return LENGTHS.get(n, STEPS)


def _ctrl(prm, val):
    log, lo, hi, off = _PARAM_MAP[prm]
    v = val / 127.0
    if not log:
        return lo + (hi - lo) * v
    a, b = lo + off, hi + off
    return a * (b / a) ** v - off


def _write(n):
    length = _length(n)
    _seq.clear_all()
    offs = [[] for _ in range(length)]
    ons = [[] for _ in range(length)]
    vels = {}
    ctrls = {}
    for voice, prm, step, val in CONTROLS.get(n, ()):
        if step >= length or voice >= len(_chans):
            continue
        x = round(_ctrl(prm, val), 3)
        if prm == 0:
            vels[(step, voice)] = x
            continue
        m = ctrls.setdefault((step, voice), {'synth': _chans[voice].number})
        if prm == 1:
            m.update(filter_type=synth.uvo.FILTER_LPF, filter_freq=int(x))
        else:
            m[{2: 'resonance', 3: 'pan', 4: 'synth_level'}[prm]] = x
    for voice, pitch, step, dur in PATTERNS[n]:
        if step >= length or voice >= len(_chans):
            continue
        num = _chans[voice].number
        ons[step].append((voice, dict(synth=num, note=pitch + _transpose)))
        offs[(step + dur) % length].append(dict(synth=num, note=pitch + _transpose, vel=0))
    for step in range(length):
        msgs = list(offs[step])
        msgs += [ctrls[k] for k in sorted(k for k in ctrls if k[0] == step)]
        for voice, m in ons[step]:
            m['vel'] = vels.get((step, voice), VEL)
            msgs.append(m)
        if msgs:
            _seq.set_many(step, msgs, tick=_phase + step * TICK, period=_loop)
'''

TAIL = '''
def _quiet():
    for ch in _chans or ():
        ch.all_off()


def pattern(n):
    global _current, _loop
    if n not in PATTERNS:
        print('%s: no pattern %s (have %s)' % (__name__, n, sorted(PATTERNS)))
        return
    _alloc()
    _current = n
    _loop = _length(n) * TICK
    _write(n)


def start(n=None, tempo=True, fade_in=0):
    global _phase, _playing
    _alloc()
    if tempo:
        synth.tempo(BPM)
    _phase = synth.downbeat()
    pattern(_current if n is None else n)
    if fade_in:
        _snd.volume(0.0)
        _snd.fade(fade_in, _volume)
    else:
        _snd.volume(_volume)
    _seq.unmute()
    synth.send(sequencer_run=1)
    _playing = True


def stop():
    global _playing
    _playing = False
    if _seq is not None:
        _seq.mute()
        _quiet()


def volume(v):
    global _volume
    _volume = v
    if _snd is not None:
        _snd.volume(v)


def _faded():
    if not _playing and _seq is not None:
        _seq.mute()
        _quiet()


def fade_out(ms=200):
    global _playing
    if _snd is None or not _playing:
        return
    _playing = False
    _snd.fade(ms, 0.0)
    try:
        import task
    except ImportError:
        return
    task.after(ms + 120, _faded)


def transpose(steps=0):
    global _transpose
    _transpose = int(steps)
    if _snd is not None:
        _quiet()
        _write(_current)


def update():
    if not _playing:
        return None
    t = synth.seq_tick() - _phase
    if t < 0:
        return 0
    return (t % _loop) // TICK


def release():
    global _snd, _seq, _chans, _playing
    _playing = False
    if _snd is not None:
        _snd.release()
    _snd = _seq = _chans = None
'''


def _strip(block):
    return '\n'.join(line.rstrip() for line in block.strip('\n').split('\n'))


PRELUDE, DRUM_BODY, ROLL_BODY, TAIL = map(_strip, (PRELUDE, DRUM_BODY, ROLL_BODY, TAIL))


def _line_text(text, n):
    lines = text.split('\n')
    line = lines[n - 1].strip() if 0 < n <= len(lines) else ''
    return line if len(line) <= 40 else line[:37] + '...'


def _names(text):
    """The values a song's data section binds; raises ValueError with the line."""
    try:
        tree = ast.parse(text)
    except SyntaxError as e:
        raise ValueError('line %s: %s' % (e.lineno, e.msg)) from None
    names = {}
    for node in tree.body:
        if isinstance(node, ast.Expr) and isinstance(node.value, ast.Constant):
            continue
        if isinstance(node, ast.Import) and [a.name for a in node.names] == ['synth'] \
                and node.names[0].asname is None:
            continue
        if isinstance(node, ast.Assign) and all(isinstance(t, ast.Name) for t in node.targets):
            try:
                value = ast.literal_eval(node.value)
            except (ValueError, TypeError, SyntaxError, MemoryError, RecursionError):
                continue   # worked out at run time (the prelude's arithmetic)
            for t in node.targets:
                names[t.id] = value
            continue
        raise ValueError('line %d: %s' % (node.lineno, _line_text(text, node.lineno)))
    return names


def song_names(data):
    """The names a song module's bytes bind; ValueError saying why it is not one."""
    try:
        text = data.decode('utf-8-sig')
    except UnicodeDecodeError as e:
        raise ValueError('not a song module (not UTF-8 text: byte %d)' % e.start) from None
    cut = text.find('\ndef ')
    if cut >= 0:
        text = text[:cut + 1]
    try:
        ns = _names(text)
    except (RecursionError, MemoryError):
        # a crafted file can nest deeper than the parser goes
        raise ValueError('not a song module (nested too deeply to read)') from None
    except Exception as e:
        raise ValueError('not a song module (%s)' % (e,)) from None
    if not isinstance(ns.get('PATTERNS'), dict):
        raise ValueError('no PATTERNS in it')
    return ns


def read_song(path):
    """(names, None) for a song module's data, or (None, the error's text)."""
    try:
        data = fs.read(path, MAX_SONG)
    except OSError as e:
        if e.errno == errno.EFBIG:
            return None, 'not a song module (larger than %d bytes)' % MAX_SONG
        return None, 'cannot read: %s' % (e,)
    if data is None:
        return None, 'cannot read: no such file'
    try:
        return song_names(data), None
    except ValueError as e:
        return None, str(e)


def autosave_path(app):
    return appdata.dir() + '/' + fs.check_name(app) + '_song.py'


def autosave(app, text):
    """Writes the app's autosave whole or not at all, a song there that does
    not read set aside first; False when it failed."""
    try:
        fs.save(autosave_path(app), text, song_names, MAX_SONG)
    except (OSError, ValueError) as e:
        print('%s: autosave failed: %s' % (app, e))
        return False
    fs.sync()
    return True


def _system_module(nm):
    try:
        import _vorpa
        if _vorpa.frozen_kind(nm) >= 0:
            return True
    except (ImportError, AttributeError):
        pass
    try:
        import ui
        if nm in ui._NOT_MODULES:
            return True
    except (ImportError, AttributeError):
        pass
    import sys
    return nm in sys.builtin_module_names or nm in getattr(sys, 'stdlib_module_names', ())


def name_ok(nm):
    """True for a name a song module can be saved under: a plain Python name
    that neither is a keyword nor hides a module of the system or of the
    standard library (the working folder comes first on the module path)."""
    if not isinstance(nm, str) or not nm or nm[0].isdigit():
        return False
    if not all(c == '_' or (c.isascii() and c.isalnum()) for c in nm):
        return False
    return not keyword.iskeyword(nm) and not _system_module(nm)


def song_head(title, name, first):
    """A song module's opening: its docstring (the title line, how to play
    it from pattern `first`, counted from 0) and its import."""
    return (['"""' + title, '',
             'Self-contained: it allocates its own synths, sequencer slots and',
             'an FX bus through synth.py, so it plays beside whatever else is',
             'running and its volume and effects are its own.', '']
            + api_lines(name, first + 1) + ['"""', 'import synth', ''])


def lengths_line(lengths, pats, steps):
    """The LENGTHS table of the patterns `pats`: those shorter than `steps`."""
    return 'LENGTHS = {%s}' % ', '.join('%d: %d' % (p + 1, lengths[p]) for p in pats
                                        if lengths[p] != steps)


def song_text(lines, state, first, full, body):
    """The whole module: `lines`, the session's effects and level when `full`,
    the pattern it starts at, and the runtime (`body` between the prelude and
    the tail)."""
    if full:
        lines = lines + ['# session state, read back by import \u2014 harmless',
                         '# extras to a game that only start()s this file',
                         'FX = %r' % (state['fx'],),
                         'MASTER = %s' % repr(round(float(state['master']), 3)), '']
    lines = lines + ['_current = %d' % (first + 1), '']
    return '\n'.join(lines) + '\n' + '\n\n'.join(b.rstrip() for b in (PRELUDE, body, TAIL)) + '\n'


def api_lines(name, first):
    n = name
    return [
        '    import %s' % n,
        '    %s.start()            # tempo, pattern %s, playing' % (n, first),
        '    %s.start(fade_in=300) # ...rising from silence over 300 ms' % n,
        '    %s.pattern(n)         # switch patterns; the bar keeps its place' % n,
        '    %s.transpose(-12)     # every note down an octave, live' % n,
        '    %s.volume(0.5)        # this beat\'s own level (its UVO bus)' % n,
        '    %s.fade_out(400)      # fade to silence, then stop' % n,
        '    %s.stop()             # silence -- start() resumes' % n,
        '    %s.release()          # hand the numbers back: your app\'s quit' % n,
        '',
        "It starts ON THE MACHINE'S DOWNBEAT: started beside music that",
        'is already playing, it comes in on the shared bar.',
        '',
        "update() is OPTIONAL: the pattern runs in UVO's C sequencer, so",
        'sound needs no per-frame call. Call it for visuals -- it returns',
        'the current step, or None while stopped.',
    ]
