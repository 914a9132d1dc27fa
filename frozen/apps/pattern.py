"""pattern: a four-voice piano-roll sequencer on the synth's own sequencer."""
import copy
import math

import surfer
import synth
import ui
import beatui
from beatui import (BG, DIM, LIST_ROW, PANEL, TEXT, TITLE, TOPBAR, Autosaver,
                    ExportDialog, LabelKnob, ListChooser, ModuleNames, Tap, bus_fx, clamp, clamped,
                    integer, new_fx, rgb, song_fx, text_button, with_pages)

try:
    from uvo import FILTER_LPF
except ImportError:
    FILTER_LPF = 1

NUM_STEPS = 64
NUM_PATTERNS = 16
NUM_VOICES = 4
TICK = 12
NOTE_MIN, NOTE_MAX = 24, 108
VEL = 0.85
DEFAULT_PATCHES = (7, 4, 17, 134)
NUM_PATCHES = 257
CHOOSER_H = 508     # the patch chooser's panel where the app area has room

PARAMS = ('Velocity', 'Cutoff', 'Resonance', 'Pan', 'Amp')
_PARAM_MAP = {0: (False, 0.0, 1.0, 0.0), 1: (True, 20.0, 8000.0, 0.0),
              2: (True, 0.5, 16.0, 0.0), 3: (False, 0.0, 1.0, 0.0), 4: (True, 0.0, 9.9, 0.1)}

CHORD_TYPES = (('Major', (0, 4, 7)), ('Minor', (0, 3, 7)), ('7th', (0, 4, 7, 10)),
               ('Maj7', (0, 4, 7, 11)), ('Min7', (0, 3, 7, 10)), ('Dim', (0, 3, 6)),
               ('Aug', (0, 4, 8)), ('Sus4', (0, 5, 7)))
_MINORISH = (1, 4, 5)
_DEG_MAJ = {'I': (0, 0), 'ii': (2, 1), 'iii': (4, 1), 'IV': (5, 0), 'V': (7, 0), 'vi': (9, 1),
            'vii': (11, 5)}
_DEG_MIN = {'I': (0, 1), 'ii': (2, 5), 'iii': (3, 0), 'IV': (5, 1), 'V': (7, 0), 'vi': (8, 0),
            'vii': (10, 0)}
PROGS = (('I-IV-V', ('I', 'IV', 'V')), ('I-V-vi-IV', ('I', 'V', 'vi', 'IV')),
         ('ii-V-I', ('ii', 'V', 'I')), ('I-vi-IV-V', ('I', 'vi', 'IV', 'V')),
         ('vi-IV-I-V', ('vi', 'IV', 'I', 'V')), ('I-IV-vi-V', ('I', 'IV', 'vi', 'V')),
         ('12-bar', ('I', 'I', 'I', 'I', 'IV', 'IV', 'I', 'I', 'V', 'IV', 'I', 'V')))
_NAMES = ('C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B')

ZX_LEVELS = (15, 16, 20, 24, 30, 32, 40, 48, 60)
ZY_LEVELS = (6, 9, 12, 18, 22, 33, 44, 66)

