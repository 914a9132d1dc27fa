"""What the two pattern apps share: labelled knobs, checked song values,
the autosave timer and the export dialog. Importing it allocates nothing."""
import math
import os

import surfer
import ui


def rgb(c):
    return surfer.rgb(*c)


BG = (26, 18, 38)
PANEL = (45, 33, 74)
TOPBAR = (68, 52, 101)
TEXT = (232, 224, 244)
DIM = (202, 191, 228)
TITLE = (255, 177, 77)
VALUE = (255, 206, 138)
MARK = (122, 107, 163)
SELECTED = (255, 214, 64)
LIST_ROW = (23, 16, 43)

AUTOSAVE_MS = 2000

# name, state key, low, high, default, value text
FX_KNOBS = (('Reverb', 'reverb', 0.0, 1.0, 0.0, '%.2f'),
            ('Livens', 'liveness', 0.0, 1.0, 0.85, '%.2f'),
            ('Chorus', 'chorus', 0.0, 1.0, 0.0, '%.2f'),
            ('Echo', 'echo', 0.0, 1.0, 0.0, '%.2f'),
            ('Time', 'echoDelay', 20, 743, 250, '%dms'),
            ('Feedbk', 'echoFb', 0.0, 0.95, 0.3, '%.2f'),
            ('EQ Lo', 'eqL', -15.0, 15.0, 0.0, '%+.1fdB'),
            ('EQ Mid', 'eqM', -15.0, 15.0, 0.0, '%+.1fdB'),
            ('EQ Hi', 'eqH', -15.0, 15.0, 0.0, '%+.1fdB'))
DIVISIONS = (1, 2, 4, 8)


def new_fx():
    fx = {key: float(d) for _, key, _, _, d, _ in FX_KNOBS}
    fx['echoDelay'] = 250
    fx['echoSync'] = None
    return fx


def bus_fx(group, fx):
    group.fx(reverb=[fx['reverb'], fx['liveness'], 0.5, 3000], chorus=[fx['chorus']],
             echo=[fx['echo'], fx['echoDelay'], 743, fx['echoFb'], 0],
             eq=[fx['eqL'], fx['eqM'], fx['eqH']])


def sync_echo(state):
    """A chosen echo division sets the delay from the tempo, at most 743 ms."""
    d = state['fx']['echoSync']
    if d:
        state['fx']['echoDelay'] = min(743, int(60000 / state['bpm'] / d))


# ---------------------------------------------------------------------------
# Values read from song files: numbers only, never NaN or infinite

def number(v):
    """v as a finite float; ValueError for anything else (bools included)."""
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        raise ValueError('not a number: %r' % (v,))
    f = float(v)
    if not math.isfinite(f):
        raise ValueError('not a finite number: %r' % (v,))
    return f


def integer(v):
    if isinstance(v, bool) or not isinstance(v, int):
        raise ValueError('not an integer: %r' % (v,))
    return v


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def clamped(v, lo, hi):
    return clamp(number(v), lo, hi)


def song_fx(fx, got):
    """Copies the known effect keys of a song's FX into fx, checked."""
    if not isinstance(got, dict):
        return
    for _, key, lo, hi, _, _ in FX_KNOBS:
        if key in got:
            try:
                v = clamped(got[key], lo, hi)
            except ValueError:
                continue
            fx[key] = int(v) if key == 'echoDelay' else v
    sync = got.get('echoSync', fx['echoSync'])
    if sync is None or (type(sync) is int and sync in DIVISIONS):
        fx['echoSync'] = sync


# ---------------------------------------------------------------------------
# A knob with its name and value below

