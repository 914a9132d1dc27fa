"""kavel9001: an eight-channel sampled drum machine on the synth's own sequencer."""
import copy
import math

import surfer
import synth
import ui
import beatui
from beatui import (BG, DIM, TEXT, TITLE,
                    Autosaver, ExportDialog, LabelKnob, ListChooser, ModuleNames, Tap, clamp,
                    clamped, integer, bus_fx, new_fx, number, rgb, song_fx, text_button,
                    with_pages)

try:
    from uvo import FILTER_LPF
except ImportError:
    FILTER_LPF = 1

NUM_CH = 8
NUM_STEPS = 16
NUM_PATTERNS = 16
TICK = 12
KIT_NOTE0 = 36
VEL_MAX = 1.8
LOG_CUT_MIN = math.log2(50)
LOG_CUT_MAX = math.log2(16000)
OPEN_HZ = 15800

ROW_A = (50, 37, 81)
ROW_B = (61, 47, 99)
PAD_OFF = (36, 26, 62)
PAD_HIT = (255, 140, 26)
PAD_ACCENT = (255, 106, 77)
PAD_BEAT = (44, 32, 80)
PAD_PLAYHEAD = (160, 140, 200)
PAD_PAST = ((26, 19, 44), (122, 72, 22), (122, 58, 44))

_FALLBACK = [("909 Kick", 19, 60), ("909 Snare", 20, 60), ("909 Clap", 21, 60), ("Conga", 3, 60),
             ("909 CH", 22, 60), ("909 OH", 23, 60), ("Cowbell", 8, 60), ("909 Ride", 24, 60)]
try:
    import kavel_sounds
    SOUNDS = [tuple(r) for r in kavel_sounds.SOUNDS]
except ImportError:
    SOUNDS = [r + (None,) for r in _FALLBACK]

DEFAULT_KIT = ("909BD", "909SD", "909CLAP", "TR-808 Conga Mid", "909HH", "909OH",
               "TR-808 Cowbell", "909RIDE")


def sound_rows():
    return [i for i, r in enumerate(SOUNDS) if r[0] is not None]


def default_sample(name):
    rows = sound_rows()
    for i in rows:
        if name.lower() in SOUNDS[i][0].lower():
            return i
    return rows[0]


def pit_text(v):
    return '%+d' % round(v)


def cut_hz(v):
    return int(2 ** v + 1e-9)   # log2(50) must give 50 again, not 49


def cut_text(v):
    hz = cut_hz(v)
    if hz >= OPEN_HZ:
        return 'OPEN'
    if hz >= 1000:
        return '%.1fk' % (hz / 1000)
    return str(hz)


# name, state key, low, high, default, value text
KNOBS = (('Pit', 'pit', -24, 24, 0, pit_text),
         ('Pan', 'pan', 0.0, 1.0, 0.5, '%.2f'),
         ('Vol', 'vol', 0.0, 1.2, 0.8, '%.2f'),
         ('Cut', 'cut', LOG_CUT_MIN, LOG_CUT_MAX, LOG_CUT_MAX, cut_text),
         ('Res', 'res', 0.1, 8.0, 0.7, '%.2f'))

def new_channel(ch):
    c = {key: float(d) for _, key, _, _, d, _ in KNOBS}
    c['sample'] = default_sample(DEFAULT_KIT[ch])
    return c


def empty_pattern():
    return [[0] * NUM_STEPS for _ in range(NUM_CH)]


def new_state():
    return {'kit': False, 'bpm': 120, 'shuffle': 0.0, 'master': 1.0, 'playing': False,
            'pattern': 0, 'phase': 0,
            'patterns': [empty_pattern() for _ in range(NUM_PATTERNS)],
            'lengths': [NUM_STEPS] * NUM_PATTERNS,
            'channels': [new_channel(ch) for ch in range(NUM_CH)],
            'fx': new_fx()}


state = new_state()
_clipboard = {'rows': empty_pattern(), 'length': NUM_STEPS}
_app = []

_snd = synth.Group('kavel9001')
_synths = [_snd.Synth(1, patch_string='v0w7p%dZ' % SOUNDS[state['channels'][ch]['sample']][1])
           for ch in range(NUM_CH)]
_seq = _snd.Seq(NUM_CH * NUM_STEPS)
_seq.mute()   # the transport starts stopped: the patterns are kept, sent at Play
_kit = []


# ---------------------------------------------------------------------------
# Sound

def _filter(c, m):
    hz = cut_hz(c['cut'])
    if hz < OPEN_HZ:
        m.update(filter_type=FILTER_LPF, filter_freq=hz, resonance=c['res'])
    return m


