"""The audio input through a board of effect pedals: a filter, a drive with
bit crushing, reverb, chorus, echo and a three-band EQ, crossfaded with the
untouched input.

Two groups play the input: "pedals dry" as it comes and "pedals wet" with
the filter on its oscillators and the effects on its bus. The audio-input
choice found at start is put back when the board goes to the back or quits.
"""
import math

import surfer
import ui
import uvo

# the wave and filter numbers of the engine's wire messages
AUDIO_IN0 = getattr(uvo, 'AUDIO_IN0', 12)
AUDIO_IN1 = getattr(uvo, 'AUDIO_IN1', 13)
FILTER_LPF24 = getattr(uvo, 'FILTER_LPF24', 4)

try:
    import c_uvo
except ImportError:
    c_uvo = None


def _log(v, lo, hi):
    return lo * (hi / lo) ** v


def _lin(v, lo, hi):
    return lo + (hi - lo) * v


def _hz(f):
    return '%d Hz' % f if f < 1000 else '%.1f kHz' % (f / 1000)


def _db(v):
    return '%+.1f dB' % v


_f2 = '%.2f'.__mod__
_eq = lambda v: _lin(v, -15, 15)

# pedal name, then per knob: label, key, mapping of the position, default position, value text
PEDALS = (
    ('VCF', (
        ('cutoff', 'cutoff', lambda v: _log(v, 40, 12000), 1.0, _hz),
        ('reso', 'reso', lambda v: _lin(v, 0.5, 8.0), 0.0, '%.1f'.__mod__))),
    ('drive', (
        ('drive', 'dr_drive', lambda v: _log(v, 1, 16), 0.0, '%.1fx'.__mod__),
        ('mix', 'dr_mix', lambda v: v, 1.0, _f2),
        ('bits', 'dr_bits', lambda v: int(round(_lin(v, 2, 24))), 1.0,
         lambda b: '%d bit' % b if b < 24 else 'off'),
        ('rate', 'dr_rate', lambda v: int(round(_log(v, 1, 64))), 0.0,
         lambda r: '/%d' % r if r > 1 else 'off'))),
    ('reverb', (
        ('level', 'rv_level', lambda v: v, 0.0, _f2),
        ('liveness', 'rv_live', lambda v: v, 0.85, _f2),
        ('damping', 'rv_damp', lambda v: v, 0.5, _f2),
        ('xover', 'rv_xover', lambda v: _log(v, 200, 8000), 0.73, _hz))),
    ('chorus', (
        ('level', 'ch_level', lambda v: v, 0.0, _f2),
        ('depth', 'ch_depth', lambda v: v, 0.5, _f2),
        ('lfo', 'ch_lfo', lambda v: _log(v, 0.05, 5), 0.5, '%.2f Hz'.__mod__),
        ('delay', 'ch_delay', lambda v: _lin(v, 40, 1200), 0.24, '%d smp'.__mod__))),
    ('echo', (
        ('level', 'ec_level', lambda v: v, 0.0, _f2),
        ('time', 'ec_time', lambda v: _lin(v, 20, 743), 0.32, '%d ms'.__mod__),
        ('feedback', 'ec_fb', lambda v: _lin(v, 0, 0.95), 0.32, _f2),
        ('tone', 'ec_tone', lambda v: _lin(v, 0, 0.95), 0.0, _f2))),
    ('EQ', (
        ('low', 'eq_lo', _eq, 0.5, _db),
        ('mid', 'eq_mid', _eq, 0.5, _db),
        ('high', 'eq_hi', _eq, 0.5, _db))),
)
SWITCHES = (('clip', 'dr_clip'), ('fold', 'dr_fold'))
SWITCH_PEDAL = 'drive'
ECHO_MAX_MS = 743

BG = (24, 22, 28)
PEDAL = (38, 36, 46)
INK = (232, 228, 236)
DIM = (150, 146, 160)
HEAD = (255, 196, 96)
NOTE = (255, 140, 80)
STRIPES = ((96, 160, 255), (120, 200, 120), (210, 120, 255), (255, 150, 90), (240, 210, 80))
KNOB, GAP, SWITCH_W, MARGIN = 52, 20, 74, 10
KNOB_PITCH = 72
PEDAL_H, ROW_PITCH, PEDALS_Y, MIX_Y = 126, 136, 120, 60
NOTE_H = 36

NOTE_MIC = 'the input here is the microphone'
NOTE_NO_INPUT = ('this build has no audio input (VORPA_UVO_AUDIO_IN is 0): '
                 'the pedals are here, the signal is not')


def knob_table():
    """key -> (mapping, value text) of every knob."""
    return {k[1]: (k[2], k[4]) for _, knobs in PEDALS for k in knobs}


def value_text(key, v):
    fn, text = knob_table()[key]
    return text(fn(v))