class LabelKnob:
    """A 40-pixel knob over lo..hi; its value label, tapped, resets it."""

    def __init__(self, parent, x, y, name, lo, hi, default, fmt, callback=None, color=None):
        self.lo, self.hi, self.default = float(lo), float(hi), float(default)
        self.fmt = fmt
        self.callback = callback
        self.value = self.default
        self.knob = surfer.knob(x, y, 40)
        if color is not None:
            self.knob.color = color
        self.knob.callback = self._turned
        parent.add(self.knob)
        self.name = surfer.label(name, x - 8, y + 42, rgb(DIM), ui.FONT_SMALL)
        self.label = surfer.label('', x - 8, y + 58, rgb(VALUE), ui.FONT_SMALL)
        for lab in (self.name, self.label):
            lab.set_wrap(56)
            lab.set_align(surfer.ALIGN_CENTER)
            parent.add(lab)
        self.label.on_touch = self._tap
        self.set(self.default, fire=False)

    def text(self):
        f = self.fmt
        return f(self.value) if callable(f) else f % self.value

    def _turned(self, v):
        self.value = self.lo + (self.hi - self.lo) * v
        self.label.set_text(self.text())
        if self.callback is not None:
            self.callback(self.value)

    def _tap(self, kind, x, y):
        if kind == surfer.TOUCH_UP:
            self.set(self.default)

    def set(self, v, fire=True):
        self.value = clamp(float(v), self.lo, self.hi)
        span = self.hi - self.lo
        self.knob.value = (self.value - self.lo) / span if span else 0.0
        self.label.set_text(self.text())
        if fire and self.callback is not None:
            self.callback(self.value)


class Tap:
    """Calls fn(x, y) for a touch that goes down and up within 6 pixels."""

    def __init__(self, fn):
        self.fn = fn
        self.at = None

    def __call__(self, kind, x, y):
        if kind == surfer.TOUCH_DOWN:
            self.at = (x, y)
        elif kind == surfer.TOUCH_UP and self.at is not None:
            x0, y0 = self.at
            self.at = None
            if abs(x - x0) <= 6 and abs(y - y0) <= 6:
                self.fn(x, y)


def destroy(n):
    """Removes a node or a widget."""
    getattr(n, 'node', n).destroy()


def text_button(parent, x, y, w, h, label, fn):
    b = surfer.button(x, y, w, h, label)
    b.callback = lambda v: fn()
    parent.add(b)
    return b


def controls_layout():
    """Widths and strides of the controls page's three panels: the full ones
    where the screen has room, narrower ones on a small screen."""
    if ui.W >= 1016:
        return {'pattern_w': 300, 'number_dx': 56, 'action_dx': 92, 'effects_w': 560,
                'knob_dx': 104, 'division_dx': 70, 'global_w': 128}
    return {'pattern_w': 236, 'number_dx': 52, 'action_dx': 72, 'effects_w': 412,
            'knob_dx': 84, 'division_dx': 66, 'global_w': 116}


# ---------------------------------------------------------------------------
# The list chooser: the drum machine's sounds, the sequencer's patches

CHOOSER_X, CHOOSER_Y, CHOOSER_W = 160, 30, 704
LIST_TOP = 88        # from the panel's top to its list: title, close, heading buttons
LIST_FOOT = 10
ROW_H = 30
MARGIN = 8           # kept clear round a panel squeezed to a small app area


def chooser_box(height):
    """(x, y, w, h) of a chooser panel `height` high where the app area has room; on a
    smaller one, as large as the area allows, centred across and ending above the task bar."""
    w, x = CHOOSER_W, CHOOSER_X
    if x + w > ui.W:
        w = min(CHOOSER_W, ui.W - 2 * MARGIN)
        x = (ui.W - w) // 2
    h = min(height, ui.APP_H - CHOOSER_Y - MARGIN)
    return x, CHOOSER_Y, w, h


