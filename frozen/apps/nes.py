"""The NES console app: picks a cartridge, runs it in a 256 x 224 picture, feeds the
first controller from the pad, the keyboard and touch buttons, and plays the sound either
directly (the console's own samples) or re-voiced on synthesizer oscillators."""
import math
import os

import c_nes
import fs
import surfer
import synth
import ui
from fs import shown

ZOOMS = (1, 2)

PULSE_LVL = 0.117
TRI_LVL = 0.25
NOISE_LVL = 0.15
NOISE_LPF_MAX = 16000.0
CUT_MIN = 60.0
CUT_MAX = 20000.0
RES_MIN = 0.7
RES_MAX = 5.0
RES_GAIN_K = 1.3
FILTER_CEIL_HZ = 11000.0
ENVMOD_OCT = 6.5
DECAY_MIN_MS = 60
DECAY_SPAN_MS = 1800
REATTACK_RATIO = 1.0595
PITCH_OCT = 1.0
MIX_NO_PITCH = 3

BUILTIN_TAG = '   (built-in)'
MIX_ROWS = (('level', 'lvl'), ('cutoff', 'cut'), ('resonance', 'res'), ('pitch', 'pit'),
            ('envelope', 'env'), ('decay', 'dec'))
MIX_X, MIX_Y, MIX_W = 8, 76, 248    # the mixer panel's place and width
C_WARN = surfer.rgb(255, 170, 60)
C_STATUS = surfer.rgb(170, 176, 190)
C_PANEL = surfer.rgb(44, 48, 62)

C_PAD = surfer.rgb(70, 76, 92)
C_PAD_MARK = surfer.rgb(160, 166, 182)


def touch_controls(w, app_h):
    """(d-pad, buttons) of the touch controls on a screen w wide whose app area is app_h
    high: (16, 346, 168) and B, A, SELECT, START at x 782 and 902 on the 1024 x 600
    screen, kept at the same distances from the app area's bottom corners elsewhere."""
    bx, by = w - 242, app_h - 196
    return (16, app_h - 200, 168), (          # x, y, side; then bit, x, y, w, h
        (c_nes.B, bx, by, 106, 106),
        (c_nes.A, bx + 120, by, 106, 106),
        (c_nes.SELECT, bx, by + 126, 106, 48),
        (c_nes.START, bx + 120, by + 126, 106, 48),
    )


DPAD, BUTTONS = touch_controls(ui.W, ui.APP_H)
BUTTON_NAMES = {c_nes.B: 'B', c_nes.A: 'A', c_nes.SELECT: 'SELECT', c_nes.START: 'START'}


def roms():
    """The .nes files of the storage roots: bare names for the first, paths for the rest."""
    out = []
    for i, r in enumerate(fs.roots()):
        d = r.rstrip('/') or '/'
        try:
            names = os.listdir(d)
        except OSError:
            continue
        for n in names:
            if n.lower().endswith('.nes'):
                out.append(n if i == 0 else r + n)
    return sorted(out)


def cart_path(name):
    """Where a cartridge of roms() is: a bare name is in the storage root,
    whatever the current folder."""
    return name if os.path.isabs(name) else fs.root() + name


def _builtin():
    try:
        import nes_fallback
        return nes_fallback
    except ImportError:
        return None


def _mix_defaults():
    return {'level': [1.0] * 4, 'cutoff': [1.0] * 4, 'resonance': [0.0] * 4,
            'pitch': [0.5] * 4, 'envelope': [0.0] * 4, 'decay': [0.4] * 4}


def read_pad(pad, held, touches):
    """The controller bits from a pad (or None), the held text keys and the touches."""
    bits = 0
    if pad is not None:
        for attr, bit in (('up', c_nes.UP), ('down', c_nes.DOWN), ('left', c_nes.LEFT),
                          ('right', c_nes.RIGHT), ('a', c_nes.B), ('b', c_nes.A),
                          ('start', c_nes.START), ('select', c_nes.SELECT)):
            if getattr(pad, attr, False):
                bits |= bit
    for _code, text in held:
        t = (text or '').lower()
        if t == 'c':
            bits |= c_nes.START
        elif t == 'v':
            bits |= c_nes.SELECT
    dx, dy, side = DPAD
    cell = side // 3
    for _id, x, y in touches:
        if dx <= x < dx + side and dy <= y < dy + side:
            col, row = (x - dx) // cell, (y - dy) // cell
            if col == 0:
                bits |= c_nes.LEFT
            elif col == 2:
                bits |= c_nes.RIGHT
            if row == 0:
                bits |= c_nes.UP
            elif row == 2:
                bits |= c_nes.DOWN
            continue
        for bit, bx, by, bw, bh in BUTTONS:
            if bx <= x < bx + bw and by <= y < by + bh:
                bits |= bit
    return bits


