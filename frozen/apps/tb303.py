"""A one-voice bass-line synthesizer with a 16-step pattern sequencer, drawn
as a classic silver-and-black bass-line panel.

One oscillator with a 24 dB low-pass filter and two envelopes plays the
notes; the steps are written into the synthesizer's sequencer, so playback
keeps time whatever the frame rate. Computer keys a w s e d f t g y h u j k
play (or write) the 13 keys, space starts and stops, backspace or z writes
a rest.
"""
import math
import time

import surfer
import ui

NUM_STEPS = 16
NUM_PATTERNS = 8
TICK = 12
LOOP = NUM_STEPS * TICK
GATE = 6
SLIDE_MS = 60
FILTER_CEIL_HZ = 11000.0
NOTES = ('C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B', 'C')
SEMIS = tuple(range(13))
IS_BLACK = (False, True, False, True, False, False, True, False, True, False, True, False, False)
KEYMAP = 'awsedftgyhujk'
MODES = ('TRACK WRITE', 'TRACK PLAY', 'PATTERN PLAY', 'PATTERN WRITE')
M_TRK_WRITE, M_TRK_PLAY, M_PAT_PLAY, M_PAT_WRITE = range(4)
WRITE_MODES = (M_PAT_WRITE, M_TRK_WRITE)
TAP_TRAVEL = 8
STATUS_UP, HINT_UP = 50, 24   # the status and hint lines, in pixels above the app area's foot
LEADING = 3     # pixels of a label's box above and below its letters
# The panel is laid out for an app area of 1024 x 546 (the 1024 x 600 screen); a smaller
# one squeezes its places and sizes by these factors, and its lettering takes smaller
# faces so that neighbouring labels stay apart.
PANEL_W, PANEL_H = 1024, 546
SX = min(1.0, ui.W / PANEL_W)
SY = min(1.0, (ui.APP_H - STATUS_UP) / (PANEL_H - STATUS_UP))
SQUEEZED = min(SX, SY) < 0.95
LABEL_FONT = 'helvR10' if SQUEEZED else None    # None: the system's small face
TINY_FONT = 'helvR08'                          # where even that does not fit
TITLE_FONT = 'ui23' if SQUEEZED else None       # None: the system's big face
KEY_SHIFT = 16 if SQUEEZED else 0   # keys move right to clear the widened RUN/STOP
GAP = 6     # pixels kept between labels in a row


def _text_w(text, font):
    """The width text takes in font (the measuring image is freed at once)."""
    img = surfer.text_image(text, 0, font)
    w = img.w
    img.destroy()
    return w


def _px(x):
    return int(x * SX)


def _py(y):
    return int(y * SY)
LIVE_NOTE_MS = 200

# the engine's wave and filter numbers
SAW_DOWN, PULSE, FILTER_LPF24 = 2, 1, 4

CASE = (58, 56, 56)
SILVER = (202, 200, 190)
BLACK = (16, 16, 16)
INK = (30, 30, 30)
WHITE = (236, 236, 230)
RED = (220, 60, 40)
LIT = (255, 206, 120)
KEY_WHITE = (220, 218, 210)
KEY_BLACK = (40, 40, 40)

HINT_WRITE = 'keys a..k play/write   FN+CLEAR wipes all 8   PM: keys transpose'
HINT_PLAY = 'keys a..k play live   PM: keys transpose the running pattern'

DEMO = ((0, 36, True, False), (2, 36, False, False), (3, 48, False, True), (4, 43, False, False),
        (6, 36, True, False), (7, 39, False, False), (8, 36, False, True), (10, 46, True, False),
        (11, 36, False, False), (12, 41, False, False), (14, 36, True, True),
        (15, 48, False, False))


def empty_pattern():
    return [[None, False, False] for _ in range(NUM_STEPS)]