class ListChooser:
    """A panel over the app with a title, a close button, one button per heading that
    scrolls the list to it, and a scrolling list of rows. rows: (text, value), value None
    for a heading; heads: (button label, row index); pick(value) runs on a tapped row.
    Built shown; `open` says whether it shows."""

    def __init__(self, screen, title, rows, heads, pick, height):
        x, y, w, h = self.box = chooser_box(height)
        self.list_h = h - LIST_TOP - LIST_FOOT
        self.total = ROW_H * len(rows)
        self.nodes = []
        add = self._adder(screen)
        add(surfer.rect(x, y, w, h, rgb(PANEL))).on_touch = lambda k, tx, ty: None
        self.title = add(surfer.label(title, x + 16, y + 10, rgb(TITLE), ui.FONT_MID))
        self.nodes.append(text_button(screen, x + w - 104, y + 6, 90, 30, 'close', self.close))
        self.view = add(surfer.scrollview(x + 10, y + LIST_TOP, w - 20, self.list_h))
        self.bar = add(surfer.scrollbar(x + w - 18, y + LIST_TOP, self.list_h))
        for i, (text, value) in enumerate(rows):
            self._row(i, text, value, w - 28, pick)
        self.bar.set_range(self.total, self.list_h, 0)
        if heads:
            bw = (w - 20) // len(heads)
            for j, (label, i) in enumerate(heads):
                b = surfer.button(x + 10 + bw * j, y + 50, bw - 2, 30, label)
                b.callback = (lambda yy: lambda v: self.view.scroll_to(0, yy))(ROW_H * i)
                add(b)
        self.open = True

    def _adder(self, screen):
        def add(n):
            screen.add(n)
            self.nodes.append(n)
            return n
        return add

    def _row(self, i, text, value, w, pick):
        y = ROW_H * i
        if value is None:
            self.view.add(surfer.label(text, 8, y + 6, rgb(TITLE), ui.FONT_SMALL))
            return
        row = surfer.rect(0, y, w, ROW_H - 2, rgb(LIST_ROW))
        row.on_touch = Tap((lambda v: lambda tx, ty: pick(v))(value))
        self.view.add(row)
        lab = surfer.label(text, 12, y + 6, rgb(TEXT), ui.FONT_SMALL)
        lab.on_touch = row.on_touch
        self.view.add(lab)

    def show(self, on):
        self.open = bool(on)
        for n in self.nodes:
            n.hidden = not on

    def close(self):
        self.show(False)

    def follow(self):
        """Each frame while open: the scroll bar follows the list."""
        if self.open:
            self.bar.set_range(self.total, self.list_h, self.view.scroll_offset()[1])


# ---------------------------------------------------------------------------
# Autosave: on quit, on going to the back, and 2 s after the last edit

class Autosaver:
    def __init__(self, screen, app_name, text_fn):
        self.screen = screen
        self.app = app_name
        self.text_fn = text_fn
        self.timer = None

    def edited(self):
        if self.timer is not None:
            self.timer.cancel()
        self.timer = self.screen.after(AUTOSAVE_MS, self.save)

    def save(self):
        if self.timer is not None:
            self.timer.cancel()
            self.timer = None
        try:
            import beatexport
        except ImportError:
            return False
        return beatexport.autosave(self.app, self.text_fn())


def write_module(path, text):
    """The whole file or none of it: the old file stays on failure."""
    import fs
    fs.write(path, text)


# ---------------------------------------------------------------------------
# The export dialog