def mix_volumes(v):
    """Equal-power crossfade: (dry, wet) volumes."""
    return math.cos(v * math.pi / 2), math.sin(v * math.pi / 2)


def mix_text(v):
    return 'dry %3d%%   wet %3d%%' % (round(100 * (1 - v)), round(100 * v))


def pedal_messages(name, vals):
    """What sending a pedal sends: ('oscs', fields) for both wet oscillators or ('bus', fields)."""
    if name == 'VCF':
        return 'oscs', dict(filter_type=FILTER_LPF24, filter_freq=vals['cutoff'],
                            resonance=vals['reso'])
    if name == 'drive':
        bits, rate = vals['dr_bits'], vals['dr_rate']
        crush = [bits, rate] if bits < 24 or rate > 1 else 0
        return 'bus', dict(dist_clip=vals['dr_clip'], dist_fold=vals['dr_fold'],
                           dist_drive=vals['dr_drive'], dist_mix=vals['dr_mix'], dist_crush=crush)
    if name == 'reverb':
        return 'bus', dict(reverb=[vals['rv_level'], vals['rv_live'], vals['rv_damp'],
                                   vals['rv_xover']])
    if name == 'chorus':
        return 'bus', dict(chorus=[vals['ch_level'], vals['ch_delay'], vals['ch_lfo'],
                                   vals['ch_depth']])
    if name == 'echo':
        return 'bus', dict(echo=[vals['ec_level'], vals['ec_time'], ECHO_MAX_MS, vals['ec_fb'],
                                 vals['ec_tone']])
    return 'bus', dict(eq=[vals['eq_lo'], vals['eq_mid'], vals['eq_hi']])


def pedal_width(knobs, switches):
    return len(knobs) * KNOB_PITCH + GAP + (SWITCH_W if switches else 0)


def layout(width):
    """(x, y, w) of every pedal, left to right, wrapping at the right margin."""
    out, x, y = [], MARGIN, PEDALS_Y
    for name, knobs in PEDALS:
        w = pedal_width(knobs, name == SWITCH_PEDAL)
        if x > MARGIN and x + w > width - MARGIN:
            x, y = MARGIN, y + ROW_PITCH
        out.append((x, y, w))
        x += w + GAP
    return out


def _input_kind():
    """'mic' when the engine module offers host audio input, else 'none'."""
    if c_uvo is not None and hasattr(c_uvo, 'audio_in'):
        return 'mic'
    return 'none'