def tv_choice(name, saved):
    """The timing of a cartridge: the saved choice, else PAL for European names, else auto."""
    t = (saved or {}).get(name)
    if t == 'pal':
        return c_nes.TV_PAL
    if t == 'ntsc':
        return c_nes.TV_NTSC
    low = (name or '').lower()
    if '(e)' in low or 'europe' in low or 'pal' in low:
        return c_nes.TV_PAL
    return c_nes.TV_AUTO


def place(zoom, w, h):
    """(scale, x, y) of the picture on a w x h screen."""
    return zoom, (w - 256 * zoom) // 2, 36 + (h - 36 - 30 - 224 * zoom) // 2


def fitting_zoom(w, app_h):
    """The largest zoom whose picture lies whole in the app area (at least the smallest)."""
    fits = [z for z in ZOOMS if place(z, w, ui.H)[1] >= 0 and
            place(z, w, ui.H)[2] + 224 * z <= app_h]
    return max(fits or ZOOMS[:1])


def dpad_image(side):
    """The d-pad: a cross of three cells a side, an arrow in each arm."""
    img = surfer.image_new(side, side)
    img.fill(0)
    cell = side // 3
    img.fill(C_PAD, 0, cell, side, cell)
    img.fill(C_PAD, cell, 0, cell, side)
    c, q, a = side / 2, cell / 2, cell / 4
    for tip, base in (((c, q - a), (0, 1)), ((c, side - q + a), (0, -1)),
                      ((q - a, c), (1, 0)), ((side - q + a, c), (-1, 0))):
        (tx, ty), (ux, uy) = tip, base
        bx, by = tx + ux * 2 * a, ty + uy * 2 * a   # the middle of the arrow's base
        img.poly([(tx, ty), (bx + uy * a, by + ux * a), (bx - uy * a, by - ux * a)], C_PAD_MARK)
    img.flush()
    return img