class ExportDialog:
    """Name, target folder, note line; export_text(name) gives the text or None."""

    def __init__(self, screen, export_text):
        self.screen = screen
        self.export_text = export_text
        self.nodes = []
        self.name = None
        self.note = None
        self.confirm = None
        self.note_text = ''
        self.folder = self._start_folder()

    @staticmethod
    def _start_folder():
        try:
            here = os.getcwd()
            os.listdir(here)
            return here
        except OSError:
            return '.'

    def is_open(self):
        return bool(self.nodes)

    def open(self):
        if self.nodes:
            return
        w, h = 560, 250
        x, y = (ui.W - w) // 2, (ui.APP_H - h) // 2
        self.shade_img = surfer.image_new(ui.W, ui.APP_H)
        self.shade_img.fill(rgb(BG))
        self.shade_img.flush()
        shade = surfer.sprite(self.shade_img, 0, 0)
        shade.opacity = 0.75
        shade.on_touch = Tap(lambda tx, ty: self.close())
        panel = surfer.rect(x, y, w, h, rgb(PANEL))
        panel.on_touch = lambda kind, tx, ty: None
        self.nodes = [shade, panel]
        for n in self.nodes:
            self.screen.add(n)
        self._add(surfer.label('export the pattern as python', x + 16, y + 12, rgb(TITLE), ui.FONT_MID))
        self._add(surfer.label('name', x + 16, y + 56, rgb(DIM), ui.FONT_SMALL))
        self.name = surfer.textinput(x + 90, y + 50, 300, rgb(TEXT), ui.FONT_SMALL)
        self.name.text = 'beats'
        self.name.focus(True)
        self._add(self.name)
        self._add(surfer.label('into', x + 16, y + 96, rgb(DIM), ui.FONT_SMALL))
        self.into = surfer.label(self.folder, x + 90, y + 96, rgb(TEXT), ui.FONT_SMALL)
        self.into.set_wrap(320)
        self._add(self.into)
        b = surfer.button(x + 420, y + 90, 120, 30, 'folder...')
        b.callback = lambda v: self.pick_folder()
        self._add(b)
        self.note = surfer.label('', x + 16, y + 140, rgb(VALUE), ui.FONT_SMALL)
        self.note.set_wrap(w - 32)
        self._add(self.note)
        b = surfer.button(x + 300, y + 200, 110, 34, 'export')
        b.callback = lambda v: self.export()
        self._add(b)
        b = surfer.button(x + 430, y + 200, 110, 34, 'close')
        b.callback = lambda v: self.close()
        self._add(b)
        self.confirm = None

    def _add(self, n):
        self.nodes.append(n)
        self.screen.add(n)

    def close(self):
        for n in self.nodes:
            destroy(n)
        if self.nodes:
            self.shade_img.destroy()
        self.nodes = []
        self.name = self.note = None
        self.confirm = None

    def pick_folder(self):
        def chosen(path):
            self.folder = path
            if self.nodes:
                self.into.set_text(path)
        ui.pick(chosen, title='Export into which folder?', ok='Export here', dirs=True,
                start=self.folder)

    def say(self, text):
        self.note_text = text
        if self.note is not None:
            self.note.set_text(text)

    def key(self, k):
        """A key for the dialog: Esc/Ctrl-Q close, Enter exports, the rest types."""
        code, text = k[0], k[1]
        if code == ui.KEY_ESC or (code == ui.KEY_TEXT and text == ui.QUIT_KEY):
            self.close()
        elif code == ui.KEY_ENTER:
            self.export()
        elif self.name is not None and self.name.key(tuple(k[:3])):
            self.confirm = None

    def export(self):
        import beatexport
        import fs
        nm = (self.name.text if self.name is not None else '').strip()
        if nm.endswith('.py'):
            nm = nm[:-3]
        if not beatexport.name_ok(nm):
            self.say('a module name: letters, digits, _')
            return None
        text = self.export_text(nm)
        if text is None:
            self.say('nothing to export - no steps are lit')
            return None
        path = os.path.join(self.folder, nm + '.py')
        if os.path.exists(path) and self.confirm != path:
            self.confirm = path
            self.say('%s.py exists - export again to replace it' % nm)
            return None
        try:
            write_module(path, text)
        except OSError as e:
            self.say('could not write: %s' % e)
            return None
        self.confirm = None
        fs.sync()
        self.say('exported - import %s; %s.start()' % (nm, nm))
        return path


def load_file(path):
    """(namespace, error) of a song module, read without running it."""
    import beatexport
    return beatexport.read_song(path)


def restore_autosave(app, load_song):
    """Loads the app's autosaved song when there is one (a broken one is
    said and left for the next autosave to set aside as .broken)."""
    import beatexport
    path = beatexport.autosave_path(app)
    if os.path.lexists(path):
        load_song(path, quiet=True)


def read_song_state(path, song_state, app, quiet=True):
    """The new state song_state makes of a song module, or None once the
    reason is said (printed when quiet, else in an alert): a bad file changes
    nothing."""
    ns, err = load_file(path)
    new = None
    if err is None:
        try:
            new = song_state(ns)
        except Exception as e:  # a song file must never take the app down
            err = 'not a song module (%s)' % e
    if err is not None:
        if quiet:
            print('%s: %s' % (app, err))
        else:
            ui.alert('import: %s' % err)
        return None
    return new


def load_song(mod, path, app, keep, quiet=True):
    """Reads a song module into the app module `mod` (its state but for the
    `keep` keys) and sends the app's sound again; a bad file changes nothing.
    True when loaded."""
    new = read_song_state(path, mod.song_state, app, quiet)
    if new is None:
        return False
    state = mod.state
    for k in keep:
        new[k] = state[k]
    state.clear()
    state.update(new)
    mod.snd_voices()
    sync_echo(state)
    mod.snd_pattern()
    mod.snd_fx()
    return True