class Pedals(ui.App):
    def build(self):
        import synth
        rgb = lambda c: surfer.rgb(*c)
        self.vals = {}
        self.pos = {}
        self.texts = {}
        self.value_labels = {}
        for _, knobs in PEDALS:
            for label, key, fn, default, text in knobs:
                self.pos[key] = default
                self.vals[key] = fn(default)
        for _, key in SWITCHES:
            self.vals[key] = 0
        self.input_kind = _input_kind()
        self.input_at_start = bool(c_uvo.audio_in()) if self.input_kind == 'mic' else None
        self.dry = synth.Group('pedals dry')
        self.wet = synth.Group('pedals wet')
        self.oscs = {}
        for g in (self.dry, self.wet):
            o = g.Oscs(2)
            o.send(0, wave=AUDIO_IN0, pan=0.0, vel=1, amp=10)
            o.send(1, wave=AUDIO_IN1, pan=1.0, vel=1, amp=10)
            self.oscs[g.name] = o
        self.wet_oscs = self.oscs[self.wet.name]
        s = self.ui
        s.add(surfer.rect(0, 0, ui.W, ui.APP_H, rgb(BG)))
        s.add(surfer.label('pedals', MARGIN + 6, 10, rgb(HEAD), ui.FONT_BIG))
        s.add(surfer.label('the audio input, through a pedalboard', 150, 22, rgb(DIM), ui.FONT_SMALL))
        s.add(surfer.label('dry', MARGIN + 6, MIX_Y + 10, rgb(INK), ui.FONT_SMALL))
        self.mix = surfer.slider(60, MIX_Y, 420, 36)
        self.mix.value = 0.5
        self.mix.callback = self.set_mix
        s.add(self.mix)
        s.add(surfer.label('wet', 490, MIX_Y + 10, rgb(INK), ui.FONT_SMALL))
        self.mix_label = surfer.label('', 540, MIX_Y + 10, rgb(INK), ui.FONT_SMALL)
        s.add(self.mix_label)
        places = layout(ui.W)
        bottom = max([PEDALS_Y] + [y + PEDAL_H for _, y, _ in places])
        self.note_y = bottom + 16
        self.board, oy = self.ui.group, 0
        if self.note_y + NOTE_H > ui.APP_H:
            # a short screen scrolls the pedals (knobs keep their own drags)
            oy = PEDALS_Y - 8
            self.board = surfer.scrollview(0, oy, ui.W, ui.APP_H - oy)
            s.add(self.board)
        for i, ((name, knobs), (x, y, w)) in enumerate(zip(PEDALS, places)):
            self.build_pedal(i, name, knobs, x, y - oy, w)
        s = self.board
        self.mic_button = None
        self.mic_text = None
        note = NOTE_NO_INPUT
        if self.input_kind == 'mic':
            note = NOTE_MIC
            self.mic_button = surfer.button(MARGIN + 6, self.note_y - oy, 140, NOTE_H, '')
            self.mic_button.callback = lambda v: self.toggle_mic()
            s.add(self.mic_button)
            self.show_mic()
        self.note_text = note
        self.note = surfer.label(note, MARGIN + (160 if self.mic_button else 6), self.note_y - oy + 10,
                                 rgb(NOTE), ui.FONT_SMALL)
        s.add(self.note)
        self.set_mix(0.5)
        for name, _ in PEDALS:
            self.send_pedal(name)

    def build_pedal(self, i, name, knobs, x, y, w):
        rgb = lambda c: surfer.rgb(*c)
        s = self.board
        s.add(surfer.rect(x, y, w, PEDAL_H, rgb(PEDAL)))
        s.add(surfer.rect(x, y, w, 4, rgb(STRIPES[i % len(STRIPES)])))
        s.add(surfer.label(name, x + 10, y + 6, rgb(HEAD), ui.FONT_SMALL))
        for j, (label, key, fn, default, text) in enumerate(knobs):
            kx = x + GAP // 2 + j * KNOB_PITCH
            s.add(surfer.label(label, kx, y + 24, rgb(DIM), ui.FONT_SMALL))
            k = surfer.knob(kx, y + 40, KNOB)
            k.value = default
            k.callback = (lambda key: lambda v: self.turn(key, v))(key)
            s.add(k)
            vl = surfer.label('', kx, y + 108, rgb(INK), ui.FONT_SMALL)
            s.add(vl)
            self.value_labels[key] = vl
            self.show_value(key)
        if name == SWITCH_PEDAL:
            sx = x + len(knobs) * KNOB_PITCH + GAP
            for j, (label, key) in enumerate(SWITCHES):
                c = surfer.checkbox(sx, y + 34 + 44 * j)
                c.callback = (lambda key: lambda v: self.switch(key, v))(key)
                s.add(c)
                s.add(surfer.label(label, sx + 36, y + 42 + 44 * j, rgb(INK), ui.FONT_SMALL))

    # -- controls ---------------------------------------------------------

    def show_value(self, key):
        t = value_text(key, self.pos[key])
        self.texts[key] = t
        self.value_labels[key].set_text(t)

    def turn(self, key, v):
        fn, _ = knob_table()[key]
        self.pos[key] = v
        self.vals[key] = fn(v)
        self.show_value(key)
        self.send_pedal(next(n for n, knobs in PEDALS if any(k[1] == key for k in knobs)))

    def switch(self, key, on):
        self.vals[key] = 1 if on else 0
        self.send_pedal(SWITCH_PEDAL)

    def set_mix(self, v):
        self.mix_v = v
        dry, wet = mix_volumes(v)
        self.dry.volume(dry)
        self.wet.volume(wet)
        self.mix_text = mix_text(v)
        self.mix_label.set_text(self.mix_text)

    def send_pedal(self, name):
        where, fields = pedal_messages(name, self.vals)
        if where == 'oscs':
            for i in range(2):
                self.wet_oscs.send(i, **fields)
        else:
            self.wet.fx(**fields)

    # -- the microphone ---------------------------------------------------

    def show_mic(self):
        on = bool(c_uvo.audio_in())
        self.mic_text = 'mic: on' if on else 'mic: off'
        self.mic_button.label = self.mic_text

    def toggle_mic(self):
        want = not c_uvo.audio_in()
        try:
            got = c_uvo.audio_in(want)
            failed = want and not got
            why = 'the device took no input'
        except Exception as e:
            failed, why = True, str(e)
        if failed:
            self.note_text = 'no microphone here: %s' % why
            self.note.set_text(self.note_text)
        self.show_mic()

    def restore_input(self):
        if self.input_at_start is not None and bool(c_uvo.audio_in()) != self.input_at_start:
            c_uvo.audio_in(self.input_at_start)

    # -- app hooks --------------------------------------------------------

    def activate(self):
        self.dry.unmute()
        self.wet.unmute()

    def deactivate(self):
        self.dry.mute()
        self.wet.mute()
        self.restore_input()

    def closing(self):
        self.restore_input()
        self.dry.release()
        self.wet.release()
        return None


app = Pedals().present()

if __name__ == '__main__':
    ui.run_standalone()