def button_image(w, h, name):
    """A round button (a square place) or a rounded bar, its name in the middle."""
    img = surfer.image_new(w, h)
    img.fill(0)
    if w == h:
        img.circle(w / 2, h / 2, w / 2 - 2, C_PAD)
    else:
        r = h // 2 - 2
        img.fill(C_PAD, r + 2, 2, w - 2 * r - 4, h - 4)
        img.circle(r + 2, h / 2, r, C_PAD)
        img.circle(w - r - 3, h / 2, r, C_PAD)
    label = surfer.text_image(name, C_PAD_MARK, ui.FONT_SMALL)
    img.blit(label, (w - label.w) // 2, (h - label.h) // 2)
    label.destroy()
    img.flush()
    return img


# -- the mixer -------------------------------------------------------------------------------

def cutoff_hz(mix, c):
    return CUT_MIN * (CUT_MAX / CUT_MIN) ** mix['cutoff'][c]


def resonance(mix, c):
    return RES_MIN + (RES_MAX - RES_MIN) * mix['resonance'][c]


def pitch_factor(mix, c):
    return 2.0 ** ((mix['pitch'][c] - 0.5) * 2 * PITCH_OCT)


def env_octaves(mix, c, cutoff):
    e = mix['envelope'][c]
    if e == 0 or cutoff <= 0:
        return 0.0
    room = math.log2(FILTER_CEIL_HZ / cutoff)
    if room <= 0:
        return 0.0
    return min(ENVMOD_OCT * e, room)


def decay_ms(mix, c):
    return int(DECAY_MIN_MS + DECAY_SPAN_MS * mix['decay'][c] ** 2)


def filter_fields(mix, c, cutoff):
    f = {'filter_freq': {'const': cutoff, 'eg1': env_octaves(mix, c, cutoff)}}
    if mix['envelope'][c] != 0:
        f['bp1'] = '0,1,%d,0,10,0' % decay_ms(mix, c)
    return f


def amplitude(mix, c, v):
    a = mix['level'][c] / (1 + RES_GAIN_K * mix['resonance'][c])
    return a if c == 2 else a * v / 15.0


def reattacks(mix, c, f0, f1):
    if mix['envelope'][c] == 0 or f0 <= 0 or f1 <= 0:
        return False
    r = f1 / f0
    return r >= REATTACK_RATIO or r <= 1 / REATTACK_RATIO


APP = None  # the app this module made


class Nes(ui.App):
    def __init__(self, rom=None):
        global APP
        APP = self
        # a path given by the user is from the current folder of that moment
        self._given = rom if rom is None or os.path.isabs(rom) or not os.path.exists(rom) \
            else os.path.abspath(rom)
        super().__init__('nes', game=True)

    # -- set-up

    def build(self):
        self.rom_path = None
        self.builtin = False
        self.zoom = 1
        self.mix = _mix_defaults()
        self._apu_last = None
        self.audio_mode = 'direct'
        self._picker = None
        self._pending = None
        self._choice = None
        self._presses = []
        self._frames = 0
        self._stat_ms = None
        self._stat_frames = 0
        self._stat_console = 0
        self._fail_nodes = []
        # Every node but the mixer's passes its touches to _on_touch, which keeps each press
        # until the next frame, so a tap shorter than a frame still counts.
        self._put(surfer.rect(0, 0, ui.W, ui.APP_H, 0))
        self._pad_images = []
        self._draw_controls()
        self.img = surfer.image_new(256, 224, 0, True)
        self.img.fill(0)
        self.spr = self._put(surfer.sprite(self.img, 0, 0))
        self.title = self._put(surfer.label('nes', 16, 42, 0xFFFF, ui.FONT_SMALL))
        self.notice = self._put(surfer.label('', 16, 62, C_WARN, ui.FONT_SMALL))
        # under the SELECT and START buttons, which end 22 pixels above the app area's foot
        self.status = self._put(surfer.label('', 16, ui.APP_H - 20, C_STATUS, ui.FONT_SMALL))
        self.carts_btn = self._put(surfer.label('cartridges', ui.W - 220, 42, 0xFFFF, ui.FONT_SMALL))
        self.mode_btn = self._put(surfer.label('', ui.W - 110, 42, 0xFFFF, ui.FONT_SMALL))
        self._mixer = self._build_mixer()
        self._place()
        data = self._data()
        self.snd = synth.Group('nes')
        self.oscs = self.snd.Oscs(5)
        self.oscs.send(0, wave=synth.uvo.AUDIO_EXT0, vel=1.0)
        self._set_audio(data.get('audio') if data.get('audio') in ('direct', 'uvo') else 'direct',
                        save=False)
        self._choose()

    def _put(self, node, parent=None):
        node.on_touch = self._on_touch
        (parent or self.ui).add(node)
        return node

    def _draw_controls(self):
        dx, dy, side = DPAD
        places = [(dpad_image(side), dx, dy)]
        places += [(button_image(w, h, BUTTON_NAMES[bit]), x, y) for bit, x, y, w, h in BUTTONS]
        for img, x, y in places:
            self._pad_images.append((self._put(surfer.sprite(img, x, y)), img))

    def _data(self):
        d = self.ui.load_data({})
        return d if isinstance(d, dict) else {}

    def _save(self, key, value):
        d = self._data()
        d[key] = value
        self.ui.save_data(d)

    def _choose(self):
        fb = _builtin()
        if self._given is not None:
            name = self._given
        else:
            found = roms()
            saved = self._data().get('cart')
            if saved in found:
                name = saved
            elif found and not (fb is not None and saved == fb.NAME):
                name = found[0]
            elif fb is not None:
                name = fb.NAME
            else:
                self._fail('no .nes found -- put a ROM in %s' % fs.root())
                return
        if self._start_cart(name):
            self._titled(name)

    # -- cartridges

    def _start_cart(self, name, timing=None, report=None):
        """Starts a cartridge; a refusal goes to report (default: the app fails with it)."""
        report = report or self._fail
        fb = _builtin()
        builtin = fb is not None and name == fb.NAME and name not in roms()
        if builtin:
            rom = fb.ROM
        else:
            try:
                with open(cart_path(name), 'rb') as f:
                    rom = f.read()
            except OSError as e:
                report('cannot read %s: %s' % (name, e))
                return False
        if timing is None:
            timing = self._tv_choice(name)
        try:
            c_nes.start(rom, True, timing)
        except (ValueError, MemoryError) as e:
            report('%s: %s' % (name, e))
            return False
        self._clear_fail()
        self.rom_path = name
        self.builtin = builtin
        self._stat_console = 0
        self._stat_frames = 0
        self._stat_ms = None
        return True

    def _tv_choice(self, name):
        return tv_choice(name, self._data().get('tv'))

    def _titled(self, name):
        self._apu_last = None
        self.title.set_text('nes  -  %s' % shown(name))
        self.ui.retitle(shown(name))

    def _load_cart(self, name):
        """A cartridge from the picker. A refused one leaves the running game as it was
        and says why; only a console that stopped on the way is started again."""
        prev = self.rom_path
        refused = []
        if self._start_cart(name, report=refused.append):
            self.notice.set_text('')
            self._titled(name)
            self._save('cart', name)
            return True
        if prev is None:
            self._fail(refused[0])
            return False
        if not c_nes.running() and not self._start_cart(prev):
            return False
        self.notice.set_text(shown(refused[0]))
        return False

    def _toggle_tv(self):
        name = self.rom_path
        if name is None:
            return
        timing = c_nes.TV_NTSC if c_nes.is_pal() else c_nes.TV_PAL
        if self._start_cart(name, timing):
            tv = self._data().get('tv')
            tv = tv if isinstance(tv, dict) else {}
            tv[name] = 'pal' if timing == c_nes.TV_PAL else 'ntsc'
            self._save('tv', tv)

    def _fail(self, text):
        self.rom_path = None
        self._clear_fail()
        self._fail_nodes = [
            self._put(surfer.label(shown(text), 16, ui.H // 2 - 10, C_WARN, ui.FONT_SMALL)),
            self._put(surfer.label('^Q to quit', 16, ui.H // 2 + 20, 0xFFFF, ui.FONT_SMALL)),
        ]

    def _clear_fail(self):
        for n in self._fail_nodes:
            n.destroy()
        self._fail_nodes = []

    # -- the picker

    def _entries(self):
        out = roms()
        fb = _builtin()
        if fb is not None:
            out.append(fb.NAME + BUILTIN_TAG)
        return out

    def _open_picker(self):
        self._close_picker()
        entries = self._entries()
        rows = max(1, len(entries))
        w, h = 420, 40 + 28 * rows
        g = surfer.group((ui.W - w) // 2, 80)
        self._put(surfer.rect(0, 0, w, h, C_PANEL), g)
        self._put(surfer.label('Cartridges', 12, 8, 0xFFFF, ui.FONT_SMALL), g)
        for k, e in enumerate(entries):
            self._put(surfer.label(shown(e), 16, 36 + 28 * k, 0xFFFF, ui.FONT_SMALL), g)
        self.ui.add(g)
        self._picker = (g, entries, w, h)

    def _close_picker(self):
        if self._picker is not None:
            self._picker[0].destroy()
            self._picker = None

    def _picker_tap(self, x, y):
        g, entries, w, h = self._picker
        px, py = (ui.W - w) // 2, 80
        k = (y - py - 32) // 28
        if px <= x < px + w and 0 <= k < len(entries) and y >= py + 32:
            name = entries[k]
            if name.endswith(BUILTIN_TAG):
                name = name[:-len(BUILTIN_TAG)]
            self._pending, self._choice = 'load', name
        else:
            self._pending = 'close'

    # -- the picture and the sound

    def _place(self):
        s, x, y = place(self.zoom, ui.W, ui.H)
        self.spr.scale = s
        self.spr.x_pos = x
        self.spr.y_pos = y
        self._show_mixer()

    def _build_mixer(self):
        """Six knobs per tone channel, shown in "uvo" mode when they fit beside the picture."""
        g = surfer.group(MIX_X, MIX_Y)
        g.add(surfer.rect(0, 0, MIX_W, 36 + 50 * len(MIX_ROWS), C_PANEL))
        for c, name in enumerate(('P1', 'P2', 'Tri', 'Noise')):
            g.add(surfer.label(name, 52 + 48 * c, 8, 0xFFFF, ui.FONT_SMALL))
        self._knobs = {}
        for r, (key, short) in enumerate(MIX_ROWS):
            g.add(surfer.label(short, 8, 44 + 50 * r, C_STATUS, ui.FONT_SMALL))
            for c in range(4):
                k = surfer.knob(50 + 48 * c, 32 + 50 * r, 40)
                k.value = self.mix[key][c]
                k.callback = lambda v, key=key, c=c: self.set_mix(key, c, v)
                g.add(k)
                self._knobs[key, c] = k
        g.hidden = True
        self.ui.add(g)
        return g

    def _show_mixer(self):
        fits = MIX_X + MIX_W <= (ui.W - 256 * self.zoom) // 2
        self.mixer_shown = self.audio_mode == 'uvo' and fits
        self._mixer.hidden = not self.mixer_shown

    def _set_audio(self, mode, save=True):
        self.audio_mode = mode
        self.mode_btn.set_text('sound: ' + mode)
        self._show_mixer()
        if save:
            self._save('audio', mode)
        o = self.oscs
        if mode == 'direct':
            c_nes.audio_osc(0)
            for i in range(1, 5):
                o.send(i, vel=0)
            o.send(0, vel=1.0)
            return
        c_nes.audio_osc(-1)
        lpf = synth.uvo.FILTER_LPF24
        o.send(0, vel=0)
        for i in (1, 2):
            o.send(i, wave=synth.uvo.PULSE, freq=440, duty=0.5, vel=0, filter_type=lpf)
        o.send(3, wave=synth.uvo.TRIANGLE, vel=0, filter_type=lpf)
        o.send(4, wave=synth.uvo.NOISE, vel=0, filter_type=lpf,
               filter_freq={'const': NOISE_LPF_MAX, 'eg1': 0})
        self._apu_last = None
        for c in range(4):
            self._apply_channel(c)

    def _noise_cutoff(self, st=None):
        cut = min(cutoff_hz(self.mix, 3), NOISE_LPF_MAX)
        st = st if st is not None else self._apu_last
        if st is not None and st[10] == 0 and st[8] > 0:
            cut = min(cut, st[8] / 2)
        return cut

    def _apply_channel(self, c):
        mix, st = self.mix, self._apu_last
        cut = self._noise_cutoff() if c == 3 else cutoff_hz(mix, c)
        f = filter_fields(mix, c, cut)
        f['resonance'] = resonance(mix, c)
        vol_i, hz_i = ((1, 0), (4, 3), (7, 6), (9, 8))[c]
        vol = 15 if st is None or c == 2 else st[vol_i]
        if vol:
            f['amp'] = amplitude(mix, c, vol)
        if c < 3 and st is not None and st[hz_i] > 0:
            f['freq'] = st[hz_i] * pitch_factor(mix, c)
        self.oscs.send(c + 1, **f)

    def set_mix(self, name, c, value):
        """Moves one mixer setting of channel c and applies it."""
        self.mix[name][c] = value
        if self.audio_mode == 'uvo':
            self._apply_channel(c)

    def _apu_to_uvo(self, st):
        if st == self._apu_last:
            return
        prev = self._apu_last
        mix = self.mix
        out = {1: {}, 2: {}, 3: {}, 4: {}}
        for c in (0, 1):
            hz, vol, duty = st[3 * c], st[3 * c + 1], st[3 * c + 2]
            p = prev[3 * c:3 * c + 3] if prev else None
            f = out[c + 1]
            if p is None or duty != p[2]:
                f['duty'] = duty / 16.0
            if vol and hz > 0 and (p is None or p[1] == 0 or hz != p[0]):
                f['freq'] = hz * pitch_factor(mix, c)
            if vol and (p is None or p[1] == 0):
                f['vel'] = PULSE_LVL
                f['amp'] = amplitude(mix, c, vol)
            elif vol and p[1] and reattacks(mix, c, p[0], hz):
                f['vel'] = PULSE_LVL
                f['amp'] = amplitude(mix, c, vol)
            elif p is not None and vol != p[1] and vol:
                f['amp'] = amplitude(mix, c, vol)
            elif p is not None and vol == 0 and p[1]:
                f['vel'] = 0
        # triangle
        hz, vol = st[6], st[7]
        ph, pv = (prev[6], prev[7]) if prev else (None, None)
        f = out[3]
        if prev is None or vol != pv:
            if vol:
                f['vel'] = TRI_LVL
                f['amp'] = amplitude(mix, 2, 15)
            else:
                f['vel'] = 0
        elif vol and reattacks(mix, 2, ph, hz):
            f['vel'] = TRI_LVL
            f['amp'] = amplitude(mix, 2, 15)
        if vol and hz > 0 and (prev is None or pv == 0 or hz != ph):
            f['freq'] = hz * pitch_factor(mix, 2)
        # noise
        hz, vol, mode = st[8], st[9], st[10]
        ph, pv, pm = (prev[8], prev[9], prev[10]) if prev else (None, None, None)
        f = out[4]
        if prev is None or mode != pm:
            if mode:
                f['wave'] = synth.uvo.PULSE
                f['duty'] = 0.5
                f.update(filter_fields(mix, 3, self._noise_cutoff(st)))
            else:
                f['wave'] = synth.uvo.NOISE
        if vol and (prev is None or pv == 0):
            f['vel'] = NOISE_LVL
            f['amp'] = amplitude(mix, 3, vol)
        elif prev is not None and vol != pv and vol:
            f['amp'] = amplitude(mix, 3, vol)
        elif prev is not None and vol == 0 and pv:
            f['vel'] = 0
        if vol and hz > 0 and (prev is None or pv == 0 or hz != ph or mode != pm):
            if mode:
                f['freq'] = hz / 93
            else:
                f.update(filter_fields(mix, 3, min(hz / 2, self._noise_cutoff(st))))
        for i in (1, 2, 3, 4):
            if out[i]:
                self.oscs.send(i, **out[i])
        self._apu_last = st

    # -- input

    def _read_pad(self):
        try:
            pad = surfer.pad(0)
        except Exception:
            pad = None
        return read_pad(pad, surfer.keys_held(), surfer.touches())

    def _on_touch(self, kind, x, y):
        if kind == surfer.TOUCH_DOWN:
            self._presses.append((x, y))

    def _taps(self):
        """The presses since the last frame, from the input queue: (x, y) each."""
        taps, self._presses = self._presses, []
        return taps

    # -- the hooks

    def frame(self):
        taps = self._taps()
        for x, y in taps:
            if self._picker is not None:
                self._picker_tap(x, y)
            elif y < 72 and x >= ui.W - 230 and x < ui.W - 115:
                self._pending = 'open'
            elif y < 72 and x >= ui.W - 115 and self.rom_path is not None:
                self._set_audio('uvo' if self.audio_mode == 'direct' else 'direct')
        if self._pending is not None:
            what, self._pending = self._pending, None
            if what == 'open':
                self._open_picker()
            elif what == 'close':
                self._close_picker()
            elif what == 'load':
                self._close_picker()
                self._load_cart(self._choice)
        # a failed start leaves the cartridge list, and nothing else, to the user
        if self._picker is not None or self.rom_path is None:
            return True
        for _code, text, _shift, _ctrl in surfer.keys():
            t = (text or '').lower()
            if t in ('+', '=') and self.zoom < fitting_zoom(ui.W, ui.APP_H):
                self.zoom += 1
                self._place()
            elif t == '-' and self.zoom > ZOOMS[0]:
                self.zoom -= 1
                self._place()
            elif t == 'r':
                c_nes.reset()
            elif t == 'p':
                self._toggle_tv()
        # a press that was let go within the frame still holds its button for this one
        c_nes.pad(self._read_pad() | read_pad(None, (), [(0, x, y) for x, y in taps]))
        if not c_nes.frame(self.img):
            return False
        if self.audio_mode == 'uvo':
            self._apu_to_uvo(c_nes.apu_state())
        self.spr.damage()
        self._frames += 1
        self._status()
        return True

    def _status(self):
        now = int(self.ui.age)
        if self._stat_ms is None:
            self._stat_ms, self._stat_frames, self._stat_console = now, self._frames, c_nes.frames()
            return
        dt = now - self._stat_ms
        if dt < 500:
            return
        app = (self._frames - self._stat_frames) * 1000.0 / dt
        con = (c_nes.frames() - self._stat_console) * 1000.0 / dt
        self._stat_ms, self._stat_frames, self._stat_console = now, self._frames, c_nes.frames()
        self.status.set_text(
            '%s %.1f/%.1f fps   video %.1f   %dx   pad/arrows, Z=B X=A, C start, V select, '
            '+/- zoom, r reset, p pal, ^Q quit'
            % ('PAL' if c_nes.is_pal() else 'NTSC', con, c_nes.fps(), app, self.zoom))

    def activate(self):
        self.snd.unmute()

    def deactivate(self):
        self.snd.mute()

    def closing(self):
        c_nes.stop()
        self.snd.release()
        self.spr.destroy()   # a detached node would stay, holding this app through on_touch
        self.img.destroy()
        self.img = None
        for node, img in self._pad_images:
            node.destroy()
            img.destroy()
        self._pad_images = []
        return None


Nes().present()

if __name__ == '__main__':
    ui.run_standalone()