def _message(ch, vel):
    c = state['channels'][ch]
    s = SOUNDS[c['sample']]
    if state['kit'] and _kit:
        m = {'synth': _kit[0].number, 'note': KIT_NOTE0 + ch, 'vel': min(1.0, vel / VEL_MAX),
             'freq': 440 * 2 ** (round(c['pit']) / 12), 'pan': c['pan']}
    else:
        m = {'synth': _synths[ch].number, 'note': s[2] + round(c['pit']), 'vel': vel,
             'pan': c['pan']}
    return _filter(c, m)


def snd_step(ch, step):
    p = state['pattern']
    length = state['lengths'][p]
    v = state['patterns'][p][ch][step]
    slot = ch * NUM_STEPS + step
    if v == 0 or step >= length:
        _seq.clear(slot)
        return
    tick = state['phase'] + step * TICK
    if step % 2:
        tick += int(TICK * 0.5 * state['shuffle'])
    vol = state['channels'][ch]['vol']
    _seq.set(slot, tick, length * TICK, **_message(ch, vol * 1.5 if v == 2 else vol))


def snd_channel(ch):
    for step in range(NUM_STEPS):
        snd_step(ch, step)


def snd_pattern():
    for ch in range(NUM_CH):
        snd_channel(ch)


def snd_sample(ch):
    preset = SOUNDS[state['channels'][ch]['sample']][1]
    _synths[ch].send(patch_string='v0w7p%dZ' % preset)
    if _kit:
        _kit[0].send(patch_string=kit_string(), synth_flags=3)


def snd_preview(ch):
    c = state['channels'][ch]
    target = _kit[0] if state['kit'] and _kit else _synths[ch]
    m = _message(ch, c['vol'])
    m.pop('synth')
    target.send(**m)


def snd_fx():
    bus_fx(_snd, state['fx'])


def snd_voices():
    for ch in range(NUM_CH):
        snd_sample(ch)


def snd_transport(on):
    beatui.transport(ModuleNames(globals()), on, _synths + _kit)


def snd_stop_all():
    _snd.release()
    synth.send(sequencer_run=1)


def kit_string():
    parts = []
    for ch, c in enumerate(state['channels']):
        name, preset, root = SOUNDS[c['sample']][:3]
        parts.append('v%dw7p%dZ' % (ch, preset))
        parts.append('io%d,0,0,%.2f,0,v%dn%dl%%vi%%iZZ' % (KIT_NOTE0 + ch, VEL_MAX, ch, root))
    return ''.join(parts)


def use_kit(on):
    on = bool(on)
    if on == state['kit']:
        return
    state['kit'] = on
    if on and not _kit:
        _kit.append(_snd.Synth(1, patch_string=kit_string(), synth_flags=3))
    snd_pattern()
    if on:
        print('kavel9001: %s' % ('KIT synth %d, notes %d..%d'
                                 % (_kit[0].number, KIT_NOTE0, KIT_NOTE0 + NUM_CH - 1)))
    else:
        print('kavel9001: per-channel instruments')


# ---------------------------------------------------------------------------
# Song modules

def _r3(v):
    return repr(round(float(v), 3))


def export_text(name, full=False):
    import beatexport
    pats = [p for p in range(NUM_PATTERNS) if any(any(r) for r in state['patterns'][p])]
    if not pats and not full:
        return None
    if full:
        chans = list(range(NUM_CH))
    else:
        chans = [ch for ch in range(NUM_CH)
                 if any(any(state['patterns'][p][ch]) for p in pats)]
    first = state['pattern'] if full else pats[0]
    lines = beatexport.song_head('%s -- a Kavel 9001 pattern, exported from Vorpa 2.' % name,
                                 name, first)
    lines += ['BPM = %d' % state['bpm'],
              'SHUFFLE = %s' % _r3(state['shuffle']), '',
              '# (sound, preset, note, vol, pan, cutoff_hz or None, resonance)',
              'CHANNELS = [']
    for ch in chans:
        c = state['channels'][ch]
        s = SOUNDS[c['sample']]
        hz = cut_hz(c['cut'])
        lines.append('    (%r, %d, %d, %s, %s, %s, %s),' % (
            s[0], s[1], s[2] + round(c['pit']), _r3(c['vol']), _r3(c['pan']),
            'None' if hz >= OPEN_HZ else hz, _r3(c['res'])))
    lines += [']', '',
              "# pattern (kavel9001's 1-based buttons) -> a row of 16",
              '# steps per channel: 0 off, 1 hit, 2 accent',
              'PATTERNS = {']
    for p in pats:
        lines.append('    %d: [' % (p + 1))
        for ch in chans:
            lines.append('        %s,' % (state['patterns'][p][ch],))
        lines.append('    ],')
    lines += ['}', '',
              '# pattern -> its length in steps; 16 (the maximum) where',
              '# unlisted. The rows above keep all 16 steps of state --',
              "# only the first `length` of them play, kavel9001's own",
              '# non-destructive rule.',
              beatexport.lengths_line(state['lengths'], pats, NUM_STEPS), '']
    return beatexport.song_text(lines, state, first, full, beatexport.DRUM_BODY)


