"""An on-screen control surface: sliders (and, on the normal screen, knobs)
whose movements become control changes, sent to MIDI out, to the system's
own apps as if they came in, or both.

A tap on a control's readout opens its editor (controller, channel, colour,
name). Settings and positions are kept in the app's data "midicontrol",
saved 2 s after the last change and when the app goes to the back or quits.
"""
import math

import surfer
import ui

N_NORMAL, N_WIDE = 10, 16
MARGIN_NORMAL, MARGIN_WIDE = 16, 12
LCD_W, LCD_H = 92, 48
NAME_MAX = 10
SLIDER_Y, SLIDER_H, SLIDER_W = 112, 258, 56
KNOB_Y, KNOB = 434, 56
LCD_SLIDER_Y, LCD_KNOB_Y = 56, 378
NUMBER_Y = 504
DESIGN_APP_H = 546   # the app area the layout was drawn for (1024 x 600)
MIN_SLIDER_H = 96
TAP_TRAVEL = 10
SAVE_MS = 2000
SENT_KEEP = 32
EDIT_W, EDIT_H = 560, 452
DATA = 'midicontrol'

BG = (18, 19, 24)
PANEL = (30, 32, 40)
LCD_BG = (10, 24, 30)
LCD_INK = (120, 230, 255)
INK = (226, 229, 236)
DIM = (126, 132, 146)


def hsv565(h, s, v):
    i = int(h * 6) % 6
    f = h * 6 - int(h * 6)
    p, q, t = v * (1 - s), v * (1 - s * f), v * (1 - s * (1 - f))
    r, g, b = ((v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q))[i]
    return surfer.rgb(int(r * 255), int(g * 255), int(b * 255))


def defaults(n):
    rec = lambda cc, i: {'cc': cc, 'chan': 1, 'color': hsv565(i / n, 0.5, 1.0), 'label': ''}
    return {'v': 1, 'to_midi': True, 'to_apps': False,
            'sliders': [rec(1 + i, i) for i in range(n)],
            'knobs': [rec(n + 1 + i, i) for i in range(n)],
            'slider_v': [0.0] * n, 'knob_v': [0.5] * n}


def _int(x):
    return isinstance(x, int) and not isinstance(x, bool)


def _unit(x):
    """A stored position: a finite number clamped to 0..1, else None."""
    if isinstance(x, bool) or not isinstance(x, (int, float)) or not math.isfinite(x):
        return None
    return min(1.0, max(0.0, float(x)))


def merge(saved, n):
    """The saved state over the defaults, field by field; wrong types keep the default."""
    state = defaults(n)
    if not isinstance(saved, dict):
        return state
    for flag in ('to_midi', 'to_apps'):
        if flag in saved and isinstance(saved[flag], (bool, int)):
            state[flag] = bool(saved[flag])
    for kind in ('sliders', 'knobs'):
        recs = saved.get(kind)
        if not isinstance(recs, (list, tuple)):
            continue
        for rec, got in zip(state[kind], recs[:n]):
            if not isinstance(got, dict):
                continue
            if _int(got.get('cc')):
                rec['cc'] = min(127, max(0, got['cc']))
            if _int(got.get('chan')):
                rec['chan'] = min(16, max(1, got['chan']))
            if _int(got.get('color')):
                rec['color'] = got['color'] & 0xFFFF
            if isinstance(got.get('label'), str):
                rec['label'] = got['label'][:NAME_MAX]
    for key in ('slider_v', 'knob_v'):
        vals = saved.get(key)
        if not isinstance(vals, (list, tuple)):
            continue
        for i, x in enumerate(vals[:n]):
            u = _unit(x)
            if u is not None:
                state[key][i] = u
    return state


def _midi():
    try:
        import midi
        return midi
    except ImportError:
        return None


def _font(name):
    try:
        surfer.font(name)
        return name
    except Exception:
        return None


class Control:
    def __init__(self, kind, index, rec, values):
        self.kind, self.index, self.rec, self.values = kind, index, rec, values
        self.widget = None
        self.readout = None
        self.last = -1