class State:
    """What every panel shares: the patterns, the transport and the sound knobs."""

    def __init__(self):
        self.patterns = [empty_pattern() for _ in range(NUM_PATTERNS)]
        self.pattern = 0
        self.transpose = 0
        self.phase = 0
        self.mode = M_PAT_PLAY
        self.cursor = 0
        self.playing = False
        self.bpm = 132.0
        self.tuning, self.cutoff, self.reso, self.envmod = 0.5, 0.42, 0.62, 0.55
        self.decay, self.accent, self.volume = 0.35, 0.5, 0.6
        self.wave = 0
        self.function = False
        self.pitch_mode = False
        self._bar = -1
        self._next = 0
        self._step = 0


st = State()


def key_of(note):
    """The key (0..12) a note lights: its pitch class, the C from 48 up as 12."""
    k = note % 12
    return 12 if k == 0 and note >= 48 else k


def note_text(note):
    return '%s%d' % (NOTES[note % 12], (note - 12) // 12)


def sound_setup(s):
    """The oscillator fields for the knobs and the waveform switch."""
    cutoff = 100 * 40 ** s.cutoff
    headroom = math.log2(FILTER_CEIL_HZ / cutoff)
    env = min(6.5 * s.envmod, headroom)
    acc = min(2.5 * s.accent, max(0.0, headroom - env))
    return dict(wave=SAW_DOWN if s.wave == 0 else PULSE, duty=0.5, filter_type=FILTER_LPF24,
                resonance=0.7 + 4.3 * s.reso ** 1.5,
                filter_freq='%f,0,%f,0,%f' % (cutoff, acc, env),
                amp='%f,0,1,1' % (0.62 / (1 + 1.3 * s.reso)),
                bp0='0,1,3000,0.9,8,0', bp1='0,1,%d,0,10,0' % int(60 + 1800 * s.decay ** 2),
                freq='%f,1,0,0,0,0,1' % (440 * 2 ** ((s.tuning - 0.5) / 6)))


def step_slots(s, i):
    """The two sequencer slots of step i: (note-on fields or None, note-off fields or None);
    fields without `synth`/`osc`, with their tick."""
    pat = s.patterns[s.pattern]
    note, acc, slide = pat[i]
    if note is None:
        return None, None
    prev = pat[(i - 1) % NUM_STEPS]
    nxt = pat[(i + 1) % NUM_STEPS]
    slid_in = prev[2] and prev[0] is not None
    slide_out = slide and nxt[0] is not None
    on = dict(tick=s.phase + i * TICK, note=note + s.transpose, vel=1.0 if acc else 0.55,
              portamento=SLIDE_MS if slid_in else 0)
    off = None if slide_out else dict(tick=s.phase + i * TICK + GATE, vel=0)
    return on, off


def status_text(s):
    note, acc, slide = s.patterns[s.pattern][s.cursor]
    return 'PATT %d   %s   STEP %2d  %s%s%s   %.0f BPM   T%+d   %s' % (
        s.pattern + 1, MODES[s.mode], s.cursor + 1, '---' if note is None else note_text(note),
        ' AC' if acc else '   ', ' SL' if slide else '   ', s.bpm, s.transpose,
        'RUN' if s.playing else 'STOP')


def hint_text(s):
    return HINT_WRITE if s.mode in WRITE_MODES else HINT_PLAY


def _rgb(c):
    return surfer.rgb(*c)


class Tb303(ui.App):
    def build(self):
        import synth
        self.synth = synth
        self.group = synth.Group('tb303')
        self.voice = self.group.Oscs(1)
        self.seq = self.group.Seq(2 * NUM_STEPS)
        if not st.playing:
            self.seq.mute()   # kept, sent at RUN
        self.lit_key = None
        self.lamps = {}
        self.key_lamps = []
        self.key_lit = []
        self.status_line = ''
        self.hint_line = ''
        pat = st.patterns[0]
        for i, note, acc, slide in DEMO:
            pat[i] = [note, acc, slide]
        self.build_panel()
        self.snd_params()
        self.snd_pattern()
        self.show()

    # -- the panel --------------------------------------------------------

    def label(self, text, x, y, colour=INK, font=None, centre=False):
        """A label at a panel place (centred on x when asked)."""
        n = surfer.label(text, _px(x), _py(y), _rgb(colour), font or LABEL_FONT or ui.FONT_SMALL)
        if centre:
            n.x_pos -= n.w // 2
        self.ui.add(n)
        return n

    def label_row(self, texts, xs, y, colour):
        """Labels side by side at panel places, each pushed right of the one before."""
        right = 0
        for t, x in zip(texts, xs):
            n = self.label(t, x, y, colour)
            n.x_pos = max(n.x_pos, right + GAP)
            right = n.x_pos + n.w

    @staticmethod
    def row_font(texts, stride):
        """The label face in which texts centred stride pixels apart keep apart."""
        for font in (LABEL_FONT or ui.FONT_SMALL, TINY_FONT):
            ws = [_text_w(t, font) for t in texts]
            if all((a + b) // 2 + GAP <= stride for a, b in zip(ws, ws[1:])):
                return font
        return TINY_FONT

    def rect(self, x, y, w, h, colour):
        """A rectangle at a panel place; w None spans the screen."""
        n = surfer.rect(_px(x), _py(y), ui.W if w is None else _px(w), _py(h), _rgb(colour))
        self.ui.add(n)
        return n

    def selector(self, x, y, n, value, fn):
        sel = surfer.selector(_px(x), _py(y), n)
        sel.value = value
        sel.callback = fn
        self.ui.add(sel)
        return sel

    def arc_labels(self, sel, r, texts, colour):
        """Labels round a selector's arc. The widget keeps its size on a squeezed
        panel, so the arc squeezes in height and widens as much to stay clear of it."""
        cx, cy = sel.x_pos + sel.w // 2 + 4, sel.y_pos + sel.h // 2 + 4
        n = len(texts)
        for i, t in enumerate(texts):
            a = math.radians(-135 + 270 * i / max(1, n - 1))
            lab = self.label(t, 0, 0, colour)
            lab.x_pos = int(cx + r / SY * math.sin(a)) - lab.w // 2
            # the lowest ones stay on the strip, beside the widget
            lab.y_pos = min(int(cy - r * SY * math.cos(a)) - 6, _py(254) - lab.h)

    def knob(self, x, y, size, value, fn):
        k = surfer.knob(_px(x), _py(y), int(size * min(SX, SY)))
        k.value = value
        k.callback = fn
        self.ui.add(k)
        return k

    def build_panel(self):
        self.ui.add(surfer.rect(0, 0, ui.W, ui.APP_H, _rgb(CASE)))
        self.rect(0, 36, None, 104, SILVER)
        self.label('Roland', 16, 44, INK, TITLE_FONT or ui.FONT_BIG)
        self.label('Bass Line', 16, 88, INK, TITLE_FONT or ui.FONT_BIG)
        for i, t in enumerate(('MIX IN', 'WAVEFORM', 'SYNC IN')):
            self.label(t, 170 + 50 * (i % 1), 44 + 18 * i, INK)
        texts = ('CV', 'GATE', 'PHONE', 'OUT', 'DC 9V')
        self.label_row(texts, [780 + 48 * i for i in range(len(texts))], 44, INK)
        self.wave_sel = self.selector(250, 74, 2, st.wave, self.set_wave)
        self.wave_labels()
        knobs = (('TUNING', 'tuning'), ('CUT OFF', 'cutoff'), ('RESONANCE', 'reso'),
                 ('ENV MOD', 'envmod'), ('DECAY', 'decay'), ('ACCENT', 'accent'))
        font = self.row_font([t for t, _ in knobs], _px(72))
        self.sound_knobs = {}
        for i, (text, attr) in enumerate(knobs):
            x = 322 + 72 * i
            self.label(text, x + 20, 44, INK, font, centre=True)
            if attr == 'cutoff':
                self.label('FREQ', x + 20, 58, INK, font, centre=True)
            self.sound_knobs[attr] = self.knob(
                x, 80, 40, getattr(st, attr), (lambda a: lambda v: self.set_sound(a, v))(attr))
        # the second strip: tempo, pattern group, mode, volume
        self.rect(0, 146, None, 108, SILVER)
        self.label('TEMPO', 46, 150, INK, centre=True)
        self.tempo_knob = self.knob(14, 170, 64, self.tempo_value(st.bpm), self.set_tempo)
        self.label('SLOW', 8, 236, INK)
        self.label('FAST', 62, 236, INK)
        self.rect(110, 150, 60, 18, BLACK)
        self.label('TRACK', 116, 151, WHITE)
        self.label('PATT. GROUP', 230, 146, INK, centre=True)   # clear of the arc's top
        self.pattern_sel = self.selector(198, 178, NUM_PATTERNS, st.pattern, self.set_pattern)
        self.arc_labels(self.pattern_sel, 46, [str(i + 1) for i in range(NUM_PATTERNS)], INK)
        self.label('MODE', 400, 150, INK, centre=True)
        self.mode_sel = self.selector(368, 178, len(MODES), st.mode, self.set_mode)
        self.arc_labels(self.mode_sel, 50, ['TRK W', 'TRK P', 'PAT P', 'PAT W'], INK)
        self.label('TB-303', 520, 164, INK, TITLE_FONT or ui.FONT_BIG)
        self.rect(520, 206, 220, 2, INK)
        self.label('Computer Controlled', 540, 214, INK)
        self.label('VOLUME', 900, 150, INK, centre=True)
        self.volume_knob = self.knob(868, 170, 64, st.volume, self.set_volume)
        self.label('OFF', 862, 236, INK)
        self.label('MAX', 916, 236, INK)
        self.build_buttons()

    def wave_labels(self):
        """'saw' over the waveform switch and 'sqr' under it, the switch centred in
        its strip so that both stay on the silver."""
        sel = self.wave_sel
        sel.y_pos = (_py(36) + _py(140) - sel.h) // 2
        cx = sel.x_pos + sel.w // 2
        for text, above in (('saw', True), ('sqr', False)):
            n = self.label(text, 0, 0, INK)
            n.x_pos = cx - n.w // 2
            n.y_pos = sel.y_pos - n.h + LEADING if above else sel.y_pos + sel.h - LEADING

    def button(self, x, y, w, text, fn, h=32):
        # a squeezed button keeps room for its text on one line
        w = max(_px(w), _text_w(text, surfer.widget_font()) + 10)
        b = surfer.button(_px(x), _py(y), w, _py(h), text)
        b.callback = lambda v: fn()
        self.ui.add(b)
        return b

    def lamp(self, name, x, y, after=None):
        """A lamp at a panel place, or right of the node after where that is further."""
        x = _px(x) if after is None else max(_px(x), after.x_pos + after.w + 4)
        led = surfer.led(x, _py(y), _rgb(RED))
        self.ui.add(led)
        self.lamps[name] = led
        return led

    def build_buttons(self):
        self.ui.add(surfer.rect(0, _py(260), ui.W, ui.APP_H - _py(260), _rgb(BLACK)))
        self.label('PATTERN', 16, 266, WHITE)
        self.label('SELECTOR', 16, 280, WHITE)
        self.button(16, 300, 70, 'CLEAR', self.clear)
        run = self.button(16, 344, 70, 'RUN/STOP', self.toggle_transport)
        self.lamp('RUN', 92, 352, after=run)
        self.button(16, 388, 34, 'FN', self.toggle_function)
        self.lamp('FN', 56, 396)
        self.button(16, 432, 34, 'PM', self.toggle_pitch_mode)
        self.lamp('PM', 56, 440)
        x0, kw = 120 + KEY_SHIFT, 40
        self.label('TIME MODE', x0, 266, WHITE)
        for i, t in enumerate(('16th', '8th', 'trip')):
            trip = self.label(t, x0 + 40 * i, 282, WHITE)
        self.lamp('TIME MODE', x0 + 76, 268, after=trip)   # clear of 'trip' below it
        # the 13 keys with their lamps, names and step numbers
        for i in range(13):
            x = x0 + i * (kw + 4)
            black = IS_BLACK[i]
            self.label(str(i + 1), x + 14, 302, RED)
            self.key_lamps.append(self.lamp('key%d' % i, x + 12, 320))
            ky, kh = (340, 60) if black else (360, 70)
            face = self.rect(x, ky, kw, kh, KEY_BLACK if black else KEY_WHITE)
            lit = self.rect(x, ky, kw, kh, LIT)
            lit.on_touch = face.on_touch = self.key_touch(i)
            lit.hidden = True
            self.key_lit.append(lit)
            self.label(NOTES[i], x + 14, 436, WHITE)
        x = x0 + 13 * (kw + 4) + 16
        self.label('TRANSPOSE', x, 266, WHITE)
        self.label_row(('DOWN', 'UP'), (x, x + 48), 282, WHITE)
        for i, (t, fn) in enumerate((('DN', lambda: self.shift(-1)), ('UP', lambda: self.shift(1)))):
            self.button(x + 48 * i, 300, 44, t, fn)
            self.lamp(('DOWN', 'UP')[i], x + 48 * i + 16, 336)
        for i, (t, name, fn) in enumerate((('AC', 'ACCENT', self.toggle_accent),
                                           ('SL', 'SLIDE', self.toggle_slide))):
            self.button(x + 100 + 60 * i, 300, 44, t, fn)
            self.lamp(t, x + 116 + 60 * i, 336)
        self.label_row(('ACCENT', 'SLIDE'), (x + 100, x + 160), 282, WHITE)
        self.label('STEP', x, 360, WHITE)
        for i, (t, fn) in enumerate((('9', self.rest), ('0', self.tie),
                                     ('A', lambda: self.goto(0)), ('B', lambda: self.goto(8)))):
            self.button(x + 48 * i, 378, 44, t, fn)
        self.label_row(('D.S.', 'BACK', 'WRITE/NEXT', 'TAP'), (x, x + 34, x + 90, x + 180), 420,
                       WHITE)
        self.button(x, 436, 70, '<', lambda: self.move(-1))
        self.button(x + 90, 436, 70, '>', lambda: self.move(1))
        # the bottom lines sit above the task bar, which covers the screen below APP_H
        self.status = surfer.label('', 16, ui.APP_H - STATUS_UP, _rgb(LIT), ui.FONT_MONO)
        self.hint = surfer.label('', 16, ui.APP_H - HINT_UP, _rgb((150, 150, 150)), ui.FONT_SMALL)
        self.ui.add(self.status)
        self.ui.add(self.hint)

    def key_touch(self, i):
        start = {}

        def on_touch(kind, x, y):
            if kind == surfer.TOUCH_DOWN:
                start['at'] = (x, y)
            elif kind == surfer.TOUCH_UP and 'at' in start:
                x0, y0 = start.pop('at')
                if abs(x - x0) < TAP_TRAVEL and abs(y - y0) < TAP_TRAVEL:
                    self.key(i)
        return on_touch

    # -- sound ------------------------------------------------------------

    def snd_params(self):
        self.voice.send(0, **sound_setup(st))

    def snd_step(self, i):
        i %= NUM_STEPS
        on, off = step_slots(st, i)
        if on is None:
            self.seq.clear(2 * i)
            self.seq.clear(2 * i + 1)
            return
        tick = on.pop('tick')
        self.seq.set(2 * i, tick=tick, period=LOOP, synth=self.voice.number, osc=0, **on)
        if off is None:
            self.seq.clear(2 * i + 1)
        else:
            self.seq.set(2 * i + 1, tick=off['tick'], period=LOOP, synth=self.voice.number,
                         osc=0, vel=0)

    def snd_pattern(self):
        for i in range(NUM_STEPS):
            self.snd_step(i)

    def sound_note(self, note, vel=0.9):
        self.voice.send(0, note=note + st.transpose, vel=vel)
        self.ui.after(LIVE_NOTE_MS, self.release_note)

    def release_note(self):
        if not st.playing:
            self.voice.send(0, vel=0)

    # -- transport --------------------------------------------------------

    def transport(self, on):
        st.playing = bool(on)
        if st.playing:
            st._bar, st._next, st._step = -1, time.ticks_ms(), 0
            st.phase = self.synth.downbeat()
            self.seq.unmute()
            self.snd_pattern()
            self.synth.send(sequencer_run=1)
        else:
            self.seq.mute()
            self.voice.send(0, vel=0)
        self.show()

    def toggle_transport(self):
        self.transport(not st.playing)

    # -- panel actions ----------------------------------------------------

    def key(self, i):
        note = 36 + i
        if st.pitch_mode:
            st.transpose = i - 12 if i > 6 else i
            self.snd_pattern()
            self.sound_note(note - st.transpose)
        elif st.mode in WRITE_MODES:
            st.patterns[st.pattern][st.cursor][0] = note
            self.snd_step(st.cursor)
            self.snd_step(st.cursor - 1)
            self.sound_note(note)
            st.cursor = (st.cursor + 1) % NUM_STEPS
        else:
            self.sound_note(note)
        self.show()

    def rest(self):
        st.patterns[st.pattern][st.cursor][0] = None
        self.snd_step(st.cursor)
        self.snd_step(st.cursor - 1)
        st.cursor = (st.cursor + 1) % NUM_STEPS
        self.show()

    def tie(self):
        pat = st.patterns[st.pattern]
        prev = pat[(st.cursor - 1) % NUM_STEPS]
        if prev[0] is not None:
            pat[st.cursor][0] = prev[0]
            prev[2] = True
            self.snd_step(st.cursor - 1)
            self.snd_step(st.cursor)
        st.cursor = (st.cursor + 1) % NUM_STEPS
        self.show()

    def toggle_flag(self, which):
        step = st.patterns[st.pattern][st.cursor]
        step[which] = not step[which]
        for d in (-1, 0, 1):
            self.snd_step(st.cursor + d)
        self.show()

    def toggle_accent(self):
        self.toggle_flag(1)

    def toggle_slide(self):
        self.toggle_flag(2)

    def goto(self, step):
        st.cursor = step
        self.show()

    def move(self, d):
        st.cursor = (st.cursor + d * (8 if st.function else 1)) % NUM_STEPS
        self.show()

    def shift(self, d):
        st.transpose = max(-12, min(12, st.transpose + d))
        self.snd_pattern()
        self.show()

    def clear(self):
        if st.function:
            st.patterns = [empty_pattern() for _ in range(NUM_PATTERNS)]
            st.function = False
        else:
            st.patterns[st.pattern] = empty_pattern()
        self.snd_pattern()
        self.show()

    def toggle_function(self):
        st.function = not st.function
        self.show()

    def toggle_pitch_mode(self):
        st.pitch_mode = not st.pitch_mode
        self.show()

    @staticmethod
    def tempo_value(bpm):
        return max(0.0, min(1.0, (bpm - 40) / 160))

    def set_tempo(self, v):
        st.bpm = 40 + 160 * v
        self.synth.tempo(st.bpm)
        self.show()

    def set_volume(self, v):
        st.volume = v
        self.group.volume(2 * v)

    def set_sound(self, attr, v):
        setattr(st, attr, v)
        self.snd_params()

    def set_wave(self, i):
        st.wave = 1 if i else 0
        self.snd_params()

    def set_pattern(self, i):
        st.pattern = max(0, min(NUM_PATTERNS - 1, int(i)))
        self.snd_pattern()
        self.show()

    def set_mode(self, i):
        st.mode = max(0, min(3, int(i)))
        self.show()

    # -- every frame ------------------------------------------------------

    def handle_keys(self):
        for code, text, shift, ctrl in surfer.keys():
            if code == surfer.KEY_TEXT and text in KEYMAP and text:
                self.key(KEYMAP.index(text))
            elif code == surfer.KEY_TEXT and text == ' ':
                self.toggle_transport()
            elif code == surfer.KEY_BACKSPACE or (code == surfer.KEY_TEXT and text == 'z'):
                self.rest()

    def current_step(self):
        """(step, bar) of the playing pattern: from the sequencer clock when the engine is
        live, else a sixteenth of wall-clock time per step (None while none is due)."""
        if self.synth.live():
            t = max(0, self.synth.seq_tick() - st.phase)
            return (t % LOOP) // TICK, t // LOOP
        now = time.ticks_ms()
        # _next keeps the fraction of a millisecond, so the steps do not drift
        if time.ticks_diff(now, int(st._next)) - st._next % 1 < 0:
            return None
        step = st._step
        st._step = (step + 1) % NUM_STEPS
        nxt = st._next + 15000 / st.bpm
        st._next = time.ticks_add(int(nxt), 0) + nxt % 1
        if time.ticks_diff(now, int(st._next)) > 1000:   # a long stall: count from now
            st._next = now
        return step, 0

    def step_frame(self):
        self.handle_keys()
        if not st.playing:
            return
        got = self.current_step()
        if got is None:
            return
        step, bar = got
        if bar != st._bar:
            if st._bar >= 0 and st.mode == M_TRK_PLAY:
                st.pattern = (st.pattern + 1) % NUM_PATTERNS
                self.pattern_sel.value = st.pattern
                self.snd_pattern()
                self.show()
            st._bar = bar
        note = st.patterns[st.pattern][step][0]
        self.light_key(None if note is None else key_of(note))

    def frame(self):
        self.step_frame()
        return True

    # -- display ----------------------------------------------------------

    def light_key(self, k):
        if k == self.lit_key:
            return
        if self.lit_key is not None:
            self.key_lit[self.lit_key].hidden = True
            self.key_lamps[self.lit_key].value = False
        if k is not None:
            self.key_lit[k].hidden = False
            self.key_lamps[k].value = True
        self.lit_key = k

    def show(self):
        self.status_line = status_text(st)
        self.hint_line = hint_text(st)
        self.status.set_text(self.status_line)
        self.hint.set_text(self.hint_line)
        step = st.patterns[st.pattern][st.cursor]
        if not st.playing:
            self.light_key(None if step[0] is None else key_of(step[0]))
        for name, on in (('AC', step[1]), ('SL', step[2]), ('FN', st.function),
                         ('PM', st.pitch_mode), ('TIME MODE', st.mode in WRITE_MODES),
                         ('RUN', st.playing), ('DOWN', st.transpose < 0),
                         ('UP', st.transpose > 0)):
            self.lamps[name].value = bool(on)

    # -- app hooks --------------------------------------------------------

    def activate(self):
        st.bpm = max(40.0, min(200.0, float(self.synth.tempo())))
        self.tempo_knob.value = self.tempo_value(st.bpm)
        self.show()

    def deactivate(self):
        if getattr(self.voice, 'live', True):    # quitting released it already
            self.voice.send(0, vel=0)

    def closing(self):
        self.group.release()
        self.synth.send(sequencer_run=1)
        return None


app = Tb303().present()

if __name__ == '__main__':
    ui.run_standalone()