def _song_channels(new, entries):
    if not isinstance(entries, (list, tuple)):
        return
    for ch, e in enumerate(list(entries)[:NUM_CH]):
        if not isinstance(e, (list, tuple)) or len(e) < 3:
            continue
        try:
            preset, note = integer(e[1]), integer(e[2])
        except ValueError:
            continue
        c = new['channels'][ch]
        for i in sound_rows():
            if SOUNDS[i][1] == preset:
                c['sample'] = i
                c['pit'] = float(clamp(note - SOUNDS[i][2], -24, 24))
                break
        try:
            for idx, key, lo, hi in ((3, 'vol', 0.0, 1.2), (4, 'pan', 0.0, 1.0),
                                     (6, 'res', 0.1, 8.0)):
                c[key] = clamped(e[idx], lo, hi)
            if e[5] is None:
                c['cut'] = LOG_CUT_MAX
            else:
                c['cut'] = clamp(math.log2(max(1.0, number(e[5]))), LOG_CUT_MIN, LOG_CUT_MAX)
        except (ValueError, IndexError):
            pass


def _song_patterns(new, pats):
    new['patterns'] = [empty_pattern() for _ in range(NUM_PATTERNS)]
    new['lengths'] = [NUM_STEPS] * NUM_PATTERNS
    for key, rows in pats.items():
        if isinstance(key, bool) or not isinstance(key, int) or not 1 <= key <= NUM_PATTERNS:
            continue
        if not isinstance(rows, (list, tuple)):
            continue
        for ch, row in enumerate(list(rows)[:NUM_CH]):
            if not isinstance(row, (list, tuple)):
                continue
            for step, v in enumerate(list(row)[:NUM_STEPS]):
                try:
                    number(v)
                except ValueError:
                    continue
                new['patterns'][key - 1][ch][step] = v if v in (0, 1, 2) and not isinstance(v, float) else 1


def _song_scalar(ns, name, lo, hi):
    try:
        return clamped(ns[name], lo, hi)
    except (KeyError, ValueError):
        return None


def song_state(ns):
    """The state a read song gives, built beside the current one."""
    new = copy.deepcopy(state)
    _song_channels(new, ns.get('CHANNELS', []))
    _song_patterns(new, ns['PATTERNS'])
    lengths = ns.get('LENGTHS', {})
    if isinstance(lengths, dict):
        for key, v in lengths.items():
            if isinstance(key, int) and not isinstance(key, bool) and 1 <= key <= NUM_PATTERNS:
                try:
                    new['lengths'][key - 1] = int(clamped(v, 1, NUM_STEPS))
                except ValueError:
                    pass
    v = _song_scalar(ns, 'SHUFFLE', 0.0, 0.6)
    if v is not None:
        new['shuffle'] = v
    v = _song_scalar(ns, 'BPM', 60, 240)
    if v is not None:
        new['bpm'] = int(round(v))
    song_fx(new['fx'], ns.get('FX'))
    v = _song_scalar(ns, 'MASTER', 0.0, 10.0)
    if v is not None:
        new['master'] = v
    cur = ns.get('_current', 1)
    if isinstance(cur, bool) or not isinstance(cur, int) or not 1 <= cur <= NUM_PATTERNS:
        cur = 1
    new['pattern'] = cur - 1
    return new


def load_song(path, quiet=True):
    """Reads a song module into the app; a bad one changes nothing. True when loaded."""
    keep = ('kit', 'playing', 'phase')
    if not beatui.load_song(ModuleNames(globals()), path, 'kavel9001', keep, quiet):
        return False
    if _app:
        _app[0].show_state()
    return True


def demo():
    rows = state['patterns'][0]
    for step in (0, 4, 8, 12):
        rows[0][step] = 1
    rows[0][0] = 2
    for step in (4, 12):
        rows[1][step] = 1
    for step in range(0, 16, 2):
        rows[4][step] = 1


# ---------------------------------------------------------------------------
# The app