class Midicontrol(ui.App):
    def build(self):
        self.wide = bool(ui.WIDE)
        self.n = N_WIDE if self.wide else N_NORMAL
        margin = MARGIN_WIDE if self.wide else MARGIN_NORMAL
        self.pitch = (ui.W - 2 * margin) // self.n
        self.margin = margin
        # a shorter app area takes its rows from the sliders, the rows below move up
        self.lift = min(SLIDER_H - MIN_SLIDER_H, max(0, DESIGN_APP_H - ui.APP_H))
        self.state = merge(self.ui.load_data(None), self.n)
        self.lcd_font = _font('bigblue12') or ui.FONT_MONO
        self.sent = []
        self.controls = []
        self.edit = {'open': False}
        self.save_timer = None
        self.status_text = ''
        self.status = None
        self.editor = None
        self.shade = None
        self.ui.holds_quit_key = lambda: self.edit['open']
        s = self.ui
        s.add(surfer.rect(0, 0, ui.W, ui.APP_H, surfer.rgb(*BG)))
        if not self.wide:
            self.build_header()
        kinds = (('slider', 'sliders', 'slider_v'),) if self.wide else (
            ('slider', 'sliders', 'slider_v'), ('knob', 'knobs', 'knob_v'))
        for kind, recs, vals in kinds:
            for i in range(self.n):
                c = Control(kind, i, self.state[recs][i], self.state[vals])
                self.build_control(c)
                self.controls.append(c)
        if not self.wide:
            for i in range(self.n):
                x = self.centre(i)
                s.add(surfer.label(str(i + 1), x - 6, NUMBER_Y - self.lift, surfer.rgb(*DIM), ui.FONT_SMALL))

    # -- building ---------------------------------------------------------

    def centre(self, i):
        return self.margin + self.pitch * i + self.pitch // 2

    def build_header(self):
        s = self.ui
        ink = surfer.rgb(*INK)
        s.add(surfer.label('midi control', 16, 14, ink, ui.FONT_MID))
        for i, (text, flag) in enumerate((('to MIDI out', 'to_midi'), ('to Vorpa apps', 'to_apps'))):
            x = 200 + 200 * i
            box = surfer.checkbox(x, 8)
            box.value = self.state[flag]
            box.callback = (lambda flag: lambda v: self.set_flag(flag, v))(flag)
            s.add(box)
            s.add(surfer.label(text, x + 36, 14, ink, ui.FONT_SMALL))
        self.status = surfer.label('', 620, 14, surfer.rgb(*DIM), ui.FONT_SMALL)
        s.add(self.status)

    def build_control(self, c):
        s = self.ui
        x = self.centre(c.index)
        if c.kind == 'slider':
            if self.wide:
                lcd_y, top = 4, 58
                w = min(96, self.pitch - 22)
                h = ui.APP_H - 4 - top
            else:
                lcd_y, top, w, h = LCD_SLIDER_Y, SLIDER_Y, SLIDER_W, SLIDER_H - self.lift
            widget = surfer.slider(x - w // 2, top, w, h)
        else:
            lcd_y = LCD_KNOB_Y - self.lift
            widget = surfer.knob(x - KNOB // 2, KNOB_Y - self.lift, KNOB)
        widget.value = c.values[c.index]
        widget.color = c.rec['color']
        widget.callback = lambda v: self.moved(c, v)
        s.add(widget)
        c.widget = widget
        c.readout = self.build_readout(c, x - LCD_W // 2, lcd_y)

    def build_readout(self, c, x, y):
        s = self.ui
        panel = surfer.rect(x, y, LCD_W, LCD_H, surfer.rgb(*LCD_BG))
        s.add(panel)
        stripe = surfer.rect(x, y, LCD_W, 3, c.rec['color'])
        s.add(stripe)
        ink = surfer.rgb(*LCD_INK)
        top = surfer.label('', x + 4, y + 8, ink, self.lcd_font)
        name = surfer.label('', x + 4, y + 28, ink, self.lcd_font)
        s.add(top)
        s.add(name)
        readout = {'stripe': stripe, 'top': top, 'name': name, 'x': x, 'y': y, 'text': ('', '')}
        touch = {'at': None}

        def on_touch(kind, tx, ty):
            if kind == surfer.TOUCH_DOWN:
                touch['at'] = (tx, ty)
            elif kind == surfer.TOUCH_UP and touch['at'] is not None:
                x0, y0 = touch['at']
                touch['at'] = None
                if abs(tx - x0) <= TAP_TRAVEL and abs(ty - y0) <= TAP_TRAVEL:
                    self.open_editor(c)
        panel.on_touch = on_touch
        c.readout = readout
        self.show_readout(c)
        return readout

    def show_readout(self, c):
        r = c.readout
        first = 'CC%3d CH%2d' % (c.rec['cc'], c.rec['chan'])
        r['text'] = (first, c.rec['label'])
        r['top'].set_text(first)
        r['name'].set_text(c.rec['label'].center(NAME_MAX))
        r['stripe'].destroy()
        r['stripe'] = surfer.rect(r['x'], r['y'], LCD_W, 3, c.rec['color'])
        self.ui.add(r['stripe'])
        if c.widget is not None:
            c.widget.color = c.rec['color']

    # -- sending ----------------------------------------------------------

    def set_flag(self, flag, v):
        self.state[flag] = bool(v)
        self.save()

    def moved(self, c, position):
        value = int(127 * position + 0.5)
        if value == c.last:
            return
        c.last = value
        midi = _midi()
        if midi is not None:
            data = midi.cc_bytes(c.rec['cc'], value, c.rec['chan'])
            if self.state['to_midi']:
                midi.send(data)
            if self.state['to_apps']:
                midi.inject(data)
        c.values[c.index] = position
        self.show_status('cc%d ch%d = %d' % (c.rec['cc'], c.rec['chan'], value))
        self.sent.append((c.rec['cc'], c.rec['chan'], value))
        del self.sent[:-SENT_KEEP]
        self.changed()

    def show_status(self, text):
        self.status_text = text
        if self.status is not None:
            self.status.set_text(text)

    # -- saving -----------------------------------------------------------

    def changed(self):
        """Saves 2 s after the last change: a closed window quits no app."""
        if self.save_timer is not None:
            self.save_timer.cancel()
        self.save_timer = self.ui.after(SAVE_MS, self.save)

    def save(self):
        if self.save_timer is not None:
            self.save_timer.cancel()
            self.save_timer = None
        return self.ui.save_data(self.state)

    # -- the editor -------------------------------------------------------

    def open_editor(self, c):
        if self.edit['open']:
            return
        self.edit = {'open': True, 'control': c, 'cc': c.rec['cc'], 'chan': c.rec['chan'],
                     'color': c.rec['color'], 'label': c.rec['label']}
        ink, dim = surfer.rgb(*INK), surfer.rgb(*DIM)
        g = surfer.group(0, 0)
        if self.shade is None:
            self.shade = surfer.image_new(ui.W, ui.APP_H, 1)   # ARGB: the app shows through
            self.shade.poly([(0, 0), (ui.W, 0), (ui.W, ui.APP_H), (0, ui.APP_H)], (0, 144))
            self.shade.flush()
        catcher = surfer.sprite(self.shade, 0, 0)
        catcher.on_touch = lambda kind, x, y: kind == surfer.TOUCH_UP and self.cancel()
        g.add(catcher)
        x0, y0 = (ui.W - EDIT_W) // 2, max(0, (ui.APP_H - EDIT_H) // 2)
        panel = surfer.rect(x0, y0, EDIT_W, EDIT_H, surfer.rgb(*PANEL))
        panel.on_touch = lambda kind, x, y: None
        g.add(panel)
        add = lambda node: g.add(node) or node
        add(surfer.label('%s %d' % (c.kind, c.index + 1), x0 + 20, y0 + 14, ink, ui.FONT_MID))
        add(surfer.label('what this control sends, and what colour it is', x0 + 20, y0 + 46,
                         dim, ui.FONT_SMALL))
        y = y0 + 84
        add(surfer.label('controller', x0 + 20, y + 8, ink, ui.FONT_SMALL))
        self.cc_slider = add(surfer.slider(x0 + 120, y, 240, 36))
        self.cc_slider.value = self.edit['cc'] / 127
        self.cc_slider.callback = lambda v: self.set_cc(int(round(v * 127)))
        self.steppers(add, x0 + 370, y, lambda d: self.set_cc(self.edit['cc'] + d))
        self.cc_label = add(surfer.label('', x0 + 470, y + 8, ink, ui.FONT_SMALL))
        y += 56
        add(surfer.label('channel', x0 + 20, y + 8, ink, ui.FONT_SMALL))
        self.steppers(add, x0 + 120, y, lambda d: self.set_chan(self.edit['chan'] + d))
        self.chan_label = add(surfer.label('', x0 + 220, y + 8, ink, ui.FONT_SMALL))
        y += 56
        add(surfer.label('colour', x0 + 20, y + 8, ink, ui.FONT_SMALL))
        self.picker = add(surfer.colorpicker(x0 + 120, y, 120))
        self.picker.value = self.edit['color']
        self.picker.callback = lambda v: self.set_colour(v)
        self.swatch_at = (x0 + 270, y)
        self.swatch = add(surfer.rect(x0 + 270, y, 60, 60, self.edit['color']))
        self.editor_group = g
        y += 136
        add(surfer.label('name', x0 + 20, y + 4, ink, ui.FONT_SMALL))
        add(surfer.label('shows under the numbers; up to %d characters' % NAME_MAX, x0 + 120,
                         y + 4, dim, ui.FONT_SMALL))
        add(surfer.rect(x0 + 116, y + 24, 248, 30, surfer.rgb(*LCD_BG)))
        self.name_input = add(surfer.textinput(x0 + 120, y + 28, 240, ink))
        self.name_input.text = self.edit['label']
        self.name_input.focus(True)
        b = add(surfer.button(x0 + EDIT_W - 260, y0 + EDIT_H - 52, 110, 40, 'cancel'))
        b.callback = lambda v: self.cancel()
        b = add(surfer.button(x0 + EDIT_W - 130, y0 + EDIT_H - 52, 110, 40, 'save'))
        b.callback = lambda v: self.save_edit()
        self.ui.add(g)
        self.editor = g
        self.show_edit()

    @staticmethod
    def steppers(add, x, y, by):
        """The "-" and "+" buttons that call by(-1) and by(1)."""
        for k, (text, d) in enumerate((('-', -1), ('+', 1))):
            b = add(surfer.button(x + 44 * k, y, 40, 36, text))
            b.callback = (lambda d: lambda v: by(d))(d)

    def show_edit(self):
        self.cc_label.set_text('CC%3d' % self.edit['cc'])
        self.chan_label.set_text('CH%3d' % self.edit['chan'])

    def set_cc(self, cc):
        self.edit['cc'] = min(127, max(0, int(cc)))
        self.cc_slider.value = self.edit['cc'] / 127
        self.show_edit()

    def set_chan(self, chan):
        self.edit['chan'] = min(16, max(1, int(chan)))
        self.show_edit()

    def set_colour(self, colour):
        self.edit['color'] = int(colour) & 0xFFFF
        self.swatch.destroy()
        self.swatch = surfer.rect(self.swatch_at[0], self.swatch_at[1], 60, 60, self.edit['color'])
        self.editor_group.add(self.swatch)

    def set_name(self, text):
        self.edit['label'] = text[:NAME_MAX]
        if self.name_input.text != self.edit['label']:
            self.name_input.text = self.edit['label']

    def close_editor(self):
        if self.editor is not None:
            self.editor.destroy()
            self.editor = None
        self.edit = {'open': False}

    def cancel(self):
        if self.edit['open']:
            self.close_editor()

    def save_edit(self):
        if not self.edit['open']:
            return
        e = self.edit
        c = e['control']
        c.rec.update(cc=e['cc'], chan=e['chan'], color=e['color'], label=e['label'][:NAME_MAX])
        c.last = -1
        self.close_editor()
        self.show_readout(c)
        self.save()

    def key(self, code, text, shift, ctrl):
        """A key while the editor is open: Ctrl-Q cancels, Enter saves, the rest edit the name."""
        if code == surfer.KEY_TEXT and text == ui.QUIT_KEY:
            self.cancel()
        elif code == surfer.KEY_ENTER:
            self.save_edit()
        else:
            self.name_input.key((code, text, shift))
            self.set_name(self.name_input.text)

    # -- app hooks --------------------------------------------------------

    def frame(self):
        for code, text, shift, ctrl in surfer.keys():
            if self.edit['open']:
                self.key(code, text, shift, ctrl)
        return True

    def deactivate(self):
        self.save()

    def closing(self):
        self.save()
        return None


app = Midicontrol().present()

if __name__ == '__main__':
    ui.run_standalone()