KEY_W = 64
ROLL_Y = 140
ROLL_H = ui.APP_H - ROLL_Y - 10   # the rest of the app area, ending above the task bar
GRAPH_H = ROLL_H // 2
GW = ui.W - KEY_W
MAP_X, MAP_Y = ui.W - 130, 52                # the minimap, at the right edge
VOICE_PITCH = min(222, (ui.W - 152) // 4)    # the voice boxes leave room for the minimap

VOICE_COLOURS = ((255, 92, 64), (64, 224, 120), (72, 160, 255), (255, 208, 56))
VOICE_PAST = ((127, 46, 32), (32, 112, 60), (36, 80, 127), (127, 104, 28))
ROW_WHITE, ROW_BLACK = (46, 50, 66), (33, 36, 49)
ROW_WHITE_PAST, ROW_BLACK_PAST = (35, 38, 50), (26, 28, 38)
LINE_STEP, LINE_BEAT, LINE_BAR = (54, 58, 76), (66, 72, 94), (96, 104, 132)
KEY_WHITE, KEY_BLACK = (212, 216, 226), (38, 40, 52)
PLAYHEAD = (255, 255, 255)
LOOP_END = (120, 205, 255)
BLACK_KEYS = (1, 3, 6, 8, 10)


def _patch_names():
    try:
        import patches
        names = []
        for n in list(patches.patches)[:256]:
            for prefix in ('Juno ', 'DX7 '):
                if n.startswith(prefix):
                    n = n[len(prefix):]
            names.append(n)
        if len(names) == 256:
            return names + ['quorl Piano']
    except (ImportError, AttributeError, TypeError):
        pass
    return ['patch %d' % i for i in range(NUM_PATCHES)]


PATCH_NAMES = _patch_names()


# ---------------------------------------------------------------------------
# Small functions

def ctrl_value(prm, val):
    log, lo, hi, off = _PARAM_MAP[prm]
    v = val / 127
    if log:
        a, b = lo + off, hi + off
        return a * (b / a) ** v - off
    return lo + (hi - lo) * v


def note_name(p):
    return '%s%d' % (_NAMES[p % 12], p // 12 - 1)


def iround(v):
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def snap_level(levels, target):
    best = levels[0]
    for lv in levels:
        if abs(lv - target) < abs(best - target):
            best = lv
    return best


def level_step(levels, cur, step):
    i = levels.index(snap_level(levels, cur))
    return levels[clamp(i + step, 0, len(levels) - 1)]


def patch_line(n):
    if n < 128:
        return 'Juno %d' % n
    if n < 256:
        return 'DX7 %d' % (n - 128)
    return 'extra'


def new_state():
    return {'bpm': 120, 'master': 1.0, 'playing': False, 'phase': 0, 'pattern': 0, 'voice': 0,
            'tool': 'pen', 'ctrl': False, 'param': 0, 'chord': False, 'root': 0, 'ctype': 0,
            'key': 0, 'kmode': 0, 'prog': 0, 'pstep': -1,
            'view_x': 0, 'view_top': 65, 'zx': 30, 'zy': 33,
            'patterns': [[] for _ in range(NUM_PATTERNS)],
            'controls': [{} for _ in range(NUM_PATTERNS)],
            'lengths': [NUM_STEPS] * NUM_PATTERNS,
            'voices': list(DEFAULT_PATCHES),
            'fx': new_fx()}


state = new_state()
_clipboard = {'notes': [], 'length': NUM_STEPS, 'controls': {}}
_app = []


def notes():
    return state['patterns'][state['pattern']]


def note_at(col, pitch, voice=None):
    for n in reversed(notes()):
        if n[1] == pitch and n[2] <= col < n[2] + n[3] and (voice is None or n[0] == voice):
            return n
    return None


def drop_note(n):
    ns = notes()
    for i, m in enumerate(ns):
        if m is n:
            del ns[i]
            return


def resolve_overlaps(keep):
    v, p, a, b = keep[0], keep[1], keep[2], keep[2] + keep[3]
    notes()[:] = [n for n in notes() if n is keep or n[0] != v or n[1] != p
                  or n[2] + n[3] <= a or n[2] >= b]


def chord_notes(pitch, root, ctype):
    """The chord of the type on the root nearest pitch (the upper one on a tie)."""
    below = pitch - (pitch - root) % 12
    above = below + 12
    base = above if above - pitch <= pitch - below else below
    return [base + i for i in CHORD_TYPES[ctype][1] if NOTE_MIN <= base + i <= NOTE_MAX]


def prog_step(d):
    chords = PROGS[state['prog']][1]
    n = len(chords)
    if state['pstep'] == -1:
        state['pstep'] = (0 if n == 1 else 1) if d > 0 else n - 1
    else:
        state['pstep'] = (state['pstep'] + d) % n
    offset, ctype = (_DEG_MIN if state['kmode'] else _DEG_MAJ)[chords[state['pstep']]]
    state['root'] = (state['key'] + offset) % 12
    state['ctype'] = ctype


def prog_text():
    name, chords = PROGS[state['prog']]
    return '%s %d/%d' % (name, max(0, state['pstep']) + 1, len(chords))


# ---------------------------------------------------------------------------
# Sound

_snd = synth.Group('pattern')
_synths = [_snd.Synth(5, patch=state['voices'][v]) for v in range(NUM_VOICES)]
_seq = _snd.Seq(NUM_STEPS)
_seq.mute()   # the transport starts stopped: the steps are kept, sent at Play


def step_messages(p):
    """{step: [messages]} of pattern p, as the exported module writes it."""
    length = state['lengths'][p]
    offs, ons, ctl, vel = {}, {}, {}, {}
    for v, pitch, st, ln in state['patterns'][p]:
        if st >= length:
            continue
        ons.setdefault(st, []).append((v, pitch))
        offs.setdefault((st + ln) % length, []).append((v, pitch))
    for (v, prm), lane in sorted(state['controls'][p].items()):
        for st, val in lane.items():
            if st >= length:
                continue
            x = round(ctrl_value(prm, val), 3)
            if prm == 0:
                vel[(st, v)] = x
                continue
            m = ctl.setdefault(st, {}).setdefault(v, {'synth': _synths[v].number})
            if prm == 1:
                m.update(filter_type=FILTER_LPF, filter_freq=int(x))
            else:
                m[('resonance', 'pan', 'synth_level')[prm - 2]] = x
    out = {}
    for st in range(length):
        ms = [{'synth': _synths[v].number, 'note': pitch, 'vel': 0} for v, pitch in offs.get(st, [])]
        ms += [ctl[st][v] for v in sorted(ctl.get(st, {}))]
        ms += [{'synth': _synths[v].number, 'note': pitch, 'vel': vel.get((st, v), VEL)}
               for v, pitch in ons.get(st, [])]
        if ms:
            out[st] = ms
    return out


def snd_pattern():
    p = state['pattern']
    length = state['lengths'][p]
    msgs = step_messages(p)
    for st in range(NUM_STEPS):
        if st in msgs:
            _seq.set_many(st, msgs[st], state['phase'] + st * TICK, length * TICK)
        else:
            _seq.clear(st)


def snd_patch(v):
    _synths[v].send(patch=state['voices'][v])


def snd_fx():
    bus_fx(_snd, state['fx'])


def snd_voices():
    for v in range(NUM_VOICES):
        snd_patch(v)


def snd_panic():
    for v, s in enumerate(_synths):
        s.send(note=0, vel=0)
        s.send(num_voices=0)
        s.send(num_voices=s.polyphony, patch=state['voices'][v])


def snd_transport(on):
    beatui.transport(ModuleNames(globals()), on, _synths)


def snd_stop_all():
    _snd.release()
    synth.send(sequencer_run=1)


# ---------------------------------------------------------------------------
# Song modules

def export_text(name, full=False):
    import beatexport
    pats = [p for p in range(NUM_PATTERNS) if state['patterns'][p]]
    if not pats and not full:
        return None
    if full:
        used = list(range(NUM_VOICES))
    else:
        used = sorted({n[0] for p in pats for n in state['patterns'][p]})
    number_of = {v: i for i, v in enumerate(used)}
    first = state['pattern'] if full else pats[0]
    lines = beatexport.song_head('%s -- a pattern piano-roll song, exported from Vorpa 2.' % name,
                                 name, first)
    lines += ['BPM = %d' % state['bpm'], 'STEPS = %d' % NUM_STEPS, 'VEL = %s' % VEL, '',
              '# one UVO patch per voice: Juno 0..127, DX7 128..255',
              'VOICES = %s' % ([state['voices'][v] for v in used],), '',
              "# pattern (the UI's 1-based buttons) ->",
              '# [voice, pitch, start_step, length_steps] per note',
              'PATTERNS = {']
    for p in pats:
        lines.append('    %d: [' % (p + 1))
        for v, pitch, st, ln in state['patterns'][p]:
            lines.append('        [%d, %d, %d, %d],' % (number_of[v], pitch, st, ln))
        lines.append('    ],')
    lines += ['}', '',
              '# pattern -> its length in steps; %d (the maximum) where' % NUM_STEPS,
              '# unlisted. The app keeps notes past the length (dimmed,',
              '# non-destructive); only steps inside the loop play.',
              beatexport.lengths_line(state['lengths'], pats, NUM_STEPS), '',
              '# per-tick control lanes: {pattern: [[voice, param,',
              '# step, value 0..127], ...]}. Params: 0 velocity,',
              '# 1 filter cutoff, 2 resonance, 3 pan, 4 amp (the',
              '# running synth level) \u2014 mapped on uvoboard\'s curve',
              '# law by the runtime below. An unlisted tick sends',
              '# nothing.',
              'CONTROLS = {']
    for p in pats:
        entries = sorted(([number_of[v], prm, st, val]
                          for (v, prm), lane in state['controls'][p].items() if v in number_of
                          for st, val in lane.items()), key=lambda e: (e[2], e[0], e[1]))
        lines.append('    %d: %s,' % (p + 1, entries))
    lines += ['}', '']
    return beatexport.song_text(lines, state, first, full, beatexport.ROLL_BODY)


def _int_in(v, lo, hi):
    v = integer(v)
    if not lo <= v <= hi:
        raise ValueError('out of range')
    return v


def song_state(ns):
    """The state a read song gives, built beside the current one."""
    new = copy.deepcopy(state)
    voices = ns.get('VOICES', [])
    if isinstance(voices, (list, tuple)):
        for v, n in enumerate(list(voices)[:NUM_VOICES]):
            try:
                new['voices'][v] = _int_in(n, 0, NUM_PATCHES - 1)
            except ValueError:
                pass
    new['patterns'] = [[] for _ in range(NUM_PATTERNS)]
    new['controls'] = [{} for _ in range(NUM_PATTERNS)]
    new['lengths'] = [NUM_STEPS] * NUM_PATTERNS

    def pattern_key(k):
        return _int_in(k, 1, NUM_PATTERNS) - 1

    def entries(table):
        """(pattern, entry) of a table of entry lists by pattern; bad keys and lists skipped."""
        for key, listed in table.items():
            try:
                p = pattern_key(key)
            except ValueError:
                continue
            if isinstance(listed, (list, tuple)):
                for e in listed:
                    yield p, e
    for p, e in entries(ns['PATTERNS']):
        try:
            v, pitch = _int_in(e[0], 0, NUM_VOICES - 1), _int_in(e[1], NOTE_MIN, NOTE_MAX)
            st = clamp(integer(e[2]), 0, NUM_STEPS - 1)
            ln = clamp(integer(e[3]), 1, NUM_STEPS - st)
        except (ValueError, TypeError, IndexError, KeyError):
            continue
        new['patterns'][p].append([v, pitch, st, ln])
    lengths = ns.get('LENGTHS', {})
    if isinstance(lengths, dict):
        for key, n in lengths.items():
            try:
                new['lengths'][pattern_key(key)] = int(clamped(n, 1, NUM_STEPS))
            except ValueError:
                pass
    controls = ns.get('CONTROLS', {})
    for p, e in entries(controls if isinstance(controls, dict) else {}):
        try:
            v, prm = _int_in(e[0], 0, NUM_VOICES - 1), _int_in(e[1], 0, len(PARAMS) - 1)
            st, val = _int_in(e[2], 0, NUM_STEPS - 1), int(clamped(e[3], 0, 127))
        except (ValueError, TypeError, IndexError, KeyError):
            continue
        new['controls'][p].setdefault((v, prm), {})[st] = val
    try:
        new['bpm'] = int(round(clamped(ns['BPM'], 60, 240)))
    except (KeyError, ValueError):
        pass
    song_fx(new['fx'], ns.get('FX'))
    try:
        new['master'] = clamped(ns['MASTER'], 0.0, 10.0)
    except (KeyError, ValueError):
        pass
    try:
        new['pattern'] = pattern_key(ns.get('_current', 1))
    except ValueError:
        new['pattern'] = 0
    return new


def load_song(path, quiet=True):
    """Reads a song module into the app; a bad one changes nothing. True when loaded."""
    keep = ('playing', 'phase', 'view_x', 'view_top', 'zx', 'zy')
    if not beatui.load_song(ModuleNames(globals()), path, 'pattern', keep, quiet):
        return False
    if _app:
        _app[0].show_state()
    return True


# ---------------------------------------------------------------------------
# The app

def _dim(c):
    return tuple(x // 2 for x in c)


@with_pages
class Pattern(ui.App):
    def build(self):
        _app[:] = [self]
        self.mod = ModuleNames(globals())
        s = self.ui
        self.frames = 0
        self.page = 0
        self.drag = None
        self.pinch = None
        self.menu = None          # an open list: ('param' | 'root' | 'type' | 'prog', rows)
        self.chooser = None
        self.held_key = None
        self.touch_ids = set()
        self.dialog = ExportDialog(s, export_text)
        s.holds_quit_key = self.dialog.is_open
        self.autosave = Autosaver(s, 'pattern', lambda: export_text('pattern_song', full=True))
        self.build_bar()
        s.add(surfer.label('pattern', 12, 6, rgb(TITLE), ui.FONT_BIG))
        # a narrow screen narrows the two buttons at the right end of the bar
        page_w = 128 if ui.W >= 1000 else 100
        page_x = min(852, ui.W - 8 - page_w)
        text_button(s, 600, 9, min(130, page_x - 606), 30, 'all notes off', snd_panic)
        self.bpm = LabelKnob(s, 480, 2, '', 60, 240, 120, 'bpm %d', self.set_bpm)
        self.bpm.label.y_pos, self.bpm.label.x_pos = 14, 528
        self.page_button = text_button(s, page_x, 9, page_w, 30, 'controls >', self.flip)
        self.pages = [surfer.group(0, 0), surfer.group(0, 0)]
        for g in self.pages:
            s.add(g)
        self._build_roll_page(self.pages[0])
        self.build_controls_page(self.pages[1], '%d patches' % NUM_PATCHES)
        self.pages[1].hidden = True
        snd_pattern()
        snd_fx()
        beatui.restore_autosave('pattern', load_song)
        self.show_state()

    # --- the roll page ------------------------------------------------------------

    def _build_roll_page(self, g):
        self.voice_boxes, self.voice_frames, self.voice_lines, self.voice_names = [], [], [], []
        for v in range(NUM_VOICES):
            x = 12 + VOICE_PITCH * v
            fr = surfer.rect(x - 2, 54, 52, 52, rgb(TEXT))
            g.add(fr)
            box = surfer.rect(x, 56, 48, 48, rgb(VOICE_COLOURS[v]))
            box.on_touch = Tap((lambda vv: lambda tx, ty: self.select_voice(vv))(v))
            g.add(box)
            line = surfer.label('', x + 56, 60, rgb(DIM), ui.FONT_SMALL)
            name = surfer.label('', x + 56, 80, rgb(TEXT), ui.FONT_SMALL)
            name.on_touch = Tap((lambda vv: lambda tx, ty: self.open_chooser(vv))(v))
            line.on_touch = name.on_touch
            g.add(line)
            g.add(name)
            self.voice_frames.append(fr)
            self.voice_boxes.append(box)
            self.voice_lines.append(line)
            self.voice_names.append(name)
        self.map_img = surfer.image_new(128, 85)
        self.map = surfer.sprite(self.map_img, MAP_X, MAP_Y)
        self.map.on_touch = self.map_touch
        g.add(self.map)
        text_button(g, MAP_X - 204, 100, 30, 28, '<', lambda: self.step_length(-1))
        self.len_label = surfer.label('', MAP_X - 168, 104, rgb(TEXT), ui.FONT_SMALL)
        g.add(self.len_label)
        text_button(g, MAP_X - 74, 100, 30, 28, '>', lambda: self.step_length(1))
        self.keys_img = surfer.image_new(KEY_W, ROLL_H)
        self.keys = surfer.sprite(self.keys_img, 0, ROLL_Y)
        g.add(self.keys)
        self.roll_img = surfer.image_new(GW, ROLL_H)
        self.roll = surfer.sprite(self.roll_img, KEY_W, ROLL_Y)
        g.add(self.roll)
        self.finger = None
        for n in (self.roll, self.keys):
            n.on_touch = self.roll_touch
        self.key_labels = []
        self.playhead = surfer.rect(0, ROLL_Y, 2, ROLL_H, rgb(PLAYHEAD))
        self.playhead.hidden = True
        self.playhead_on = False
        g.add(self.playhead)
        # chord row (top of the roll) and pill row (bottom right)
        self.chord_labels = {}
        for key, x, w in (('chord', KEY_W + 4, 70), ('root', KEY_W + 78, 50),
                          ('type', KEY_W + 132, 70), ('prev', KEY_W + 206, 30),
                          ('prog', KEY_W + 240, 150), ('next', KEY_W + 394, 30)):
            r = surfer.rect(x, ROLL_Y + 4, w, 26, rgb(PANEL))
            lab = surfer.label('', x + 6, ROLL_Y + 8, rgb(TEXT), ui.FONT_SMALL)
            r.on_touch = lab.on_touch = self.roll_touch
            g.add(r)
            g.add(lab)
            self.chord_labels[key] = (r, lab, x - KEY_W, w)
        self.pills = {}
        px = ui.W - 8
        for key, w in (('tool', 180), ('param', 110), ('lane', 70)):
            px -= w + 4
            r = surfer.rect(px, ROLL_Y + ROLL_H - 32, w, 28, rgb(TOPBAR))
            lab = surfer.label('', px + 6, ROLL_Y + ROLL_H - 27, rgb(TEXT), ui.FONT_SMALL)
            r.on_touch = lab.on_touch = self.roll_touch
            g.add(r)
            g.add(lab)
            self.pills[key] = (r, lab, px, w)
        self.menu_nodes = []

    def visible_steps(self):
        return GW // state['zx']

    def piano_h(self):
        return GRAPH_H if state['ctrl'] else ROLL_H

    def visible_rows(self):
        return self.piano_h() // state['zy']

    def set_view(self, vx, vt, force=False):
        vx = clamp(int(vx), 0, max(0, NUM_STEPS - self.visible_steps()))
        vt = clamp(int(vt), NOTE_MIN + self.visible_rows() - 1, NOTE_MAX)
        if force or (vx, vt) != (state['view_x'], state['view_top']):
            state['view_x'], state['view_top'] = vx, vt
            self.draw()

    def set_zoom(self, zx, zy, step, pitch, x, y):
        state['zx'], state['zy'] = zx, zy
        self.set_view(iround(step - (x - KEY_W) / zx), iround(pitch + (y - ROLL_Y) / zy), True)

    def zoom_at(self, d, x, y):
        step = state['view_x'] + (x - KEY_W) / state['zx']
        pitch = state['view_top'] - (y - ROLL_Y) / state['zy']
        self.set_zoom(level_step(ZX_LEVELS, state['zx'], d), level_step(ZY_LEVELS, state['zy'], d),
                      step, pitch, x, y)

    # --- drawing -----------------------------------------------------------------------

    def draw(self):
        self.draw_roll()
        self.draw_keys()
        self.draw_map()
        self.draw_chrome()

    def draw_roll(self):
        img = self.roll_img
        zx, zy = state['zx'], state['zy']
        vx, top = state['view_x'], state['view_top']
        length = state['lengths'][state['pattern']]
        ph = self.piano_h()
        rows = self.visible_rows() + 1
        img.fill(rgb(BG))
        loop_x = (length - vx) * zx
        for r in range(rows):
            pitch = top - r
            black = pitch % 12 in BLACK_KEYS
            y = r * zy
            h = min(zy, ph - y)
            if h <= 0:
                break
            img.fill(rgb(ROW_BLACK if black else ROW_WHITE), 0, y, max(0, min(GW, loop_x)), h)
            if loop_x < GW:
                img.fill(rgb(ROW_BLACK_PAST if black else ROW_WHITE_PAST), max(0, loop_x), y,
                         GW - max(0, loop_x), h)
        for i in range(self.visible_steps() + 1):
            st = vx + i
            c = LINE_BAR if st % 16 == 0 else LINE_BEAT if st % 4 == 0 else LINE_STEP
            img.fill(rgb(c), i * zx, 0, 1, ph)
        if 0 <= loop_x < GW:
            img.fill(rgb(LOOP_END), loop_x, 0, 2, ph)
        cells = {}
        for n in notes():
            v, pitch, st, ln = n
            r = top - pitch
            if not 0 <= r < rows:
                continue
            for c in range(max(st, vx), min(st + ln, vx + self.visible_steps() + 1)):
                cells.setdefault((r, c), []).append((v, c == st))
        pad = 3 if zy >= 24 else 2 if zy >= 14 else 1
        inner = zy - 1 - 2 * pad
        for (r, c), here in cells.items():
            k = len(here)
            band = max(1, inner // k - 1) if inner // k >= 2 else inner
            for i, (v, start) in enumerate(here):
                x = (c - vx) * zx + 1
                y = r * zy + pad + (i * (band + 1) if inner // k >= 2 else 0)
                if y >= ph:
                    continue
                colour = VOICE_PAST[v] if c >= length else VOICE_COLOURS[v]
                img.fill(rgb(colour), x, y, zx - 1, max(1, min(band, ph - y)))
                if start:
                    img.fill(rgb(TEXT), x, y, 2, max(1, min(band, ph - y)))
        if state['ctrl']:
            self.draw_graph(img)
        img.flush()
        self.roll.damage()

    def draw_graph(self, img):
        zx, vx = state['zx'], state['view_x']
        v = state['voice']
        length = state['lengths'][state['pattern']]
        img.fill(rgb(PANEL), 0, GRAPH_H, GW, GRAPH_H)
        lane = state['controls'][state['pattern']].get((v, state['param']), {})
        for st, val in lane.items():
            if vx <= st < vx + self.visible_steps() + 1:
                h = 2 + 194 * val // 127
                colour = VOICE_PAST[v] if st >= length else VOICE_COLOURS[v]
                img.fill(rgb(colour), (st - vx) * zx + 1, ROLL_H - h, max(1, zx - 2), h)

    def draw_keys(self):
        img = self.keys_img
        zy, top = state['zy'], state['view_top']
        ph = self.piano_h()
        img.fill(rgb(BG))
        for lab in self.key_labels:
            lab.destroy()
        self.key_labels = []
        for r in range(self.visible_rows() + 1):
            pitch = top - r
            y = r * zy
            if y >= ph:
                break
            black = pitch % 12 in BLACK_KEYS
            img.fill(rgb(KEY_BLACK if black else KEY_WHITE), 0, y, KEY_W, max(1, min(zy - 1, ph - y)))
            if pitch % 12 == 0 and zy >= 12 and y + 12 <= ph:
                lab = surfer.label(note_name(pitch), 4, ROLL_Y + y + (zy - 14) // 2,
                                   surfer.rgb(20, 20, 30), ui.FONT_SMALL)
                lab.on_touch = self.roll_touch
                self.pages[0].add(lab)
                self.key_labels.append(lab)
        img.flush()
        self.keys.damage()

    def draw_map(self):
        img = self.map_img
        img.fill(rgb(LIST_ROW))
        length = state['lengths'][state['pattern']]
        for st in range(0, NUM_STEPS, 16):
            img.fill(rgb(LINE_BAR), 2 * st, 0, 1, 85)
        img.fill(rgb(LOOP_END), min(127, 2 * length), 0, 1, 85)
        for v, pitch, st, ln in notes():
            img.fill(rgb(VOICE_COLOURS[v]), 2 * st, NOTE_MAX - pitch, 2 * ln, 1)
        x, y = 2 * state['view_x'], NOTE_MAX - state['view_top']
        w, h = 2 * self.visible_steps(), self.visible_rows()
        for rx, ry, rw, rh in ((x, y, w, 1), (x, y + h, w, 1), (x, y, 1, h), (x + w - 1, y, 1, h)):
            img.fill(rgb(TEXT), rx, max(0, ry), max(1, rw), max(1, rh))
        img.flush()
        self.map.damage()

    def draw_chrome(self):
        pen = state['tool'] == 'pen'
        texts = {'chord': 'chord' + (' on' if state['chord'] else ''),
                 'root': _NAMES[state['root']], 'type': CHORD_TYPES[state['ctype']][0],
                 'prev': '<', 'prog': prog_text(), 'next': '>'}
        for key, (r, lab, x, w) in self.chord_labels.items():
            shown = pen and (key == 'chord' or state['chord'])
            r.hidden = lab.hidden = not shown
            lab.set_text(texts[key])
        self.pills['lane'][1].set_text('lanes' if not state['ctrl'] else 'notes')
        self.pills['param'][1].set_text(PARAMS[state['param']])
        self.pills['param'][0].hidden = self.pills['param'][1].hidden = not state['ctrl']
        self.pills['tool'][1].set_text(' / '.join(t.upper() if t == state['tool'] else t
                                                 for t in ('move', 'pen', 'trash')))

    def show_voices(self):
        for v in range(NUM_VOICES):
            self.voice_frames[v].hidden = v != state['voice']
            n = state['voices'][v]
            self.voice_lines[v].set_text(patch_line(n))
            self.voice_names[v].set_text(PATCH_NAMES[n][:24])

    def show_pattern(self):
        self.len_label.set_text('%d steps' % state['lengths'][state['pattern']])
        self.show_markers()
        self.draw()

    def show_state(self):
        self.show_voices()
        self.show_globals()
        self.set_view(state['view_x'], state['view_top'], True)
        self.show_pattern()

    # --- edits ------------------------------------------------------------------------------

    def edited(self):
        self.autosave.edited()

    def changed(self):
        snd_pattern()
        self.show_pattern()
        self.edited()

    def select_voice(self, v):
        state['voice'] = v
        self.show_voices()
        self.draw()

    def step_length(self, d):
        p = state['pattern']
        n = clamp(state['lengths'][p] + d, 1, NUM_STEPS)
        if n != state['lengths'][p]:
            state['lengths'][p] = n
            self.changed()

    def copy(self):
        p = state['pattern']
        _clipboard['notes'] = copy.deepcopy(state['patterns'][p])
        _clipboard['length'] = state['lengths'][p]
        _clipboard['controls'] = copy.deepcopy(state['controls'][p])

    def paste(self):
        p = state['pattern']
        state['patterns'][p] = copy.deepcopy(_clipboard['notes'])
        state['lengths'][p] = _clipboard['length']
        state['controls'][p] = copy.deepcopy(_clipboard['controls'])
        self.changed()

    def clear(self):
        p = state['pattern']
        state['patterns'][p] = []
        state['lengths'][p] = NUM_STEPS
        state['controls'][p] = {}
        self.changed()

    def play(self, on):
        snd_transport(on)
        if not on:
            self.playhead_on = False
            self.playhead.hidden = True
            self.show_bar('1.1')

    # --- touches on the roll -------------------------------------------------------------

    def gest(self, touches):
        """One frame of the touches that began on the roll: (x, y) pairs."""
        if len(touches) >= 2:
            self.cancel_drag()
            (x1, y1), (x2, y2) = touches[0], touches[1]
            dx, dy = abs(x2 - x1), abs(y2 - y1)
            cx, cy = (x1 + x2) / 2, (y1 + y2) / 2
            if self.pinch is None:
                self.pinch = {'d': (max(40, dx), max(40, dy)), 'z': (state['zx'], state['zy']),
                              'step': state['view_x'] + (cx - KEY_W) / state['zx'],
                              'pitch': state['view_top'] - (cy - ROLL_Y) / state['zy'],
                              'on': (dx >= 40, dy >= 40)}
                return
            pc = self.pinch
            zx = snap_level(ZX_LEVELS, pc['z'][0] * dx / pc['d'][0]) if pc['on'][0] else state['zx']
            zy = snap_level(ZY_LEVELS, pc['z'][1] * dy / pc['d'][1]) if pc['on'][1] else state['zy']
            self.set_zoom(zx, zy, pc['step'], pc['pitch'], cx, cy)
            return
        if self.pinch is not None:
            if not touches:
                self.pinch = None
            return
        if touches:
            x, y = touches[0]
            if self.drag is None:
                self.press(x, y - ROLL_Y)
            else:
                self.move(x, y - ROLL_Y)
        elif self.drag is not None:
            self.release()

    def roll_touch(self, kind, x, y):
        self.finger = None if kind == surfer.TOUCH_UP else (x, y)

    def roll_fingers(self):
        """The touches that began on the roll: every finger of a pinch, else the one."""
        held = surfer.touches()
        for tid, x, y in held:
            if tid not in self.touch_ids and ROLL_Y <= y < ROLL_Y + ROLL_H:
                self.touch_ids.add(tid)
        self.touch_ids &= {t[0] for t in held}
        many = [(x, y) for tid, x, y in held if tid in self.touch_ids]
        if len(many) >= 2:
            return many
        return [self.finger] if self.finger is not None else []

    def cell(self, x, y):
        return state['view_x'] + (x - KEY_W) // state['zx'], state['view_top'] - y // state['zy']

    def press(self, x, y):
        self.drag = {'kind': 'none'}
        if self.menu is not None:
            self.menu_press(x, y)
            return
        if state['tool'] == 'pen' and 4 <= y < 30:
            for key, (r, lab, kx, w) in self.chord_labels.items():
                if (key == 'chord' or state['chord']) and kx <= x - KEY_W < kx + w:
                    self.chord_press(key)
                    return
        for key, (r, lab, px, w) in self.pills.items():
            if px <= x < px + w and ROLL_H - 32 <= y < ROLL_H - 4:
                if key == 'lane':
                    state['ctrl'] = not state['ctrl']
                    self.set_view(state['view_x'], state['view_top'], True)
                elif key == 'param' and state['ctrl']:
                    self.open_menu('param', list(PARAMS))
                elif key == 'tool':
                    state['tool'] = ('move', 'pen', 'trash')[min(2, (x - px) * 3 // w)]
                    self.draw_chrome()
                return
        if x < KEY_W:
            pitch = state['view_top'] - y // state['zy']
            if y < self.piano_h():
                _synths[state['voice']].send(note=pitch, vel=VEL)
                self.drag = {'kind': 'key', 'pitch': pitch}
            return
        if state['tool'] == 'move':
            self.drag = {'kind': 'pan', 'x': x, 'y': y, 'vx': state['view_x'],
                         'vt': state['view_top']}
            return
        if state['ctrl'] and y >= GRAPH_H:
            self.drag = {'kind': 'lane'}
            self.ctrl_apply(x, y, state['tool'] == 'trash')
            return
        if y >= self.piano_h():
            return
        st, pitch = self.cell(x, y)
        if not 0 <= st < NUM_STEPS or not NOTE_MIN <= pitch <= NOTE_MAX:
            return
        v = state['voice']
        if state['tool'] == 'trash':
            n = note_at(st, pitch, v)
            if n is not None:
                drop_note(n)
                self.changed()
            return
        n = note_at(st, pitch, v)
        if n is not None:
            self.drag = {'kind': 'resize', 'notes': [n], 'new': False}
            return
        pitches = chord_notes(pitch, state['root'], state['ctype']) if state['chord'] else [pitch]
        if not pitches:
            return
        made = [[v, p, st, 1] for p in pitches]
        notes().extend(made)
        self.drag = {'kind': 'resize', 'notes': made, 'new': True}
        self.draw()

    def move(self, x, y):
        d = self.drag
        if d is None:
            return
        if d['kind'] == 'resize':
            st = state['view_x'] + (x - KEY_W) // state['zx']
            for n in d['notes']:
                n[3] = min(NUM_STEPS - n[2], max(1, st - n[2] + 1))
            self.draw()
        elif d['kind'] == 'pan':
            self.set_view(d['vx'] - (x - d['x']) // state['zx'],
                          d['vt'] + (y - d['y']) // state['zy'])
        elif d['kind'] == 'lane':
            self.ctrl_apply(x, y, state['tool'] == 'trash')

    def release(self):
        d, self.drag = self.drag, None
        if d is None:
            return
        if d['kind'] == 'key':
            _synths[state['voice']].send(note=d['pitch'], vel=0)
        elif d['kind'] == 'resize':
            for n in d['notes']:
                resolve_overlaps(n)
            self.changed()
        elif d['kind'] == 'lane':
            self.changed()

    def cancel_drag(self):
        d, self.drag = self.drag, None
        if d is None:
            return
        if d['kind'] == 'key':
            _synths[state['voice']].send(note=d['pitch'], vel=0)
        elif d['kind'] == 'resize':
            if d['new']:
                for n in d['notes']:
                    drop_note(n)
                self.draw()
            else:
                for n in d['notes']:
                    resolve_overlaps(n)
                self.changed()

    def ctrl_apply(self, x, y, erase):
        st = clamp(state['view_x'] + (x - KEY_W) // state['zx'], 0, NUM_STEPS - 1)
        lanes = state['controls'][state['pattern']]
        key = (state['voice'], state['param'])
        if erase:
            lane = lanes.get(key)
            if lane is not None:
                lane.pop(st, None)
                if not lane:
                    del lanes[key]
        else:
            lanes.setdefault(key, {})[st] = clamp((ROLL_H - y) * 127 // GRAPH_H, 0, 127)
        self.draw_roll()

    def chord_press(self, key):
        if key == 'chord':
            state['chord'] = not state['chord']
        elif key == 'root':
            self.open_menu('root', list(_NAMES))
        elif key == 'type':
            self.open_menu('type', [t[0] for t in CHORD_TYPES])
        elif key == 'prog':
            self.open_menu('prog', [p[0] for p in PROGS])
        else:
            prog_step(-1 if key == 'prev' else 1)
        self.draw_chrome()

    def open_menu(self, kind, rows):
        self.close_menu()
        self.menu = (kind, rows)
        x = KEY_W + 80
        for i, text in enumerate(rows):
            r = surfer.rect(x, ROLL_Y + 34 + 26 * i, 160, 25, rgb(LIST_ROW))
            lab = surfer.label(text, x + 8, ROLL_Y + 38 + 26 * i, rgb(TEXT), ui.FONT_SMALL)
            r.on_touch = lab.on_touch = self.roll_touch
            self.pages[0].add(r)
            self.pages[0].add(lab)
            self.menu_nodes += [r, lab]

    def close_menu(self):
        for n in self.menu_nodes:
            n.destroy()
        self.menu_nodes = []
        self.menu = None

    def menu_press(self, x, y):
        kind, rows = self.menu
        i = (y - 34) // 26
        if KEY_W + 80 <= x < KEY_W + 240 and y >= 34 and 0 <= i < len(rows):
            if kind == 'param':
                state['param'] = i
            elif kind == 'root':
                state['root'] = state['key'] = i
                state['pstep'] = -1
            elif kind == 'type':
                state['ctype'] = i
                state['kmode'] = 1 if i in _MINORISH else 0
                state['pstep'] = -1
            else:
                state['prog'] = i
                state['pstep'] = -1
        self.close_menu()
        self.draw()

    def map_touch(self, kind, x, y):
        if kind in (surfer.TOUCH_DOWN, surfer.TOUCH_MOVE):
            self.map_drag(x - MAP_X, y - MAP_Y)

    def map_drag(self, mx, my):
        self.set_view(mx // 2 - self.visible_steps() // 2,
                      NOTE_MAX - my + self.visible_rows() // 2)

    # --- patch chooser --------------------------------------------------------------------------

    def open_chooser(self, v):
        self.chooser_voice = v
        if self.chooser is None:
            rows, heads = [], []
            for n in range(NUM_PATCHES):
                for head, at in (('Juno', 0), ('DX7', 128), ('extras', 256)):
                    if n == at:
                        heads.append((head, len(rows)))
                        rows.append((head, None))
                rows.append(('%s   %s' % (patch_line(n), PATCH_NAMES[n]), n))
            self.chooser = ListChooser(self.ui, 'pick a patch', rows, heads, self.pick_patch,
                                       CHOOSER_H)
        self.chooser.show(True)
        self.chooser.title.set_text('voice %d: pick a patch' % (v + 1))

    def pick_patch(self, n):
        v = self.chooser_voice
        state['voices'][v] = n
        self.show_voices()
        snd_patch(v)
        _synths[v].send(note=60, vel=0.7)
        self.ui.after(400, lambda: _synths[v].send(note=60, vel=0))
        self.edited()

    # --- the frame ---------------------------------------------------------------------------------

    def frame(self):
        self.frames += 1
        keys = surfer.keys()
        if self.dialog.is_open():
            if not ui.pick_open():
                for k in keys:
                    if self.dialog.is_open():
                        self.dialog.key(k)
        else:
            for k in keys:
                if k[0] == ui.KEY_TEXT and k[1] in ('+', '=', '-', '_'):
                    self.zoom_at(1 if k[1] in '+=' else -1, KEY_W + GW // 2,
                                 ROLL_Y + self.piano_h() // 2)
        self.follow_tempo()
        if self.chooser is not None:
            self.chooser.follow()
        if self.page == 0 and not self.dialog.is_open() and not (
                self.chooser is not None and self.chooser.open):
            for x, y, dx, dy in surfer.wheel():
                if ROLL_Y <= y < ROLL_Y + ROLL_H and x >= KEY_W and dy:
                    self.zoom_at(1 if dy > 0 else -1, x, y)
            self.gest(self.roll_fingers())
        if state['playing']:
            t = synth.seq_tick() - state['phase']
            length = state['lengths'][state['pattern']]
            st = 0 if t < 0 else (t % (length * TICK)) // TICK
            self.show_bar('%d.%d' % (st // 16 + 1, (st % 16) // 4 + 1))
            x = KEY_W + (st - state['view_x']) * state['zx']
            self.playhead_on = state['view_x'] <= st < state['view_x'] + self.visible_steps()
            self.playhead.hidden = not self.playhead_on
            self.playhead.x_pos = x
        self.shot_flow()
        return True

    def closing(self):
        self.autosave.save()
        snd_stop_all()
        for n, img in ((self.roll, self.roll_img), (self.keys, self.keys_img),
                       (self.map, self.map_img)):
            n.destroy()
            img.destroy()
        _app[:] = []
        return None


app = Pattern().present()

if __name__ == '__main__':
    ui.run_standalone()