ROW_Y0 = 84
CHOOSER_H = 540     # the sound chooser's panel where the app area has room
ROW_DY = 92
PAD_X0 = 396
PAD_DX = min(38, (ui.W - PAD_X0 - 4) // NUM_STEPS)   # a narrow screen narrows the pads
PAD_W = PAD_DX - 4


@with_pages
class Kavel9001(ui.App):
    def build(self):
        _app[:] = [self]
        self.mod = ModuleNames(globals())
        s = self.ui
        self.frames = 0
        self.lit = None
        self.chooser = None
        self.chooser_ch = None
        self.page = 0
        self.dialog = ExportDialog(s, export_text)
        s.holds_quit_key = self.holds_quit_key
        self.autosave = Autosaver(s, 'kavel9001', lambda: export_text('kavel_song', full=True))
        self.build_bar()
        s.add(surfer.label('Kavel', 12, 6, rgb(TEXT), ui.FONT_BIG))
        s.add(surfer.label('9001', 110, 6, rgb(TITLE), ui.FONT_BIG))
        self.bpm = LabelKnob(s, 500, 2, '', 60, 240, 120, 'bpm %d', self.set_bpm)
        self.bpm.label.y_pos = 14
        self.bpm.label.x_pos = 548
        self.page_button = text_button(s, min(720, ui.W - 8 - 128), 9, 128, 30, 'controls >',
                                       self.flip)
        self.pages = [surfer.group(0, 0), surfer.group(0, 0)]
        for g in self.pages:
            s.add(g)
        self._build_pattern_page(self.pages[0])
        self.build_controls_page(self.pages[1], '%d sounds' % len(sound_rows()))
        self.shuffle = LabelKnob(self.pages[1], 30, 340, 'shuffle', 0.0, 0.6, 0.0,
                                 lambda v: '%d%%' % (v * 100), self.set_shuffle)
        self.pages[1].hidden = True
        demo()
        snd_pattern()
        snd_fx()
        beatui.restore_autosave('kavel9001', load_song)
        self.show_state()

    # --- pattern page ---------------------------------------------------------

    def _build_pattern_page(self, g):
        self.len_img = surfer.image_new(PAD_DX * NUM_STEPS, 30)
        self.len_sprite = surfer.sprite(self.len_img, PAD_X0, 52)
        self.len_sprite.on_touch = Tap(lambda x, y: self.tap_length(x))
        self.len_label = surfer.label('', 130, 58, rgb(DIM), ui.FONT_SMALL)
        g.add(self.len_sprite)
        g.add(self.len_label)
        view = surfer.scrollview(0, ROW_Y0, ui.W, ui.APP_H - ROW_Y0)
        g.add(view)
        self.view = view
        self.names, self.knobs, self.pads = [], [], []
        for ch in range(NUM_CH):
            y = ch * ROW_DY
            view.add(surfer.rect(0, y, ui.W, 88, rgb(ROW_A if ch % 2 == 0 else ROW_B)))
            name = surfer.label('', 10, y + 34, rgb(TEXT), ui.FONT_SMALL)
            name.on_touch = Tap((lambda c: lambda x, yy: self.open_chooser(c))(ch))
            view.add(name)
            self.names.append(name)
            ks = {}
            for i, (label, key, lo, hi, d, fmt) in enumerate(KNOBS):
                ks[key] = LabelKnob(view, 130 + 50 * i, y + 4, label, lo, hi, d, fmt,
                                    (lambda c, k: lambda v: self.channel_knob(c, k, v))(ch, key))
            self.knobs.append(ks)
            row = []
            for step in range(NUM_STEPS):
                pad = surfer.rect(PAD_X0 + PAD_DX * step, y + 22, PAD_W, 44, rgb(PAD_OFF))
                pad.on_touch = Tap((lambda c, st: lambda x, yy: self.tap_pad(c, st))(ch, step))
                view.add(pad)
                row.append(pad)
            self.pads.append(row)

    def tap_pad(self, ch, step):
        row = state['patterns'][state['pattern']][ch]
        row[step] = (row[step] + 1) % 3
        snd_step(ch, step)
        self.paint_pad(ch, step)
        self.edited()

    def tap_length(self, x):
        if x < PAD_X0:
            return
        self.set_length(min(NUM_STEPS, (x - PAD_X0) // PAD_DX + 1))

    def set_length(self, n):
        p = state['pattern']
        if not 1 <= n <= NUM_STEPS or n == state['lengths'][p]:
            return
        state['lengths'][p] = n
        snd_pattern()
        self.show_pattern()
        self.edited()

    def channel_knob(self, ch, key, v):
        state['channels'][ch][key] = v
        snd_channel(ch)
        self.edited()

    def pad_colour(self, ch, step):
        p = state['pattern']
        v = state['patterns'][p][ch][step]
        past = step >= state['lengths'][p]
        if v:
            return PAD_PAST[v] if past else (PAD_HIT, PAD_ACCENT)[v - 1]
        if self.lit == step:
            return PAD_PLAYHEAD
        if past:
            return PAD_PAST[0]
        return PAD_BEAT if step % 4 == 0 else PAD_OFF

    def paint_pad(self, ch, step):
        self.pads[ch][step].set_color(rgb(self.pad_colour(ch, step)))

    def show_pattern(self):
        for ch in range(NUM_CH):
            for step in range(NUM_STEPS):
                self.paint_pad(ch, step)
        n = state['lengths'][state['pattern']]
        self.len_label.set_text('length %d' % n)
        self.len_img.fill(rgb(BG))
        self.len_img.fill(rgb(TITLE), 4, 12, PAD_DX * n - 8, 6)
        self.len_img.flush()
        self.len_sprite.damage()
        self.show_markers()

    # --- controls page --------------------------------------------------------

    def copy(self):
        p = state['pattern']
        _clipboard['rows'] = copy.deepcopy(state['patterns'][p])
        _clipboard['length'] = state['lengths'][p]

    def paste(self):
        p = state['pattern']
        state['patterns'][p] = copy.deepcopy(_clipboard['rows'])
        state['lengths'][p] = _clipboard['length']
        snd_pattern()
        self.show_pattern()
        self.edited()

    def clear(self):
        p = state['pattern']
        state['patterns'][p] = empty_pattern()
        state['lengths'][p] = NUM_STEPS
        snd_pattern()
        self.show_pattern()
        self.edited()

    def set_shuffle(self, v):
        state['shuffle'] = v
        snd_pattern()
        self.edited()

    # --- everything shown from the state -------------------------------------

    def show_state(self):
        for ch, c in enumerate(state['channels']):
            self.names[ch].set_text(SOUNDS[c['sample']][0][:14])
            for key, k in self.knobs[ch].items():
                k.set(c[key], fire=False)
        self.shuffle.set(state['shuffle'], fire=False)
        self.show_globals()
        self.show_pattern()

    def play(self, on):
        snd_transport(on)
        if not on:
            self.light(None)
            self.show_bar('1.1')

    def light(self, col):
        old, self.lit = self.lit, col
        for step in (old, col):
            if step is not None:
                for ch in range(NUM_CH):
                    self.paint_pad(ch, step)

    def edited(self):
        self.autosave.edited()

    # --- sound chooser ----------------------------------------------------------

    def open_chooser(self, ch):
        self.chooser_ch = ch
        if self.chooser is None:
            rows = [(r[3] if r[0] is None else r[0], None if r[0] is None else i)
                    for i, r in enumerate(SOUNDS)]
            heads = [(r[3].replace('Roland ', '')[:9], i) for i, r in enumerate(SOUNDS)
                     if r[0] is None]
            self.chooser = ListChooser(self.ui, 'pick a sound', rows, heads, self.pick_sound,
                                       CHOOSER_H)
        self.chooser.show(True)
        self.chooser.title.set_text('channel %d: pick a sound' % (ch + 1))

    def pick_sound(self, i):
        ch = self.chooser_ch
        if ch is None:
            return
        state['channels'][ch]['sample'] = i
        self.names[ch].set_text(SOUNDS[i][0][:14])
        snd_sample(ch)
        snd_channel(ch)
        snd_preview(ch)
        self.edited()

    # --- the frame ------------------------------------------------------------------

    def holds_quit_key(self):
        return self.dialog.is_open()

    def frame(self):
        self.frames += 1
        keys = surfer.keys()
        if self.dialog.is_open() and not ui.pick_open():
            for k in keys:
                if self.dialog.is_open():
                    self.dialog.key(k)
        self.follow_tempo()
        if self.chooser is not None:
            self.chooser.follow()
        if state['playing']:
            p = state['pattern']
            t = synth.seq_tick() - state['phase']
            col = 0 if t < 0 else (t % (state['lengths'][p] * TICK)) // TICK
            if col != self.lit:
                self.light(col)
                self.show_bar('%d.%d' % (col // 4 + 1, col % 4 + 1))
        self.shot_flow()
        return True

    def closing(self):
        self.autosave.save()
        snd_stop_all()
        self.len_sprite.destroy()
        self.len_img.destroy()
        _app[:] = []
        return None


app = Kavel9001().present()

if __name__ == '__main__':
    ui.run_standalone()