def transport(mod, on, voices):
    """Plays the app module's pattern from the machine's next downbeat, or
    stops it: the sequencer muted and `voices` silenced."""
    state = mod.state
    state['playing'] = bool(on)
    if on:
        state['phase'] = mod.synth.downbeat()
        mod.snd_pattern()
        mod._seq.unmute()
        mod.synth.send(sequencer_run=1)
    else:
        mod._seq.mute()
        for s in voices:
            s.all_off()


class ModuleNames:
    """An app module's names as attributes, also when it runs as the main
    module (which is then not the module of its name)."""

    def __init__(self, names):
        self.__dict__['_names'] = names

    def __getattr__(self, name):
        try:
            return self._names[name]
        except KeyError:
            raise AttributeError(name) from None


# ---------------------------------------------------------------------------
# The controls page and the top bar's tempo, shared by both apps. The app
# sets self.mod (its module: state, snd_pattern, snd_fx, _snd, load_song),
# self.bar (the bar.beat label), self.chooser and self.autosave, and has
# show_pattern, edited, copy, paste and clear.

def with_pages(cls):
    """Gives an app class the shared pages' methods it does not define itself
    (a decorator, so the class still reads as a plain ui.App to the launcher)."""
    for k, v in vars(BeatPages).items():
        if not k.startswith('__') and k not in vars(cls):
            setattr(cls, k, v)
    return cls


class BeatPages:
    def build_bar(self):
        """The background, the top bar's plate, its bar.beat and the transport."""
        s = self.ui
        s.add(surfer.rect(0, 0, ui.W, ui.APP_H, rgb(BG)))
        s.add(surfer.rect(0, 0, ui.W, 48, rgb(TOPBAR)))
        self.bar_text = '1.1'
        self.bar = surfer.label('1.1', 420, 14, rgb(VALUE), ui.FONT_MID)
        s.add(self.bar)
        text_button(s, 230, 9, 48, 30, surfer.emoji('play'), lambda: self.play(True))
        text_button(s, 282, 9, 48, 30, surfer.emoji('stop_button'), lambda: self.play(False))

    def show_bar(self, text):
        self.bar_text = text
        self.bar.set_text(text)

    def close_chooser(self):
        if self.chooser is not None:
            self.chooser.close()

    def deactivate(self):
        self.autosave.save()

    def build_controls_page(self, g, count_text):
        mod = self.mod
        c = controls_layout()
        panel_h = min(400, ui.APP_H - 56 - MARGIN)
        g.add(surfer.rect(8, 56, c['pattern_w'], panel_h, rgb(PANEL)))
        g.add(surfer.label('pattern', 18, 60, rgb(TITLE), ui.FONT_MID))
        self.pattern_buttons, self.markers = [], []
        dx, bw = c['number_dx'], c['number_dx'] - 6
        for i in range(mod.NUM_PATTERNS):
            x, y = 20 + dx * (i % 4), 92 + 36 * (i // 4)
            m = surfer.rect(x - 3, y - 3, bw + 6, 34, rgb(SELECTED))
            g.add(m)
            self.markers.append(m)
            self.pattern_buttons.append(
                text_button(g, x, y, bw, 28, str(i + 1), (lambda n: lambda: self.select(n))(i)))
        dx, bw = c['action_dx'], c['action_dx'] - 8
        for j, (label, fn) in enumerate((('copy', self.copy), ('paste', self.paste),
                                         ('clear', self.clear), ('export', self.dialog.open),
                                         ('import', self.pick_import))):
            text_button(g, 20 + dx * (j % 3), 250 + 40 * (j // 3), bw, 30, label, fn)
        x0 = 18 + c['pattern_w']
        g.add(surfer.rect(x0, 56, c['effects_w'], panel_h, rgb(PANEL)))
        g.add(surfer.label('effects', x0 + 10, 60, rgb(TITLE), ui.FONT_MID))
        self.fx_knobs = {}
        for i, (label, key, lo, hi, d, fmt) in enumerate(FX_KNOBS):
            self.fx_knobs[key] = LabelKnob(g, x0 + 22 + c['knob_dx'] * (i % 5), 96 + 110 * (i // 5),
                                           label, lo, hi, d, fmt,
                                           (lambda k: lambda v: self.fx_knob(k, v))(key))
        g.add(surfer.label('echo sync', x0 + 22, 330, rgb(DIM), ui.FONT_SMALL))
        self.sync_markers = []
        dx = c['division_dx']
        for i, d in enumerate(DIVISIONS):
            m = surfer.rect(x0 + 19 + dx * i, 353, dx - 4, 36, rgb(MARK))
            g.add(m)
            self.sync_markers.append(m)
            text_button(g, x0 + 22 + dx * i, 356, dx - 10, 30, '1/%d' % (4 * d),
                        (lambda dd: lambda: self.echo_sync(dd))(d))
        x0 += c['effects_w'] + 10
        g.add(surfer.rect(x0, 56, c['global_w'], panel_h, rgb(PANEL)))
        g.add(surfer.label('global', x0 + 10, 60, rgb(TITLE), ui.FONT_MID))
        self.master = LabelKnob(g, x0 + (c['global_w'] - 40) // 2 - 12, 96, 'Volume',
                                0.0, 10.0, 1.0, '%.1f', self.set_master)
        g.add(surfer.label(count_text, x0 + 10, 200, rgb(DIM), ui.FONT_SMALL))

    def select(self, n):
        st = self.mod.state
        if n == st['pattern']:
            return
        st['pattern'] = n
        self.mod.snd_pattern()
        self.show_pattern()
        self.edited()

    def show_markers(self):
        for i, m in enumerate(self.markers):
            m.hidden = i != self.mod.state['pattern']

    def pick_import(self):
        ui.pick(lambda path: self.mod.load_song(path, quiet=False) and self.edited(),
                title='Import a beat', ok='Import', exts=('.py',))

    def fx_knob(self, key, v):
        fx = self.mod.state['fx']
        fx[key] = int(v) if key == 'echoDelay' else v
        if key == 'echoDelay' and fx['echoSync']:
            fx['echoSync'] = None
            self.show_sync()
        self.mod.snd_fx()
        self.edited()

    def echo_sync(self, d):
        fx = self.mod.state['fx']
        fx['echoSync'] = None if fx['echoSync'] == d else d
        sync_echo(self.mod.state)
        self.fx_knobs['echoDelay'].set(fx['echoDelay'], fire=False)
        self.show_sync()
        self.mod.snd_fx()
        self.edited()

    def show_sync(self):
        for i, d in enumerate(DIVISIONS):
            self.sync_markers[i].hidden = self.mod.state['fx']['echoSync'] != d

    def set_master(self, v):
        self.mod.state['master'] = v
        self.mod._snd.volume(v)
        self.edited()

    def set_bpm(self, v):
        import synth
        st = self.mod.state
        st['bpm'] = int(round(v))
        synth.tempo(st['bpm'])
        self.resync_echo()
        self.edited()

    def follow_tempo(self):
        import synth
        t = synth.tempo()
        st = self.mod.state
        if t and int(round(t)) != st['bpm']:
            st['bpm'] = int(round(t))
            self.bpm.set(st['bpm'], fire=False)
            self.resync_echo()

    def resync_echo(self):
        st = self.mod.state
        if st['fx']['echoSync']:
            sync_echo(st)
            self.fx_knobs['echoDelay'].set(st['fx']['echoDelay'], fire=False)
            self.mod.snd_fx()

    def show_globals(self):
        import synth
        st = self.mod.state
        for key, k in self.fx_knobs.items():
            k.set(st['fx'][key], fire=False)
        self.master.set(st['master'], fire=False)
        self.bpm.set(st['bpm'], fire=False)
        synth.tempo(st['bpm'])
        self.mod._snd.volume(st['master'])
        self.show_sync()
        self.show_markers()

    def flip(self):
        self.page = 1 - self.page
        self.pages[0].hidden = self.page != 0
        self.pages[1].hidden = self.page != 1
        self.page_button.label = '< pattern' if self.page else 'controls >'

    def shot_flow(self):
        """With SURF_SHOT: play at frame 2, both pages shot at 40 and 60, then quit."""
        shot = os.environ.get('SURF_SHOT')
        if not shot:
            return
        if self.frames == 2:
            self.play(True)
        elif self.frames == 40:
            surfer.screenshot(shot + '_p1.ppm')
            self.flip()
        elif self.frames == 60:
            surfer.screenshot(shot + '_p2.ppm')
            self.quit()
